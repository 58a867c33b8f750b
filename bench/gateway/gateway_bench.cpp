// The gateway's figures, each against a baseline measured in the same run:
//  - events per second from 100 simulated lanes through lanegw to a subscriber,
//    against the same payloads published straight to the broker by a plain
//    client with the same window of unacknowledged messages (goal >= 0.5x);
//  - the central command round trip (command -> barrier opens -> reply) at p50
//    and p99, against the SDK's direct command plus one broker round trip of the
//    same size (goal within 1.5x);
//  - the queue's write cost per event (synchronous NORMAL and FULL) against
//    forming the payload alone, and the replay rate after an outage against the
//    live rate.
// Prints the figures and writes them to bench/results.json (key "gateway").
#include <MQTTAsync.h>
#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <thread>

#include "event_format.h"
#include "event_queue.h"
#include "lanesim/protocol.h"
#include "sdk_api_export.h"
#include "site_fixture.h"

namespace {

using namespace gwtest;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kLanes = 100;
constexpr int kRecordsPerLane = 50;
constexpr int kReplayPerLane = 20;
constexpr int kRoundTrips = 200;
constexpr int kWindow = 20;  // the gateway's default max_inflight

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

double pct(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1,
                      static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5))];
}

std::size_t countSuffix(const std::vector<Received>& all, const std::string& suffix) {
    std::size_t n = 0;
    for (const auto& m : all)
        n += m.topic.size() >= suffix.size() &&
             m.topic.compare(m.topic.size() - suffix.size(), suffix.size(), suffix) == 0;
    return n;
}

/// Publishes n copies with at most kWindow unacknowledged, as the gateway does.
void publishWindowed(Client& c, const std::string& topic, const std::string& payload, int n) {
    struct Window {
        std::mutex m;
        std::condition_variable cv;
        int inflight = 0;
    } w;
    auto done = [](void* ctx, MQTTAsync_successData5*) {
        auto* win = static_cast<Window*>(ctx);
        std::lock_guard<std::mutex> l(win->m);
        win->inflight -= 1;
        win->cv.notify_all();
    };
    for (int i = 0; i < n; ++i) {
        {
            std::unique_lock<std::mutex> l(w.m);
            w.cv.wait(l, [&] { return w.inflight < kWindow; });
            w.inflight += 1;
        }
        MQTTAsync_message m = MQTTAsync_message_initializer;
        m.payload = const_cast<char*>(payload.data());
        m.payloadlen = static_cast<int>(payload.size());
        m.qos = 1;
        MQTTAsync_responseOptions ro = MQTTAsync_responseOptions_initializer;
        ro.context = &w;
        ro.onSuccess5 = done;
        ro.onFailure5 = [](void* ctx, MQTTAsync_failureData5*) {
            auto* win = static_cast<Window*>(ctx);
            std::lock_guard<std::mutex> l(win->m);
            win->inflight -= 1;
            win->cv.notify_all();
        };
        MQTTAsync_sendMessage(static_cast<MQTTAsync>(c.handle()), topic.c_str(), &m, &ro);
    }
    std::unique_lock<std::mutex> l(w.m);
    w.cv.wait_for(l, std::chrono::seconds(30), [&] { return w.inflight == 0; });
}

std::unique_ptr<lanesim::Simulator> startLanes(std::size_t n, uint16_t offset,
                                               lanesim::EventLog& log) {
    lanesim::SimConfig sc;
    sc.devices = n;
    sc.port_offset = offset;
    sc.udp_port = -1;
    sc.link.reconnect_min_ms = 50;
    sc.link.reconnect_max_ms = 200;
    sc.link.ack_timeout_ms = 20000;
    auto sim = std::make_unique<lanesim::Simulator>(sc, log);
    std::string error;
    if (!sim->start(error)) {
        std::cerr << "lanes: " << error << "\n";
        std::exit(1);
    }
    return sim;
}

bool registered(lanesim::Simulator& sim) {
    return sim.waitAll(
        [](const lanesim::DeviceState&, const lanesim::DeviceCounters& c) { return c.registered; },
        60s);
}

void sendRecords(lanesim::Simulator& sim, int per_lane, const std::string& tag) {
    for (int k = 0; k < per_lane; ++k)
        for (std::size_t d = 0; d < sim.size(); ++d)
            sim.device(d).sendRequest(
                lanesim::req::kInRecord,
                json{{"plate", tag + std::to_string(d) + "-" + std::to_string(k)},
                     {"carType", "small"},
                     {"k", k}}
                    .dump());
}

json queueCost(const std::string& dir) {
    json out;
    constexpr int kN = 3000;
    const std::string data = R"([{"plate":"P1-1","carType":"small","k":1}])";
    auto t0 = Clock::now();
    std::size_t sink = 0;
    for (int i = 0; i < kN; ++i)
        sink += lanegw::eventPayload("b", "1001", "entry", i, i, "id", data).size();
    const double format_us = seconds(Clock::now() - t0) * 1e6 / kN;
    for (const bool full : {false, true}) {
        lanegw::EventQueue q;
        std::string error;
        const std::string path = dir + (full ? "/full.db" : "/normal.db");
        if (!q.open(path, full, {}, error)) continue;
        const int n = full ? kN / 3 : kN;
        t0 = Clock::now();
        for (int i = 0; i < n; ++i)
            q.append("1001", lanegw::kClassRecord, i, "t", [&](std::int64_t seq) {
                return lanegw::eventPayload("b", "1001", "entry", i, seq, "id", data);
            });
        out[full ? "full_us" : "normal_us"] = seconds(Clock::now() - t0) * 1e6 / n;
    }
    out["format_only_us"] = format_us;
    out["normal_ratio"] = out["normal_us"].get<double>() / format_us;
    out["full_ratio"] = out["full_us"].get<double>() / format_us;
    (void)sink;
    return out;
}

}  // namespace

int main() {
    char tmpl[] = "/tmp/lanegw-bench-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) return 1;
    const std::string dir = tmpl;
    ::signal(SIGPIPE, SIG_IGN);
    Broker broker(dir);
    if (!broker.start()) {
        std::cerr << "no broker: " << broker.log();
        return 1;
    }
    json results;
    std::ostringstream sim_events;
    lanesim::EventLog log(&sim_events, false);

    // ---- the gateway with 100 lanes
    const uint16_t offset = offsetFor(20);
    json config = baseConfig("b", broker.uri(), dir + "/queue.db", offset, 0);
    config["broker"]["reconnect_min_ms"] = 100;
    config["broker"]["reconnect_max_ms"] = 200;
    config["commands"]["timeout_s"] = 5;
    config["health_interval_s"] = 30;
    config["sdk"]["log_dir"] = dir;
    std::ofstream(dir + "/lanegw.json") << config.dump();
    Child gateway;
    gateway.start({LANEGW_PATH, dir + "/lanegw.json"}, dir + "/lanegw.log");
    Client sub;
    Client::Options so = Client::named("bench-sub");
    so.clean = false;  // keeps its session over the outage below
    so.auto_reconnect = true;
    if (!sub.connect(broker.uri(), so) || sub.subscribe("lanes/v1/b/+/evt/entry") > 2 ||
        sub.subscribe("bench/#") > 2) {
        std::cerr << "no subscriber\n";
        return 1;
    }
    auto sim = startLanes(kLanes, offset, log);
    if (!registered(*sim)) {
        std::cerr << "lanes did not register\n" << sim_events.str().substr(0, 2000);
        return 1;
    }
    const std::size_t total = kLanes * kRecordsPerLane;
    auto t0 = Clock::now();
    sendRecords(*sim, kRecordsPerLane, "L");
    sub.waitFor(
        [&](const std::vector<Received>& all) { return countSuffix(all, "/evt/entry") >= total; },
        120s);
    const double gw_s = seconds(Clock::now() - t0);
    const auto entries = sub.messages();
    const std::size_t got = countSuffix(entries, "/evt/entry");
    std::string sample;
    for (const auto& m : entries)
        if (m.topic.find("/evt/entry") != std::string::npos) sample = m.payload;
    sub.clear();

    // ---- the same payloads straight from a plain client
    Client plain;
    plain.connect(broker.uri(), Client::named("bench-plain"));
    t0 = Clock::now();
    publishWindowed(plain, "bench/plain", sample, static_cast<int>(total));
    sub.waitCount("bench/plain", total, 60s);
    const double plain_s = seconds(Clock::now() - t0);
    sub.clear();
    const double gw_rate = static_cast<double>(got) / gw_s,
                 plain_rate = static_cast<double>(total) / plain_s;
    results["events_per_s"] = {{"lanes", kLanes},
                               {"events", total},
                               {"received", got},
                               {"gateway", gw_rate},
                               {"plain_client", plain_rate},
                               {"ratio", gw_rate / plain_rate},
                               {"goal", ">= 0.5"},
                               {"payload_bytes", sample.size()}};

    // ---- central command round trip, and its baseline
    Client centre;
    centre.connect(broker.uri(), Client::named("bench-centre"));
    centre.subscribe("lanes/v1/b/1001/reply/#");
    centre.subscribe("bench/rtt/#");
    std::vector<double> cmd_ms, broker_ms;
    std::string cmd_payload;
    for (int i = 0; i < kRoundTrips; ++i) {
        const std::string rt = "lanes/v1/b/1001/reply/bench" + std::to_string(i);
        cmd_payload =
            json{{"id", "bench-" + std::to_string(i)}, {"deadline", nowMs() + 10000}}.dump();
        const auto s = Clock::now();
        centre.publish("lanes/v1/b/1001/cmd/" + std::string(i % 2 ? "close" : "open"), cmd_payload,
                       rt, "c");
        centre.waitCount(rt, 1, 10s);
        cmd_ms.push_back(seconds(Clock::now() - s) * 1000);
    }
    for (int i = 0; i < kRoundTrips; ++i) {
        const std::string t = "bench/rtt/" + std::to_string(i);
        const auto s = Clock::now();
        centre.publish(t, cmd_payload);
        centre.waitCount(t, 1, 10s);
        broker_ms.push_back(seconds(Clock::now() - s) * 1000);
    }
    // The SDK's direct command, in this process on ports of its own.
    const uint16_t direct_offset = offsetFor(21);
    ::setenv("ZIRU_PORT_OFFSET", std::to_string(direct_offset).c_str(), 1);
    ::setenv("ZIRU_BIND_ADDRESS", "127.0.0.1", 1);
    ::setenv("VIVAVEVADAZID_LOG_DIR", dir.c_str(), 1);
    auto direct_sim = startLanes(1, direct_offset, log);
    auto noText = [](const char*, unsigned int) {};
    auto noDevice = [](const char*, const char*, unsigned int) {};
    SDK_Init(noText, noDevice, noDevice, noDevice, noDevice, noDevice, noDevice, false);
    registered(*direct_sim);
    std::vector<double> sdk_ms;
    for (int i = 0; i < kRoundTrips; ++i) {
        const auto s = Clock::now();
        i % 2 ? RemoteOperateGateClose("1001", 5) : RemoteOperateGateOpen("1001", 5);
        sdk_ms.push_back(seconds(Clock::now() - s) * 1000);
    }
    SDK_Exit();
    direct_sim->stop();
    const double b50 = pct(sdk_ms, 0.5) + pct(broker_ms, 0.5),
                 b99 = pct(sdk_ms, 0.99) + pct(broker_ms, 0.99);
    results["command_rtt_ms"] = {{"p50", pct(cmd_ms, 0.5)},
                                 {"p99", pct(cmd_ms, 0.99)},
                                 {"sdk_direct_p50", pct(sdk_ms, 0.5)},
                                 {"sdk_direct_p99", pct(sdk_ms, 0.99)},
                                 {"broker_rtt_p50", pct(broker_ms, 0.5)},
                                 {"broker_rtt_p99", pct(broker_ms, 0.99)},
                                 {"ratio_p50", pct(cmd_ms, 0.5) / b50},
                                 {"ratio_p99", pct(cmd_ms, 0.99) / b99},
                                 {"goal", "<= 1.5"},
                                 {"round_trips", kRoundTrips}};

    // ---- replay after an outage, against the live rate
    broker.stop();
    std::vector<int> acks(kLanes);
    for (std::size_t d = 0; d < kLanes; ++d) acks[d] = sim->device(d).snapshot().counters.acks_ok;
    sendRecords(*sim, kReplayPerLane, "R");
    for (std::size_t d = 0; d < kLanes; ++d)
        sim->waitDevice(
            d,
            [&](const lanesim::DeviceState&, const lanesim::DeviceCounters& c) {
                return c.acks_ok >= acks[d] + kReplayPerLane;
            },
            60s);
    const std::size_t backlog = kLanes * kReplayPerLane;
    broker.start();
    // Timed from the first replayed event: the reconnects before it are back-off, not replay.
    sub.waitFor(
        [&](const std::vector<Received>& all) { return countSuffix(all, "/evt/entry") >= 1; }, 60s);
    t0 = Clock::now();
    sub.waitFor(
        [&](const std::vector<Received>& all) { return countSuffix(all, "/evt/entry") >= backlog; },
        120s);
    const double replay_s = seconds(Clock::now() - t0);
    const double replay_rate =
        static_cast<double>(countSuffix(sub.messages(), "/evt/entry")) / replay_s;
    results["replay"] = {{"backlog", backlog},
                         {"events_per_s", replay_rate},
                         {"ratio_to_live", replay_rate / gw_rate},
                         {"note", "from the first replayed event to the last"}};
    results["queue_write"] = queueCost(dir);

    gateway.signal(SIGTERM);
    gateway.wait(20s);
    sim->stop();
    sub.disconnect();
    centre.disconnect();
    plain.disconnect();
    broker.stop();
    if (std::getenv("GATEWAY_BENCH_KEEP") == nullptr)
        std::system(("rm -rf '" + dir + "'").c_str());
    else
        std::cout << "kept " << dir << "\n";

    std::cout << "gateway events/s: " << gw_rate << " vs plain client " << plain_rate << " -> "
              << gw_rate / plain_rate << "x (goal >= 0.5)\n"
              << "command round trip p50 " << pct(cmd_ms, 0.5) << " ms, p99 " << pct(cmd_ms, 0.99)
              << " ms vs SDK direct + broker " << b50 << " / " << b99 << " ms -> "
              << results["command_rtt_ms"]["ratio_p50"].get<double>() << "x / "
              << results["command_rtt_ms"]["ratio_p99"].get<double>() << "x (goal <= 1.5)\n"
              << "queue write per event: " << results["queue_write"].dump() << "\n"
              << "replay after outage: " << replay_rate << " events/s, " << replay_rate / gw_rate
              << "x the live rate\n";

    json file = json::object();
    {
        std::ifstream in(RESULTS_PATH);
        if (in) file = json::parse(in, nullptr, false);
        if (!file.is_object()) file = json::object();
    }
    file["gateway"] = results;
    std::ofstream(RESULTS_PATH) << file.dump(2) << "\n";
    std::cout << "written to " << RESULTS_PATH << "\n";
    return 0;
}
