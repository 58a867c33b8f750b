// The business messages of a lane: status, payments, business events,
// pass-authorisation requests, entry and exit records (handed to the
// application, then acknowledged) and time requests (answered by the SDK).
#ifndef VIVAVEVADAZID_MESSAGES_BUSINESS_RELAYS_H
#define VIVAVEVADAZID_MESSAGES_BUSINESS_RELAYS_H

#include <atomic>
#include <cstdint>
#include <string_view>

#include "common/app_callbacks.h"
#include "common/log_base_impl.h"
#include "common/log_site.h"
#include "link/msg_content.h"
#include "messages/acknowledgement.h"

namespace relays {

/// The Info lines around a callback: the stem they begin with (given the
/// device id text and the session id), then "begin" or the end's own text
/// (given the logged body); each format takes the leading ones it names.
struct CallbackLines {
    const char* stem;
    const char* begin;
    const char* end;
};

/// No acknowledgement follows the callback.
inline constexpr int kNoAcknowledgement = -1;

/// One message for the application and, unless ack_count is
/// kNoAcknowledgement, its acknowledgement with that count.
struct Delivery {
    const MsgContent& request;
    const char* device_id;
    std::string_view text;    // what the callback receives
    const char* logged_body;  // what the end line shows
    int ack_count;
};

}  // namespace relays

class BusinessRelays {
  public:
    BusinessRelays(const ApplicationCallbacks& callbacks, Acknowledger& acks, const LogSlot& logger)
        : callbacks_(callbacks), acks_(acks), logger_(logger) {}

    // Each takes the request and the device id text of its header.
    void HandleStatus(const MsgContent& msg, const char* device_id);
    void HandleCharge(const MsgContent& msg, const char* device_id);
    void HandleEvent(const MsgContent& msg, const char* device_id);
    void HandleInRecord(const MsgContent& msg, const char* device_id);
    void HandleOutRecord(const MsgContent& msg, const char* device_id);
    void HandleTime(const MsgContent& msg, const char* device_id);
    void HandleAuth(const MsgContent& msg, const char* device_id);

  private:
    /// What tells one relay from another: its callback's lines and its exception line.
    struct RelayTexts {
        relays::CallbackLines lines;
        const char* failure;
    };
    /// The lines of one record handler.
    struct RecordTexts {
        const char* data;  // Debug, followed by the body
        relays::CallbackLines lines;
        const char* failure;
    };

    void relay(const relays::LogSite& site, const RelayTexts& texts,
               SDK_DeviceTextCallback callback, const relays::Delivery& delivery);
    void relayRecords(const relays::LogSite& site, const RecordTexts& texts,
                      const std::atomic<SDK_DeviceTextCallback>& callback, const MsgContent& msg,
                      const char* device_id);
    /// Logs the begin line, calls the callback, logs the end line and sends the
    /// acknowledgement. Exceptions reach the caller.
    void passToApplication(const relays::LogSite& site, const relays::CallbackLines& lines,
                           SDK_DeviceTextCallback callback, const relays::Delivery& delivery);

    static const RelayTexts kStatusTexts, kChargeTexts, kEventTexts, kAuthTexts;
    static const RecordTexts kEntryTexts, kExitTexts;

    const ApplicationCallbacks& callbacks_;
    Acknowledger& acks_;
    const LogSlot& logger_;
};

#endif  // VIVAVEVADAZID_MESSAGES_BUSINESS_RELAYS_H
