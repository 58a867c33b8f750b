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
    enum class Kind { kByIpPort, kBySocketId, kByLinkId };
    Kind kind = Kind::kByIpPort;
    std::string ip;          // kByIpPort; kByLinkId: the link's peer
    uint16_t port = 0;       // kByIpPort; kByLinkId: the link's listening port
    uint16_t socket_id = 0;  // kBySocketId
    uint16_t link_id = 0;    // kByLinkId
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
    /// listener, or 19027 for the UDP client, see deliverUdpServer). Socket id 0
    /// stands for the link of ip on that port, opened on first use; another id
    /// becomes (or stays) the link of ip on that port.
    void deliver(uint16_t port, const ZIRU_HEAD_Para& head, const std::string& body,
                 const std::string& ip, uint16_t socket_id = 0);
    /// Delivers raw arguments, for null pointers and odd lengths.
    void deliverRaw(uint16_t port, const ZIRU_HEAD_Para& head, uint32_t len, uint8_t* body,
                    char* ip, char* port_text, uint16_t socket_id = 0);
    void deliverUdpServer(const ZIRU_HEAD_Para& head, const std::string& body,
                          const std::string& ip);
    /// Answers a sent frame: its header with the given status, from ip (the
    /// frame's destination when empty), on the device port.
    void answer(const SentFrame& frame, uint16_t status, const std::string& body,
                const std::string& from_ip = "");
    /// Passes a notification to the SDK; an open or close also opens or closes
    /// the link in the fake's table.
    void notifyConnection(int type, int status, uint16_t socket_id, const char* ip, int port);
    bool hasReceiver(uint16_t port);

    // ---- links ----
    /// Opens a link of ip on a listening port and, as the library does,
    /// notifies the SDK before any frame of it; returns its id.
    uint16_t openLink(const std::string& ip, uint16_t port, uint16_t id = 0);
    /// Closes a link (no notification).
    void closeLink(uint16_t id);
    /// Links the SDK asked to close, in call order.
    std::vector<uint16_t> closedBySdk();
    /// The log function the SDK handed over.
    ZIRU_LogFunc logFunction();
    /// The newest open link of ip on port, or 0.
    uint16_t linkOf(const std::string& ip, uint16_t port);
    /// Whether FindLink opens a link for an address that has none (true by
    /// default, as if every device were connected).
    void setAutoLinks(bool on);
    /// Links paused and resumed so far, in call order.
    std::vector<uint16_t> paused();
    std::vector<uint16_t> resumed();
    /// Whether the link is paused now.
    bool isPaused(uint16_t id);
    /// Whether a link with this id is open.
    bool hasLink(uint16_t id);
    /// Called after each notification and UDP server delivery, so that a test
    /// sees them handled when the call returns (the fixture waits for the
    /// SDK's notification thread here).
    void afterDelivery(std::function<void()> hook);
    /// Called inside ziRU_PauseLink, after the pause is recorded, outside any lock.
    void onPause(std::function<void(uint16_t)> hook);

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
    int doFindLink(const char* ip, uint16_t port, uint16_t* id);
    int doSendByLinkId(uint16_t id, const ZIRU_HEAD_Para* head, uint32_t len, const uint8_t* body);
    int doPause(uint16_t id);
    int doResume(uint16_t id);
    int doCloseLink(uint16_t id);
    int doSetLogFunction(ZIRU_LogFunc log);

    static constexpr uint16_t kUdpClientSocketId = 7;
    static constexpr uint16_t kUdpServerSocketId = 8;

  private:
    FakeLink() = default;
    int resultFor(const std::string& name, uint16_t port);
    int recordSend(SentFrame frame);
    struct Link {
        std::string ip;
        uint16_t port = 0;
        uint64_t order = 0;  // when it opened
    };
    uint16_t openLinkLocked(const std::string& ip, uint16_t port, uint16_t id);
    /// Tells the SDK of a link just opened (outside the lock).
    void notifyOpened(uint16_t id, const std::string& ip, uint16_t port);
    uint16_t linkOfLocked(const std::string& ip, uint16_t port) const;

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
    std::map<uint16_t, Link> links_;
    uint16_t next_link_id_ = 1000;
    uint64_t opened_ = 0;
    bool auto_links_ = true;
    std::function<void()> after_delivery_;
    std::function<void(uint16_t)> on_pause_;
    std::vector<uint16_t> paused_;
    std::vector<uint16_t> resumed_;
    std::map<uint16_t, bool> paused_now_;
    std::vector<uint16_t> closed_by_sdk_;
    ZIRU_LogFunc log_ = nullptr;
};

/// A header with the given command code, status and ids.
ZIRU_HEAD_Para makeHead(uint16_t cmd, uint16_t status = 0, uint32_t device_id = 0,
                        uint32_t session_id = 1);

}  // namespace fake

#endif  // SDK_TESTS_FAKES_FAKE_LINK_H
