// Each failing start-up step: its code, its message, and what stays running.
#include "fakes/sdk_fixture.h"

using fake::FakeLink;
using fake::FakeLog;

namespace {

// One start-up call made to fail. The port picks out one of several calls to the same entry point
// and is 0 for ziRU_Init, which has none; message is the whole expected error text, ending in the
// returned value as two hex digits, so 255 appears as 0xff.
struct FailingStep {
    const char* entry_point;
    uint16_t port;
    int returned;
    const char* message;
};

class TransportStartFailure : public ::testing::TestWithParam<FailingStep> {};

}  // namespace

TEST_P(TransportStartFailure, ReturnsFiveWithItsMessage) {
    const FailingStep& step = GetParam();
    FakeLink::instance().setResult(step.entry_point, step.returned, step.port);
    EXPECT_EQ(fake::initSdk(true), SDK_ERR_LINK_REFUSED);
    EXPECT_FALSE(SDKManagerTestAccess::initialised());
    // Comparing the whole vector also demands that this is the only error logged.
    EXPECT_EQ(FakeLog::messages(fake::kError), std::vector<std::string>{step.message});
    // Nothing after the failing step is started, and what was started is stopped.
    const auto calls = FakeLink::instance().calls();
    // Needed before the subtraction below: size() is unsigned, so with fewer than two calls size()
    // - 2 would wrap to a huge index.
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[calls.size() - 2].name, step.entry_point);
    EXPECT_EQ(calls[calls.size() - 2].port, step.port);
    EXPECT_EQ(calls.back().name, "ziRU_Exit");
}

// Five rows share ziRU_StartTCPServer and differ by port. Failure is not always 0: the rows
// returning 2 and 255 show that other values than the success value 1 are refused too.
INSTANTIATE_TEST_SUITE_P(
    EveryStep, TransportStartFailure,
    ::testing::Values(
        FailingStep{"ziRU_Init", 0, 0, "ZIRUCalling()->ziRU_Init调用返回失败，init_ret=0x00"},
        FailingStep{"ziRU_StartUDPClient", 19027, 2,
                    "ZIRUCalling()->ziRU_StartUDPClient调用返回失败，udp_client_ret=0x02"},
        FailingStep{"ziRU_StartUDPServer", 19027, 0,
                    "ZIRUCalling()->ziRU_StartUDPServer调用返回失败，udp_server_ret=0x00"},
        FailingStep{"ziRU_StartTCPServer", 8021, 0,
                    "ZIRUCalling()->ziRU_StartTCPServer启动8021端口返回失败，tcp_ret_8021=0x00"},
        FailingStep{"ziRU_StartTCPServer", 8022, 255,
                    "ZIRUCalling()->ziRU_StartTCPServer启动8022端口返回失败，tcp_ret_8022=0xff"},
        FailingStep{"ziRU_StartTCPServer", 8023, 0,
                    "ZIRUCalling()->ziRU_StartTCPServer启动8023端口返回失败，tcp_ret_8023=0x00"},
        FailingStep{"ziRU_StartTCPServer", 8024, 0,
                    "ZIRUCalling()->ziRU_StartTCPServer启动8024端口返回失败，tcp_ret_8024=0x00"},
        FailingStep{"ziRU_StartTCPServer", 5678, 0,
                    "ZIRUCalling()->ziRU_StartTCPServer调用返回失败，tcp_server_tool=0x00"}));

TEST(TransportStart, FailedStartKeepsNothingAndCanBeRepeated) {
    // Port 8022 fails after 8021 has been started, so a listener exists that could still deliver.
    FakeLink::instance().setResult("ziRU_StartTCPServer", 0, 8022);
    ASSERT_EQ(fake::initSdk(), SDK_ERR_LINK_REFUSED);
    // A request that a listener of the failed start still hands over is not taken in.
    FakeLink::instance().deliver(8021, fake::makeHead(1908), "{}", "10.0.0.1");
    EXPECT_EQ(SDKManagerTestAccess::inbound().size(), 0u);

    FakeLink::instance().setResult("ziRU_StartTCPServer", 1, 8022);
    ASSERT_EQ(fake::initSdk(), SDK_OK);
    FakeLink::instance().deliver(8021, fake::makeHead(1908, 0, 1, 2), "{}", "10.0.0.1");
    EXPECT_TRUE(fake::Callbacks::waitFor("status", 1));
    // waitFor is content with one call or more; the exact count shows that the request from the
    // failed start was not handled late.
    EXPECT_EQ(fake::Callbacks::callsOf("status").size(), 1u);
}
