// The application's callbacks and its user data. Stored and loaded
// atomically: the application may set some of them at any time while the
// SDK's threads read them.
#ifndef VIVAVEVADAZID_COMMON_APP_CALLBACKS_H
#define VIVAVEVADAZID_COMMON_APP_CALLBACKS_H

#include <atomic>

#include "sdk_api_export.h"

struct ApplicationCallbacks {
    std::atomic<SDK_TextCallback> discovery_callback_{nullptr};
    std::atomic<SDK_DeviceTextCallback> auth_callback_{nullptr};
    std::atomic<SDK_DeviceTextCallback> status_callback_{nullptr};
    std::atomic<SDK_DeviceTextCallback> in_record_callback_{nullptr};
    std::atomic<SDK_DeviceTextCallback> out_record_callback_{nullptr};
    std::atomic<SDK_ConnectionCallback> con_notify_callback_{nullptr};
    std::atomic<SDK_DeviceFoundCallback> dev_found_callback_{nullptr};
    std::atomic<SDK_DeviceTextCallback> charge_callback_{nullptr};
    std::atomic<SDK_DeviceTextCallback> bus_event_callback_{nullptr};
    /// The application's pointer (SDK_SetUserData), one per SDK.
    std::atomic<void*> user_data_{nullptr};
};

#endif  // VIVAVEVADAZID_COMMON_APP_CALLBACKS_H
