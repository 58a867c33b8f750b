// Shared helpers of the LAN search and address change tests.
#ifndef SDK_TESTS_UNIT_DISCOVERY_DISCOVERY_FIXTURE_H
#define SDK_TESTS_UNIT_DISCOVERY_DISCOVERY_FIXTURE_H

#include <string>
#include <vector>

#include "discovery/found_devices.h"
#include "fakes/sdk_fixture.h"

namespace disctest {

/// A search reply header as devices send it (the ids are not looked at).
inline ZIRU_HEAD_Para replyHead(uint8_t msg_type = 0x42, uint16_t status = kStatusOk) {
    ZIRU_HEAD_Para head = fake::makeHead(1793, status, 99, 12345);
    head.msg_type = msg_type;
    return head;
}

/// Delivers a search reply on the UDP server endpoint.
inline void deliverReply(const std::string& body, const std::string& ip = "192.168.1.50") {
    fake::FakeLink::instance().deliverUdpServer(replyHead(), body, ip);
}

/// Texts handed to the device-found callback so far.
inline std::vector<std::string> foundTexts() {
    std::vector<std::string> texts;
    for (const fake::CallbackCall& call : fake::Callbacks::callsOf("dev_found")) {
        texts.push_back(call.text);
    }
    return texts;
}

/// The devices recorded by the current search, by id.
inline std::vector<DevsType> foundList() {
    return SDKManagerTestAccess::foundDevices().devices();
}

/// The SDK started with its UDP endpoints and the device-found callback set.
class DiscoveryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(fake::initSdk(true), SDK_OK);
        SetDevFoundCallback(fake::Callbacks::devFound);
        fake::FakeLink::instance().clearSent();
        fake::FakeLink::instance().onSend(nullptr);
        fake::FakeLink::instance().setSendResult(1);
        fake::FakeLog::clear();
        fake::Callbacks::clear();
    }
};

}  // namespace disctest

#endif  // SDK_TESTS_UNIT_DISCOVERY_DISCOVERY_FIXTURE_H
