// Time requests (command 1832), answered by the system with the local time.
#include <string>

#include "core/VIVavevadaZID.h"
#include "core/sdk_log.h"
#include "messages/acknowledgement.h"
#include "messages/device_id.h"

namespace {

// Like the acknowledgement, the status is the bare literal 0x4F4B.
std::string timeAnswerBody(int32_t device_id, const std::string& time) {
    return "{\"status\":0x4F4B,\"message\":\"OK\",\"deviceId\":" + std::to_string(device_id) +
           ",\"data\":{\"time\":\"" + time + "\",\"millisecond\":0}}";
}

}  // namespace

void SDKManager::HandleTime(const char* device_id, const char* ip, const char* port,
                            ZIRU_HEAD_Para head, const char* data, uint32_t /*len*/) {
    if (device_id == nullptr || data == nullptr) return;
    const std::string body = timeAnswerBody(deviceKeyFromText(device_id), GetCurrTimeStr());
    answerDevice(logger_.load(), relays::LogSite::here(), ip, port, head, body);
    SDK_LOG_INFO("[%s:%d:%s]Response Current Time->deviceId=%s, session_id=%u---end ", device_id,
                 head.session_id);
}
