// Routing on the UDP server endpoint of what is not a search reply.
#include <cstring>
#include <string>
#include <thread>

#include "core/link_callbacks.h"
#include "discovery_fixture.h"

using disctest::replyHead;
using fake::FakeLink;

namespace {

CMsgIssue& queue() {
    return SDKManagerTestAccess::inbound();
}

void receive(const ZIRU_HEAD_Para& head, std::string body, const char* port = "19027") {
    std::string ip = "192.168.1.50";
    std::string port_text = port;
    body.push_back('\0');
    myUdpRecvCallback(8, 0, head, static_cast<uint32_t>(body.size() - 1),
                      reinterpret_cast<uint8_t*>(body.data()), ip.data(), port_text.data());
}

}  // namespace

// No SDK_Init here, so no worker takes the queue.
TEST(UdpRouting, RequestIsQueuedAsADeviceRequestWhateverThePortText) {
    for (const char* port : {"19027", "5678"}) {
        SCOPED_TRACE(port);
        const ZIRU_HEAD_Para head = fake::makeHead(1908, 0, 5, 9);
        receive(head, "{\"a\":1}", port);
        auto msg = queue().getMsg();
        ASSERT_NE(msg, nullptr);
        EXPECT_FALSE(msg->is_tool);
        EXPECT_EQ(std::memcmp(&msg->head, &head, sizeof head), 0);
        EXPECT_EQ(msg->data, "{\"a\":1}");
        EXPECT_EQ(msg->ip, "192.168.1.50");
        EXPECT_EQ(msg->port, port);
        EXPECT_EQ(queue().getMsg(), nullptr);
    }
}

TEST(UdpRouting, AnswerWithoutSenderIsDroppedSilently) {
    receive(fake::makeHead(1954, kStatusOk), "{}");
    receive(replyHead(0x43), R"({"data":{"deviceId":7}})");
    EXPECT_EQ(queue().getMsg(), nullptr);
    EXPECT_TRUE(disctest::foundList().empty());
}

class UdpAnswerRouting : public disctest::DiscoveryTest {};

// Command 1793 with message type 'C' is not a search reply: it completes a
// sender that waits for (1793, session).
TEST_F(UdpAnswerRouting, SearchCodeWithOtherMessageTypeIsRoutedAsAnswer) {
    ZIRU_HEAD_Para head = fake::makeHead(1793, 0, 0, SDKManagerTestAccess::sdk().getSessionId());
    head.msg_type = 0x43;
    // A sender of the UDP endpoint waits for (1793, session).
    auto slot =
        SDKManagerTestAccess::pending().add(MsgContext{kDatagramLink, 1793, head.session_id});
    ZIRU_HEAD_Para reply = head;
    reply.status = kStatusOk;
    FakeLink::instance().deliverUdpServer(reply, R"({"data":{"deviceId":7}})", "192.168.1.50");
    {
        std::lock_guard<std::mutex> lock(slot->mutex);
        EXPECT_TRUE(slot->done);
        EXPECT_EQ(slot->status, kStatusOk);
        EXPECT_EQ(slot->data, R"({"data":{"deviceId":7}})");
    }
    EXPECT_TRUE(disctest::foundList().empty());
    EXPECT_TRUE(disctest::foundTexts().empty());
}
