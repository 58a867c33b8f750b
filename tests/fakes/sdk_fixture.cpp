/*
 * Starts the SDK against the fakes and records what it reports back to the application. The static
 * functions of Callbacks are handed over as plain function pointers; each packs its arguments into
 * a CallbackCall, and record() stores it in one shared, mutex-guarded list that calls(), callsOf()
 * and waitFor() read. The remaining helpers set the scene around that: initSdk registers the
 * callbacks, putDevice enters a device without a registration message, and answerAll plays the
 * device side of each send.
 */
#include "fakes/sdk_fixture.h"

#include <condition_variable>
#include <mutex>

namespace fake {
namespace {

struct CallbackState {
    std::mutex mutex;
    std::condition_variable cond;
    std::vector<CallbackCall> calls;
};

CallbackState& state() {
    // Never deleted, so a callback arriving on another thread during process exit still finds a
    // live mutex and list.
    static CallbackState* const s = new CallbackState();
    return *s;
}

CallbackCall textCall(const char* kind, const char* id, const char* text, unsigned int length) {
    CallbackCall call;
    call.kind = kind;
    call.device_id = id != nullptr ? id : "";
    // Built from the given length, not from a terminator, so embedded zero bytes survive. For a
    // null text the reported length is still kept beside the empty string.
    call.text = text != nullptr ? std::string(text, length) : "";
    call.length = length;
    return call;
}

}  // namespace

std::vector<CallbackCall> Callbacks::calls() {
    std::lock_guard<std::mutex> lock(state().mutex);
    return state().calls;
}

std::vector<CallbackCall> Callbacks::callsOf(const std::string& kind) {
    std::vector<CallbackCall> out;
    for (const CallbackCall& call : calls()) {
        if (call.kind == kind) out.push_back(call);
    }
    return out;
}

void Callbacks::clear() {
    std::lock_guard<std::mutex> lock(state().mutex);
    state().calls.clear();
}

bool Callbacks::waitFor(const std::string& kind, std::size_t n, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(state().mutex);
    // Counts all matching calls since the last clear(), not just new ones: with two already
    // recorded, n = 2 returns at once and n = 3 waits for one more.
    return state().cond.wait_for(lock, timeout, [&] {
        std::size_t count = 0;
        for (const CallbackCall& call : state().calls) count += call.kind == kind;
        return count >= n;
    });
}

void Callbacks::record(CallbackCall call) {
    // Taken here because this runs on the thread that invoked the callback, which lets a test
    // check where the SDK calls the application.
    call.thread = std::this_thread::get_id();
    {
        std::lock_guard<std::mutex> lock(state().mutex);
        state().calls.push_back(std::move(call));
    }
    state().cond.notify_all();
}

void Callbacks::discovery(const char* text, unsigned int length) {
    record(textCall("discovery", nullptr, text, length));
}
void Callbacks::auth(const char* id, const char* text, unsigned int length) {
    record(textCall("auth", id, text, length));
}
void Callbacks::status(const char* id, const char* text, unsigned int length) {
    record(textCall("status", id, text, length));
}
void Callbacks::inRecord(const char* id, const char* text, unsigned int length) {
    record(textCall("in_record", id, text, length));
}
void Callbacks::outRecord(const char* id, const char* text, unsigned int length) {
    record(textCall("out_record", id, text, length));
}
void Callbacks::charge(const char* id, const char* text, unsigned int length) {
    record(textCall("charge", id, text, length));
}
void Callbacks::busEvent(const char* id, const char* text, unsigned int length) {
    record(textCall("bus_event", id, text, length));
}
void Callbacks::connection(int type, int status, unsigned short socket_id, const char* ip,
                           int port) {
    CallbackCall call;
    call.kind = "connection";
    // The address goes into text; device_id stays empty and length stays 0 for this kind.
    call.text = ip != nullptr ? ip : "";
    call.numbers = {type, status, socket_id, port};
    record(std::move(call));
}
void Callbacks::devFound(unsigned char* text) {
    CallbackCall call;
    call.kind = "dev_found";
    call.text = text != nullptr ? reinterpret_cast<const char*>(text) : "";
    // This callback carries no length, so the text is read up to its terminator and measured here.
    call.length = static_cast<unsigned int>(call.text.size());
    record(std::move(call));
}

int initSdk(bool enable_udp) {
    // Installed before SDK_Init so that notifications delivered afterwards are already handled
    // when the fake's delivery call returns. The connection and devFound callbacks are not passed
    // to SDK_Init; a test that wants them sets them separately.
    FakeLink::instance().afterDelivery([] { SDKManagerTestAccess::drainNotifications(); });
    return SDK_Init(Callbacks::discovery, Callbacks::auth, Callbacks::status, Callbacks::inRecord,
                    Callbacks::outRecord, Callbacks::charge, Callbacks::busEvent, enable_udp);
}

uint16_t putDevice(uint32_t device_id, const std::string& ip) {
    comRegData record;
    record.deviceId = device_id;
    record.deviceIp = ip;
    // On its own open device link, as a registered device is.
    uint16_t link = FakeLink::instance().linkOf(ip, 8021);
    // Reusing an open link means that two devices put on the same ip share one link id.
    if (link == 0) link = FakeLink::instance().openLink(ip, 8021);
    SDKManagerTestAccess::enrol(record, ip, link);
    return link;
}

bool waitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The condition is tested before the deadline, so it runs at least once even with a zero
    // timeout, and once more after the last sleep.
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Stays in force until another onSend replaces it. Each frame gets its own detached thread, so
// answers may arrive in a different order than the sends, and body may run on several threads at
// once. Frame and body are captured by copy because the thread can outlive the handler call.
void answerAll(uint16_t status, std::function<std::string(const SentFrame&)> body) {
    FakeLink::instance().onSend([status, body](const SentFrame& frame) {
        // Answer from another thread, as the link library would.
        std::thread([frame, status, body] {
            FakeLink::instance().answer(frame, status, body(frame));
        }).detach();
    });
}

}  // namespace fake
