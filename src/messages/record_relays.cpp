// Vehicle entry and exit records: the application always receives a JSON
// array, and the device one acknowledgement object per record it sent.
#include <string>
#include <string_view>

#include "core/VIVavevadaZID.h"
#include "core/json_input.h"
#include "core/sdk_log.h"

namespace {

// The records as the application receives them, and the acknowledgement count.
struct RecordText {
    std::string text;
    int count = 0;
};

// The body's own text is passed on (its spacing and key order unchanged); a
// body that is not an array is put inside brackets.
RecordText recordText(std::string_view body) {
    const sdk_json::json parsed = sdk_json::parse(body);
    RecordText out;
    if (parsed.is_array()) {
        out.text.assign(body);
        out.count = static_cast<int>(parsed.size());
    } else {
        out.text.reserve(body.size() + 2);
        out.text += '[';
        out.text += body;
        out.text += ']';
    }
    return out;
}

}  // namespace

void SDKManager::HandleInRecord(const char* device_id, const char* ip, const char* port,
                                ZIRU_HEAD_Para head, const char* data, uint32_t len) {
    if (device_id == nullptr || data == nullptr) return;
    try {
        const RecordText records = recordText(std::string_view(data, len));
        SDK_LOG_DEBUG("[%s:%d:%s]车场入场记录data = %s", data);
        SDK_DeviceTextCallback callback = in_record_callback_.load();
        if (callback == nullptr) return;
        SDK_LOG_INFO("[%s:%d:%s]in_record_callback_->deviceId=%s, session_id=%u---begin", device_id,
                     head.session_id);
        callback(device_id, records.text.c_str(), static_cast<unsigned int>(records.text.size()));
        SDK_LOG_INFO("[%s:%d:%s]in_record_callback_->deviceId=%s, session_id=%u---end", device_id,
                     head.session_id);
        ResponseDataIssue(records.count, ip, port, head);
    } catch (...) {
        SDK_LOG_ERROR("[%s:%d:%s]处理入场结果HandleInRecord异常！");
    }
}

void SDKManager::HandleOutRecord(const char* device_id, const char* ip, const char* port,
                                 ZIRU_HEAD_Para head, const char* data, uint32_t len) {
    if (device_id == nullptr || data == nullptr) return;
    try {
        const RecordText records = recordText(std::string_view(data, len));
        SDK_LOG_DEBUG("[%s:%d:%s]车场出场记录data = %s", data);
        SDK_DeviceTextCallback callback = out_record_callback_.load();
        if (callback == nullptr) return;
        SDK_LOG_INFO("[%s:%d:%s]out_record_callback_->deviceId=%s, session_id=%u---begin",
                     device_id, head.session_id);
        callback(device_id, records.text.c_str(), static_cast<unsigned int>(records.text.size()));
        SDK_LOG_INFO("[%s:%d:%s]out_record_callback_->deviceId=%s, session_id=%u---end", device_id,
                     head.session_id);
        ResponseDataIssue(records.count, ip, port, head);
    } catch (...) {
        SDK_LOG_ERROR("[%s:%d:%s]处理出场结果HandleOutRecord异常！");
    }
}
