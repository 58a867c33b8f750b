// Bodies that depend on the arguments: converted ids, counts, URLs and the
// application's own texts.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/sdk_fixture.h"

using fake::FakeLink;
using fake::SentFrame;

namespace {

// The default answer is OK with an empty body, so commands return at once and a test only has to
// look at what was sent.
class CommandBodies : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(fake::initSdk(), SDK_OK);
        fake::putDevice(12, "10.0.0.12");
        fake::answerAll(kStatusOk, [](const SentFrame&) { return std::string(); });
    }

    /// The body of the one frame the last call sent.
    static std::string lastBody() {
        // A helper that returns a value cannot use ASSERT, so an empty list is recorded as a
        // failure and then guarded against, because back() on it would be undefined.
        const auto sent = FakeLink::instance().sent();
        EXPECT_FALSE(sent.empty());
        return sent.empty() ? std::string() : sent.back().body;
    }
};

}  // namespace

TEST_F(CommandBodies, IdBeyond31BitsIsWrittenSignedInBodiesAndUnsignedInTheHeader) {
    // 4294967295 is 0xFFFFFFFF, the largest 32-bit id. The same bits read as a signed int give -1,
    // which is what the bodies carry, while the header field keeps the unsigned value.
    fake::putDevice(4294967295u, "10.0.0.99");
    EXPECT_EQ(RemoteOperateGateOpen("4294967295", 1), SDK_OK);
    EXPECT_EQ(lastBody(), R"({"deviceId":-1,"from":1,"operateMode":1,"command":1})");
    EXPECT_EQ(FakeLink::instance().sent().back().head.device_id, 0xFFFFFFFFu);
    EXPECT_EQ(DeviceRestart("4294967295", 1), SDK_OK);
    EXPECT_EQ(lastBody(), R"({"deviceId":-1})");
}

TEST_F(CommandBodies, CountIsASignedDecimal) {
    // A negative count, zero and the largest int all go out as given: the command applies no range
    // check to them.
    for (int count : {-1, 0, 2147483647}) {
        EXPECT_EQ(setRemainCarportInfo("12", count, 1), SDK_OK);
        EXPECT_EQ(lastBody(), "{\"count\":" + std::to_string(count) + "}");
    }
}

TEST_F(CommandBodies, TimeIsTheLocalClockInNineteenCharacters) {
    // The time sent cannot be known beforehand, so it is bracketed by two readings of the SDK's
    // own clock text. Fields of fixed width from year down to second sort as text in time order,
    // so plain string comparison works, also when a second passes during the call.
    const std::string before = SDKManagerTestAccess::sdk().GetCurrTimeStr();
    EXPECT_EQ(SynchronizeTime("12", 1), SDK_OK);
    const std::string after = SDKManagerTestAccess::sdk().GetCurrTimeStr();
    const auto doc = nlohmann::json::parse(lastBody());
    const std::string time = doc.at("time").at("time").get<std::string>();
    EXPECT_EQ(time.size(), 19u);
    EXPECT_LE(before, time);
    EXPECT_LE(time, after);
}

TEST_F(CommandBodies, PassThroughTextsGoOutByteForByteAndNullAsAnEmptyBody) {
    using Fn = int (*)(const char*, const char*, int);
    // These five share one signature, so a single loop can call them through a function pointer.
    const Fn commands[] = {SendAuthResult, DisplayAndSoundControl, RequestPayInfo, CancelBusEvent,
                           RequestTicketInfo};
    // Not JSON, with bytes that are not UTF-8: the SDK does not look at it.
    const std::string odd = "{not json \xff\xfe \"\\ \x01";
    for (Fn command : commands) {
        EXPECT_EQ(command("12", odd.c_str(), 1), SDK_OK);
        EXPECT_EQ(lastBody(), odd);
        EXPECT_EQ(command("12", nullptr, 1), SDK_OK);
        EXPECT_EQ(lastBody(), "");
    }
    // Five commands called twice each: a null text still sends a frame, only without a body.
    EXPECT_EQ(FakeLink::instance().sent().size(), 10u);
}

namespace {

// Everything that follows the URL in the body, starting with the quote that closes the URL's
// value.
const std::string kHttpRest =
    R"(","downloadServerUrl":"","userName":"","password":"","photoDir":"","logDir":"","updateDir":"","adFileDir":""})";

}  // namespace

TEST_F(CommandBodies, HttpUrlIsEscapedAsJsonRequiresAndOtherBytesPassThrough) {
    struct Case {
        std::string url;
        std::string escaped;
    };
    const Case cases[] = {
        {"http://h/a?b=1&c=2", "http://h/a?b=1&c=2"},
        {R"(http://h/"q"\x)", R"(http://h/\"q\"\\x)"},
        {"a\tb\nc\x01", R"(a\tb\nc\u0001)"},
        {"http://h/图片", "http://h/图片"},
        {"http://h/\xff\xfe", "http://h/\xff\xfe"},  // not UTF-8: still sent
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(SetHttpParam("12", c.url.c_str(), 1), SDK_OK);
        // Compared as text, since a body with the bytes 0xFF 0xFE is not valid UTF-8 and a JSON
        // parser would reject it.
        EXPECT_EQ(lastBody(), R"({"uploadServerUrl":")" + c.escaped + kHttpRest);
    }
}

TEST_F(CommandBodies, HttpBodyIsWholeAndValidForALongUrl) {
    // 1013 characters with a quote near the end, so a body cut short or a missed escape makes the
    // parse below throw. Finding adFileDir, the last key, shows that the tail is there as well.
    const std::string url = "http://h/" + std::string(1000, 'x') + "\"end";
    EXPECT_EQ(SetHttpParam("12", url.c_str(), 1), SDK_OK);
    const auto doc = nlohmann::json::parse(lastBody());
    EXPECT_EQ(doc.at("uploadServerUrl").get<std::string>(), url);
    EXPECT_EQ(doc.at("adFileDir").get<std::string>(), "");
}

TEST_F(CommandBodies, NullHttpUrlReturns19AfterAdmissionAndSendsNothing) {
    // Neither refusal may use up a session number, so the next one must be the same afterwards.
    const uint32_t session = SDKManagerTestAccess::nextSessionId();
    EXPECT_EQ(SetHttpParam("13", nullptr, 1), SDK_ERR_UNKNOWN_DEVICE);  // admission first
    EXPECT_EQ(SetHttpParam("12", nullptr, 1), SDK_ERR_INVALID_ARGUMENT);
    EXPECT_TRUE(FakeLink::instance().sent().empty());
    EXPECT_EQ(SDKManagerTestAccess::nextSessionId(), session);
    ASSERT_EQ(SDK_Exit(), SDK_OK);
    EXPECT_EQ(SetHttpParam("12", nullptr, 1), SDK_ERR_NOT_INITIALISED);
}
