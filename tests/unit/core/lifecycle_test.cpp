// SDK_Init and SDK_Exit against the fake link library.
#include "fakes/sdk_fixture.h"

using fake::Callbacks;
using fake::FakeLink;
using fake::FakeLog;

namespace {

std::vector<std::string> callNames() {
    std::vector<std::string> names;
    for (const fake::Call& call : FakeLink::instance().calls()) {
        // The port is added so that several starts of the same kind can be told apart; a call
        // recorded with port 0 keeps its bare name.
        names.push_back(call.port != 0 ? call.name + ":" + std::to_string(call.port) : call.name);
    }
    return names;
}

}  // namespace

TEST(Lifecycle, InitStartsEveryEndpointInOrder) {
    ASSERT_EQ(fake::initSdk(true), SDK_OK);
    // The library's own messages and notifications are set up before it starts.
    const std::vector<std::string> expected = {
        "ziRU_SetLogFunction",       "ziRU_RegisterConnectionNotify", "ziRU_Init",
        "ziRU_StartUDPClient:19027", "ziRU_StartUDPServer:19027",     "ziRU_StartTCPServer:8021",
        "ziRU_StartTCPServer:8022",  "ziRU_StartTCPServer:8023",      "ziRU_StartTCPServer:8024",
        "ziRU_StartTCPServer:5678"};
    EXPECT_EQ(callNames(), expected);
    // Index 2 is ziRU_Init, as the order checked just above guarantees.
    EXPECT_EQ(FakeLink::instance().calls()[2].args, (std::vector<int>{0, 16, 32, 0}));
    EXPECT_EQ(SDKManagerTestAccess::udpSocketId(), FakeLink::kUdpClientSocketId);
    EXPECT_TRUE(SDKManagerTestAccess::initialised());
    EXPECT_EQ(FakeLog::initCalls(), 1);
    EXPECT_EQ(FakeLog::lastInitArgument(), 0);
    EXPECT_TRUE(FakeLog::has("SDK初始化结束->init_result=0", fake::kInfo));
}

TEST(Lifecycle, WithoutUdpNoUdpEndpointStarts) {
    ASSERT_EQ(fake::initSdk(false), SDK_OK);
    for (const std::string& name : callNames()) EXPECT_EQ(name.find("UDP"), std::string::npos);
    EXPECT_EQ(SDKManagerTestAccess::udpSocketId(), 0);
}

TEST(Lifecycle, SecondInitKeepsFirstCallbacks) {
    ASSERT_EQ(fake::initSdk(), SDK_OK);
    auto other = [](const char*, const char*, unsigned int) {};
    // A repeated SDK_Init reports success although it starts nothing: the logger and the link
    // library are each set up once.
    EXPECT_EQ(SDK_Init(Callbacks::discovery, other, other, other, other, other, other, false),
              SDK_OK);
    EXPECT_TRUE(FakeLog::has("SDK已经初始化，返回成功！", fake::kInfo));
    EXPECT_EQ(FakeLog::initCalls(), 1);
    // Only one start-up ran.
    int inits = 0;
    for (const std::string& name : callNames()) inits += name == "ziRU_Init";
    EXPECT_EQ(inits, 1);
}

TEST(Lifecycle, NullCallbackRefusedButLoggerCreated) {
    // One null callback is enough for a refusal. The logger has to exist by then, because the
    // refusal is logged, but no call to the link library may have been made.
    EXPECT_EQ(SDK_Init(Callbacks::discovery, Callbacks::auth, nullptr, Callbacks::inRecord,
                       Callbacks::outRecord, Callbacks::charge, Callbacks::busEvent, false),
              SDK_ERR_NULL_CALLBACK);
    EXPECT_TRUE(FakeLog::has("SDK初始化回调函数不能为空！", fake::kError));
    EXPECT_TRUE(SDKManagerTestAccess::hasLogger());
    EXPECT_FALSE(SDKManagerTestAccess::initialised());
    EXPECT_TRUE(FakeLink::instance().calls().empty());

    // A refused start does not block a later one, and the logger created by the first attempt is
    // used again.
    EXPECT_EQ(fake::initSdk(), SDK_OK);
    EXPECT_EQ(FakeLog::initCalls(), 1);
}

TEST(Lifecycle, ExitStates) {
    EXPECT_EQ(SDK_Exit(), SDK_ERR_NOT_INITIALISED);
    ASSERT_EQ(fake::initSdk(), SDK_OK);
    EXPECT_EQ(FakeLog::flushes(), 0);
    EXPECT_EQ(SDK_Exit(), SDK_OK);
    // The exit that succeeds flushes the log. Before a start and after a successful exit there is
    // nothing to stop, and both cases give SDK_ERR_NOT_INITIALISED.
    EXPECT_EQ(FakeLog::flushes(), 1);
    EXPECT_EQ(SDK_Exit(), SDK_ERR_NOT_INITIALISED);
    EXPECT_EQ(callNames().back(), "ziRU_Exit");
}

TEST(Lifecycle, FailedLinkExitKeepsInitialised) {
    ASSERT_EQ(fake::initSdk(), SDK_OK);
    // A result of 0 from ziRU_Exit means it failed. The SDK must then go on counting itself as
    // initialised, since the link library has not stopped.
    FakeLink::instance().setResult("ziRU_Exit", 0);
    EXPECT_EQ(SDK_Exit(), SDK_ERR_LINK_EXIT);
    EXPECT_TRUE(SDKManagerTestAccess::initialised());
}

TEST(Lifecycle, ExitThenInitStartsAgain) {
    ASSERT_EQ(fake::initSdk(), SDK_OK);
    ASSERT_EQ(SDK_Exit(), SDK_OK);
    FakeLink::instance().clearSent();
    ASSERT_EQ(fake::initSdk(), SDK_OK);
    int inits = 0;
    for (const std::string& name : callNames()) inits += name == "ziRU_Init";
    // The list of calls still holds those from before clearSent(), so the two starts add up to 2.
    // The logger outlives SDK_Exit, which is why its own count stays at 1.
    EXPECT_EQ(inits, 2);
    EXPECT_EQ(FakeLog::initCalls(), 1);
}

TEST(Lifecycle, NothingLoggedBeforeFirstInit) {
    EXPECT_EQ(SDK_Exit(), SDK_ERR_NOT_INITIALISED);
    std::string answer;
    SDKManagerTestAccess::sdk().SDKSendCommonBySocketId(fake::makeHead(1793), nullptr, answer, 0);
    // The second send is refused by the library, a path that writes an error line once a logger
    // exists. Without one, it must neither log nor create a logger.
    FakeLink::instance().setSendResult(0);
    SDKManagerTestAccess::sdk().SDKSendCommonBySocketId(fake::makeHead(1793), nullptr, answer, 0);
    EXPECT_TRUE(FakeLog::lines().empty());
    EXPECT_EQ(FakeLog::initCalls(), 0);
}

TEST(Lifecycle, CallbackSettersWorkBeforeInit) {
    SetConnectionNotifyCallback(Callbacks::connection);
    EXPECT_EQ(SDKManagerTestAccess::sdk().getConnectionNotifyCallback(), &Callbacks::connection);
    // Null is accepted here and removes the callback, unlike the callbacks of SDK_Init.
    SetConnectionNotifyCallback(nullptr);
    EXPECT_EQ(SDKManagerTestAccess::sdk().getConnectionNotifyCallback(), nullptr);
}

TEST(Utilities, DataFreeReleasesOnceAndIgnoresNull) {
    DataFree(nullptr);
    char* buffer = nullptr;
    DataFree(&buffer);
    buffer = new char[4];
    DataFree(&buffer);
    // DataFree takes the address of the caller's pointer so that it can set it to null; this is
    // what makes the second call on the same variable do nothing.
    EXPECT_EQ(buffer, nullptr);
    DataFree(&buffer);
}

TEST(Utilities, CurrentTimeTextIsLocalTimeOf19Characters) {
    const std::string text = SDKManagerTestAccess::sdk().GetCurrTimeStr();
    // Ten characters of date, a space and eight of time make 19. The assertion also protects the
    // indexing of text further down.
    ASSERT_EQ(text.size(), 19u);
    int y, mo, d, h, mi, s;
    ASSERT_EQ(std::sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d:%2d", &y, &mo, &d, &h, &mi, &s), 6);
    // The clock is read a second time here, so the smaller fields may have moved on since the text
    // was made; only the year is compared.
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    EXPECT_EQ(y, local.tm_year + 1900);
    EXPECT_EQ(text[4], '-');
    EXPECT_EQ(text[10], ' ');
}

TEST(Utilities, VersionMatchesHeader) {
    // Compares characters and not pointers: the text compiled into the library must equal the one
    // in the header that callers build against.
    EXPECT_STREQ(SDK_GetVersion(), SDK_VERSION_TEXT);
}
