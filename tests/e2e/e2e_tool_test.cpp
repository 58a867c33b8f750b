// The maintenance-tool relay: a simulated tool on 127.0.0.1 talks to a device
// through the SDK's tool port.
#include <asio/connect.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include <nlohmann/json.hpp>

#include "e2e_fixture.h"
#include "frame/frame_codec.h"
#include "lanesim/protocol.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;
using asio::ip::tcp;

class Tool : public LaneTest {
  protected:
    // Connects a tool from 127.0.0.1 to the SDK's tool port (5678 plus the offset).
    void connectTool() {
        socket_.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), realPort(5678)));
        ASSERT_TRUE(Recorder::get().waitFor("connection", "127.0.0.1", 1, 5s));
    }
    void send(const ZIRU_HEAD_Para& head, const std::string& body) {
        asio::write(socket_, asio::buffer(ziru::frame::encodeFrame(head, body)));
    }
    // Reads one frame, giving up after the time-out (the socket is closed then).
    bool receive(ZIRU_HEAD_Para& head, std::string& body, std::chrono::seconds timeout) {
        ziru::frame::Decoder decoder;
        const int fd = socket_.native_handle();
        timeval tv{static_cast<time_t>(timeout.count()), 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        uint8_t buf[4096];
        for (int reads = 0; reads < 1000; ++reads) {
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) return false;
            std::size_t off = 0;
            while (off < static_cast<std::size_t>(n)) {
                std::size_t used = 0;
                const auto r = decoder.feed(buf + off, static_cast<std::size_t>(n) - off, used);
                off += used;
                if (r == ziru::frame::Decoder::Result::kBad) return false;
                if (r == ziru::frame::Decoder::Result::kFrame) {
                    head = decoder.head();
                    body.assign(reinterpret_cast<const char*>(decoder.body()),
                                decoder.bodyLength());
                    return true;
                }
            }
        }
        return false;
    }

    asio::io_context io_;
    tcp::socket socket_{io_};
};

TEST_F(Tool, MessageIsRelayedToTheDeviceAndItsAnswerComesBack) {
    start(kSlotToolRelay, 2);
    connectTool();
    const std::string body = R"({"deviceId":1002,"from":1,"operateMode":1,"command":1})";
    ZIRU_HEAD_Para head = lanesim::requestHeader(lanesim::cmd::kGate, 16, 1002, 777);
    send(head, body);
    ZIRU_HEAD_Para answer{};
    std::string answer_body;
    ASSERT_TRUE(receive(answer, answer_body, 10s));
    EXPECT_EQ(answer.cmd, lanesim::cmd::kGate);
    EXPECT_EQ(answer.session_id, 777u);  // the tool's own session id
    EXPECT_EQ(answer.status, lanesim::kStatusOk);
    EXPECT_EQ(nlohmann::json::parse(answer_body)["gateState"], 1);
    EXPECT_TRUE(snap(1).state.barrier_open);
    EXPECT_FALSE(snap(0).state.barrier_open);
}

TEST_F(Tool, MessageForAnUnknownDeviceGetsNoAnswer) {
    start(kSlotToolUnknownDevice, 1);
    connectTool();
    send(lanesim::requestHeader(lanesim::cmd::kGate, 16, 4242, 5), "{}");
    // Then one for a known device: only that one is answered.
    send(lanesim::requestHeader(lanesim::cmd::kPhoto, 16, 1001, 6), R"({"channel":2})");
    ZIRU_HEAD_Para answer{};
    std::string body;
    ASSERT_TRUE(receive(answer, body, 20s));
    EXPECT_EQ(answer.session_id, 6u);
    EXPECT_EQ(snap(0).state.photos, 1);
}

TEST_F(Tool, PeersOffTheAllowedListAreNotRelayed) {
    start(kSlotToolPeers, 1);
    EXPECT_EQ(SetToolAllowedPeers("127.0.0.9"), SDK_OK);
    EXPECT_EQ(SetToolAllowedPeers("10.0.0.0/33"), SDK_ERR_INVALID_ARGUMENT);  // the list stays
    // The tool on 127.0.0.1 is refused; a second one on 127.0.0.9 is relayed. The
    // refused message goes first, so a relay of it would reach the device first.
    connectTool();
    send(lanesim::requestHeader(lanesim::cmd::kGate, 16, 1001, 1),
         R"({"deviceId":1001,"from":1,"operateMode":1,"command":1})");
    tcp::socket allowed(io_);
    allowed.open(tcp::v4());
    allowed.bind(tcp::endpoint(asio::ip::make_address("127.0.0.9"), 0));
    allowed.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), realPort(5678)));
    std::swap(socket_, allowed);
    send(lanesim::requestHeader(lanesim::cmd::kPhoto, 16, 1001, 2), R"({"channel":2})");
    ZIRU_HEAD_Para answer{};
    std::string body;
    ASSERT_TRUE(receive(answer, body, 20s));
    EXPECT_EQ(answer.session_id, 2u);
    const auto s = snap(0).state;
    EXPECT_EQ(s.photos, 1);
    EXPECT_EQ(s.commands.count(lanesim::cmd::kGate), 0u);  // the refused message never reached it
}

// Two tools on one host, the second connected last: each answer goes back on
// the link of the tool that asked.
TEST_F(Tool, TwoToolsOnOneHostEachGetTheirOwnAnswer) {
    start(kSlotTwoTools, 1);
    connectTool();  // tool A
    tcp::socket tool_b(io_);
    tool_b.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), realPort(5678)));
    ASSERT_TRUE(Recorder::get().waitFor("connection", "127.0.0.1", 2, 5s));
    send(lanesim::requestHeader(lanesim::cmd::kPhoto, 16, 1001, 31), R"({"channel":2})");
    ZIRU_HEAD_Para answer{};
    std::string body;
    ASSERT_TRUE(receive(answer, body, 10s)) << "tool A hears its own answer";
    EXPECT_EQ(answer.session_id, 31u);
    // Tool B asks nothing and receives nothing.
    std::swap(socket_, tool_b);
    EXPECT_FALSE(receive(answer, body, 1s));
}

}  // namespace
}  // namespace e2e
