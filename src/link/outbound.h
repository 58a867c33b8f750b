// The one way out to the devices: commands on a device's link and their
// answers, commands on the UDP endpoint, asynchronous exchanges (the tool
// relay's), and the answers to inbound requests on the link they came on.
#ifndef VIVAVEVADAZID_LINK_OUTBOUND_H
#define VIVAVEVADAZID_LINK_OUTBOUND_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "common/log_base_impl.h"
#include "link/inbound.h"
#include "link/pending_request.h"
#include "link/transport.h"

/// Where a device's commands go: the link its registration or login came in
/// on, and the address it came from (for log lines only).
struct DeviceRoute {
    uint16_t link = kNoLink;
    std::string ip;
};

class Outbound {
  public:
    Outbound(PendingRequests& pending, Inbound& inbound, const Transport& transport,
             const LogSlot& logger);

    /// The next session id; the first is random, so that answers guessed
    /// blindly miss.
    uint32_t getSessionId();

    /// Sends a command on the device's link and waits for its answer there,
    /// for timeout seconds (0: not waited for). 0 with the answer's body in
    /// answer; 11 when the link is gone or refused the frame; 12 without an
    /// answer in time, or when the link closes meanwhile; 14 for an answer
    /// whose status is not OK; 16 when the SDK stops meanwhile.
    int SDKSendCommon(const DeviceRoute& route, ZIRU_HEAD_Para head, const char* body,
                      std::string& answer, int timeout);
    /// The same on the UDP client endpoint; the answer may come on either UDP
    /// endpoint. The LAN search request is not waited for.
    int SDKSendCommonBySocketId(ZIRU_HEAD_Para head, const char* body, std::string& answer,
                                int timeout);
    void DeleteMsgRecord(MsgContext key);

    /// Sends a command on a link without waiting: done runs, on whichever
    /// thread ends it, once with the answer's slot (its status and body, or
    /// the failure that ended it); never before the send has returned. False
    /// (done never runs) when the frame could not be sent.
    using Done = std::function<void(const MsgResponse&)>;
    bool exchangeAsync(uint16_t link, ZIRU_HEAD_Para head, std::string_view body, Done done);
    /// Ends an asynchronous exchange that is still waiting; done never runs.
    void cancel(const MsgContext& key);

    /// Answers a request: the header with status OK and the body, on the link
    /// the request came in on, or for a datagram to its peer. While more
    /// requests wait behind it, the worker gathers the answer: the answers of a
    /// batch go to the links' I/O threads together (flushAnswers), one wake of
    /// each thread for all of its links, and those that pile up for one link go
    /// out in one write. What the link library returned.
    ZIRU_BOOL answer(const MsgContent& request, ZIRU_HEAD_Para head, std::string_view body);
    /// Hands the answers the worker gathered to the I/O threads. The worker
    /// calls it after each batch, and before it waits for a device.
    void flushAnswers();

    /// Closes a link; its closed notification follows.
    bool closeLink(uint16_t link);

    PendingRequests& pending() { return pending_; }

  private:
    friend class SDKManagerTestAccess;

    static uint32_t randomSessionStart();

    /// Gathered answers of the worker that flushAnswers has yet to hand over;
    /// past kMostGathered they go before the batch ends.
    static constexpr unsigned kMostGathered = 1024;

    PendingRequests& pending_;
    Inbound& inbound_;
    const Transport& transport_;
    const LogSlot& logger_;
    std::atomic<uint32_t> session_id_{randomSessionStart()};
    unsigned gathered_ = 0;  // the worker's only
};

/// The port text read as a decimal number (strtol style), its low 16 bits.
uint16_t portFromText(const char* port);

#endif  // VIVAVEVADAZID_LINK_OUTBOUND_H
