// Shared fixture of the unit tests: the SDK started against the fakes, with
// every application callback recorded.
#ifndef SDK_TESTS_FAKES_SDK_FIXTURE_H
#define SDK_TESTS_FAKES_SDK_FIXTURE_H

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "fakes/fake_link.h"
#include "fakes/fake_log.h"
#include "fakes/sdk_test_access.h"
#include "sdk_api_export.h"

namespace fake {

/// One call of an application callback.
struct CallbackCall {
    std::string kind;  // "discovery", "auth", "status", "in_record", "out_record",
                       // "charge", "bus_event", "connection", "dev_found"
    std::string device_id;
    std::string text;
    unsigned int length = 0;
    std::thread::id thread;
    std::vector<int> numbers;  // connection: type, status, socket id, port
};

class Callbacks {
  public:
    static std::vector<CallbackCall> calls();
    static std::vector<CallbackCall> callsOf(const std::string& kind);
    static void clear();
    /// Waits until at least n calls of the kind were recorded.
    static bool waitFor(const std::string& kind, std::size_t n,
                        std::chrono::milliseconds timeout = std::chrono::seconds(5));
    static void record(CallbackCall call);

    // The application's functions.
    static void discovery(const char* text, unsigned int length);
    static void auth(const char* id, const char* text, unsigned int length);
    static void status(const char* id, const char* text, unsigned int length);
    static void inRecord(const char* id, const char* text, unsigned int length);
    static void outRecord(const char* id, const char* text, unsigned int length);
    static void charge(const char* id, const char* text, unsigned int length);
    static void busEvent(const char* id, const char* text, unsigned int length);
    static void connection(int type, int status, unsigned short socket_id, const char* ip,
                           int port);
    static void devFound(unsigned char* text);
};

/// SDK_Init with the recording callbacks.
int initSdk(bool enable_udp = false);

/// Puts a device into the registry directly, bound to the open device link of
/// ip (opened if there is none); returns the link.
uint16_t putDevice(uint32_t device_id, const std::string& ip);

/// Polls pred every millisecond until it holds or the timeout ends.
bool waitUntil(const std::function<bool()>& pred,
               std::chrono::milliseconds timeout = std::chrono::seconds(5));

/// Answers every frame sent to the library from another thread with the given
/// status and body (the body may depend on the frame).
void answerAll(uint16_t status, std::function<std::string(const SentFrame&)> body);

}  // namespace fake

#endif  // SDK_TESTS_FAKES_SDK_FIXTURE_H
