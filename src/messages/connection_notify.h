// Connection notifications: the SDK's own bookkeeping at once, on the link
// thread; the application's callback on the notification thread, in order.
#ifndef VIVAVEVADAZID_MESSAGES_CONNECTION_NOTIFY_H
#define VIVAVEVADAZID_MESSAGES_CONNECTION_NOTIFY_H

#include <cstdint>

#include "common/app_callbacks.h"
#include "common/log_base_impl.h"
#include "common/notification_thread.h"
#include "common/once_a_second.h"
#include "link/inbound.h"
#include "link/pending_request.h"
#include "link/tool_peers.h"
#include "messages/device_registry.h"

class ConnectionEvents {
  public:
    ConnectionEvents(DeviceRegistry& registry, PendingRequests& pending, Inbound& inbound,
                     ToolPeers& tool_peers, NotificationThread& notifications,
                     const ApplicationCallbacks& callbacks, const LogSlot& logger)
        : registry_(registry),
          pending_(pending),
          inbound_(inbound),
          tool_peers_(tool_peers),
          notifications_(notifications),
          callbacks_(callbacks),
          logger_(logger) {}

    /// The SDK's own bookkeeping of a notification, on the link thread, then
    /// the application's callback queued for the notification thread.
    void onConnectionNotify(int type, int status, uint16_t socket_id, const char* ip, int port);
    /// Logs and calls the application's connection callback.
    void doConnectionNotifyCallback(int type, int status, uint16_t socket_id, const char* ip,
                                    int port);
    SDK_ConnectionCallback getConnectionNotifyCallback() const {
        return callbacks_.con_notify_callback_.load();
    }

  private:
    DeviceRegistry& registry_;
    PendingRequests& pending_;
    Inbound& inbound_;
    ToolPeers& tool_peers_;
    NotificationThread& notifications_;
    const ApplicationCallbacks& callbacks_;
    const LogSlot& logger_;
    OnceASecond dropped_lines_;
};

#endif  // VIVAVEVADAZID_MESSAGES_CONNECTION_NOTIFY_H
