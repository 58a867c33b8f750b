// Time requests (command 1832), answered by the system with the local time.
#include <string>

#include "common/device_id.h"
#include "common/local_time.h"
#include "common/sdk_log.h"
#include "messages/business_relays.h"

namespace {

// Like the acknowledgement, the status is the bare literal 0x4F4B.
std::string timeAnswerBody(int32_t device_id, const std::string& time) {
    return "{\"status\":0x4F4B,\"message\":\"OK\",\"deviceId\":" + std::to_string(device_id) +
           ",\"data\":{\"time\":\"" + time + "\",\"millisecond\":0}}";
}

}  // namespace

void BusinessRelays::HandleTime(const MsgContent& msg, const char* device_id) {
    const std::string body = timeAnswerBody(deviceKeyFromText(device_id), localTimeText());
    acks_.answerDevice(relays::LogSite::here(), msg, body);
    LOG_LINE_INFO("[%s:%d:%s]Response Current Time->deviceId=%s, session_id=%u---end ", device_id,
                  msg.head.session_id);
}
