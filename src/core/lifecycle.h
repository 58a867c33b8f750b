// Start and stop of the SDK: SDK_Init brings up the logger, the callbacks, the
// link library with its endpoints and the worker; SDK_Exit shuts them down.
#ifndef VIVAVEVADAZID_CORE_LIFECYCLE_H
#define VIVAVEVADAZID_CORE_LIFECYCLE_H

#include <cstddef>

#include "common/app_callbacks.h"
#include "common/notification_thread.h"
#include "common/run_state.h"
#include "common/sdk_logging.h"
#include "link/inbound.h"
#include "link/pending_request.h"
#include "link/tool_peers.h"
#include "link/transport.h"
#include "messages/device_registry.h"

class Lifecycle {
  public:
    /// What start and stop work on.
    struct Parts {
        SdkLogging& logging;
        RunState& run;
        ApplicationCallbacks& callbacks;
        Transport& transport;
        Inbound& inbound;
        PendingRequests& pending;
        DeviceRegistry& registry;
        NotificationThread& notifications;
        ToolPeers& tool_peers;
    };

    Lifecycle(const Parts& parts, const LinkEntryPoints& entry)
        : p_(parts), logger_(parts.logging.slot()), entry_(entry) {}

    int Init(SDK_TextCallback discovery, SDK_DeviceTextCallback auth, SDK_DeviceTextCallback status,
             SDK_DeviceTextCallback in_record, SDK_DeviceTextCallback out_record,
             SDK_DeviceTextCallback charge, SDK_DeviceTextCallback bus_event, bool enable_udp);
    int Exit();

  private:
    /// Stops taking in device requests and drops the queued ones; their count.
    std::size_t stopIntake();

    Parts p_;
    const LogSlot& logger_;
    const LinkEntryPoints entry_;
};

#endif  // VIVAVEVADAZID_CORE_LIFECYCLE_H
