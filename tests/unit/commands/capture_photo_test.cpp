// Photo capture: the frame, every kind of answer, the buffer hand-off and
// DataFree.
#include <cstring>
#include <new>
#include <string>

#include "fakes/sdk_fixture.h"

using fake::FakeLink;
using fake::FakeLog;
using fake::SentFrame;

namespace {

/// What the caller's outputs hold before the call, to see whether they were
/// written.
char g_untouched_buffer[] = "old";
// Neither 0 nor the byte length of a name used in these tests, so a length the call writes cannot
// pass for this one.
constexpr int kUntouchedLength = 99;

class Capture : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(fake::initSdk(), SDK_OK);
        fake::putDevice(12, "10.0.0.12");
        // Several tests compare the whole message list, so anything logged during set-up has to go
        // first.
        FakeLog::clear();
    }
    // Releases what the last capture handed over. A test that ends with the marker array still in
    // buffer_ must null it first, because that array is static storage and cannot be freed.
    void TearDown() override { DataFree(&buffer_); }

    // The body is captured by value because the handler stays installed after this function
    // returns.
    void answerWith(uint16_t status, const std::string& body) {
        fake::answerAll(status, [body](const SentFrame&) { return body; });
    }
    // Puts both markers in place before each call, which overwrites buffer_: a name handed over by
    // an earlier capture must be released before the next one, or its memory is lost.
    int capture(const char* id = "12", int timeout = 2) {
        buffer_ = g_untouched_buffer;
        length_ = kUntouchedLength;
        return CapturePhoto(id, &buffer_, &length_, timeout);
    }
    bool untouched() const { return buffer_ == g_untouched_buffer && length_ == kUntouchedLength; }
    // Differs from untouched(): here the call did write its outputs, as null and zero, so the
    // caller holds nothing to release.
    bool empty() const { return buffer_ == nullptr && length_ == 0; }

    char* buffer_ = nullptr;
    int length_ = 0;
};

}  // namespace

TEST_F(Capture, SendsThePhotoFrameAndHandsOverTheName) {
    answerWith(kStatusOk, R"({"result":0,"data":{"name":"abc","size":5}})");
    // Read before the call, because the call itself uses up this number and the frame must carry
    // it.
    const uint32_t session = SDKManagerTestAccess::nextSessionId();
    EXPECT_EQ(capture("0012"), SDK_OK);

    const auto sent = FakeLink::instance().sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].ip, "10.0.0.12");
    EXPECT_EQ(sent[0].port, 8021);
    // The comparison below covers the whole header, so fields not set here, such as the status,
    // must go out as zero.
    ZIRU_HEAD_Para expected{};
    expected.flag = 0x8000;
    expected.msg_class = 0x80;
    expected.msg_type = 0x46;
    expected.cmd = 1888;
    expected.dev_type = 16;
    expected.device_id = 12;
    expected.session_id = session;
    EXPECT_EQ(std::memcmp(&sent[0].head, &expected, sizeof expected), 0);
    EXPECT_EQ(sent[0].body, R"({"channel":2})");

    ASSERT_NE(buffer_, nullptr);
    EXPECT_EQ(length_, 3);
    EXPECT_EQ(std::memcmp(buffer_, "abc", 4), 0);  // with its zero byte
    EXPECT_EQ(FakeLog::messages(),
              std::vector<std::string>{"CapturePhoto -> SDKSendCommon -> return_value:0"});
}

TEST_F(Capture, EachKindOfAnswerGivesItsCodeAndOutputs) {
    struct Case {
        const char* what;
        std::string answer;
        int code;
        std::string name;  // empty: null buffer and length 0
    };
    // A missing or empty name is a success with nothing to hand over, and so is an answer with no
    // bytes at all. The photo error is for text that does not parse and for a name that is present
    // but not a string, null included.
    const Case cases[] = {
        {"name", R"({"data":{"name":"abc"}})", SDK_OK, "abc"},
        {"no name", R"({"data":{}})", SDK_OK, ""},
        {"no data", R"({"result":1})", SDK_OK, ""},
        {"data not an object", R"({"data":"abc"})", SDK_OK, ""},
        {"not an object", R"(["abc"])", SDK_OK, ""},
        {"empty name", R"({"data":{"name":""}})", SDK_OK, ""},
        {"empty answer", "", SDK_OK, ""},
        {"not JSON", "xyz", SDK_ERR_PHOTO_ANSWER, ""},
        {"truncated JSON", R"({"data":{"name":"ab)", SDK_ERR_PHOTO_ANSWER, ""},
        {"name a number", R"({"data":{"name":5}})", SDK_ERR_PHOTO_ANSWER, ""},
        {"name null", R"({"data":{"name":null}})", SDK_ERR_PHOTO_ANSWER, ""},
        {"UTF-8 name", R"({"data":{"name":"车牌\u00e9.jpg"}})", SDK_OK, "车牌é.jpg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        answerWith(kStatusOk, c.answer);
        EXPECT_EQ(capture(), c.code);
        if (c.name.empty()) {
            EXPECT_TRUE(empty());
        } else {
            ASSERT_NE(buffer_, nullptr);
            // The UTF-8 case gives 12: three bytes for each of the two Chinese characters, two for
            // the é that the parser decodes from its escape, and four for ".jpg".
            EXPECT_EQ(length_, static_cast<int>(c.name.size()));  // bytes, not characters
            // Reads one byte past the length on purpose, to check the terminating zero that the
            // length leaves out.
            EXPECT_EQ(std::string(buffer_, c.name.size() + 1), c.name + '\0');
        }
        // Must come before the next round, whose capture() overwrites buffer_.
        DataFree(&buffer_);
    }
}

TEST_F(Capture, FailedExchangesLeaveNullAndZero) {
    // The body holds a usable name, which must be ignored because the status is not OK.
    answerWith(0x4E47, R"({"data":{"name":"abc"}})");
    EXPECT_EQ(capture(), SDK_ERR_DEVICE_STATUS);
    EXPECT_TRUE(empty());
    // With no handler nothing answers, and time-out 0 keeps the next call from waiting.
    FakeLink::instance().onSend(nullptr);
    EXPECT_EQ(capture("12", 0), SDK_ERR_TIMEOUT);
    EXPECT_TRUE(empty());
    FakeLink::instance().setSendResult(0);
    EXPECT_EQ(capture(), SDK_ERR_SEND_FAILED);
    EXPECT_TRUE(empty());
    EXPECT_TRUE(FakeLog::has("CapturePhoto -> SDKSendCommon -> return_value:11", fake::kDebug));
}

TEST_F(Capture, RefusedAdmissionLeavesTheOutputsUntouched) {
    EXPECT_EQ(capture("13"), SDK_ERR_UNKNOWN_DEVICE);
    EXPECT_TRUE(untouched());
    // The unknown device has to be tried before the exit: afterwards the call is refused as not
    // initialised, whatever the id.
    ASSERT_EQ(SDK_Exit(), SDK_OK);
    EXPECT_EQ(capture(), SDK_ERR_NOT_INITIALISED);
    EXPECT_TRUE(untouched());
    EXPECT_TRUE(FakeLink::instance().sent().empty());
    EXPECT_EQ(FakeLog::messages(fake::kError),
              (std::vector<std::string>{"RunJudgement ret=18 (before send command)",
                                        "RunJudgement ret=16 (before send command)"}));
    // The marker is still in buffer_, and TearDown would pass that static array to DataFree.
    buffer_ = nullptr;
}

// Calls CapturePhoto directly, since capture() supplies both addresses. One null address is enough
// for a refusal, and the other output keeps its marker. Device 13 with two null addresses reports
// the unknown device, which shows that admission is checked first.
TEST_F(Capture, NullOutputAddressReturns19AfterAdmissionAndSendsNothing) {
    int length = kUntouchedLength;
    char* buffer = g_untouched_buffer;
    EXPECT_EQ(CapturePhoto("12", nullptr, &length, 1), SDK_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(CapturePhoto("12", &buffer, nullptr, 1), SDK_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(CapturePhoto("13", nullptr, nullptr, 1), SDK_ERR_UNKNOWN_DEVICE);
    EXPECT_EQ(length, kUntouchedLength);
    EXPECT_EQ(buffer, g_untouched_buffer);
    EXPECT_TRUE(FakeLink::instance().sent().empty());
}

TEST_F(Capture, AnExceptionReturns15WithNoStalePointer) {
    FakeLink::instance().onSend([](const SentFrame&) { throw std::bad_alloc(); });
    EXPECT_EQ(capture(), SDK_ERR_EXCEPTION);
    // The outputs are cleared even though the exchange never finished, so a caller that releases
    // its buffer after an error does not free an old pointer.
    EXPECT_TRUE(empty());
    EXPECT_EQ(FakeLog::messages(fake::kError),
              std::vector<std::string>{"请求抓拍图片CapturePhoto异常！"});
}

// Uses no fixture, so that the releases made here are the only ones, with no TearDown adding
// another.
TEST(DataFree, ReleasesOnceAndNullsThePointer) {
    ASSERT_EQ(fake::initSdk(), SDK_OK);
    fake::putDevice(12, "10.0.0.12");
    fake::answerAll(kStatusOk,
                    [](const SentFrame&) { return std::string(R"({"data":{"name":"p"}})"); });
    char* buffer = nullptr;
    int length = 0;
    ASSERT_EQ(CapturePhoto("12", &buffer, &length, 2), SDK_OK);
    ASSERT_NE(buffer, nullptr);
    DataFree(&buffer);
    EXPECT_EQ(buffer, nullptr);
    DataFree(&buffer);  // a second release does nothing
    EXPECT_EQ(buffer, nullptr);
    // A null address, as opposed to the address of a null pointer, must be accepted too; the check
    // is that the call returns.
    DataFree(nullptr);
}
