/*
 * Turns the SDK's C callbacks and text results into the site's own records and parsed JSON. Events
 * flow one way: the SDK calls a free function here, which stamps the time and adds an entry to the
 * shared journal, where scenarios wait for it. Commands and queries go the other way, as static
 * methods that need no session object in hand but act on the one SDK in the process. The
 * constructor and destructor bracket its running time.
 */
#include "sdk_session.h"

#include <cstdlib>

#include "journal.h"
#include "sdk_api_export.h"

namespace site {

namespace {

// Null or non-numeric text gives 0, so a bad id does not stop the event from being recorded.
uint32_t deviceNumber(const char* text) {
    return text == nullptr ? 0u : static_cast<uint32_t>(std::strtoul(text, nullptr, 10));
}

void onDiscovery(const char* text, unsigned int length) {
    Contact c;
    c.at = Clock::now();
    const auto doc = nlohmann::json::parse(std::string(text, length), nullptr, false);
    // Text that does not parse still becomes a contact, with its time and default fields. Here
    // deviceId is expected as a string, unlike the number in a search reply.
    if (doc.is_object()) {
        c.device = deviceNumber(doc.value("deviceId", std::string()).c_str());
        c.state = doc.value("registerState", -1);
        c.device_ip = doc.value("deviceIp", std::string());
    }
    Journal::get().add(c);
}

// The callback type has no user-data argument, so the kind is fixed at compile time and each
// instantiation is a separate plain function.
template <const char* Kind>
void onBusiness(const char* device, const char* text, unsigned int length) {
    Journal::get().add(
        Business{Clock::now(), Kind, deviceNumber(device), std::string(text, length)});
}

// Named arrays are needed because a string literal cannot be a template argument.
constexpr char kAuth[] = "auth";
constexpr char kStatus[] = "status";
constexpr char kIn[] = "in";
constexpr char kOut[] = "out";
constexpr char kCharge[] = "charge";
constexpr char kEvent[] = "event";

void onConnection(int, int status, unsigned short socket, const char* ip, int port) {
    Journal::get().add(Connection{Clock::now(), status, socket, ip != nullptr ? ip : "", port});
}

void onFound(unsigned char* text) {
    // No length is passed, so the text must end in a null character. Unparsable text is stored as
    // a discarded value, which is_object() rejects later.
    const auto doc = nlohmann::json::parse(reinterpret_cast<const char*>(text), nullptr, false);
    Journal::get().add(Found{Clock::now(), doc});
}

void onLog(int level, const char* text, void*) {
    Journal::get().add(LogLine{Clock::now(), level, text != nullptr ? text : ""});
}

nlohmann::json query(int (*fn)(char**, int*)) {
    char* text = nullptr;
    int length = 0;
    if (fn(&text, &length) != SDK_OK || text == nullptr) return nullptr;
    auto doc = nlohmann::json::parse(std::string(text, length), nullptr, false);
    // The text is copied and parsed before the SDK's buffer is released, so the returned document
    // does not depend on it.
    DataFree(&text);
    return doc;
}

template <class F>
CommandResult timed(F&& command) {
    const auto start = Clock::now();
    CommandResult r;
    r.code = command();
    r.took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    return r;
}

}  // namespace

SdkSession::SdkSession() {
    // Callbacks are set before SDK_Init so that events from the first moment of the start reach
    // the journal.
    SetConnectionNotifyCallback(onConnection);
    SetDevFoundCallback(onFound);
    SDK_SetLogCallbackLevel(SDK_LOG_INFO);
    SDK_SetLogCallback(onLog, nullptr);
    init_code_ = SDK_Init(onDiscovery, onBusiness<kAuth>, onBusiness<kStatus>, onBusiness<kIn>,
                          onBusiness<kOut>, onBusiness<kCharge>, onBusiness<kEvent>, true);
}

SdkSession::~SdkSession() {
    // The SDK stops while the callbacks are still set, so what it reports during shutdown is
    // recorded too. A failed start is not followed by SDK_Exit.
    if (init_code_ == SDK_OK) SDK_Exit();
    SetConnectionNotifyCallback(nullptr);
    SetDevFoundCallback(nullptr);
    SDK_SetLogCallback(nullptr, nullptr);
}

CommandResult SdkSession::openGate(const std::string& device, int timeout_s) {
    return timed([&] { return RemoteOperateGateOpen(device.c_str(), timeout_s); });
}

CommandResult SdkSession::closeGate(const std::string& device, int timeout_s) {
    return timed([&] { return RemoteOperateGateClose(device.c_str(), timeout_s); });
}

nlohmann::json SdkSession::lanes() {
    return query(SDK_QueryLanes);
}

nlohmann::json SdkSession::state() {
    return query(SDK_QueryState);
}

nlohmann::json SdkSession::lane(uint32_t device) {
    const nlohmann::json all = lanes();
    // A failed query gives null, which ends the lookup here as if the device were absent.
    if (!all.is_array()) return nullptr;
    for (const auto& l : all) {
        if (l.value("device_id", 0u) == device) return l;
    }
    return nullptr;
}

}  // namespace site
