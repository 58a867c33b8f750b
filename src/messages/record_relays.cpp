// Vehicle entry and exit records: the application always receives a JSON
// array, and the device one acknowledgement object per record it sent.
#include <stdexcept>
#include <string>
#include <string_view>

#include "common/json_input.h"
#include "messages/business_relays.h"

namespace {

using relays::LogSite;
using sdk_json::json;

/// More records than this in one message are refused like a body that is not
/// JSON: the acknowledgement would pass the link's body limit.
constexpr std::size_t kMaxRecords = 10000;

/// Validates the whole document (with the nesting limit of all outside JSON)
/// and counts the elements of a top-level array, without building a tree.
class RecordCounter {
  public:
    bool null() { return value(); }
    bool boolean(bool) { return value(); }
    bool number_integer(json::number_integer_t) { return value(); }
    bool number_unsigned(json::number_unsigned_t) { return value(); }
    bool number_float(json::number_float_t, const json::string_t&) { return value(); }
    bool string(json::string_t&) { return value(); }
    bool binary(json::binary_t&) { return value(); }
    bool key(json::string_t&) { return true; }
    bool start_object(std::size_t) { return value() && enter(); }
    bool end_object() { return leave(); }
    bool start_array(std::size_t) {
        if (depth_ == 0) is_array_ = true;
        return value() && enter();
    }
    bool end_array() { return leave(); }
    template <class Exception>
    bool parse_error(std::size_t, const std::string&, const Exception& error) {
        throw error;
    }

    bool isArray() const { return is_array_; }
    std::size_t count() const { return count_; }

  private:
    // Stops the parse once the document is refused anyway.
    bool value() {
        if (depth_ == 1 && is_array_ && ++count_ > kMaxRecords) {
            throw std::length_error("too many records");
        }
        return true;
    }
    bool enter() {
        if (++depth_ > sdk_json::kMaxNesting) {
            throw sdk_json::InputError("JSON nested deeper than 256 levels");
        }
        return true;
    }
    bool leave() {
        --depth_;
        return true;
    }

    int depth_ = 0;
    bool is_array_ = false;
    std::size_t count_ = 0;
};

// The records as the application receives them, and the acknowledgement count.
struct RecordText {
    std::string text;
    int count = 0;
};

// The body's own text is passed on (its spacing and key order unchanged); a
// body that is not an array is put inside brackets. Throws on a body that is
// not one JSON document or holds too many records.
RecordText recordText(std::string_view body) {
    RecordCounter counter;
    json::sax_parse(body.begin(), body.end(), &counter, json::input_format_t::json, true);
    RecordText out;
    if (counter.isArray()) {
        out.text.assign(body);
        out.count = static_cast<int>(counter.count());
    } else {
        out.text.reserve(body.size() + 2);
        out.text += '[';
        out.text += body;
        out.text += ']';
    }
    return out;
}

}  // namespace

const BusinessRelays::RecordTexts BusinessRelays::kEntryTexts{
    "[%s:%d:%s]车场入场记录data = %s",
    {"[%s:%d:%s]in_record_callback_->deviceId=%s, session_id=%u---begin",
     "[%s:%d:%s]in_record_callback_->deviceId=%s, session_id=%u---end"},
    "[%s:%d:%s]处理入场结果HandleInRecord异常！"};
const BusinessRelays::RecordTexts BusinessRelays::kExitTexts{
    "[%s:%d:%s]车场出场记录data = %s",
    {"[%s:%d:%s]out_record_callback_->deviceId=%s, session_id=%u---begin",
     "[%s:%d:%s]out_record_callback_->deviceId=%s, session_id=%u---end"},
    "[%s:%d:%s]处理出场结果HandleOutRecord异常！"};

/// The callback is read after the body was checked; a null one stops there.
void BusinessRelays::relayRecords(const relays::LogSite& site, const RecordTexts& texts,
                                  const std::atomic<SDK_DeviceTextCallback>& callback,
                                  const MsgContent& msg, const char* device_id) {
    const LogBaseImpl* logger = logger_.load();
    try {
        const RecordText records = recordText(msg.data);
        relays::logDebug(logger, site, texts.data, msg.data.c_str());
        const SDK_DeviceTextCallback application = callback.load();
        if (application == nullptr) return;
        passToApplication(
            site, texts.lines, application,
            relays::Delivery{msg, device_id, records.text, msg.data.c_str(), records.count});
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
