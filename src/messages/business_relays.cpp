// Status, payment, business-event and pass-authorisation messages: handed to
// the application byte for byte, unparsed.
#include "messages/business_relays.h"

using relays::LogSite;

const BusinessRelays::RelayTexts BusinessRelays::kStatusTexts{
    {"[%s:%d:%s]status_callback_->deviceId=%s, session_id=%u---", "begin", "end\n状态回调：%s"},
    "[%s:%d:%s]处理设备状态HandleStatus异常！"};
const BusinessRelays::RelayTexts BusinessRelays::kChargeTexts{
    {"[%s:%d:%s]charge_callback_->deviceId=%s, session_id=%u---", "begin", "end \n付款信息： %s"},
    "[%s:%d:%s]处理设备付款信息异常！"};
const BusinessRelays::RelayTexts BusinessRelays::kEventTexts{
    {"[%s:%d:%s]bus_event_callback_->deviceId=%s, session_id=%u---", "begin",
     "end \n业务事件信息上传 ： %s"},
    "[%s:%d:%s]处理设备业务事件异常！"};
// No acknowledgement: the application answers later with SendAuthResult.
const BusinessRelays::RelayTexts BusinessRelays::kAuthTexts{
    {"[%s:%d:%s]auth_callback_->deviceId=%s---", "begin", "end"},
    "[%s:%d:%s]处理鉴权请求HandleAuth异常！"};

namespace {

// Nothing is copied: the delivery refers to the message and its buffer, so the message must
// outlive it. The callback's text carries a length, whereas the logged body is printed with %s and
// so ends at its first zero byte.
relays::Delivery unparsed(const MsgContent& msg, const char* device_id, int ack_count) {
    return relays::Delivery{msg, device_id, msg.data, msg.text(), ack_count};
}

}  // namespace

// The order matters: the acknowledgement goes out only after the callback has returned. If the
// callback throws, the end line and the acknowledgement are both skipped, and the device gets no
// answer from here.
void BusinessRelays::passToApplication(const LogSite& site, const relays::CallbackLines& lines,
                                       SDK_DeviceTextCallback callback,
                                       const relays::Delivery& delivery) {
    // Both lines begin with the same stem: it is formatted once.
    relays::StemmedInfo line(logger_.load(), site, lines.stem, delivery.device_id,
                             delivery.request.head.session_id);
    line.line(lines.begin);
    callback(delivery.device_id, delivery.text.data(),
             static_cast<unsigned int>(delivery.text.size()));
    line.line(lines.end, delivery.logged_body);
    // This must be tested before the call, because ResponseDataIssue takes any count of 0 or less
    // as the single form: passing -1 on would send an acknowledgement.
    if (delivery.ack_count != relays::kNoAcknowledgement) {
        acks_.ResponseDataIssue(delivery.ack_count, delivery.request);
    }
}

/// A null callback means nothing at all happens: no line, no acknowledgement.
/// An exception is logged with the relay's line and ends it.
void BusinessRelays::relay(const LogSite& site, const RelayTexts& texts,
                           SDK_DeviceTextCallback callback, const relays::Delivery& delivery) {
    // The handlers load the callback once and pass the value, so the pointer tested here is the
    // one called later, even if the application changes it meanwhile.
    if (callback == nullptr) return;
    try {
        passToApplication(site, texts.lines, callback, delivery);
    } catch (...) {
        relays::logError(logger_.load(), site, texts.failure);
    }
}

// The count of 0 asks for the single acknowledgement object rather than an array.
void BusinessRelays::HandleStatus(const MsgContent& msg, const char* device_id) {
    relay(LogSite::here(), kStatusTexts, callbacks_.status_callback_.load(),
          unparsed(msg, device_id, 0));
}

void BusinessRelays::HandleCharge(const MsgContent& msg, const char* device_id) {
    relay(LogSite::here(), kChargeTexts, callbacks_.charge_callback_.load(),
          unparsed(msg, device_id, 0));
}

void BusinessRelays::HandleEvent(const MsgContent& msg, const char* device_id) {
    relay(LogSite::here(), kEventTexts, callbacks_.bus_event_callback_.load(),
          unparsed(msg, device_id, 0));
}

// The stem and end formats for this relay name neither the session id nor the body, so those
// arguments go unused in its lines.
void BusinessRelays::HandleAuth(const MsgContent& msg, const char* device_id) {
    relay(LogSite::here(), kAuthTexts, callbacks_.auth_callback_.load(),
          unparsed(msg, device_id, relays::kNoAcknowledgement));
}
