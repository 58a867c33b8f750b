// The worker thread: queued device requests reach the dispatcher in arrival
// order, one at a time, on one thread per process; the answers of a backlog,
// gathered, still go out in arrival order on every link, and before anything
// the worker sends or waits for.
#include <atomic>
#include <map>
#include <set>

#include "fakes/sdk_fixture.h"

using fake::Callbacks;
using fake::FakeLink;
using fake::SentFrame;
using namespace std::chrono_literals;

namespace {

void deliverStatus(int n) {
    FakeLink::instance().deliver(8021, fake::makeHead(1908, 0, 7, static_cast<uint32_t>(n)),
                                 std::to_string(n), "10.0.0.7");
}

// A status callback that holds the worker inside its first call until released,
// so that what arrives meanwhile waits as a backlog.
std::atomic<bool> g_release{false};
std::atomic<int> g_status_calls{0};
std::atomic<int> g_command_result{-1};
void holdingStatus(const char* id, const char*, unsigned int) {
    if (g_status_calls++ == 0) {
        fake::waitUntil([] { return g_release.load(); }, 10s);
    }
    // The sixth request's callback commands its own device.
    if (g_status_calls.load() == 6) g_command_result = RemoteOperateGateOpen(id, 2);
}

int initHolding() {
    return SDK_Init(Callbacks::discovery, Callbacks::auth, holdingStatus, Callbacks::inRecord,
                    Callbacks::outRecord, Callbacks::charge, Callbacks::busEvent, false);
}

// The status answers sent so far, by link, their session ids in sending order.
std::map<uint16_t, std::vector<uint32_t>> answersByLink(const std::vector<SentFrame>& sent) {
    std::map<uint16_t, std::vector<uint32_t>> by_link;
    for (const SentFrame& f : sent) {
        if (f.head.cmd == 1908 && f.head.status == 0x4F4B) {
            by_link[f.link_id].push_back(f.head.session_id);
        }
    }
    return by_link;
}

}  // namespace

TEST(Worker, AnswersOfABacklogGoOutInArrivalOrderOnEveryLink) {
    ASSERT_EQ(initHolding(), SDK_OK);
    const char* ips[] = {"10.0.5.1", "10.0.5.2", "10.0.5.3"};
    const uint16_t first = FakeLink::instance().openLink(ips[0], 8021);
    FakeLink::instance().deliver(8021, fake::makeHead(1908, 0, 51, 0), "{}", ips[0], first);
    ASSERT_TRUE(fake::waitUntil([] { return g_status_calls.load() == 1; }));
    // 150 requests wait behind the first: more than one flush's worth of answers.
    for (uint32_t n = 1; n <= 150; ++n) {
        FakeLink::instance().deliver(8021, fake::makeHead(1908, 0, 51 + n % 3, n), "{}",
                                     ips[n % 3]);
    }
    g_release = true;
    ASSERT_EQ(FakeLink::instance().waitForSent(151, 10s).size(), 151u);
    std::size_t answers = 0;
    for (const auto& [link, sessions] : answersByLink(FakeLink::instance().sent())) {
        SCOPED_TRACE(link);
        EXPECT_TRUE(std::is_sorted(sessions.begin(), sessions.end()));
        answers += sessions.size();
    }
    EXPECT_EQ(answers, 151u);
}

// The answers gathered on other links too: the worker hands them over before
// it waits for the device.
TEST(Worker, ACommandOfACallbackGoesOutAfterTheAnswersBeforeIt) {
    ASSERT_EQ(initHolding(), SDK_OK);
    const uint16_t links[] = {fake::putDevice(61, "10.0.6.1"), fake::putDevice(62, "10.0.6.2")};
    fake::answerAll(0x4F4B, [](const SentFrame&) { return std::string("{}"); });
    auto request = [&](uint32_t n) {
        FakeLink::instance().deliver(8021, fake::makeHead(1908, 0, 61 + n % 2, n), "{}",
                                     n % 2 == 0 ? "10.0.6.1" : "10.0.6.2", links[n % 2]);
    };
    request(0);
    ASSERT_TRUE(fake::waitUntil([] { return g_status_calls.load() == 1; }));
    for (uint32_t n = 1; n <= 9; ++n) request(n);
    g_release = true;
    ASSERT_TRUE(fake::waitUntil([] { return g_command_result.load() != -1; }));
    EXPECT_EQ(g_command_result.load(), SDK_OK);
    ASSERT_EQ(FakeLink::instance().waitForSent(11, 10s).size(), 11u);
    // The five answers of the requests before the commanding one (of device
    // 62), those of device 61 among them, then the command.
    std::vector<uint16_t> codes;
    for (const SentFrame& f : FakeLink::instance().sent()) codes.push_back(f.head.cmd);
    const auto command = std::find(codes.begin(), codes.end(), 1909);
    ASSERT_NE(command, codes.end());
    EXPECT_EQ(std::count(codes.begin(), command, 1908), 5);
}

TEST(Worker, RequestOfAFailedStartIsNeverHandled) {
    FakeLink::instance().setResult("ziRU_StartTCPServer", 0, 8023);
    ASSERT_EQ(fake::initSdk(), SDK_ERR_LINK_REFUSED);
    deliverStatus(1);
    EXPECT_EQ(SDKManagerTestAccess::inbound().size(), 0u);

    FakeLink::instance().setResult("ziRU_StartTCPServer", 1, 8023);
    ASSERT_EQ(fake::initSdk(), SDK_OK);
    deliverStatus(2);
    ASSERT_TRUE(Callbacks::waitFor("status", 1));
    const auto call = Callbacks::callsOf("status")[0];
    EXPECT_EQ(call.text, "2");
    EXPECT_NE(call.thread, std::this_thread::get_id());
}

TEST(Worker, TenThousandRequestsAreHandledInArrivalOrder) {
    ASSERT_EQ(fake::initSdk(), SDK_OK);
    constexpr int kCount = 10000;
    for (int i = 0; i < kCount; ++i) deliverStatus(i);
    ASSERT_TRUE(Callbacks::waitFor("status", kCount, std::chrono::seconds(60)));
    const auto calls = Callbacks::callsOf("status");
    for (int i = 0; i < kCount; ++i) ASSERT_EQ(calls[i].text, std::to_string(i));
}

TEST(Worker, OneWorkerPerProcessAcrossRestarts) {
    ASSERT_EQ(fake::initSdk(), SDK_OK);
    deliverStatus(0);
    ASSERT_TRUE(Callbacks::waitFor("status", 1));
    ASSERT_EQ(SDK_Exit(), SDK_OK);
    ASSERT_EQ(fake::initSdk(), SDK_OK);
    for (int i = 1; i <= 200; ++i) deliverStatus(i);
    ASSERT_TRUE(Callbacks::waitFor("status", 201));
    std::set<std::thread::id> threads;
    const auto calls = Callbacks::callsOf("status");
    for (int i = 0; i <= 200; ++i) {
        threads.insert(calls[i].thread);
        EXPECT_EQ(calls[i].text, std::to_string(i));
    }
    EXPECT_EQ(threads.size(), 1u);
}
