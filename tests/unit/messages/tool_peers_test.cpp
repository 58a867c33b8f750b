// Which peers may use the maintenance tool port.
#include "link/tool_peers.h"

#include <atomic>
#include <thread>

#include "messages_fixture.h"

using fake::FakeLink;
using fake::FakeLog;
using msgtest::MessagesTest;

namespace {

// Whether a tool message from ip reached the relay: the relay of a message for
// the registered device 7 sends a frame to it.
bool relayed(const std::string& ip, uint16_t socket_id = 100) {
    // Frames of earlier calls are cleared first, so that a refused message cannot pass for a
    // relayed one. The drain has to come before the look at the sent frames, because the relay
    // does not run inside deliver.
    FakeLink::instance().clearSent();
    FakeLink::instance().deliver(5678, fake::makeHead(1909, 0, 7, 3), "x", ip, socket_id);
    msgtest::drain();
    return !msgtest::sentToDevices().empty();
}

// Counts the refusals in the error log so far. Nothing is cleared here, so a test that calls this
// several times compares running totals.
std::size_t refusals() {
    std::size_t count = 0;
    for (const std::string& message : msgtest::errors()) {
        count += message.find("维护工具端口拒绝对端") != std::string::npos;
    }
    return count;
}

// Each test starts with device 7 registered, so whether a relay frame goes out depends only on the
// peer's address.
class ToolPeersTest : public MessagesTest {
  protected:
    void SetUp() override {
        MessagesTest::SetUp();
        fake::putDevice(7, "10.0.0.7");
        // The device refuses, so a relay ends at once and sends the tool nothing.
        FakeLink::instance().onSend([](const fake::SentFrame& frame) {
            // The hook sees the frames sent to other addresses too; only those to the device get
            // an answer.
            if (frame.ip != "10.0.0.7") return;
            // The lambda copies the frame, since the detached thread may outlive the reference
            // that the hook was given.
            std::thread([frame] { FakeLink::instance().answer(frame, 1, ""); }).detach();
        });
    }
};

}  // namespace

TEST(ToolPeerList, ParsesAndMatches) {
    const struct {
        const char* list;
        std::string text;  // normalised, "" when the list is malformed
        std::vector<std::string> allowed;
        std::vector<std::string> refused;
    } cases[] = {
        {"*", "*", {"10.1.2.3", "::1", "fe80::1", "::ffff:8.8.8.8"}, {}},
        {"10.0.0.5",
         "10.0.0.5",
         {"10.0.0.5", "::ffff:10.0.0.5", "::FFFF:10.0.0.5"},
         {"10.0.0.6", "127.0.0.1", "::1", "10.0.0.50", ""}},
        {" 10.1.0.0/16 , 192.168.7.9 ",
         "10.1.0.0/16,192.168.7.9",
         {"10.1.0.1", "10.1.255.255", "192.168.7.9"},
         {"10.2.0.1", "192.168.7.8"}},
        {"10.1.2.3/8", "10.0.0.0/8", {"10.200.1.1"}, {"11.0.0.1"}},
        {"0.0.0.0/0", "0.0.0.0/0", {"1.2.3.4", "::ffff:1.2.3.4"}, {"::1"}},
        {"10.0.0.1,*", "*", {"8.8.8.8"}, {}},
        {"", "", {}, {}},
        {" ", "", {}, {}},
        {"10.0.0.1,", "", {}, {}},
        {",10.0.0.1", "", {}, {}},
        {"10.0.0", "", {}, {}},
        {"10.0.0.256", "", {}, {}},
        {"10.0.0.1/33", "", {}, {}},
        {"10.0.0.1/", "", {}, {}},
        {"10.0.0.1/-1", "", {}, {}},
        {"10.0.0.1/8/8", "", {}, {}},
        {"localhost", "", {}, {}},
        {"::1", "", {}, {}},
        {"10.0.0.1 10.0.0.2", "", {}, {}},
        {"**", "", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.list);
        const auto list = ToolPeerList::parse(c.list);
        if (c.text.empty()) {
            EXPECT_FALSE(list.has_value());
            continue;
        }
        ASSERT_TRUE(list.has_value());
        EXPECT_EQ(list->text(), c.text);
        for (const std::string& ip : c.allowed) EXPECT_TRUE(list->allows(ip.c_str())) << ip;
        for (const std::string& ip : c.refused) EXPECT_FALSE(list->allows(ip.c_str())) << ip;
        // Null is refused even by "*", which accepts the other addresses tried on it.
        EXPECT_FALSE(list->allows(nullptr));
    }
    EXPECT_FALSE(ToolPeerList::parse(nullptr).has_value());
}

TEST(ToolPeerList, DefaultAllowsLoopbackOnly) {
    const ToolPeerList& list = ToolPeerList::loopbackOnly();
    for (const char* ip : {"127.0.0.1", "127.255.0.9", "::1", "::ffff:127.0.0.1"}) {
        EXPECT_TRUE(list.allows(ip)) << ip;
    }
    for (const char* ip : {"10.0.0.9", "128.0.0.1", "::2", "fe80::1", "::ffff:10.0.0.9", ""}) {
        EXPECT_FALSE(list.allows(ip)) << ip;
    }
}

TEST_F(ToolPeersTest, OnlyAllowedPeersReachTheRelay) {
    EXPECT_TRUE(relayed("127.0.0.1"));
    EXPECT_FALSE(relayed("10.0.0.9"));

    EXPECT_EQ(SetToolAllowedPeers("10.1.0.0/16,192.168.7.9"), SDK_OK);
    EXPECT_TRUE(FakeLog::has("维护工具端口允许的对端改为：10.1.0.0/16,192.168.7.9", fake::kInfo));
    EXPECT_TRUE(relayed("10.1.44.5"));
    // A peer that shows up in the IPv4-mapped form matches the plain IPv4 entry.
    EXPECT_TRUE(relayed("::ffff:192.168.7.9"));
    EXPECT_FALSE(relayed("192.168.7.10"));
    EXPECT_FALSE(relayed("127.0.0.1"));

    EXPECT_EQ(SetToolAllowedPeers("*"), SDK_OK);
    EXPECT_TRUE(relayed("203.0.113.5"));
}

TEST_F(ToolPeersTest, MalformedListIsRefusedAndTheOldOneStays) {
    // The list set here differs from the default, so the end of the test can tell the old list
    // from a fall back to loopback.
    ASSERT_EQ(SetToolAllowedPeers("10.0.0.9"), SDK_OK);
    // A prefix of 40 is longer than the 32 bits of an IPv4 address. Null and an empty list are
    // errors too; neither means "nobody" or "everybody".
    EXPECT_EQ(SetToolAllowedPeers("10.0.0.0/40"), SDK_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(SetToolAllowedPeers(nullptr), SDK_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(SetToolAllowedPeers(""), SDK_ERR_INVALID_ARGUMENT);
    EXPECT_TRUE(
        FakeLog::has("SetToolAllowedPeers参数无效，允许列表不变：10.0.0.0/40", fake::kError));
    EXPECT_TRUE(relayed("10.0.0.9"));
    EXPECT_FALSE(relayed("127.0.0.1"));
}

TEST_F(ToolPeersTest, RefusedPeerIsLoggedOncePerLink) {
    // Five messages are refused on link 200, but only the first leaves an error. Without this
    // limit a peer that keeps sending would flood the log.
    for (int i = 0; i < 5; ++i) EXPECT_FALSE(relayed("10.0.0.9", 200));
    EXPECT_EQ(refusals(), 1u);
    EXPECT_TRUE(FakeLog::has(
        "维护工具端口拒绝对端10.0.0.9：不在允许列表127.0.0.0/8,::1中，丢弃该连接的消息，"
        "可用SetToolAllowedPeers设置允许的对端",
        fake::kError));
    // Another link of the same peer is logged once more.
    EXPECT_FALSE(relayed("10.0.0.9", 201));
    EXPECT_EQ(refusals(), 2u);
    // A closed link's id may be reused by a new link: its refusal is logged
    // again, even though nobody listens to connection notifications.
    FakeLink::instance().notifyConnection(ZIRU_CONN_TYPE_TCP, ZIRU_CONN_CLOSED, 200, "10.0.0.9",
                                          5678);
    // The id is the same as in the loop above. Only the closing in between makes the refusal count
    // as new.
    EXPECT_FALSE(relayed("10.0.0.9", 200));
    EXPECT_EQ(refusals(), 3u);
    EXPECT_TRUE(fake::Callbacks::calls().empty());
}

// The list does not depend on initialisation: it may be set first, and SDK_Init keeps it and logs
// the one in force.
TEST(ToolPeers, ListSetBeforeInitHoldsAndInitLogsIt) {
    EXPECT_EQ(SetToolAllowedPeers("10.0.0.0/8"), SDK_OK);
    ASSERT_EQ(fake::initSdk(), SDK_OK);
    EXPECT_TRUE(FakeLog::has("维护工具端口允许的对端：10.0.0.0/8（可用SetToolAllowedPeers设置）",
                             fake::kInfo));
}

TEST(ToolPeers, InitLogsTheLoopbackDefault) {
    ASSERT_EQ(fake::initSdk(), SDK_OK);
    EXPECT_TRUE(FakeLog::has(
        "维护工具端口允许的对端：127.0.0.0/8,::1（可用SetToolAllowedPeers设置）", fake::kInfo));
}

// Looks for a data race between replacing the list and reading it. The reader's result is not
// checked, because either list may be in force at the moment of a call.
TEST(ToolPeers, ListSwapsWhileLinkThreadsRead) {
    ASSERT_EQ(fake::initSdk(), SDK_OK);
    SDKManager& sdk = SDKManagerTestAccess::sdk();
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        for (int i = 0; i < 5000 && !stop.load(); ++i) {
            // Each pass uses a new link id, up to 4999, so refusals keep taking the path of a link
            // not seen before rather than that of one already logged.
            sdk.admitToolPeer(static_cast<uint16_t>(i), "10.0.0.1");
        }
    });
    for (int i = 0; i < 1000; ++i) {
        ASSERT_EQ(SetToolAllowedPeers(i % 2 == 0 ? "10.0.0.1" : "127.0.0.1"), SDK_OK);
    }
    stop.store(true);
    // The reader holds stop and sdk by reference, so it has to end before they go out of scope.
    reader.join();
}
