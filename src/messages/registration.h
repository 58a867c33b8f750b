// Device registration (1797) and login (1956): the device is entered into the
// registry, bound to the link it came on, and reported to the application.
#ifndef VIVAVEVADAZID_MESSAGES_REGISTRATION_H
#define VIVAVEVADAZID_MESSAGES_REGISTRATION_H

#include "common/app_callbacks.h"
#include "common/log_base_impl.h"
#include "common/once_a_second.h"
#include "link/msg_content.h"
#include "link/outbound.h"
#include "messages/acknowledgement.h"
#include "messages/device_registry.h"

class Registration {
  public:
    Registration(DeviceRegistry& registry, const ApplicationCallbacks& callbacks,
                 Acknowledger& acks, Outbound& outbound, const LogSlot& logger)
        : registry_(registry),
          callbacks_(callbacks),
          acks_(acks),
          outbound_(outbound),
          logger_(logger) {}

    void HandleDeviceDiscovery(const MsgContent& msg);
    void HandleDeviceOnline(const MsgContent& msg);

  private:
    /// Stores the record as the device of the message's link; false (logged)
    /// when the registry refuses it. `what` names the request in log lines.
    bool registerDevice(const comRegData& record, const MsgContent& msg, const char* what,
                        RegisteredBy how);
    /// False (logged at most once a second) when a text of the record is
    /// longer than the protocol carries.
    bool withinBounds(const comRegData& record);

    DeviceRegistry& registry_;
    const ApplicationCallbacks& callbacks_;
    Acknowledger& acks_;
    Outbound& outbound_;
    const LogSlot& logger_;
    OnceASecond oversize_lines_;
    OnceASecond full_lines_;
};

#endif  // VIVAVEVADAZID_MESSAGES_REGISTRATION_H
