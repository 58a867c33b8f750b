// Reading outside JSON: nesting limit, numbers and escaping of inserted texts.
#include <gtest/gtest.h>

#include "common/json_input.h"
#include "common/json_text.h"

using sdk_json::json;

namespace {

std::string nested(int depth) {
    // Gives balanced arrays, for example "[[]]" for a depth of 2, so the text is valid JSON at any
    // depth from 1 up.
    return std::string(depth, '[') + std::string(depth, ']');
}

}  // namespace

TEST(JsonInput, NestingUpToTheLimitParses) {
    EXPECT_NO_THROW(sdk_json::parse(nested(sdk_json::kMaxNesting)));
    EXPECT_THROW(sdk_json::parse(nested(sdk_json::kMaxNesting + 1)), sdk_json::InputError);
}

TEST(JsonInput, HundredThousandBracketsAreRefusedWithoutCrash) {
    json out;
    EXPECT_FALSE(sdk_json::tryParse(std::string(100000, '['), out));
    // This text is balanced and therefore valid, so only the nesting limit can refuse it. A parser
    // that recursed once per bracket could exhaust the stack here.
    EXPECT_FALSE(sdk_json::tryParse(nested(100000), out));
    EXPECT_FALSE(sdk_json::tryParse(std::string(100000, '{'), out));
}

TEST(JsonInput, InvalidTextThrowsParseError) {
    EXPECT_THROW(sdk_json::parse("{"), json::parse_error);
    EXPECT_THROW(sdk_json::parse(""), json::parse_error);
    EXPECT_THROW(sdk_json::parse("{} x"), json::parse_error);
    // Spaces around the value are accepted, and dump() writes keys in sorted order, so "a" comes
    // before "b".
    EXPECT_EQ(sdk_json::parse(" {\"b\":1,\"a\":[2]} ").dump(), "{\"a\":[2],\"b\":1}");
}

TEST(JsonInput, IntegersFromEveryNumberKind) {
    EXPECT_EQ(sdk_json::readInteger<int32_t>(json(5)), 5);
    EXPECT_EQ(sdk_json::readInteger<int32_t>(json(5.9)), 5);
    EXPECT_EQ(sdk_json::readInteger<int32_t>(json(-5.9)), -5);
    EXPECT_EQ(sdk_json::readInteger<int32_t>(json(true)), 1);
    EXPECT_EQ(sdk_json::readInteger<uint32_t>(json(false)), 0u);
    // A negative integer wraps modulo 2^32, while fractions are cut toward zero: 4294967295.5
    // below becomes 4294967295 and still fits.
    EXPECT_EQ(sdk_json::readInteger<uint32_t>(json(-1)), 4294967295u);
    EXPECT_EQ(sdk_json::readInteger<uint32_t>(json(4294967295.5)), 4294967295u);
}

TEST(JsonInput, OutOfRangeFractionsAndOtherKindsThrow) {
    EXPECT_THROW(sdk_json::readInteger<int32_t>(json(1e20)), sdk_json::InputError);
    // Unlike the integer -1, a negative fraction does not wrap into an unsigned type but is
    // refused.
    EXPECT_THROW(sdk_json::readInteger<uint32_t>(json(-1.5)), sdk_json::InputError);
    // 2147483648 is INT32_MAX + 1, the first whole value an int32_t cannot hold.
    EXPECT_THROW(sdk_json::readInteger<int32_t>(json(2147483648.0)), sdk_json::InputError);
    EXPECT_THROW(sdk_json::readInteger<int32_t>(json("5")), sdk_json::InputError);
    EXPECT_THROW(sdk_json::readInteger<int32_t>(json(nullptr)), sdk_json::InputError);
    EXPECT_THROW(sdk_json::readInteger<int32_t>(json::array()), sdk_json::InputError);
    EXPECT_THROW(sdk_json::readString(json(5)), sdk_json::InputError);
}

TEST(JsonText, EscapesOnlyWhatJsonRequires) {
    EXPECT_EQ(sdk_json::escaped("plain 192.168.1.20"), "plain 192.168.1.20");
    EXPECT_EQ(sdk_json::escaped("a\"b\\c"), "a\\\"b\\\\c");
    EXPECT_EQ(sdk_json::escaped("\n\t\x01"), "\\n\\t\\u0001");
    // Bytes above ASCII pass through unchanged, even 0xff, which is not valid UTF-8; escaping does
    // not repair the encoding.
    EXPECT_EQ(sdk_json::escaped("车道\xff"), "车道\xff");
    EXPECT_EQ(sdk_json::escaped(nullptr), "");
    // The escaped text always makes a valid JSON string.
    const std::string raw = "\"}],\x1f\\";
    // Parsing the escaped text back must give the raw text, including its quote, control character
    // and final backslash.
    EXPECT_EQ(json::parse("\"" + sdk_json::escaped(raw.c_str()) + "\"").get<std::string>(), raw);
}
