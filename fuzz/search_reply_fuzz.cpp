// Datagrams on the UDP server endpoint: search replies above all (any body),
// other headers too, and new searches in between, with a small limit of
// devices per search so that its bound is reached.
#include <cstddef>
#include <cstdint>
#include <string>

#include "discovery/found_devices.h"
#include "fakes/fake_link.h"
#include "fakes/sdk_test_access.h"
#include "sdk_api_export.h"
#include "sdk_harness.h"

namespace {

constexpr int kMaxDatagrams = 32;

ZIRU_HEAD_Para searchReplyHead() {
    ZIRU_HEAD_Para head = fake::makeHead(1793, 0x4F4B, 99, 12345);
    head.msg_type = 0x42;
    return head;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    harness::start(true);
    SDKManagerTestAccess::foundDevices().setLimit(16);
    harness::Input input(data, size);
    for (int i = 0; i < kMaxDatagrams && !input.empty(); ++i) {
        const uint8_t kind = input.byte();
        if (kind % 8 == 7) {
            SearchAllDevice();
            continue;
        }
        const ZIRU_HEAD_Para head = kind % 8 == 6 ? input.head() : searchReplyHead();
        fake::FakeLink::instance().deliverUdpServer(head, input.text(), "192.168.1.50");
    }
    harness::drain();
    harness::forgetRecords();
    return 0;
}
