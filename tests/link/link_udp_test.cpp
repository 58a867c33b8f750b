// UDP client and server endpoints over loopback.
#include <gtest/gtest.h>

#include <string>

#include "link_harness.h"

namespace linktest {
namespace {

// Adds a UDP client and a UDP server to the link fixture. Both are started for the same nominal
// port and report to the same recorder, so the socket id in a record tells which of them received
// it.
class UdpTest : public LinkTest {
  protected:
    // Starts the library and then both endpoints. Environment settings must be in place before
    // this call.
    void startUdp() {
        startLibrary();
        ASSERT_EQ(ziRU_StartUDPClient(&client_id_, 0, kUdpPort, recordFrame), ZIRU_TRUE);
        ASSERT_EQ(ziRU_StartUDPServer(&server_udp_id_, recordFrame, 0, 0, kUdpPort), ZIRU_TRUE);
        // The ids begin as 0, so these checks prove that each start wrote one. The tests tell the
        // endpoints apart by id, hence the last check.
        ASSERT_NE(client_id_, 0);
        ASSERT_NE(server_udp_id_, 0);
        ASSERT_NE(client_id_, server_udp_id_);
    }

    // Takes any socket id, and one test passes the server's to see it refused. The length
    // parameter has 16 bits, so bodies must stay below 65536 bytes for the size to survive the
    // cast.
    static ZIRU_BOOL sendOnClient(uint16_t id, const ZIRU_HEAD_Para& head, const std::string& b) {
        return ziRU_SendBySocketId(id, &head, 0, static_cast<uint16_t>(b.size()),
                                   reinterpret_cast<const uint8_t*>(b.data()));
    }

    uint16_t client_id_ = 0;
    uint16_t server_udp_id_ = 0;
};

// Reads the buffer sizes from the log. Capturing starts after startLibrary(), so only output from
// opening the two sockets is examined.
TEST_F(UdpTest, BothEndpointsAskForLargeReceiveBuffersAndSayWhatTheyGot) {
    startLibrary();
    ::testing::internal::CaptureStderr();
    ASSERT_EQ(ziRU_StartUDPClient(&client_id_, 0, kUdpPort, recordFrame), ZIRU_TRUE);
    ASSERT_EQ(ziRU_StartUDPServer(&server_udp_id_, recordFrame, 0, 0, kUdpPort), ZIRU_TRUE);
    const std::string log = ::testing::internal::GetCapturedStderr();
    // Each socket's line names its own port: the server's real one, the
    // client's own and the address it sends to.
    const std::string server =
        "UDP server socket on port " + std::to_string(realPort(kUdpPort)) + ": receive buffer of ";
    const std::string client = "UDP client socket on port ";
    const std::string target =
        " sending to 127.0.0.1:" + std::to_string(realPort(kUdpPort)) + ": receive buffer of ";
    EXPECT_NE(log.find(server), std::string::npos) << log;
    // The client's own port is not known in advance, so its line is matched in two parts: this
    // start, then the target searched from this position onwards.
    const std::size_t at = log.find(client);
    ASSERT_NE(at, std::string::npos) << log;
    EXPECT_NE(log.find(target, at), std::string::npos) << log;
    // 8388608 bytes are 8 MiB. The size actually granted depends on the kernel's limits, so only
    // the requested figure is checked.
    EXPECT_NE(log.find("(asked for 8388608"), std::string::npos) << log;
}

// Sends a datagram from the client endpoint to the server endpoint of the same library and checks
// what the receive callback was given.
TEST_F(UdpTest, ClientReachesServerThroughTheDestinationSetting) {
    startUdp();
    ZIRU_HEAD_Para head = makeHead(1793, 1);
    head.flag = 0;
    head.device_id = 0;
    ASSERT_EQ(sendOnClient(client_id_, head, "{\"search\":1}"), ZIRU_TRUE);
    const auto got = Recorder::get().waitFrames(1);
    ASSERT_EQ(got.size(), 1u);
    // The record carries the id of the socket that received the frame, not of the one that sent
    // it.
    EXPECT_EQ(got[0].socket_id, server_udp_id_);
    EXPECT_EQ(got[0].second, 0);
    EXPECT_EQ(got[0].head.cmd, 1793);
    EXPECT_EQ(got[0].body, "{\"search\":1}");
    EXPECT_TRUE(got[0].nul_terminated);
    EXPECT_EQ(got[0].ip, "127.0.0.1");
    EXPECT_EQ(got[0].port, "19027");
}

// A plain UDP socket plays the device: it receives the client's request, then answers once to the
// client's own port and once to the server's.
TEST_F(UdpTest, DeviceAnswersReachClientAndServer) {
    UdpPeer device;
    // The device must already exist, as its port is part of the setting, and the setting must be
    // made before startUdp().
    setEnv("ZIRU_UDP_TARGET", "127.0.0.1:" + std::to_string(device.port()));
    startUdp();
    ASSERT_EQ(sendOnClient(client_id_, makeHead(1954, 4), "{\"mac\":\"x\"}"), ZIRU_TRUE);
    // Holds the datagram and the sender's address. That address is the client's own port, to which
    // the first answer below is sent.
    const auto request = device.receive();
    ASSERT_TRUE(request);
    ZIRU_HEAD_Para head{};
    const uint8_t* body = nullptr;
    uint32_t len = 0;
    ASSERT_TRUE(frame::decodeDatagram(request->first.data(), request->first.size(), 1 << 20, head,
                                      body, len));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(body), len), "{\"mac\":\"x\"}");

    // An answer to the client's own port, and one to the server's port.
    ASSERT_TRUE(device.sendTo(request->second,
                              frame::encodeFrame(makeHead(1954, 4, 0x4F4B), std::string("a"))));
    // The two answers go to different sockets, between which no order is guaranteed. Waiting for
    // the first before sending the second makes got[0] and got[1] predictable.
    ASSERT_EQ(Recorder::get().waitFrames(1).size(), 1u);
    ASSERT_TRUE(device.sendTo(realPort(kUdpPort),
                              frame::encodeFrame(makeHead(1793, 5, 0x4F4B), std::string("b"))));
    const auto got = Recorder::get().waitFrames(2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].socket_id, client_id_);
    EXPECT_EQ(got[0].body, "a");
    EXPECT_EQ(got[0].port, "19027") << "the port the client was started with";
    EXPECT_EQ(got[1].socket_id, server_udp_id_);
    EXPECT_EQ(got[1].body, "b");
}

// A datagram must hold exactly one whole frame. Three broken variants of a good frame are sent,
// followed by the good one.
TEST_F(UdpTest, DatagramsThatAreNotOneFrameAreDropped) {
    startUdp();
    // The counters may not start at zero, so the test compares the difference and not the total.
    ZIRU_Counters before{};
    ASSERT_EQ(ziRU_GetCounters(&before), ZIRU_TRUE);
    UdpPeer device;
    const auto good = frame::encodeFrame(makeHead(1793, 1, 0x4F4B), std::string("ok"));
    // Each variant differs from the good frame by one byte: one extra at the end, one missing at
    // the end, and a changed first byte.
    std::vector<uint8_t> trailing = good;
    trailing.push_back('!');
    const std::vector<uint8_t> short_body(good.begin(), good.end() - 1);
    std::vector<uint8_t> bad_magic = good;
    bad_magic[0] = 'z';
    for (const auto& bad : {trailing, short_body, bad_magic}) {
        ASSERT_TRUE(device.sendTo(realPort(kUdpPort), bad));
    }
    // Sent last as a marker: all four go to the same socket in order, so once this one is recorded
    // the three before it have been dealt with and no further wait is needed.
    ASSERT_TRUE(device.sendTo(realPort(kUdpPort), good));
    const auto got = Recorder::get().waitFrames(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].body, "ok");
    EXPECT_EQ(Recorder::get().frames().size(), 1u);
    ZIRU_Counters after{};
    ASSERT_EQ(ziRU_GetCounters(&after), ZIRU_TRUE);
    EXPECT_EQ(after.datagrams_dropped, before.datagrams_dropped + 3) << "datagrams go in order";
    EXPECT_EQ(ziRU_GetCounters(nullptr), ZIRU_FALSE);
}

// Tries the sizes on both sides of the limit. The larger one has to fail in the send call itself,
// where the caller can still react.
TEST_F(UdpTest, FrameTooLargeForOneDatagramIsRefusedAtOnce) {
    UdpPeer device;
    setEnv("ZIRU_UDP_TARGET", "127.0.0.1:" + std::to_string(device.port()));
    startUdp();
    const ZIRU_HEAD_Para head = makeHead(1795, 1);
    EXPECT_EQ(sendOnClient(client_id_, head, std::string(frame::kMaxDatagramBody + 1, 'u')),
              ZIRU_FALSE);
    ASSERT_EQ(sendOnClient(client_id_, head, std::string(frame::kMaxDatagramBody, 'u')), ZIRU_TRUE);
    const auto d = device.receive();
    ASSERT_TRUE(d);
    // The largest UDP payload over IPv4: 65535 less 20 bytes of IP header and 8 of UDP header. The
    // size being exact shows that the frame header is counted within it.
    EXPECT_EQ(d->first.size(), 65507u);
    EXPECT_EQ(sendOnClient(server_udp_id_, head, "{}"), ZIRU_FALSE) << "a UDP server only listens";
}

// Starting an endpoint a second time with the same arguments succeeds and returns the existing id.
TEST_F(UdpTest, RepeatedStartsReuseTheSockets) {
    startUdp();
    uint16_t again = 0;
    EXPECT_EQ(ziRU_StartUDPClient(&again, 0, kUdpPort, recordFrame), ZIRU_TRUE);
    EXPECT_EQ(again, client_id_);
    // again still holds the client's id here, and startUdp() has checked that the two ids differ,
    // so the comparison below also proves that this call wrote its result.
    EXPECT_EQ(ziRU_StartUDPServer(&again, recordFrame, 0, 0, kUdpPort), ZIRU_TRUE);
    EXPECT_EQ(again, server_udp_id_);
}

}  // namespace
}  // namespace linktest
