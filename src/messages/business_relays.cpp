// Status, payment, business-event and pass-authorisation messages: handed to
// the application byte for byte, unparsed.
#include "messages/business_relays.h"

#include "core/VIVavevadaZID.h"

namespace {

using relays::CallbackLines;
using relays::LogSite;

/// What tells one relay from another: its callback's lines and its exception line.
struct RelayTexts {
    CallbackLines lines;
    const char* failure;
};

constexpr RelayTexts kStatusTexts{
    {"[%s:%d:%s]status_callback_->deviceId=%s, session_id=%u---begin",
     "[%s:%d:%s]status_callback_->deviceId=%s, session_id=%u---end\n状态回调：%s"},
    "[%s:%d:%s]处理设备状态HandleStatus异常！"};
constexpr RelayTexts kChargeTexts{
    {"[%s:%d:%s]charge_callback_->deviceId=%s, session_id=%u---begin",
     "[%s:%d:%s]charge_callback_->deviceId=%s, session_id=%u---end \n付款信息： %s"},
    "[%s:%d:%s]处理设备付款信息异常！"};
constexpr RelayTexts kEventTexts{
    {"[%s:%d:%s]bus_event_callback_->deviceId=%s, session_id=%u---begin",
     "[%s:%d:%s]bus_event_callback_->deviceId=%s, session_id=%u---end \n业务事件信息上传 ： %s"},
    "[%s:%d:%s]处理设备业务事件异常！"};
// No acknowledgement: the application answers later with SendAuthResult.
constexpr RelayTexts kAuthTexts{{"[%s:%d:%s]auth_callback_->deviceId=%s---begin",
                                 "[%s:%d:%s]auth_callback_->deviceId=%s---end"},
                                "[%s:%d:%s]处理鉴权请求HandleAuth异常！"};

/// A null id text, body or callback means nothing at all happens: no line, no
/// acknowledgement. An exception is logged with the relay's line and ends it.
void relay(SDKManager& sdk, const LogBaseImpl* logger, const LogSite& site, const RelayTexts& texts,
           SDK_DeviceTextCallback callback, const relays::Delivery& delivery) {
    if (delivery.device_id == nullptr || delivery.logged_body == nullptr || callback == nullptr)
        return;
    try {
        relays::passToApplication(sdk, logger, site, texts.lines, callback, delivery);
    } catch (...) {
        relays::logError(logger, site, texts.failure);
    }
}

relays::Delivery unparsed(const char* device_id, const char* ip, const char* port,
                          const ZIRU_HEAD_Para& head, const char* data, uint32_t len,
                          int ack_count) {
    return relays::Delivery{
        device_id,
        ip,
        port,
        head,
        std::string_view(data != nullptr ? data : "", data != nullptr ? len : 0),
        data,
        ack_count};
}

}  // namespace

void relays::passToApplication(SDKManager& sdk, const LogBaseImpl* logger, const LogSite& site,
                               const CallbackLines& lines, SDK_DeviceTextCallback callback,
                               const Delivery& delivery) {
    const uint32_t session_id = delivery.head.session_id;
    logInfo(logger, site, lines.begin, delivery.device_id, session_id, delivery.logged_body);
    callback(delivery.device_id, delivery.text.data(),
             static_cast<unsigned int>(delivery.text.size()));
    logInfo(logger, site, lines.end, delivery.device_id, session_id, delivery.logged_body);
    if (delivery.ack_count != kNoAcknowledgement) {
        sdk.ResponseDataIssue(delivery.ack_count, delivery.ip, delivery.port, delivery.head);
    }
}

void SDKManager::HandleStatus(const char* device_id, const char* ip, const char* port,
                              ZIRU_HEAD_Para head, const char* data, uint32_t len) {
    relay(*this, logger_.load(), LogSite::here(), kStatusTexts, status_callback_.load(),
          unparsed(device_id, ip, port, head, data, len, 0));
}

void SDKManager::HandleCharge(const char* device_id, const char* ip, const char* port,
                              ZIRU_HEAD_Para head, const char* data, uint32_t len) {
    relay(*this, logger_.load(), LogSite::here(), kChargeTexts, charge_callback_.load(),
          unparsed(device_id, ip, port, head, data, len, 0));
}

void SDKManager::HandleEvent(const char* device_id, const char* ip, const char* port,
                             ZIRU_HEAD_Para head, const char* data, uint32_t len) {
    relay(*this, logger_.load(), LogSite::here(), kEventTexts, bus_event_callback_.load(),
          unparsed(device_id, ip, port, head, data, len, 0));
}

void SDKManager::HandleAuth(const char* device_id, const char* data, uint32_t len) {
    relay(*this, logger_.load(), LogSite::here(), kAuthTexts, auth_callback_.load(),
          unparsed(device_id, nullptr, nullptr, ZIRU_HEAD_Para{}, data, len,
                   relays::kNoAcknowledgement));
}
