// Printf-style formatting of log lines, the common conversions by hand.
#ifndef VIVAVEVADAZID_COMMON_LINE_FORMAT_H
#define VIVAVEVADAZID_COMMON_LINE_FORMAT_H

#include <cstdarg>
#include <string>

/// Appends the text of `format` with `args` to `out`, exactly as vsnprintf
/// writes it. The conversions that log lines use (%s, %c, %d, %i, %u, %x, %X
/// with the lengths hh, h, l, ll, z, j and t, and %%, without flags, width or
/// precision) are written by hand, which costs a fraction of vsnprintf; a
/// format with anything else goes to vsnprintf whole. A null %s is written
/// "(null)", as glibc does. False, with `out` as it was, for a format that
/// vsnprintf refuses. `args` is left for the caller to end.
bool appendFormatted(std::string& out, const char* format, va_list args);

#endif  // VIVAVEVADAZID_COMMON_LINE_FORMAT_H
