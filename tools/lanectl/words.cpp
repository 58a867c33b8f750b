/*
 * Splits a console line into words in one pass, choosing the rule by each word's first character:
 * bracket, quote or plain.
 */
#include "words.h"

namespace lanectl {

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Scans a JSON value that starts with { or [ at i; returns the index past it.
bool scanBracketed(const std::string& s, std::size_t& i, std::string& out) {
    // Both bracket kinds share one counter, so only the balance is checked, not the pairing. For
    // {"a":[1]} the depth goes 1, 2, 1, 0 and the word ends there.
    int depth = 0;
    bool in_string = false;
    const std::size_t start = i;
    for (; i < s.size(); ++i) {
        const char c = s[i];
        if (in_string) {
            // Skips the escaped character, so \" does not end the string and brackets after it
            // stay text.
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
            continue;
        }
        if (c == '"')
            in_string = true;
        else if (c == '{' || c == '[')
            ++depth;
        else if (c == '}' || c == ']') {
            if (--depth == 0) {
                ++i;
                out = s.substr(start, i - start);
                return true;
            }
        }
    }
    return false;
}

}  // namespace

bool splitLine(const std::string& line, std::vector<std::string>& words, std::string& error) {
    words.clear();
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && isBlank(line[i])) ++i;
        // '#' counts only where a word begins; a#b stays one word.
        if (i >= line.size() || line[i] == '#') break;
        std::string word;
        const char c = line[i];
        if (c == '{' || c == '[') {
            if (!scanBracketed(line, i, word)) {
                error = "unterminated JSON starting at column " + std::to_string(i + 1);
                return false;
            }
        } else if (c == '\'' || c == '"') {
            ++i;
            bool closed = false;
            for (; i < line.size(); ++i) {
                // The backslash is dropped and the next character kept literally, so \n yields n.
                // Single quotes keep backslashes.
                if (c == '"' && line[i] == '\\' && i + 1 < line.size()) {
                    word += line[++i];
                } else if (line[i] == c) {
                    closed = true;
                    ++i;
                    break;
                } else {
                    word += line[i];
                }
            }
            if (!closed) {
                error = std::string("unterminated ") + (c == '"' ? "double" : "single") + " quote";
                return false;
            }
        } else {
            while (i < line.size() && !isBlank(line[i])) word += line[i++];
        }
        // A closing quote or bracket ends the word even without a blank: "a"b gives a and b. An
        // empty pair of quotes gives an empty word.
        words.push_back(word);
    }
    return true;
}

}  // namespace lanectl
