/*
 * Finds the likeliest intended word by case-blind edit distance, where nearestWord keeps the
 * closest candidate that editDistance puts within a limit.
 */
#include "nearest_word.h"

#include <algorithm>
#include <cctype>

namespace lanectl {

namespace {

std::string lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

std::size_t editDistance(const std::string& a_in, const std::string& b_in) {
    const std::string a = lower(a_in);
    const std::string b = lower(b_in);
    // Three rows of the optimal string alignment table.
    std::vector<std::size_t> before(b.size() + 1), previous(b.size() + 1), row(b.size() + 1);
    // Building the first j letters from nothing takes j insertions.
    for (std::size_t j = 0; j <= b.size(); ++j) previous[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            row[j] = std::min({previous[j] + 1, row[j - 1] + 1, previous[j - 1] + cost});
            // Swapped neighbours cost one step from two rows back: "tset" against "test" gives 1,
            // not 2.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
                row[j] = std::min(row[j], before[j - 2] + 1);
            }
        }
        // Rotates the rows without copying; the newest ends in previous, and row gets old values
        // that the next pass overwrites.
        before.swap(previous);
        previous.swap(row);
    }
    return previous[b.size()];
}

std::string nearestWord(const std::string& word, const std::vector<std::string>& candidates) {
    // A word of 4 letters allows 1 edit, one of 9 or more allows 3.
    const std::size_t limit = std::min<std::size_t>(3, std::max<std::size_t>(1, word.size() / 3));
    std::string best;
    std::size_t best_distance = limit + 1;
    for (const auto& candidate : candidates) {
        const std::size_t d = editDistance(word, candidate);
        // Strict comparison keeps the first of equally near candidates.
        if (d < best_distance) {
            best_distance = d;
            best = candidate;
        }
    }
    return best;
}

}  // namespace lanectl
