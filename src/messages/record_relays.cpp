// Vehicle entry and exit records: the application always receives a JSON
// array, and the device one acknowledgement object per record it sent.
#include <string>
#include <string_view>

#include "messages/business_relays.h"
#include "messages/record_shape.h"

namespace {

using relays::LogSite;

/// More records than this in one message are refused like a body that is not
/// JSON: the acknowledgement would pass the link's body limit.
constexpr std::size_t kMaxRecords = 10000;

// The records as the application receives them, and the acknowledgement count.
struct RecordText {
    std::string_view text;
    std::string wrapped;  // a body that is not an array, inside brackets
    int count = 0;
};

// The body's own text is passed on (its spacing and key order unchanged); a
// body that is not an array is put inside brackets. False for a body that is
// not one JSON document or holds too many records.
bool recordText(std::string_view body, RecordText& out) {
    const RecordShape shape = recordShape(body, kMaxRecords);
    if (!shape.valid) return false;
    if (shape.is_array) {
        out.text = body;
        out.count = static_cast<int>(shape.count);
    } else {
        out.wrapped.reserve(body.size() + 2);
        out.wrapped += '[';
        out.wrapped += body;
        out.wrapped += ']';
        out.text = out.wrapped;
    }
    return true;
}

}  // namespace

const BusinessRelays::RecordTexts BusinessRelays::kEntryTexts{
    "[%s:%d:%s]车场入场记录data = ",
    {"[%s:%d:%s]in_record_callback_->deviceId=%s, session_id=%u---", "begin", "end"},
    "[%s:%d:%s]处理入场结果HandleInRecord异常！"};
const BusinessRelays::RecordTexts BusinessRelays::kExitTexts{
    "[%s:%d:%s]车场出场记录data = ",
    {"[%s:%d:%s]out_record_callback_->deviceId=%s, session_id=%u---", "begin", "end"},
    "[%s:%d:%s]处理出场结果HandleOutRecord异常！"};

/// The callback is read after the body was checked; a null one stops there.
void BusinessRelays::relayRecords(const relays::LogSite& site, const RecordTexts& texts,
                                  const std::atomic<SDK_DeviceTextCallback>& callback,
                                  const MsgContent& msg, const char* device_id) {
    const LogBaseImpl* logger = logger_.load();
    try {
        RecordText records;
        if (!recordText(msg.data, records)) {
            relays::logError(logger, site, texts.failure);
            return;
        }
        relays::logDebugText(logger, site, texts.data, msg.text());
        const SDK_DeviceTextCallback application = callback.load();
        if (application == nullptr) return;
        passToApplication(
            site, texts.lines, application,
            relays::Delivery{msg, device_id, records.text, msg.text(), records.count});
    } catch (...) {
        relays::logError(logger, site, texts.failure);
    }
}

void BusinessRelays::HandleInRecord(const MsgContent& msg, const char* device_id) {
    relayRecords(LogSite::here(), kEntryTexts, callbacks_.in_record_callback_, msg, device_id);
}

void BusinessRelays::HandleOutRecord(const MsgContent& msg, const char* device_id) {
    relayRecords(LogSite::here(), kExitTexts, callbacks_.out_record_callback_, msg, device_id);
}
