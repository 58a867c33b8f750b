// The relay's single-pass check of record bodies gives the JSON library's
// verdict: on a table of the cases that tell parsers apart, and on many bodies
// made from them by small changes.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "messages/record_shape.h"
#include "unit/messages/record_reference.h"

namespace {

// Runs both checks with the same bound and compares all three fields. The reference returns a
// default RecordShape for an invalid body, so recordShape must also leave is_array and count at
// their defaults when it refuses one, even if it had already counted elements. The expectations
// are not fatal, so one differing body does not hide the next.
void expectLikeTheLibrary(const std::string& body, std::size_t max = 10000) {
    const RecordShape mine = recordShape(body, max);
    const RecordShape library = record_reference::shapeOf(body, max);
    EXPECT_EQ(mine.valid, library.valid) << body;
    EXPECT_EQ(mine.is_array, library.is_array) << body;
    EXPECT_EQ(mine.count, library.count) << body;
}

// Shared by both tests: the first compares these bodies as they stand, the second uses the short
// ones as starting points for its changes. The table is built once, on the first call.
const std::vector<std::string>& cases() {
    static const std::vector<std::string> all = [] {
        std::vector<std::string> c = {
            // Shapes.
            R"([{"plate":"粤B12345","recordId":"IN-1"}])",
            R"({"plate":"x"})",
            "[]",
            "{}",
            "[1,2,3]",
            " [ 1 , [2,3] , {\"a\":[4]} ] ",
            "\"text\"",
            "7",
            "true",
            "null",
            "[[],[],{}]",
            // Not JSON at all, or not one document.
            "",
            " ",
            "[",
            "]",
            "[1,]",
            "[,1]",
            "{\"a\":1,}",
            "{1:2}",
            "{\"a\" 1}",
            "{\"a\"}",
            "[1] [2]",
            "[1]x",
            "{}}",
            "[1 2]",
            "nul",
            "tru",
            "falsey",
            "[true,nulls]",
            // Byte-order marks.
            "\xEF\xBB\xBF[1]",
            "\xEF\xBB[1]",
            "\xEF[1]",
            " \xEF\xBB\xBF[1]",
            "\xEF\xBB\xBF",
            // Numbers.
            "0",
            "-0",
            "01",
            "-",
            "1.",
            ".5",
            "1e",
            "1e+",
            "1E-7",
            "+1",
            "-1.5e300",
            "1.0e309",
            "-1e309",
            "1e-400",
            "123456789012345678",
            "1234567890123456789",
            "18446744073709551615",
            "18446744073709551616",
            "-9223372036854775808",
            "-9223372036854775809",
            std::string(309, '9'),
            "1" + std::string(308, '0'),
            "[0x10]",
            "[1,2.5,-3e2]",
            // Strings.
            "\"a\\\"b\\\\c\\/d\\b\\f\\n\\r\\t\"",
            "\"\\x\"",
            "\"\\u00e9\"",
            "\"\\u00G9\"",
            "\"\\ud83d\\ude00\"",
            "\"\\ud83d\"",
            "\"\\ude00\"",
            "\"\\ud83d\\u0041\"",
            "\"\\ud83dx\"",
            std::string("\"a\0b\"", 5),
            "\"tab\there\"",
            "\"\x7f\"",
            "\"\xC3\xA9\"",
            "\"\xC3\"",
            "\"\xC0\xAF\"",
            "\"\xED\xA0\x80\"",
            "\"\xF4\x90\x80\x80\"",
            "\"\xF0\x9F\x98\x80\"",
            "\"\xE2\x82\"",
            "\"unterminated",
            "[\"\xFF\"]",
        };
        // The opening brackets alone decide the depth: the 256th is still accepted and the 257th
        // is refused, although the brackets balance in both bodies.
        c.push_back(std::string(256, '[') + std::string(256, ']'));  // as deep as allowed
        c.push_back(std::string(257, '[') + std::string(257, ']'));  // one deeper
        // Left without its closing bracket so that the three bodies below can each end it
        // differently.
        std::string many = "[";
        for (int i = 0; i < 10000; ++i) many += i == 0 ? "{}" : ",{}";
        c.push_back(many + "]");               // as many records as allowed
        c.push_back(many + ",{}]");            // one more
        // The array opens at depth 1, inside the object, so is_array stays false and the count is
        // reported as 0.
        c.push_back("{\"a\":" + many + "]}");  // not at the top: not counted
        return c;
    }();
    return all;
}

TEST(RecordShape, TheLibrarysVerdictOnTheCasesThatTellParsersApart) {
    for (const std::string& body : cases()) expectLikeTheLibrary(body);
    // The third element raises the count to 3, past the bound of 2, so the whole body is reported
    // as invalid rather than as an array of three. With two elements the count only reaches the
    // bound and the body passes.
    expectLikeTheLibrary("[1,2,3]", 2);  // a smaller bound
    expectLikeTheLibrary("[1,2]", 2);
}

TEST(RecordShape, TheLibrarysVerdictOnBodiesMadeBySmallChanges) {
    // A fixed pseudo-random sequence: each case is changed a few bytes at a
    // time (a byte replaced, dropped or repeated) from a small alphabet.
    const std::string alphabet = "[]{}\",:\\u0123456789abcdefEe.+-tnrul \t\n\xC3\xA9\xED\xA0\xEF";
    // The fixed seed and the wrapping unsigned arithmetic give the same bodies on every run, so a
    // failure can be repeated.
    uint32_t state = 12345;
    auto next = [&state] {
        state = state * 1103515245u + 12345u;
        // The low bits of such a generator repeat after very few steps, so they are dropped before
        // the remainders below are taken.
        return state >> 8;
    };
    int compared = 0;
    for (const std::string& base : cases()) {
        // Leaves out the nested bodies of 512 bytes and more and the ones with 10000 records,
        // where a few changed bytes would cost much time. The 309-digit numbers stay in.
        if (base.size() > 400) continue;
        for (int round = 0; round < 200; ++round) {
            std::string body = base;
            const int changes = 1 + static_cast<int>(next() % 3);
            for (int k = 0; k < changes; ++k) {
                // The position may equal the size, which only an insertion can use, as an append.
                // Replacing and erasing therefore test it first, and in that case leave the body
                // as it is. An empty body takes position 0 without drawing a number.
                const std::size_t at = body.empty() ? 0 : next() % (body.size() + 1);
                switch (next() % 3) {
                    case 0:
                        if (at < body.size()) body[at] = alphabet[next() % alphabet.size()];
                        break;
                    case 1:
                        if (at < body.size()) body.erase(at, 1);
                        break;
                    default:
                        body.insert(at, 1, alphabet[next() % alphabet.size()]);
                }
            }
            expectLikeTheLibrary(body);
            ++compared;
        }
    }
    // Guards against a table that has shrunk or is being skipped: at 200 rounds each, at least 51
    // bodies must have taken part.
    EXPECT_GT(compared, 10000);
}

}  // namespace
