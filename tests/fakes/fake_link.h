// In-process test double of the device link library: records every call with
// its arguments and bytes, returns scripted results, and lets a test deliver
// messages and connection notifications from any thread.
#ifndef SDK_TESTS_FAKES_FAKE_LINK_H
#define SDK_TESTS_FAKES_FAKE_LINK_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "zedurov/ziru_link.h"

namespace fake {

/// One frame that the SDK handed to the library.
struct SentFrame {
    enum class Kind { kByIpPort, kBySocketId };
    Kind kind = Kind::kByIpPort;
    std::string ip;          // kByIpPort
    uint16_t port = 0;       // kByIpPort
    uint16_t socket_id = 0;  // kBySocketId
    ZIRU_HEAD_Para head{};
    std::string body;
};

/// One entry point call, for checking the order of start-up steps.
struct Call {
    std::string name;  // "ziRU_Init", "ziRU_StartTCPServer", ...
    uint16_t port = 0;
    std::vector<int> args;  // scalar arguments in order
};

class FakeLink {
  public:
    static FakeLink& instance();

    // ---- scripting ----
    /// Result of a named entry point; for the start functions optionally per port.
    void setResult(const std::string& name, int result, uint16_t port = 0);
    /// Result of both send functions (1 by default).
    void setSendResult(int result);
    /// Called on the sending thread after each send is recorded, outside any lock.
    void onSend(std::function<void(const SentFrame&)> responder);

    // ---- records ----
    std::vector<Call> calls();
    std::vector<SentFrame> sent();
    /// Waits until at least n frames were sent; returns all sent frames.
    std::vector<SentFrame> waitForSent(std::size_t n,
                                       std::chrono::milliseconds timeout = std::chrono::seconds(5));
    void clearSent();
    ZIRU_ConnNotifyFunc connectionNotify();
    uint16_t udpClientSocketId() const { return kUdpClientSocketId; }

    // ---- delivery ----
    /// Delivers a message to the receive function registered for a port (a TCP
    /// listener, or 19027 for the UDP client, see deliverUdpServer).
    void deliver(uint16_t port, const ZIRU_HEAD_Para& head, const std::string& body,
                 const std::string& ip, uint16_t socket_id = 100);
    /// Delivers raw arguments, for null pointers and odd lengths.
    void deliverRaw(uint16_t port, const ZIRU_HEAD_Para& head, uint32_t len, uint8_t* body,
                    char* ip, char* port_text, uint16_t socket_id = 100);
    void deliverUdpServer(const ZIRU_HEAD_Para& head, const std::string& body,
                          const std::string& ip);
    /// Answers a sent frame: its header with the given status, from ip (the
    /// frame's destination when empty), on the device port.
    void answer(const SentFrame& frame, uint16_t status, const std::string& body,
                const std::string& from_ip = "");
    void notifyConnection(int type, int status, uint16_t socket_id, const char* ip, int port);
    bool hasReceiver(uint16_t port);

    // ---- entry points (called by the C functions) ----
    int doInit(int a, uint8_t dev_type, uint8_t link_param, int b);
    int doRegister(ZIRU_ConnNotifyFunc notify);
    int doStartTcp(uint16_t* id, ZIRU_RecvFunc recv, uint16_t port);
    int doStartUdpClient(uint16_t* id, uint16_t port, ZIRU_RecvFunc recv);
    int doStartUdpServer(uint16_t* id, ZIRU_RecvFunc recv, uint16_t port);
    int doSendByIpPort(const char* ip, uint16_t port, const ZIRU_HEAD_Para* head, uint32_t len,
                       const uint8_t* body);
    int doSendBySocketId(uint16_t id, const ZIRU_HEAD_Para* head, uint16_t len,
                         const uint8_t* body);
    int doExit();

    static constexpr uint16_t kUdpClientSocketId = 7;
    static constexpr uint16_t kUdpServerSocketId = 8;

  private:
    FakeLink() = default;
    int resultFor(const std::string& name, uint16_t port);
    int recordSend(SentFrame frame);

    std::mutex mutex_;
    std::condition_variable sent_cond_;
    std::vector<Call> calls_;
    std::vector<SentFrame> sent_;
    std::map<std::string, int> results_;
    int send_result_ = 1;
    std::function<void(const SentFrame&)> responder_;
    std::map<uint16_t, ZIRU_RecvFunc> tcp_receivers_;
    ZIRU_RecvFunc udp_client_recv_ = nullptr;
    ZIRU_RecvFunc udp_server_recv_ = nullptr;
    ZIRU_ConnNotifyFunc notify_ = nullptr;
};

/// A header with the given command code, status and ids.
ZIRU_HEAD_Para makeHead(uint16_t cmd, uint16_t status = 0, uint32_t device_id = 0,
                        uint32_t session_id = 1);

}  // namespace fake

#endif  // SDK_TESTS_FAKES_FAKE_LINK_H
