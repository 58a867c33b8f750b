/*
 * Changes a device's parameter document by fetching it whole, editing it in memory and sending it
 * back whole. runWriterFrame is the entry point and the only place exceptions are caught;
 * frameSteps runs the stages in order and stops at the first that fails, so a failed read never
 * leads to a write. The WriterProfile picks the log lines, the empty-answer code and the edit
 * steps, while StepContext carries the caller's values and the raw answer to those steps. Both
 * transfers go through sendWithRetry, so each may be attempted twice.
 */
#include "params/writer_frame.h"

#include <chrono>
#include <exception>
#include <thread>

#include "commands/command_header.h"
#include "common/json_input.h"
#include "params/param_document.h"
#include "params/param_log.h"

namespace params {
namespace {

// Blocks the calling thread, and at most twice per run: once for a failed read and once for a
// failed write.
constexpr auto kRetryPause = std::chrono::milliseconds(100);

// One exchange, and after a failure a second with the same header (the same
// session id) after a pause. The answer is emptied before the second attempt.
int sendWithRetry(const FrameContext& frame, const char* device_id, const DeviceRoute& route,
                  const ZIRU_HEAD_Para& head, const char* body, std::string& answer, int timeout,
                  bool& retried) {
    // Reset here so the flag tells of this exchange alone, whatever the caller passed in.
    retried = false;
    int result = frame.commands.exchange(device_id, route, head, body, answer, timeout);
    if (result == SDK_OK) return result;
    std::this_thread::sleep_for(kRetryPause);
    // Both attempts share this string, so text left by the failed one must not pass for the
    // second's answer.
    answer.clear();
    retried = true;
    // The second result is final and the first failure's code is dropped. Each attempt gets the
    // full timeout, so a read and a write that both retry hand it out four times, plus two pauses.
    return frame.commands.exchange(device_id, route, head, body, answer, timeout);
}

// The session id is drawn when the header is built, so the read and the write each ask for their
// own.
ZIRU_HEAD_Para paramHead(const FrameContext& frame, uint16_t cmd, uint8_t msg_type,
                         const char* device_id) {
    return makeDeviceCommandHead(cmd, kParamMsgClass, msg_type, frame.commands.devType(), device_id,
                                 frame.commands.getSessionId());
}

// Reads the document; on success the answer text is non-empty.
int readAnswer(const FrameContext& frame, const WriterProfile& profile, const char* device_id,
               const DeviceRoute& route, int timeout, std::string& answer) {
    const ZIRU_HEAD_Para head = paramHead(frame, kReadParamCmd, kMsgTypeQuery, device_id);
    bool retried = false;
    const int result = sendWithRetry(frame, device_id, route, head, "", answer, timeout, retried);
    if (result != SDK_OK) {
        if (profile.logs(Event::kReadFailed)) {
            PARAM_LOG_ERROR(frame.log, "[%s:%d:%s]%s->读取设备参数失败：return_value=%d",
                            profile.label, result);
        }
        return result;
    }
    // A successful exchange can still bring no text. It gets the profile's own code, so callers
    // can tell it from a failed transfer.
    if (answer.empty()) {
        if (profile.logs(Event::kEmptyAnswer)) {
            PARAM_LOG_ERROR(frame.log, "[%s:%d:%s]%s->读取设备参数返回值为空", profile.label);
        }
        return profile.empty_answer_code;
    }
    return SDK_OK;
}

// The document is the answer's "data". Without one there is nothing to write
// back: sending null would wipe the device's configuration.
bool takeDocument(const FrameContext& frame, const WriterProfile& profile,
                  const std::string& answer, json& document) {
    json parsed = sdk_json::parse(answer);
    if (!parsed.is_object() || !parsed.contains("data")) {
        if (profile.logs(Event::kNoData)) {
            PARAM_LOG_INFO(frame.log, "[%s:%d:%s]%s->读取设备参数返回值没有data字段：%s",
                           profile.label, answer.c_str());
        }
        return false;
    }
    // Unlike the other lines around it, this one is not subject to the profile's event mask.
    PARAM_LOG_INFO(frame.log, "[%s:%d:%s]读取设备参数返回值：%s", answer.c_str());
    // Moving out of parsed avoids copying the whole configuration. The answer text itself stays
    // intact, because later log lines still quote it.
    document = std::move(parsed["data"]);
    return true;
}

// Edits the document in place. A missing syscfgSingle or syscfgAll is at most logged and not
// created, and contains is asked first because operator[] would insert a null under a missing key.
// Only syscfgBox is filled in, so a document holding just syscfgSingle goes back with syscfgSingle
// and a syscfgBox of 0.
void rewriteDocument(const FrameContext& frame, StepContext& ctx, json& document) {
    if (document.contains("syscfgSingle")) {
        rewriteSingle(document["syscfgSingle"], ctx);
    } else if (ctx.profile.logs(Event::kNoSingle)) {
        PARAM_LOG_INFO(frame.log, "[%s:%d:%s]%s->读取设备参数返回值没有syscfgSingle字段：%s",
                       ctx.profile.label, ctx.answer.c_str());
    }
    if (document.contains("syscfgAll")) {
        rewriteAll(document["syscfgAll"], ctx);
    } else if (ctx.profile.logs(Event::kNoAll)) {
        PARAM_LOG_INFO(frame.log, "[%s:%d:%s]%s->读取设备参数返回值没有syscfgAll字段：%s",
                       ctx.profile.label, ctx.answer.c_str());
    }
    if (!document.contains("syscfgBox")) {
        // If "data" was an array, a string or a number, this assignment throws and runWriterFrame
        // returns SDK_ERR_EXCEPTION before any write.
        document["syscfgBox"] = 0;
        if (ctx.profile.logs(Event::kNoBox)) {
            PARAM_LOG_INFO(frame.log, "[%s:%d:%s]%s->读取设备参数返回值没有syscfgBox字段,置默认值",
                           ctx.profile.label);
        }
    }
}

int writeDocument(const FrameContext& frame, const WriterProfile& profile, const char* device_id,
                  const DeviceRoute& route, int timeout, const json& document) {
    const ZIRU_HEAD_Para head = paramHead(frame, kWriteParamCmd, kMsgTypeControl, device_id);
    // Throws on a text that is not valid UTF-8, before anything is sent.
    const std::string body = document.dump();
    // Filled by the exchange but not examined: the result code alone decides the outcome.
    std::string reply;
    bool retried = false;
    const int result =
        sendWithRetry(frame, device_id, route, head, body.c_str(), reply, timeout, retried);
    // Logs the second attempt's result whether it succeeded or failed; a write that succeeds at
    // once leaves no line here.
    if (retried && profile.result_prefix != nullptr) {
        PARAM_LOG_DEBUG(frame.log, "[%s:%d:%s]%sSDKSendCommon -> return_value:%u",
                        profile.result_prefix, static_cast<unsigned>(result));
    }
    return result;
}

int frameSteps(const FrameContext& frame, const WriterProfile& profile, const WriterArgs& args,
               const char* device_id, const DeviceRoute& route, int timeout) {
    std::string answer;
    const int read = readAnswer(frame, profile, device_id, route, timeout, answer);
    // Covers the empty-answer code as well, which stops the run here as long as the profile's code
    // differs from SDK_OK.
    if (read != SDK_OK) return read;
    json document;
    if (!takeDocument(frame, profile, answer, document)) return SDK_ERR_EXCEPTION;
    // One entry serves both sections, so what a step changes in it is seen by the steps after it.
    // The context only refers to it and to the answer, so both must outlive the rewrite.
    json entry = defaultPeriodEntry(0);
    StepContext ctx{frame.log, profile, args, answer, device_id, entry};
    rewriteDocument(frame, ctx, document);
    return writeDocument(frame, profile, device_id, route, timeout, document);
}

}  // namespace

void logWriterException(const LogBaseImpl* log, const WriterProfile& profile, const char* what) {
    // When the profile does not ask for the exception's text, what is ignored and only the fixed
    // message is logged.
    if (profile.exception_with_what) {
        PARAM_LOG_ERROR(log, "[%s:%d:%s]%s%s", profile.exception_text, what);
    } else {
        PARAM_LOG_ERROR(log, "[%s:%d:%s]%s", profile.exception_text);
    }
}

int runWriterFrame(const FrameContext& frame, const WriterProfile& profile, const WriterArgs& args,
                   const char* device_id, const DeviceRoute& route, int timeout) {
    try {
        return frameSteps(frame, profile, args, device_id, route, timeout);
    } catch (const std::exception& e) {
        logWriterException(frame.log, profile, e.what());
    } catch (...) {
        logWriterException(frame.log, profile, "unknown exception");
    }
    // Both handlers end here, so the caller gets a code instead of an exception.
    return SDK_ERR_EXCEPTION;
}

}  // namespace params
