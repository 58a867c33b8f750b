// The acknowledgement bytes that devices receive.
#include <cstring>

#include "messages/acknowledgement.h"
#include "messages_fixture.h"

using fake::FakeLink;
using fake::FakeLog;
using msgtest::kAck;
using msgtest::MessagesTest;

namespace {

// Checks the acknowledgement that ResponseDataIssue sends for a request, and how portFromText
// reads the port it is sent to. A request is built by hand with datagram and passed straight to
// the SDK, so no callback or queue takes part. The frame must go back to the request's own address
// with its head intact except for the status.
SDKManager& sdk() {
    return SDKManagerTestAccess::sdk();
}

// A request that came in a datagram from ip to port.
MsgContent datagram(const char* ip, const char* port, const ZIRU_HEAD_Para& head) {
    MsgContent msg;
    msg.head = head;
    msg.ip = ip;
    msg.port = port;
    return msg;
}

}  // namespace

TEST_F(MessagesTest, AcknowledgementFormsByCount) {
    const std::string obj = kAck;
    // A count below 1 gives the bare object; from 1 upwards it gives an array with one object per
    // record, so 1 and 0 differ.
    const struct {
        int count;
        std::string body;
    } cases[] = {
        {0, obj},
        {-4, obj},
        {1, "[" + obj + "]"},
        {3, "[" + obj + "," + obj + "," + obj + "]"},
    };
    ASSERT_EQ(obj.size(), 32u);
    // Large ids with the top bit set would show a field that was narrowed on its way into the
    // answer.
    ZIRU_HEAD_Para head = fake::makeHead(2112, 0, 4294967295u, 0xABCDEF01u);
    head.dev_type = 9;
    head.msg_class = 0x08;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        FakeLink::instance().clearSent();
        sdk().ResponseDataIssue(c.count, datagram("10.0.0.9", "8022", head));
        const auto sent = FakeLink::instance().sent();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].body, c.body);
        EXPECT_EQ(sent[0].ip, "10.0.0.9");
        EXPECT_EQ(sent[0].port, 8022);
        ZIRU_HEAD_Para expected = head;
        expected.status = kStatusOk;
        EXPECT_EQ(std::memcmp(&sent[0].head, &expected, sizeof expected), 0);
    }
    EXPECT_TRUE(msgtest::errors().empty());
}

TEST_F(MessagesTest, FailedAcknowledgementIsLoggedOnce) {
    FakeLink::instance().setSendResult(0);
    sdk().ResponseDataIssue(0, datagram("10.0.0.9", "70000", fake::makeHead(1908)));
    // The port text's low 16 bits: 70000 - 65536.
    EXPECT_EQ(FakeLink::instance().sent().at(0).port, 4464);
    EXPECT_EQ(msgtest::errors(),
              std::vector<std::string>{"ResponseDataIssue()->ziRU_TcpSendBy_IPPORT发送失败ret=0，"
                                       "ip=10.0.0.9,port=4464,cmd=1908"});
    EXPECT_EQ(FakeLink::instance().sent().size(), 1u);  // no retry
}

TEST(PortText, ReadsLikeStrtolAndKeepsLow16Bits) {
    EXPECT_EQ(portFromText("8021"), 8021);
    // Leading space is skipped and reading stops at the first character that is no digit.
    EXPECT_EQ(portFromText(" 5678x"), 5678);
    EXPECT_EQ(portFromText("65536"), 0);
    EXPECT_EQ(portFromText("abc"), 0);
    EXPECT_EQ(portFromText(""), 0);
    EXPECT_EQ(portFromText(nullptr), 0);
    // The low 16 bits of LONG_MAX are all ones, hence 0xFFFF.
    EXPECT_EQ(portFromText("99999999999999999999999"), 0xFFFF);  // saturated LONG_MAX
}
