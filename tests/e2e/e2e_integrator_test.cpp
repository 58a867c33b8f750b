// The exports added in 1.1 against simulated devices: reading the parameter
// document back, error texts of real results, the application's user data in
// a callback, and the log lines of LAN functions refused without UDP.
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <nlohmann/json.hpp>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "e2e_fixture.h"
#include "frame/frame_codec.h"
#include "lanesim/protocol.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

class Integrator : public LaneTest {
  protected:
    int reads() {
        const auto& commands = snap(0).state.commands;
        const auto it = commands.find(lanesim::cmd::kReadParams);
        return it == commands.end() ? 0 : it->second;
    }
};

TEST_F(Integrator, ParameterDocumentIsReadBackAsTheDeviceHoldsIt) {
    start(kSlotParamRead, 1);
    char* document = nullptr;
    int length = -1;
    ASSERT_EQ(GetDeviceParam(id(0).c_str(), &document, &length, 5), SDK_OK);
    ASSERT_NE(document, nullptr);
    EXPECT_EQ(length, static_cast<int>(std::strlen(document)));
    EXPECT_EQ(json::parse(document), snap(0).state.document);
    EXPECT_EQ(reads(), 1);  // one read, nothing written
    EXPECT_EQ(snap(0).state.commands.count(lanesim::cmd::kWriteParams), 0u);
    DataFree(&document);
    EXPECT_EQ(document, nullptr);

    // A setter's change is what the next read shows.
    ASSERT_EQ(SetDeviceVolume(id(0).c_str(), 3, 5), SDK_OK);
    ASSERT_EQ(GetDeviceParam(id(0).c_str(), &document, &length, 5), SDK_OK);
    EXPECT_EQ(json::parse(document)["syscfgSingle"]["volumeSet"]["periodWorks"][0]["operateValue"],
              3);
    DataFree(&document);
}

TEST_F(Integrator, ParameterReadRefusalsLeaveOrClearTheOutputs) {
    lanesim::Fault f;
    f.kind = lanesim::Fault::Kind::kNoAnswer;
    f.cmd = lanesim::cmd::kReadParams;
    f.times = 1;
    start(kSlotParamReadFaults, 1, [f](lanesim::SimConfig& c) { c.faults.push_back({{}, f}); });
    char marker = 'x';
    char* document = &marker;
    int length = 7;
    // Admission and argument refusals send nothing and leave the outputs alone.
    EXPECT_EQ(GetDeviceParam("999", &document, &length, 1), SDK_ERR_UNKNOWN_DEVICE);
    EXPECT_EQ(GetDeviceParam(id(0).c_str(), nullptr, &length, 1), SDK_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(GetDeviceParam(id(0).c_str(), &document, nullptr, 1), SDK_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(document, &marker);
    EXPECT_EQ(length, 7);
    EXPECT_EQ(reads(), 0);
    // A read that goes unanswered is not retried and clears the outputs.
    EXPECT_EQ(GetDeviceParam(id(0).c_str(), &document, &length, 1), SDK_ERR_TIMEOUT);
    EXPECT_EQ(document, nullptr);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(snap(0).counters.faults_applied, 1);  // swallowed, so not counted as a read
    EXPECT_EQ(reads(), 0);
    EXPECT_STREQ(SDK_ErrorText(SDK_ERR_TIMEOUT), "the device did not answer within the time-out");
    EXPECT_STRNE(SDK_ErrorText(SDK_ERR_DISPLAY_EMPTY), SDK_ErrorText(SDK_ERR_PARAM_EMPTY));
    SDK_Exit();
    EXPECT_EQ(GetDeviceParam(id(0).c_str(), &document, &length, 1), SDK_ERR_NOT_INITIALISED);
}

struct SeenUserData {
    std::mutex mutex;
    std::condition_variable changed;
    void* value = nullptr;
    bool seen = false;
};

SeenUserData& seenUserData() {
    static SeenUserData* seen = new SeenUserData();  // the SDK's threads may call until the end
    return *seen;
}

void recordUserData(int, int status, unsigned short, const char*, int) {
    if (status != 0) return;
    SeenUserData& seen = seenUserData();
    {
        std::lock_guard<std::mutex> lock(seen.mutex);
        seen.value = SDK_GetUserData();
        seen.seen = true;
    }
    seen.changed.notify_all();
}

TEST_F(Integrator, UserDataReachesACallbackOnTheSdksThread) {
    start(kSlotUserData, 1);
    int application_state = 0;
    SDK_SetUserData(&application_state);
    SetConnectionNotifyCallback(recordUserData);
    device(0).dropLink(100);
    SeenUserData& seen = seenUserData();
    {
        std::unique_lock<std::mutex> lock(seen.mutex);
        ASSERT_TRUE(seen.changed.wait_for(lock, 10s, [&] { return seen.seen; }));
        EXPECT_EQ(seen.value, &application_state);
    }
    SetConnectionNotifyCallback(nullptr);
    SDK_SetUserData(nullptr);
    EXPECT_EQ(SDK_GetUserData(), nullptr);
}

std::string readLog() {
    const char* dir = std::getenv("VIVAVEVADAZID_LOG_DIR");
    std::ifstream in(std::string(dir != nullptr ? dir : "log") + "/VIVavevadaZID.log");
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST_F(Integrator, LanFunctionsWithoutUdpSayWhyTheyReturn11) {
    const uint16_t offset = offsetFor(kSlotUdpOff);
    ASSERT_NE(offset, 0);
    ::setenv("ZIRU_PORT_OFFSET", std::to_string(offset).c_str(), 1);
    ASSERT_EQ(initSdk(false), SDK_OK);
    EXPECT_EQ(SearchAllDevice(), SDK_ERR_SEND_FAILED);
    EXPECT_EQ(ChangeMasterIp("00:11:22:33:44:55", "127.0.0.9", 1), SDK_ERR_SEND_FAILED);
    EXPECT_EQ(ChangeDeviceIp("00:11:22:33:44:55", "255.0.0.0", "127.0.0.1", "127.0.0.9", 1),
              SDK_ERR_SEND_FAILED);
    ASSERT_EQ(SDK_Exit(), SDK_OK);  // flushes the log
    const std::string log = readLog();
    for (const char* function : {"searchAllDevice", "changeMasterIp", "changeDeviceIp"}) {
        EXPECT_NE(
            log.find(std::string(function) + ": UDP端点未打开（SDK_Init的enable_udp为false）"),
            std::string::npos)
            << function << "\n"
            << log;
    }
}

// A device of its own, played on one UDP socket, where the LAN messages go.
class LanPeer {
  public:
    LanPeer() {
        fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a = loopback(0);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t n = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
        port_ = ntohs(a.sin_port);
        const timeval patience{5, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    }
    ~LanPeer() { ::close(fd_); }
    uint16_t port() const { return port_; }

    /// The next request's header; from receives its source address.
    bool receive(ZIRU_HEAD_Para& head, sockaddr_in& from) {
        uint8_t buf[2048];
        socklen_t n = sizeof from;
        const ssize_t got =
            ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &n);
        const uint8_t* body = nullptr;
        uint32_t len = 0;
        return got > 0 && ziru::frame::decodeDatagram(buf, static_cast<std::size_t>(got), 1 << 16,
                                                      head, body, len);
    }
    /// Answers a request with status OK and this body, to the given address.
    void answer(const ZIRU_HEAD_Para& request, const std::string& body, const sockaddr_in& to) {
        const auto bytes = ziru::frame::encodeFrame(lanesim::answerHeader(request, 0x4F4B), body);
        ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                 sizeof to);
    }
    static sockaddr_in loopback(uint16_t port) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return a;
    }

  private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

std::string searchReply(int device_id) {
    return R"({"data":{"deviceId":)" + std::to_string(device_id) +
           R"(,"machineInfo":{"mac":"00:11:22:33:44:55","type":5}}})";
}

// Where a device must answer the LAN messages: a search reply counts only on
// the UDP server port; the answer to a MAC-addressed message also counts on
// the request's source port.
TEST_F(Integrator, SearchRepliesCountOnlyOnTheServerPort) {
    const uint16_t offset = offsetFor(kSlotUdpClientPort);
    ASSERT_NE(offset, 0);
    LanPeer peer;
    ::setenv("ZIRU_PORT_OFFSET", std::to_string(offset).c_str(), 1);
    ::setenv("ZIRU_UDP_TARGET", ("127.0.0.1:" + std::to_string(peer.port())).c_str(), 1);
    ASSERT_EQ(initSdk(true), SDK_OK);

    ASSERT_EQ(SearchAllDevice(), SDK_OK);
    ZIRU_HEAD_Para search{};
    sockaddr_in source{};
    ASSERT_TRUE(peer.receive(search, source));
    ASSERT_EQ(search.cmd, 1793);
    peer.answer(search, searchReply(7), source);  // back to the source port
    peer.answer(search, searchReply(8),
                LanPeer::loopback(static_cast<uint16_t>(19027 + offset)));  // the server port

    auto change = std::async(std::launch::async,
                             [] { return ChangeMasterIp("00:11:22:33:44:55", "127.0.0.9", 5); });
    ZIRU_HEAD_Para request{};
    ASSERT_TRUE(peer.receive(request, source));
    ASSERT_EQ(request.cmd, 1954);
    peer.answer(request, "{}", source);
    // The answer came in on the same socket after reply 7, so that one has been
    // handled by the time the command returns.
    EXPECT_EQ(change.get(), SDK_OK);

    ASSERT_TRUE(Recorder::get().waitFor("found", "", 1, 10s));
    const auto found = Recorder::get().calls("found");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(json::parse(found.front().text)["deviceId"], 8);
}

json queried(int (*function)(char**, int*)) {
    char* text = nullptr;
    int length = 0;
    EXPECT_EQ(function(&text, &length), SDK_OK);
    if (text == nullptr) return json();
    json parsed = json::parse(text, text + length, nullptr, false);
    DataFree(&text);
    return parsed;
}

/// Polls the lane every few milliseconds until pred holds; false after 10 s.
template <typename Lane, typename Pred>
bool laneBecomes(const Lane& lane, const Pred& pred) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
        if (pred(lane())) return true;
        std::this_thread::sleep_for(5ms);
    }
    return false;
}

TEST_F(Integrator, LanesAndStateShowTheRegisteredDevicesAndTheirTraffic) {
    start(kSlotLanesQuery, 2);
    ASSERT_EQ(RemoteOperateGateOpen(id(0).c_str(), 5), SDK_OK);

    const json lanes = queried(SDK_QueryLanes);
    ASSERT_TRUE(lanes.is_array()) << lanes;
    ASSERT_EQ(lanes.size(), 2u) << lanes;
    for (std::size_t i = 0; i < 2; ++i) {
        const json& lane = lanes[i];
        EXPECT_EQ(lane["device_id"], std::stoul(id(i)));
        EXPECT_EQ(lane["address"], "127.0.0." + std::to_string(2 + i));  // its source address
        EXPECT_EQ(lane["registered_by"], "registration");
        EXPECT_EQ(lane["link_open"], true);
        EXPECT_GT(lane["since_ms"].get<int64_t>(), 0);
        EXPECT_GE(lane["requests"].get<int>(), 1);  // at least the registration
        EXPECT_GE(lane["acknowledgements"].get<int>(), 1);
    }
    EXPECT_EQ(lanes[0]["commands"], json({{"0", 1}}));
    EXPECT_EQ(lanes[1]["commands"], json::object());

    const json state = queried(SDK_QueryState);
    EXPECT_GE(state["links_open"].get<int>(), 2) << state;
    EXPECT_EQ(state["commands_in_flight"], 0);
    EXPECT_EQ(state["protocol_violations"], 0);
    EXPECT_TRUE(state["inbound_queue"].is_number_unsigned());

    // A dropped link shows at once; the device's login brings it back, counts kept.
    const int64_t open_since = lanes[0]["since_ms"].get<int64_t>();
    device(0).dropLink(300);
    const auto lane0 = [] { return queried(SDK_QueryLanes).at(0); };
    EXPECT_TRUE(laneBecomes(lane0, [](const json& lane) { return lane["link_open"] == false; }));
    // The login is counted once its handler has returned: wait for that too.
    const int requests_before = lanes[0]["requests"].get<int>();
    EXPECT_TRUE(laneBecomes(lane0, [requests_before](const json& lane) {
        return lane["registered_by"] == "login" && lane["link_open"] == true &&
               lane["requests"].get<int>() > requests_before;
    }));
    const json back = lane0();
    EXPECT_EQ(back["link_open"], true);
    EXPECT_GT(back["since_ms"].get<int64_t>(), open_since);
    EXPECT_EQ(back["commands"], json({{"0", 1}}));
    EXPECT_GT(back["requests"].get<int>(), lanes[0]["requests"].get<int>());
}

}  // namespace
}  // namespace e2e
