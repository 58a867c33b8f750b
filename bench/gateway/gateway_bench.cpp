// The gateway's figures, each against a baseline measured in the same run:
//  - events per second from 100 simulated lanes through lanegw to a subscriber,
//    against the same payloads published straight to the broker by a plain
//    client with the same window of unacknowledged messages (goal >= 0.5x);
//  - the central command round trip (command -> barrier opens -> reply) at p50
//    and p99, against a plain client that runs the same SDK call in its message
//    callback and answers at once: the same two broker passes and SDK exchange,
//    nothing of the gateway (goal p50 within 1.5x, p99 within 2.5x); beside it
//    the parts (one broker pass, the SDK's direct call, a responder that hands
//    each command to a worker thread);
//  - the queue's write cost per event (synchronous NORMAL and FULL) against
//    forming the payload alone, and the replay rate after an outage against the
//    live rate;
//  - a fleet: 20 gateways of 25 lanes (500 lanes) into one broker, a record per
//    lane every 100 ms, a consumer group of 4 on a shared subscription: nothing
//    lost, order, lane-to-consumer latency, the broker's and gateways' CPU and
//    memory; and one site of 25 lanes behind a bridged site broker whose uplink
//    is cut for 30 s: nothing lost, the replay.
// Prints the figures and writes them to bench/results.json: the details under
// "gateway", the figures with goals in the shared list.
#include <MQTTAsync.h>
#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <thread>

#include <sys/stat.h>

#include <functional>

#include "event_format.h"
#include "event_queue.h"
#include "fleet.h"
#include "inline_responder.h"
#include "lanesim/protocol.h"
#include "results_file.h"
#include "sdk_api_export.h"
#include "site_fixture.h"

namespace {

using namespace gwtest;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kLanes = 100;
constexpr int kRecordsPerLane = 50;
constexpr int kReplayPerLane = 20;
constexpr int kSlices = 10;     // round trips alternate between the paths in slices
constexpr int kPerSlice = 100;  // of this many
constexpr int kWindow = 20;     // the gateway's default max_inflight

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

/// One round trip: publishes to topic with a response topic of its own and
/// waits for the reply; ms.
double roundTrip(Client& c, const std::string& topic, const std::string& payload, int n) {
    const std::string rt = "bench/rsp/" + std::to_string(n);
    const auto s = Clock::now();
    c.publish(topic, payload, rt, "c");
    c.waitCount(rt, 1, 10s);
    const double ms = seconds(Clock::now() - s) * 1000;
    c.clear();  // keeps the next wait's scan short
    return ms;
}

/// The command round trip through the gateway against its baseline, the
/// inline responder (InlineResponder: the same broker passes and SDK call,
/// nothing of the gateway), in alternating slices; beside them the parts: the
/// responder with a hand-off to a worker, the SDK's direct call, one broker pass.
json roundTrips(Broker& broker, const std::string& dir, lanesim::EventLog& log) {
    const uint16_t direct_offset = offsetFor(21);
    ::setenv("ZIRU_PORT_OFFSET", std::to_string(direct_offset).c_str(), 1);
    ::setenv("ZIRU_BIND_ADDRESS", "127.0.0.1", 1);
    ::setenv("VIVAVEVADAZID_LOG_DIR", dir.c_str(), 1);
    auto direct_sim = startLanes(1, direct_offset, log);
    auto noText = [](const char*, unsigned int) {};
    auto noDevice = [](const char*, const char*, unsigned int) {};
    SDK_Init(noText, noDevice, noDevice, noDevice, noDevice, noDevice, noDevice, false);
    registered(*direct_sim);
    gwbench::InlineResponder inline_responder, handoff_responder;
    Client centre;
    if (!inline_responder.start(broker.uri(), "bench/inline/", false) ||
        !handoff_responder.start(broker.uri(), "bench/handoff/", true) ||
        !centre.connect(broker.uri(), Client::named("bench-centre")) ||
        centre.subscribe("lanes/v1/b/1001/reply/#") > 2 || centre.subscribe("bench/rsp/#") > 2 ||
        centre.subscribe("bench/rtt/#") > 2) {
        std::cerr << "round trips: no responder or centre\n";
        return json();
    }
    std::vector<double> gw, inline_ms, handoff, sdk, pass;
    int n = 0;
    for (int slice = 0; slice < kSlices; ++slice) {
        for (int i = 0; i < kPerSlice; ++i, ++n) {
            const std::string verb = n % 2 ? "close" : "open";
            const std::string payload =
                json{{"id", "bench-" + std::to_string(n)}, {"deadline", nowMs() + 10000}}.dump();
            // The gateway's reply goes to the site's subtree, as under the shipped ACL.
            const std::string rt = "lanes/v1/b/1001/reply/bench" + std::to_string(n);
            const auto s = Clock::now();
            centre.publish("lanes/v1/b/1001/cmd/" + verb, payload, rt, "c");
            centre.waitCount(rt, 1, 10s);
            gw.push_back(seconds(Clock::now() - s) * 1000);
            centre.clear();
            inline_ms.push_back(roundTrip(centre, "bench/inline/1001/" + verb, payload, n));
            handoff.push_back(roundTrip(centre, "bench/handoff/1001/" + verb, payload, n));
            const auto d = Clock::now();
            n % 2 ? RemoteOperateGateClose("1001", 5) : RemoteOperateGateOpen("1001", 5);
            sdk.push_back(seconds(Clock::now() - d) * 1000);
            const std::string t = "bench/rtt/" + std::to_string(n);
            const auto b = Clock::now();
            centre.publish(t, payload);
            centre.waitCount(t, 1, 10s);
            pass.push_back(seconds(Clock::now() - b) * 1000);
            centre.clear();
        }
    }
    inline_responder.stop();
    handoff_responder.stop();
    centre.disconnect();
    SDK_Exit();
    direct_sim->stop();
    return {{"gateway", {{"p50", pct(gw, 0.5)}, {"p99", pct(gw, 0.99)}}},
            {"baseline_inline_responder",
             {{"p50", pct(inline_ms, 0.5)}, {"p99", pct(inline_ms, 0.99)}}},
            {"ratio_p50", pct(gw, 0.5) / pct(inline_ms, 0.5)},
            {"ratio_p99", pct(gw, 0.99) / pct(inline_ms, 0.99)},
            {"goal", "p50 <= 1.5, p99 <= 2.5"},
            {"baseline",
             "centre -> broker -> a plain client that runs the SDK call in its message callback "
             "-> lane -> reply -> broker -> centre"},
            {"responder_with_hand_off", {{"p50", pct(handoff, 0.5)}, {"p99", pct(handoff, 0.99)}}},
            {"sdk_direct", {{"p50", pct(sdk, 0.5)}, {"p99", pct(sdk, 0.99)}}},
            {"one_broker_pass", {{"p50", pct(pass, 0.5)}, {"p99", pct(pass, 0.99)}}},
            {"round_trips", n}};
}

/// A fleet run of this size in a folder of its own; its figures with the size.
json fleetRun(const std::string& dir, const std::string& name,
              const std::function<void(FleetPlan&)>& size) {
    FleetPlan plan;
    size(plan);
    plan.timeout = std::chrono::seconds(300);
    const std::string where = dir + "/" + name;
    ::mkdir(where.c_str(), 0755);
    const FleetFigures f = runFleet(plan, where);
    if (!f.complete) std::cerr << name << ": " << f.problem << "\n";
    json out = f.toJson();
    out["sites"] = plan.bridge_cut_s > 0 ? 1 : plan.sites;
    out["lanes_per_site"] = plan.lanes_per_site;
    out["records_per_lane"] = plan.records_per_lane;
    out["round_ms"] = plan.round_ms;
    out["consumers"] = plan.consumers;
    if (plan.bridge_cut_s > 0) out["bridge"]["cut_s"] = plan.bridge_cut_s;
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
    gateway.start({lanegwPath(), dir + "/lanegw.json"}, dir + "/lanegw.log");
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
    results["command_rtt_ms"] = roundTrips(broker, dir, log);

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
    plain.disconnect();
    broker.stop();

    // ---- many sites on one broker, and a site whose bridge to it is cut
    results["fleet"] = fleetRun(dir, "fleet", [](FleetPlan& p) {
        p.sites = 20;
        p.lanes_per_site = 25;
        p.records_per_lane = 40;
        p.round_ms = 100;
        p.first_slot = 22;
    });
    results["bridge"] = fleetRun(dir, "bridge", [](FleetPlan& p) {
        p.lanes_per_site = 25;
        p.records_per_lane = 40;
        p.round_ms = 100;
        p.first_slot = 42;
        p.bridge_cut_s = 30;
    });
    if (std::getenv("GATEWAY_BENCH_KEEP") == nullptr)
        std::system(("rm -rf '" + dir + "'").c_str());
    else
        std::cout << "kept " << dir << "\n";

    std::cout << "gateway events/s: " << gw_rate << " vs plain client " << plain_rate << " -> "
              << gw_rate / plain_rate << "x (goal >= 0.5)\n"
              << "command round trip: " << results["command_rtt_ms"].dump() << "\n"
              << "queue write per event: " << results["queue_write"].dump() << "\n"
              << "replay after outage: " << replay_rate << " events/s, " << replay_rate / gw_rate
              << "x the live rate\n"
              << "fleet: " << results["fleet"].dump() << "\n"
              << "bridged site: " << results["bridge"].dump() << "\n";

    // The details under "gateway"; the figures with goals in the shared list.
    const std::string path = benchresults::resultsPath();
    json file = json::object();
    {
        std::ifstream in(path);
        if (in) file = json::parse(in, nullptr, false);
        if (!file.is_object()) file = json::object();
    }
    file["gateway"] = results;
    std::ofstream(path) << file.dump(2) << "\n";
    const json& rtt = results["command_rtt_ms"];
    auto at = [](const json& j, const char* a, const char* b) {
        return j.contains(a) && j[a].contains(b) ? j[a][b].get<double>() : 0.0;
    };
    auto lost = [](const json& j) {
        return static_cast<double>(j.value("records", 0) - j.value("received", 0));
    };
    const bool written = benchresults::mergeFigures({
        {"gateway: events per second, 100 lanes", "events/s", gw_rate, plain_rate, 0.5, false},
        {"gateway: command round trip (median)", "ms", at(rtt, "gateway", "p50"),
         at(rtt, "baseline_inline_responder", "p50"), 1.5, true},
        {"gateway: command round trip (p99)", "ms", at(rtt, "gateway", "p99"),
         at(rtt, "baseline_inline_responder", "p99"), 2.5, true},
        {"gateway: fleet of 500 lanes, records lost", "records", lost(results["fleet"]),
         std::nullopt, 0, true},
        {"gateway: bridged site, uplink cut 30 s, records lost", "records", lost(results["bridge"]),
         std::nullopt, 0, true},
    });
    std::cout << "written to " << path << "\n";
    return written ? 0 : 1;
}
