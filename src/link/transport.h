// Start and stop of the link library and of the SDK's listening endpoints.
#ifndef VIVAVEVADAZID_LINK_TRANSPORT_H
#define VIVAVEVADAZID_LINK_TRANSPORT_H

#include <atomic>
#include <cstdint>

#include "common/log_base_impl.h"
#include "common/run_state.h"
#include "zedurov/ziru_link.h"

/// The functions the link library calls into the SDK with.
struct LinkEntryPoints {
    ZIRU_RecvFunc tcp = nullptr;         // the TCP listeners and the UDP client
    ZIRU_RecvFunc udp_server = nullptr;  // the UDP server (search replies)
    ZIRU_ConnNotifyFunc notify = nullptr;
    ZIRU_LogFunc log = nullptr;
};

class Transport {
  public:
    Transport(const RunState& run, const LogSlot& logger) : run_(run), logger_(logger) {}

    /// Hands the library the connection-notify and log functions; called
    /// before the library starts, so that nothing it reports is lost.
    void registerEntryPoints(const LinkEntryPoints& entry);

    /// Starts the library and the endpoints in their fixed order: 0, or 5
    /// when the library refused a step (the step's message logged), or 6 when
    /// it threw.
    int ZIRUCalling(bool enable_udp, const LinkEntryPoints& entry);

    /// Shuts the library down (ziRU_Exit): true when it did.
    bool shutDown();

    /// The UDP client endpoint's socket id (0 until one started).
    uint16_t udpSocketId() const { return udp_socket_id_.load(); }
    /// Whether the socket id is the UDP client endpoint's while it runs.
    bool isUdpClientSocket(uint16_t socket_id) const {
        return udp_client_id_.load() == static_cast<int>(socket_id);
    }
    /// The UDP client is no longer looked for in received messages.
    void forgetUdpClient() { udp_client_id_.store(-1); }

    /// The link library's counters; false when it could not give them.
    bool counters(ZIRU_Counters& out) const;

  private:
    void logListenerFailure(const char* message, ZIRU_BOOL ret);

    const RunState& run_;
    const LogSlot& logger_;
    std::atomic<uint16_t> udp_socket_id_{0};
    std::atomic<int> udp_client_id_{-1};  // udp_socket_id_ while the endpoint runs
};

#endif  // VIVAVEVADAZID_LINK_TRANSPORT_H
