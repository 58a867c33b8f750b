/*
 * Runs the SDK on a fake link so that the calling thread handles inbound messages itself. start()
 * initialises the SDK once, parks its worker inside a status callback and registers one device;
 * messages delivered later stay queued until drain() passes them to the dispatcher. Commands sent
 * to a device are answered from the send hook by whatever source answerCommands() installed. Input
 * turns the fuzzer's bytes into numbers, texts and headers, and reads zeros once they run out.
 */
#include "sdk_harness.h"

#include "fakes/sdk_test_access.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "core/VIVavevadaZID.h"
#include "fakes/fake_link.h"
#include "fakes/fake_log.h"
#include "sdk_api_export.h"

namespace harness {
namespace {

constexpr uint32_t kParkingDevice = 0xFA11u;

std::atomic<bool> worker_parked{false};
// While this is null, commands go unanswered.
std::atomic<DeviceAnswer (*)()> answer_source{nullptr};

// The first status message is the parking message: the worker that takes it
// stays here, so every later message waits in the queue for drain().
void parkingStatus(const char* id, const char*, unsigned int) {
    if (id == nullptr || std::strtoul(id, nullptr, 10) != kParkingDevice) return;
    // Fuzzed messages can carry the parking number too; without this exchange, drain() would bring
    // such a message here and block its own thread for good.
    if (worker_parked.exchange(true)) return;
    std::mutex mutex;
    std::condition_variable never;
    std::unique_lock<std::mutex> lock(mutex);
    never.wait(lock, [] { return false; });
}

// The application's functions look at what they get, so the fuzzer's bytes are
// read to their stated length.
volatile unsigned sink = 0;
void text(const char* text, unsigned int length) {
    for (unsigned int i = 0; i < length; ++i) sink = sink + static_cast<unsigned char>(text[i]);
}
void deviceText(const char* id, const char* body, unsigned int length) {
    sink = sink + static_cast<unsigned>(std::strlen(id));
    text(body, length);
}
void found(unsigned char* body) {
    sink = sink + static_cast<unsigned>(std::strlen(reinterpret_cast<char*>(body)));
}
void connection(int, int, unsigned short, const char* ip, int) {
    if (ip != nullptr) sink = sink + static_cast<unsigned>(std::strlen(ip));
}

bool isCommandToDevice(const fake::SentFrame& frame) {
    // Commands go out on the device's link, and by address where it has none.
    const bool addressed = frame.kind == fake::SentFrame::Kind::kByLinkId ||
                           frame.kind == fake::SentFrame::Kind::kByIpPort;
    return addressed && frame.port == kCommandPort;
}

}  // namespace

// The static's initialiser runs on the first call only, so later calls return at once and their
// enable_udp has no effect.
void start(bool enable_udp) {
    static const bool started = [enable_udp] {
        if (SDK_Init(text, deviceText, parkingStatus, deviceText, deviceText, deviceText,
                     deviceText, enable_udp) != SDK_OK) {
            std::abort();
        }
        SetConnectionNotifyCallback(connection);
        SetDevFoundCallback(found);
        fake::FakeLink& link = fake::FakeLink::instance();
        link.onSend([](const fake::SentFrame& frame) {
            DeviceAnswer (*next)() = answer_source.load();
            if (next == nullptr || !isCommandToDevice(frame)) return;
            DeviceAnswer answer = next();
            // A zero status, which an exhausted input gives, goes out as OK.
            if (answer.status == 0) answer.status = kStatusOk;
            fake::FakeLink::instance().answer(frame, answer.status, answer.body);
        });
        link.deliver(8022, fake::makeHead(1908, 0, kParkingDevice, 1), "{}", kDeviceIp);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // Registration must wait until the worker is parked, or the worker could take it from the
        // queue before drain() does.
        while (!worker_parked.load()) {
            if (std::chrono::steady_clock::now() > deadline) std::abort();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        const std::string registration =
            "{\"deviceId\":" + std::to_string(kDeviceId) + ",\"deviceIp\":\"" + kDeviceIp + "\"}";
        link.deliver(8022, fake::makeHead(1797, 0, kDeviceId, 2), registration, kDeviceIp);
        drain();
        forgetRecords();
        return true;
    }();
    (void)started;
}

void drain(std::size_t limit) {
    SDKManager& sdk = SDKManagerTestAccess::sdk();
    CMsgIssue& queue = SDKManagerTestAccess::inbound();
    // The limit ends the loop even when handling a message queues another.
    for (std::size_t i = 0; i < limit; ++i) {
        std::unique_ptr<OwnedMsg> msg = queue.getMsg();
        if (msg == nullptr) return;
        sdk.ToolProtocolIssue(*msg);
    }
}

void answerCommands(DeviceAnswer (*next)()) {
    answer_source.store(next);
}

void forgetRecords() {
    fake::FakeLink::instance().clearSent();
    fake::FakeLog::clear();
}

uint8_t Input::byte() {
    return pos_ < size_ ? data_[pos_++] : 0;
}

// Low byte first: 0x34 then 0x12 gives 0x1234. The low byte is read in its own statement because
// the operands of | have no fixed order.
uint16_t Input::u16() {
    const uint16_t low = byte();
    return static_cast<uint16_t>(low | (byte() << 8));
}

uint32_t Input::u32() {
    const uint32_t low = u16();
    return low | (static_cast<uint32_t>(u16()) << 16);
}

// The length prefix is cut to max, then to the bytes left: a prefix of 300 with 5 bytes left
// yields 5. Bytes beyond max are not skipped and feed the next read.
std::string Input::text(std::size_t max) {
    std::size_t length = u16();
    if (length > max) length = max;
    if (length > size_ - std::min(pos_, size_)) length = size_ - std::min(pos_, size_);
    std::string out(reinterpret_cast<const char*>(data_) + std::min(pos_, size_), length);
    pos_ += length;
    return out;
}

ZIRU_HEAD_Para Input::head() {
    uint8_t bytes[sizeof(ZIRU_HEAD_Para)] = {};
    for (uint8_t& b : bytes) b = byte();
    ZIRU_HEAD_Para head{};
    std::memcpy(&head, bytes, sizeof head);
    return head;
}

}  // namespace harness
