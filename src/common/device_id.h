// Conversion of a device id text into the registry key and header id.
#ifndef VIVAVEVADAZID_COMMON_DEVICE_ID_H
#define VIVAVEVADAZID_COMMON_DEVICE_ID_H

#include <cstdint>

/// Reads the text as strtol with base 10 does (leading blanks and a sign
/// accepted, reading stops at the first non-digit, no digits gives 0), cut to
/// its low 32 bits. Never overflows: digits beyond 64 bits keep wrapping the
/// way the low 32 bits of the full number would. A null text gives 0.
uint32_t deviceIdFromText(const char* text);

/// The same id as the registry key: the 32 bits read as a signed int.
int32_t deviceKeyFromText(const char* text);

#endif  // VIVAVEVADAZID_COMMON_DEVICE_ID_H
