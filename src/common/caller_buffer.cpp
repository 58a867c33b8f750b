/*
 * Copies text into arrays made with new[], which must be released by the matching delete[] here.
 */
#include "common/caller_buffer.h"

#include <cstring>

char* copyForCaller(std::string_view text) {
    // The extra byte, zeroed by the parentheses, ends the text.
    char* buffer = new char[text.size() + 1]();
    std::memcpy(buffer, text.data(), text.size());
    return buffer;
}

void releaseCallerBuffer(char** buffer) {
    if (buffer == nullptr || *buffer == nullptr) return;
    delete[] * buffer;
    *buffer = nullptr;
}
