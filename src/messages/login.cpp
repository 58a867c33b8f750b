// Device login (command 1956): the device gives its id, the link gives its address.
#include "core/VIVavevadaZID.h"
#include "core/json_input.h"
#include "core/sdk_log.h"
#include "messages/registration_report.h"

void SDKManager::HandleDeviceOnline(const char* ip, const char* port, ZIRU_HEAD_Para head,
                                    const char* data) {
    if (ip == nullptr || data == nullptr) {
        SDK_LOG_ERROR("[%s:%d:%s]入参srcIp或data为NULL，处理直接返回！");
        return;
    }
    SDK_LOG_INFO("[%s:%d:%s]设备登录原始数据：%s", data);
    try {
        const sdk_json::json body = sdk_json::parse(data);
        if (!body.is_object() || !body.contains("deviceId")) return;
        // Only the id and the link's address: a login replaces what a
        // registration of the same device stored.
        comRegData record;
        record.deviceId = sdk_json::readInteger<uint32_t>(body.at("deviceId"));
        record.deviceIp = ip;
        if (!registerDevice(record, ip, "登录", RegisteredBy::kLogin)) return;
        const std::string report = loginReport(record);
        SDK_TextCallback callback = discovery_callback_.load();
        if (callback == nullptr) return;
        SDK_LOG_DEBUG("[%s:%d:%s]discovery_callback_->deviceId=%u, session_id=%u---begin",
                      record.deviceId, head.session_id);
        callback(report.c_str(), static_cast<unsigned int>(report.size()));
        SDK_LOG_DEBUG("[%s:%d:%s]discovery_callback_->deviceId=%u, session_id=%u---end",
                      record.deviceId, head.session_id);
        ResponseDataIssue(0, ip, port, head);
    } catch (...) {
        SDK_LOG_ERROR("[%s:%d:%s]处理处理设备登录HandleDeviceOnline异常！");
    }
}
