// Sorting of received messages: requests and tool messages are queued, answers
// complete their senders. No worker runs here, so the queue can be inspected.
#include <cstring>

#include "fakes/sdk_fixture.h"

using fake::makeHead;

namespace {

SDKManager& sdk() {
    return SDKManagerTestAccess::sdk();
}
CMsgIssue& queue() {
    return SDKManagerTestAccess::inbound();
}

// Appends a terminator but leaves it out of the length passed on: "[1,2]" is handed over as 5
// bytes of a 6-byte buffer. The buffer dies when this returns, so the tests that read the message
// afterwards also show that the queue keeps its own copy.
void handle(const ZIRU_HEAD_Para& head, std::string body, const char* ip, const char* port) {
    body.push_back('\0');
    sdk().HandleContext(head, reinterpret_cast<uint8_t*>(body.data()),
                        static_cast<uint32_t>(body.size() - 1), ip, port);
}

}  // namespace

// Status OK would normally mark an answer; coming from port text "5678", the message is queued all
// the same.
TEST(ReceivePath, ToolPortMessageIsQueuedMarkedWhateverItsStatus) {
    handle(makeHead(1908, kStatusOk, 5, 9), "{\"a\":1}", "127.0.0.1", "5678");
    auto msg = queue().getMsg();
    ASSERT_NE(msg, nullptr);
    EXPECT_TRUE(msg->is_tool);
    EXPECT_EQ(msg->head.status, kStatusOk);
    EXPECT_EQ(msg->data, "{\"a\":1}");
    EXPECT_EQ(msg->ip, "127.0.0.1");
    EXPECT_EQ(msg->port, "5678");
    EXPECT_EQ(queue().getMsg(), nullptr);
}

TEST(ReceivePath, OnlyTheExactToolPortTextMarksToolMessages) {
    // "56789" begins with the tool port's text and "567" is the beginning of it, so a prefix
    // comparison in either direction would fail here.
    for (const char* port : {"56789", "567", "8021"}) {
        handle(makeHead(1908, 0), "x", "127.0.0.1", port);
        auto msg = queue().getMsg();
        ASSERT_NE(msg, nullptr) << port;
        EXPECT_FALSE(msg->is_tool) << port;
    }
    // An answer on a longer port text is routed as an answer, not queued.
    handle(makeHead(1908, kStatusOk), "x", "127.0.0.1", "56789");
    EXPECT_EQ(queue().getMsg(), nullptr);
}

TEST(ReceivePath, DeviceRequestIsCopiedIntoTheQueue) {
    ZIRU_HEAD_Para head = makeHead(2112, 0, 77, 3);
    handle(head, "[1,2]", "10.0.0.9", "8022");
    auto msg = queue().getMsg();
    ASSERT_NE(msg, nullptr);
    EXPECT_FALSE(msg->is_tool);
    // Compares the header byte by byte, so a field lost on the way to the queue shows up whichever
    // it is.
    EXPECT_EQ(std::memcmp(&msg->head, &head, sizeof head), 0);
    EXPECT_EQ(msg->len, 5u);
    EXPECT_EQ(msg->data, "[1,2]");
    EXPECT_EQ(msg->port, "8022");
}

TEST(ReceivePath, NullPointersAndOddLengthsAreSafe) {
    // A null body gives empty data, yet len keeps the 10 the caller stated; len is therefore not
    // always the size of data.
    sdk().HandleContext(makeHead(1908), nullptr, 10, nullptr, nullptr);
    auto msg = queue().getMsg();
    ASSERT_NE(msg, nullptr);
    EXPECT_EQ(msg->data, "");
    EXPECT_EQ(msg->ip, "");
    EXPECT_EQ(msg->port, "");
    EXPECT_EQ(msg->len, 10u);

    uint8_t body[3] = {'a', 'b', 'c'};  // no terminator within or after the length
    sdk().HandleContext(makeHead(1908), body, 2, "10.0.0.1", "8021");
    EXPECT_EQ(queue().getMsg()->data, "ab");

    // The length of 3 covers 'a', NUL and 'c', but the text ends at the first NUL, which leaves
    // "a".
    uint8_t with_nul[] = {'a', 0, 'c', 0};
    sdk().HandleContext(makeHead(1908), with_nul, 3, "10.0.0.1", "8021");
    EXPECT_EQ(queue().getMsg()->data, "a");
}

// The drop leaves no trace: nothing queued, no pending entry created, no log line.
TEST(ReceivePath, AnswerWithoutPendingRequestIsDroppedSilently) {
    handle(makeHead(1909, kStatusOk, 1, 424242), "late", "10.0.0.1", "8021");
    EXPECT_EQ(queue().size(), 0u);
    EXPECT_EQ(SDKManagerTestAccess::pendingCount(), 0u);
    EXPECT_TRUE(fake::FakeLog::lines().empty());
}

TEST(InboundQueue, KeepsArrivalOrderWithoutBound) {
    // The loop index travels as the session id, which lets the second loop check the order message
    // by message.
    for (uint32_t i = 0; i < 10000; ++i) handle(makeHead(1908, 0, 1, i), "x", "10.0.0.1", "8021");
    EXPECT_EQ(queue().size(), 10000u);
    for (uint32_t i = 0; i < 10000; ++i) {
        auto msg = queue().getMsg();
        ASSERT_NE(msg, nullptr);
        ASSERT_EQ(msg->head.session_id, i);
    }
    EXPECT_EQ(queue().getMsg(), nullptr);
}
