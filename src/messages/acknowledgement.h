// The acknowledgement that devices receive for their requests.
#ifndef VIVAVEVADAZID_MESSAGES_ACKNOWLEDGEMENT_H
#define VIVAVEVADAZID_MESSAGES_ACKNOWLEDGEMENT_H

#include <cstdint>
#include <string>
#include <string_view>

#include "common/log_base_impl.h"
#include "common/log_site.h"
#include "link/outbound.h"
#include "messages/device_registry.h"

/// One acknowledgement object. The status is the bare literal 0x4F4B, not
/// strict JSON: devices parse exactly this text.
inline constexpr char kAcknowledgementObject[] = "{\"status\":0x4F4B,\"message\":\"OK\"}";
/// The array form for one record, the usual record message's answer.
inline constexpr char kOneRecordAcknowledgement[] = "[{\"status\":0x4F4B,\"message\":\"OK\"}]";

/// The single form for a count of 0 or less, else the array form with count
/// objects separated by commas inside brackets.
std::string acknowledgementBody(int count);

/// Answers device requests where they came from, and counts what was sent.
class Acknowledger {
  public:
    Acknowledger(Outbound& outbound, DeviceRegistry& registry, const LogSlot& logger)
        : outbound_(outbound), registry_(registry), logger_(logger) {}

    /// Acknowledges the request: its header with status OK and the body of
    /// count objects (count 0: the single form). A send the link library
    /// refuses is logged as an Error.
    void ResponseDataIssue(int count, const MsgContent& request);

    /// Sends another answer body the same way, a refusal logged at the
    /// caller's site; true when sent.
    bool answerDevice(const relays::LogSite& site, const MsgContent& request,
                      std::string_view body);

    /// While the worker handles one message (between these two calls, on its
    /// thread), the acknowledgements sent are counted here rather than in the
    /// registry, so that the message costs the registry one update: the
    /// caller hands the count on with the request's own.
    void beginMessage() { counting_ = true; }
    /// The acknowledgements sent since beginMessage.
    unsigned endMessage() {
        counting_ = false;
        const unsigned sent = sent_;
        sent_ = 0;
        return sent;
    }

  private:
    Outbound& outbound_;
    DeviceRegistry& registry_;
    const LogSlot& logger_;
    bool counting_ = false;  // the worker's only, as is sent_
    unsigned sent_ = 0;
};

#endif  // VIVAVEVADAZID_MESSAGES_ACKNOWLEDGEMENT_H
