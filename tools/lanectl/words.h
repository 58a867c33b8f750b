// Splitting a console line into arguments.
#ifndef LANECTL_WORDS_H
#define LANECTL_WORDS_H

#include <string>
#include <vector>

namespace lanectl {

/// Splits at blanks. A word that starts with { or [ runs to its matching
/// bracket (JSON strings inside are honoured), so JSON may contain blanks;
/// 'single' or "double" quotes group a text (a backslash escapes in double
/// quotes). '#' at the start of a word begins a comment. False on an
/// unterminated quote or bracket.
bool splitLine(const std::string& line, std::vector<std::string>& words, std::string& error);

}  // namespace lanectl

#endif  // LANECTL_WORDS_H
