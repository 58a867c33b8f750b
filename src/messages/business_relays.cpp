// Status, payment, business-event and pass-authorisation messages: handed to
// the application byte for byte, unparsed. Each handler logs with its own
// texts, so the three acknowledged relays are written out one by one.
#include "core/VIVavevadaZID.h"
#include "core/sdk_log.h"

void SDKManager::HandleStatus(const char* device_id, const char* ip, const char* port,
                              ZIRU_HEAD_Para head, const char* data, uint32_t len) {
    SDK_DeviceTextCallback callback = status_callback_.load();
    if (device_id == nullptr || data == nullptr || callback == nullptr) return;
    try {
        SDK_LOG_INFO("[%s:%d:%s]status_callback_->deviceId=%s, session_id=%u---begin", device_id,
                     head.session_id);
        callback(device_id, data, len);
        SDK_LOG_INFO("[%s:%d:%s]status_callback_->deviceId=%s, session_id=%u---end\n状态回调：%s",
                     device_id, head.session_id, data);
        ResponseDataIssue(0, ip, port, head);
    } catch (...) {
        SDK_LOG_ERROR("[%s:%d:%s]处理设备状态HandleStatus异常！");
    }
}

void SDKManager::HandleCharge(const char* device_id, const char* ip, const char* port,
                              ZIRU_HEAD_Para head, const char* data, uint32_t len) {
    SDK_DeviceTextCallback callback = charge_callback_.load();
    if (device_id == nullptr || data == nullptr || callback == nullptr) return;
    try {
        SDK_LOG_INFO("[%s:%d:%s]charge_callback_->deviceId=%s, session_id=%u---begin", device_id,
                     head.session_id);
        callback(device_id, data, len);
        SDK_LOG_INFO("[%s:%d:%s]charge_callback_->deviceId=%s, session_id=%u---end \n付款信息： %s",
                     device_id, head.session_id, data);
        ResponseDataIssue(0, ip, port, head);
    } catch (...) {
        SDK_LOG_ERROR("[%s:%d:%s]处理设备付款信息异常！");
    }
}

void SDKManager::HandleEvent(const char* device_id, const char* ip, const char* port,
                             ZIRU_HEAD_Para head, const char* data, uint32_t len) {
    SDK_DeviceTextCallback callback = bus_event_callback_.load();
    if (device_id == nullptr || data == nullptr || callback == nullptr) return;
    try {
        SDK_LOG_INFO("[%s:%d:%s]bus_event_callback_->deviceId=%s, session_id=%u---begin", device_id,
                     head.session_id);
        callback(device_id, data, len);
        SDK_LOG_INFO(
            "[%s:%d:%s]bus_event_callback_->deviceId=%s, session_id=%u---end \n业务事件信息上传 ： "
            "%s",
            device_id, head.session_id, data);
        ResponseDataIssue(0, ip, port, head);
    } catch (...) {
        SDK_LOG_ERROR("[%s:%d:%s]处理设备业务事件异常！");
    }
}

void SDKManager::HandleAuth(const char* device_id, const char* data, uint32_t len) {
    SDK_DeviceTextCallback callback = auth_callback_.load();
    if (device_id == nullptr || data == nullptr || callback == nullptr) return;
    try {
        SDK_LOG_INFO("[%s:%d:%s]auth_callback_->deviceId=%s---begin", device_id);
        callback(device_id, data, len);
        SDK_LOG_INFO("[%s:%d:%s]auth_callback_->deviceId=%s---end", device_id);
        // No acknowledgement: the application answers later with SendAuthResult.
    } catch (...) {
        SDK_LOG_ERROR("[%s:%d:%s]处理鉴权请求HandleAuth异常！");
    }
}
