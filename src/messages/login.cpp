// Device login (command 1956): the device gives its id, the link gives its address.
#include "common/json_input.h"
#include "common/sdk_log.h"
#include "messages/registration.h"
#include "messages/registration_report.h"

void Registration::HandleDeviceOnline(const MsgContent& msg) {
    LOG_LINE_INFO("[%s:%d:%s]设备登录原始数据：%s", msg.text());
    try {
        const sdk_json::json body = sdk_json::parse(msg.data);
        if (!body.is_object() || !body.contains("deviceId")) return;
        // Only the id and the link's address: a login replaces what a
        // registration of the same device stored.
        comRegData record;
        record.deviceId = sdk_json::readInteger<uint32_t>(body.at("deviceId"));
        record.deviceIp = msg.ip;
        if (!registerDevice(record, msg, "登录", RegisteredBy::kLogin)) return;
        const std::string report = loginReport(record);
        SDK_TextCallback callback = callbacks_.discovery_callback_.load();
        if (callback == nullptr) return;
        LOG_LINE_DEBUG("[%s:%d:%s]discovery_callback_->deviceId=%u, session_id=%u---begin",
                       record.deviceId, msg.head.session_id);
        callback(report.c_str(), static_cast<unsigned int>(report.size()));
        LOG_LINE_DEBUG("[%s:%d:%s]discovery_callback_->deviceId=%u, session_id=%u---end",
                       record.deviceId, msg.head.session_id);
        acks_.ResponseDataIssue(0, msg);
    } catch (...) {
        LOG_LINE_ERROR("[%s:%d:%s]处理处理设备登录HandleDeviceOnline异常！");
    }
}
