// Dispatch of queued messages: tool messages are relayed, device requests go
// to the handler of their command code.
#ifndef VIVAVEVADAZID_MESSAGES_DISPATCH_H
#define VIVAVEVADAZID_MESSAGES_DISPATCH_H

#include "common/log_base_impl.h"
#include "link/msg_content.h"
#include "messages/acknowledgement.h"
#include "messages/business_relays.h"
#include "messages/device_registry.h"
#include "messages/registration.h"
#include "messages/tool_relay.h"

class Dispatcher {
  public:
    Dispatcher(BusinessRelays& relays, Registration& registration, ToolRelay& tool_relay,
               DeviceRegistry& registry, Acknowledger& acks, const LogSlot& logger)
        : relays_(relays),
          registration_(registration),
          tool_relay_(tool_relay),
          registry_(registry),
          acks_(acks),
          logger_(logger) {}

    /// Hands one message to its handler; every exception ends here, logged.
    void ToolProtocolIssue(const MsgContent& msg);

  private:
    void handleRequest(const MsgContent& msg, const char* device_id);

    BusinessRelays& relays_;
    Registration& registration_;
    ToolRelay& tool_relay_;
    DeviceRegistry& registry_;
    Acknowledger& acks_;
    const LogSlot& logger_;
};

#endif  // VIVAVEVADAZID_MESSAGES_DISPATCH_H
