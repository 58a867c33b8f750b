// Suggesting the nearest known word for a mistyped one.
#ifndef LANECTL_NEAREST_WORD_H
#define LANECTL_NEAREST_WORD_H

#include <string>
#include <vector>

namespace lanectl {

/// Edit distance (insertions, deletions, substitutions, transpositions of
/// neighbours), without regard to case.
std::size_t editDistance(const std::string& a, const std::string& b);

/// The candidate nearest to word, or "" when none is near enough to be a
/// plausible typo (at most a third of the word's length away, at least 1, at
/// most 3).
std::string nearestWord(const std::string& word, const std::vector<std::string>& candidates);

}  // namespace lanectl

#endif  // LANECTL_NEAREST_WORD_H
