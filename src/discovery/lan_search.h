// The LAN search: the request on the UDP client endpoint, and the replies on
// the UDP server endpoint, each device reported once per search.
#ifndef VIVAVEVADAZID_DISCOVERY_LAN_SEARCH_H
#define VIVAVEVADAZID_DISCOVERY_LAN_SEARCH_H

#include <cstdint>

#include "common/app_callbacks.h"
#include "common/log_base_impl.h"
#include "common/notification_thread.h"
#include "common/once_a_second.h"
#include "common/run_state.h"
#include "discovery/found_devices.h"
#include "link/outbound.h"
#include "link/receive_path.h"
#include "link/transport.h"

class LanSearch {
  public:
    LanSearch(Outbound& outbound, ReceivePath& receive, NotificationThread& notifications,
              const ApplicationCallbacks& callbacks, const RunState& run,
              const Transport& transport, const LogSlot& logger)
        : outbound_(outbound),
          receive_(receive),
          notifications_(notifications),
          callbacks_(callbacks),
          run_(run),
          transport_(transport),
          logger_(logger) {}

    /// Sends the search request and returns at once: 0, 11 when the link
    /// library refused the send, 15 on an exception, 16 before SDK_Init.
    int searchAllDevice();

    /// What the UDP server endpoint receives, on the link library's thread:
    /// search replies are handled on the notification thread (they lead to the
    /// device-found callback), everything else is routed at once.
    void receiveOnServer(uint16_t socket_id, uint16_t reserved, ZIRU_HEAD_Para head, uint32_t len,
                         uint8_t* body, char* ip, char* port);
    /// The routing of the UDP server endpoint: search replies are collected and
    /// reported, device requests are queued, answers complete their senders.
    void UdpRecvCallback(uint16_t socket_id, uint16_t reserved, ZIRU_HEAD_Para head, uint32_t len,
                         uint8_t* body, char* ip, char* port);

    FoundDevices& foundDevices() { return found_; }

  private:
    void handleSearchReply(uint32_t len, const uint8_t* body);

    Outbound& outbound_;
    ReceivePath& receive_;
    NotificationThread& notifications_;
    const ApplicationCallbacks& callbacks_;
    const RunState& run_;
    const Transport& transport_;
    const LogSlot& logger_;
    FoundDevices found_;
    OnceASecond refused_lines_;
    OnceASecond dropped_lines_;
};

#endif  // VIVAVEVADAZID_DISCOVERY_LAN_SEARCH_H
