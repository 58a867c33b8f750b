// Acknowledgement and time-answer checks that devices apply to the SDK's answers.
#include <gtest/gtest.h>

#include "lanesim/protocol.h"

namespace lanesim {
namespace {

// The bare hexadecimal status is not valid JSON, so an acknowledgement can only be compared as
// text, not parsed and compared by value.
const std::string kAck = R"({"status":0x4F4B,"message":"OK"})";

// A count of 0 means the bare object and a count of 1 an array holding one object, so the two
// bodies differ by the brackets.
TEST(AckBody, SingleAndArrayForms) {
    EXPECT_EQ(ackBody(0), kAck);
    EXPECT_EQ(ackBody(1), "[" + kAck + "]");
    EXPECT_EQ(ackBody(3), "[" + kAck + "," + kAck + "," + kAck + "]");
}

// Only a record request with a non-empty array body raises the count: three elements give 3, while
// an object, "[]" and text that is not JSON all give 0, the single form.
TEST(Expectation, FollowsTheRequestKindAndRecordShape) {
    struct Case {
        uint16_t code;
        const char* body;
        Expectation::Kind kind;
        int count;
    } cases[] = {
        {req::kInRecord, R"({"plate":"A"})", Expectation::Kind::kAck, 0},
        {req::kInRecord, R"([{"a":1},{"a":2},{"a":3}])", Expectation::Kind::kAck, 3},
        {req::kOutRecord, "[]", Expectation::Kind::kAck, 0},
        {req::kOutRecord, "not json", Expectation::Kind::kAck, 0},
        {req::kStatus, "[1,2]", Expectation::Kind::kAck, 0},  // only records use the array form
        {req::kAuth, "{}", Expectation::Kind::kNothing, 0},
        {req::kTime, "{}", Expectation::Kind::kTimeAnswer, 0},
    };
    for (const auto& c : cases) {
        const auto e = expectationFor(c.code, c.body);
        EXPECT_EQ(e.kind, c.kind) << c.code << " " << c.body;
        EXPECT_EQ(e.ack_count, c.count) << c.code << " " << c.body;
    }
}

// 20299 equals 0x4F4B (4*4096 + 15*256 + 4*16 + 11), yet the decimal spelling is refused, because
// the text has to match and not just the number. The count matters too: two acknowledgements do
// not satisfy an expectation of three.
TEST(AnswerBody, AckMustMatchByteForByte) {
    // Left at its defaults, an Expectation asks for the single acknowledgement.
    const Expectation single;
    Expectation three;
    three.ack_count = 3;
    EXPECT_TRUE(answerBodyMatches(single, 7, kAck));
    EXPECT_FALSE(answerBodyMatches(single, 7, R"({"status":20299,"message":"OK"})"));
    EXPECT_FALSE(answerBodyMatches(single, 7, "[" + kAck + "]"));
    EXPECT_TRUE(answerBodyMatches(three, 7, ackBody(3)));
    EXPECT_FALSE(answerBodyMatches(three, 7, ackBody(2)));
}

// The device id is written as a signed 32-bit number, so 4294967295 has to appear as -1. Of the
// two bad times, the first lacks the leading zero of the hour and has 18 characters; the second
// has 19 but a T where the space belongs.
TEST(AnswerBody, TimeAnswerNeedsTheDeviceIdAndA19CharacterTime) {
    Expectation t;
    t.kind = Expectation::Kind::kTimeAnswer;
    const auto answer = [](const std::string& id, const std::string& time) {
        return R"({"status":0x4F4B,"message":"OK","deviceId":)" + id + R"(,"data":{"time":")" +
               time + R"(","millisecond":0}})";
    };
    EXPECT_TRUE(answerBodyMatches(t, 7, answer("7", "2024-03-01 08:05:09")));
    EXPECT_TRUE(answerBodyMatches(t, 4294967295u, answer("-1", "2024-03-01 08:05:09")));
    EXPECT_FALSE(answerBodyMatches(t, 7, answer("8", "2024-03-01 08:05:09")));
    EXPECT_FALSE(answerBodyMatches(t, 7, answer("7", "2024-03-01 8:05:09")));
    EXPECT_FALSE(answerBodyMatches(t, 7, answer("7", "2024-03-01T08:05:09")));
    EXPECT_FALSE(answerBodyMatches(t, 7, kAck));
}

TEST(AnswerHeader, MustEchoCodeDeviceAndSessionWithStatusOk) {
    const ZIRU_HEAD_Para request = requestHeader(req::kStatus, 5, 1001, 42);
    EXPECT_EQ(request.status, 0);
    EXPECT_EQ(request.msg_class, 0x80);
    EXPECT_EQ(requestHeader(req::kInRecord, 5, 1, 1).msg_class, 0x08);
    ZIRU_HEAD_Para answer = answerHeader(request, kStatusOk);
    EXPECT_TRUE(answerHeaderMatches(request, answer));
    answer.session_id = 43;
    EXPECT_FALSE(answerHeaderMatches(request, answer));
    // Built afresh from the request, since answer now carries session 43; the status is then the
    // only field that can cause the mismatch.
    EXPECT_FALSE(answerHeaderMatches(request, answerHeader(request, 0x4552)));
}

}  // namespace
}  // namespace lanesim
