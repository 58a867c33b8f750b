// Test harness for the link library over real loopback sockets: a recorder of
// receive calls and connection notifications, raw peers, and a fixture that
// starts the library on a port offset of its own.
#ifndef TESTS_LINK_LINK_HARNESS_H
#define TESTS_LINK_LINK_HARNESS_H

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "frame/frame_codec.h"
#include "zedurov/ziru_link.h"

namespace linktest {

using namespace std::chrono_literals;
namespace frame = ziru::frame;

/// How long any single wait of a test may take before it fails.
inline constexpr std::chrono::seconds kWait{20};

/// One call of the receive function.
struct Received {
    uint16_t socket_id = 0;
    uint16_t second = 0;
    ZIRU_HEAD_Para head{};
    std::string body;
    bool nul_terminated = false;
    std::string ip;
    std::string port;
    std::thread::id thread;
};

/// One connection notification.
struct Notice {
    int type = 0;
    int status = 0;
    uint16_t socket_id = 0;
    std::string ip;
    int port = 0;
    std::thread::id thread;
};

/// Collects what the library reports, for the test thread to await.
class Recorder {
  public:
    static Recorder& get();

    void reset();
    /// Runs on the receive path before a frame is recorded, outside any lock:
    /// whatever it does has happened once a wait sees the frame. Replacing it
    /// (null included) returns only when no call of the old one runs, so a
    /// test clears it before the locals it writes go.
    void setOnFrame(std::function<void(const Received&)> fn);

    void addFrame(Received r);
    void addNotice(Notice n);

    /// Waits until at least n frames are recorded; returns a copy of all.
    std::vector<Received> waitFrames(std::size_t n, std::chrono::milliseconds timeout = kWait);
    /// Waits until at least n notices with this status are recorded.
    std::vector<Notice> waitNotices(int status, std::size_t n,
                                    std::chrono::milliseconds timeout = kWait);
    std::vector<Received> frames();
    std::vector<Notice> notices();

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<Received> frames_;
    std::vector<Notice> notices_;
    std::function<void(const Received&)> on_frame_;
    int hooks_running_ = 0;
};

/// Sets the frame hook for a scope: declared after the locals the hook
/// writes, it clears the hook (and waits for a running call) before they go.
class OnFrameScope {
  public:
    explicit OnFrameScope(std::function<void(const Received&)> fn) {
        Recorder::get().setOnFrame(std::move(fn));
    }
    ~OnFrameScope() { Recorder::get().setOnFrame(nullptr); }
    OnFrameScope(const OnFrameScope&) = delete;
    OnFrameScope& operator=(const OnFrameScope&) = delete;
};

/// The receive and connection-notify functions that feed the recorder.
void recordFrame(uint16_t socket_id, uint16_t second, ZIRU_HEAD_Para head, uint32_t len,
                 uint8_t* body, char* ip, char* port);
void recordNotice(int type, int status, uint16_t socket_id, const char* ip, int port);

/// Finds an offset, below the ephemeral port range, at which every listed
/// nominal port is free on 127.0.0.1.
uint16_t freeOffset(std::initializer_list<uint16_t> tcp_ports,
                    std::initializer_list<uint16_t> udp_ports = {});

/// Raises the soft limit of open descriptors to the hard one.
void raiseDescriptorLimit();

/// A header with recognisable values.
ZIRU_HEAD_Para makeHead(uint16_t cmd, uint32_t session_id, uint16_t status = 0);

/// A raw TCP peer, as a device would be: blocking socket, bounded waits.
class Peer {
  public:
    /// Connects to 127.0.0.1:port, from local_ip when given.
    explicit Peer(uint16_t port, const char* local_ip = nullptr);
    ~Peer();
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    bool connected() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    /// Sends every byte (blocking).
    bool sendAll(const void* data, std::size_t len);
    bool sendAll(const std::vector<uint8_t>& bytes) { return sendAll(bytes.data(), bytes.size()); }
    /// Reads the next frame; nullopt on time-out, close or a bad stream.
    std::optional<std::pair<ZIRU_HEAD_Para, std::string>> readFrame(
        std::chrono::milliseconds timeout = kWait);
    /// True when the library closed the link within the time-out.
    bool waitClosed(std::chrono::milliseconds timeout = kWait);
    void close();

  private:
    int fd_ = -1;
    frame::Decoder decoder_{0xFFFFFFFFu};
    std::vector<uint8_t> pending_;
    std::size_t pending_pos_ = 0;
};

/// A raw UDP socket on 127.0.0.1 and an ephemeral port.
class UdpPeer {
  public:
    UdpPeer();
    ~UdpPeer();
    uint16_t port() const { return port_; }
    bool sendTo(uint16_t port, const std::vector<uint8_t>& bytes);
    /// The next datagram and its sender's port; nullopt on time-out.
    std::optional<std::pair<std::vector<uint8_t>, uint16_t>> receive(
        std::chrono::milliseconds timeout = kWait);

  private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

/// Starts the library on loopback at an offset of its own and feeds the
/// recorder; stops it afterwards.
class LinkTest : public ::testing::Test {
  protected:
    static constexpr uint16_t kDevicePort = 8021;
    static constexpr uint16_t kOtherPort = 8022;
    static constexpr uint16_t kToolPort = 5678;
    static constexpr uint16_t kUdpPort = 19027;

    void SetUp() override;
    void TearDown() override;

    /// Environment for the next ziRU_Init; call before startLibrary.
    void setEnv(const char* name, const std::string& value);
    /// Picks a port offset of this test, starts the library and the TCP
    /// listener on kDevicePort. Unless the test set ZIRU_UDP_TARGET, the UDP
    /// client's destination is the library's own UDP server.
    void startLibrary();
    uint16_t realPort(uint16_t nominal) const { return static_cast<uint16_t>(nominal + offset_); }
    /// Connects a peer to the device port and waits until the library reports it.
    std::unique_ptr<Peer> connectDevice(const char* local_ip = nullptr);
    /// The socket id of the link reported opened last.
    static uint16_t newestLinkId();

    uint16_t offset_ = 0;
    uint16_t server_id_ = 0;
};

}  // namespace linktest

#endif  // TESTS_LINK_LINK_HARNESS_H
