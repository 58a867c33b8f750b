/*
 * Builds an MQTT installation from child processes, drives it with simulated lanes and reduces
 * what the consumers got to one set of figures. runFleet goes in a fixed order: brokers,
 * subscribers, gateways, lanes, then the measured sending, and each stage must be ready before the
 * next begins. Plate and sending time travel inside the record; arrivals() reads them back and
 * analyse() counts with them. Sending, arrival and cut times are compared directly, so they must
 * share one clock. A stage that fails returns early with problem set and complete still false.
 */
#include "fleet.h"

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <thread>

#include "common/process_memory.h"
#include "lanesim/protocol.h"
#include "site_fixture.h"

namespace gwtest {

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

/// One site: its gateway and its lanes.
struct Site {
    std::string id;
    uint16_t offset = 0;
    Child gateway;
    // The log gets the address of events and the simulator gets the log. Members are destroyed in
    // reverse order, so keep these three in this order: the lanes must go first.
    std::ostringstream events;
    std::unique_ptr<lanesim::EventLog> log;
    std::unique_ptr<lanesim::Simulator> lanes;
};

// System clock, not steady: the value goes into the records and is later subtracted from arrival
// times.
std::int64_t nowUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Picks the nearest rank without interpolation; v is a copy, so the caller's order stays. With 5
// values, p = 0.5 gives index 2 (0.5 * 4 + 0.5 = 2.5, cut to 2) and p = 0.99 gives index 4, the
// largest.
double pct(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1,
                      static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5))];
}

std::string siteId(int i) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "f%02d", i);
    return buf;
}

/// The site broker's bridge to the central broker (as examples/gateway/mosquitto-local.conf).
std::string bridgeLines(const std::string& site, uint16_t port) {
    // Both sessions are persistent and the topic goes out at QoS 1, so the site broker keeps what
    // is published during an outage. The short restart_timeout keeps the bridge's own waiting from
    // dominating bridge_back_s.
    return "allow_anonymous true\nconnection central\naddress 127.0.0.1:" + std::to_string(port) +
           "\nremote_clientid bridge-" + site +
           "\ncleansession false\nlocal_cleansession false\nrestart_timeout 1 2\n"
           "topic lanes/v1/" +
           site + "/# out 1\n";
}

/// One record as a consumer got it.
struct Arrival {
    std::size_t consumer;
    std::string device;  // site/device
    std::int64_t seq;
    std::int64_t at_us;
    std::string plate;  // empty: not a record
    std::int64_t sent_us = 0;
};

// The result runs consumer by consumer, not in order of time; analyse() sorts it. Events other
// than entry records are kept with an empty plate, because their seqs count for order and gaps
// too.
std::vector<Arrival> arrivals(std::vector<std::unique_ptr<Client>>& group) {
    std::vector<Arrival> out;
    for (std::size_t c = 0; c < group.size(); ++c) {
        for (const auto& m : group[c]->messages()) {
            const json j = m.json();
            if (!j.is_object()) continue;
            Arrival a{c,
                      j["site"].get<std::string>() + "/" + j["device"].get<std::string>(),
                      j["seq"].get<std::int64_t>(),
                      m.received_us,
                      "",
                      0};
            if (j["kind"] == "entry" && j["data"].is_array() && !j["data"].empty()) {
                a.plate = j["data"][0].value("plate", "");
                a.sent_us = j["data"][0].value("t", std::int64_t{0});
            }
            out.push_back(std::move(a));
        }
    }
    return out;
}

// The plate identifies a record, since runFleet builds it from site, lane and round. Each call
// parses all messages again, so it is costly in a polling loop.
std::size_t distinctRecords(std::vector<std::unique_ptr<Client>>& group) {
    std::set<std::string> plates;
    for (const auto& a : arrivals(group))
        if (!a.plate.empty()) plates.insert(a.plate);
    return plates.size();
}

void analyse(std::vector<Arrival> all, std::size_t consumers, FleetFigures& f) {
    // In arrival order over the whole group: an event seen before is a
    // duplicate (at least once), not a break of order.
    std::stable_sort(all.begin(), all.end(),
                     [](const Arrival& a, const Arrival& b) { return a.at_us < b.at_us; });
    // A missing entry reads as 0, so a device's first event is no break unless its seq is
    // negative. Example: seqs 1 and 3 reach consumer 0, then 2 reaches consumer 1. Neither
    // consumer saw a step back, so order_breaks stays 0, but 2 is below the group's newest, 3, and
    // cross_consumer becomes 1.
    std::vector<std::map<std::string, std::int64_t>> last(consumers);
    std::map<std::string, std::set<std::int64_t>> seqs;
    std::map<std::string, std::int64_t> newest;  // of each device over the group
    std::vector<double> latency;
    f.per_consumer.assign(consumers, 0);
    for (const auto& a : all) {
        if (!seqs[a.device].insert(a.seq).second) {
            f.duplicates += 1;
            continue;
        }
        std::int64_t& l = last[a.consumer][a.device];
        f.order_breaks += a.seq < l;
        l = std::max(l, a.seq);
        std::int64_t& n = newest[a.device];
        f.cross_consumer += a.seq < n;
        n = std::max(n, a.seq);
        if (a.plate.empty()) continue;
        f.per_consumer[a.consumer] += 1;
        f.received += 1;
        latency.push_back(static_cast<double>(a.at_us - a.sent_us) / 1000.0);
    }
    // Seqs 4, 5 and 8 give 8 - 4 + 1 - 3 = 2 gaps. Events lost before the first or after the last
    // one seen do not show here.
    for (const auto& [device, s] : seqs)
        f.seq_gaps += static_cast<std::size_t>(*s.rbegin() - *s.begin() + 1) - s.size();
    f.latency_p50_ms = pct(latency, 0.5);
    f.latency_p99_ms = pct(latency, 0.99);
}

}  // namespace

nlohmann::json FleetFigures::toJson() const {
    return {{"complete", complete},
            {"records", records},
            {"received", received},
            {"duplicates", duplicates},
            {"order_breaks_within_a_consumer", order_breaks},
            {"seq_gaps", seq_gaps},
            {"reordered_across_the_group", cross_consumer},
            {"per_consumer", per_consumer},
            {"seconds", seconds},
            {"records_per_s", seconds > 0 ? static_cast<double>(received) / seconds : 0},
            {"latency_ms", {{"p50", latency_p50_ms}, {"p99", latency_p99_ms}}},
            {"broker", {{"cpu_s", broker_cpu_s}, {"peak_mib", broker_peak_mib}}},
            {"gateways", {{"cpu_s", gateways_cpu_s}, {"largest_peak_mib", gateway_peak_mib}}},
            {"bridge",
             {{"site_broker_cpu_s", bridge_cpu_s},
              {"records_after_the_cut", replayed_after_cut},
              {"back_after_s", bridge_back_s},
              {"replay_s", replay_s},
              {"replay_per_s",
               replay_s > 0 ? static_cast<double>(replayed_after_cut) / replay_s : 0}}}};
}

FleetFigures runFleet(const FleetPlan& plan, const std::string& dir) {
    FleetFigures f;
    const bool bridged = plan.bridge_cut_s > 0;
    const int sites = bridged ? 1 : plan.sites;
    f.records = static_cast<std::size_t>(sites * plan.lanes_per_site * plan.records_per_lane);
    ::mkdir((dir + "/central").c_str(), 0755);
    Broker central(dir + "/central");
    if (!central.start()) {
        f.problem = "the central broker did not start: " + central.log();
        return f;
    }
    std::string gateway_uri = central.uri();
    std::unique_ptr<Proxy> uplink;
    std::unique_ptr<Broker> local;
    if (bridged) {
        // Only the bridge goes through the proxy. The consumers connect to the central broker
        // directly, so cutting the uplink leaves their subscriptions alone.
        uplink = std::make_unique<Proxy>(central.port());
        ::mkdir((dir + "/site").c_str(), 0755);
        local = std::make_unique<Broker>(dir + "/site");
        // The proxy must start first: its port is written into the site broker's configuration.
        if (!uplink->start() || !local->start(bridgeLines(siteId(0), uplink->port()))) {
            f.problem = "the site broker did not start: " + (local ? local->log() : "");
            return f;
        }
        gateway_uri = local->uri();
    }
    // The central consumer group (each record goes to one of them) and a watch
    // of the gateways' states. Connected side by side: the client library adds
    // a new connection to its loop only at its next turn, up to two seconds.
    std::vector<std::unique_ptr<Client>> group;
    for (int c = 0; c < plan.consumers; ++c) group.push_back(std::make_unique<Client>());
    Client watch;
    // One element for each connecting thread, the last for the watch. It holds int because
    // vector<bool> packs its bits, and threads writing neighbouring elements would then race.
    std::vector<int> ok(group.size() + 1, 0);
    {
        std::vector<std::thread> connecting;
        for (std::size_t c = 0; c < group.size(); ++c)
            connecting.emplace_back([&, c] {
                ok[c] = group[c]->connect(central.uri(),
                                          Client::named("consumer-" + std::to_string(c))) &&
                        group[c]->subscribe("$share/records/lanes/v1/+/+/evt/#") <= 2;
            });
        connecting.emplace_back([&] {
            ok.back() = watch.connect(central.uri(), Client::named("fleet-watch")) &&
                        watch.subscribe("lanes/v1/+/gw/state") <= 2;
        });
        for (auto& t : connecting) t.join();
    }
    if (std::count(ok.begin(), ok.end(), 1) != static_cast<long>(ok.size())) {
        f.problem = "a consumer or the watch could not subscribe";
        return f;
    }
    // Held by pointer so that a Site keeps its address while the vector grows; its log points into
    // it.
    std::vector<std::unique_ptr<Site>> all;
    for (int i = 0; i < sites; ++i) {
        auto s = std::make_unique<Site>();
        s->id = siteId(i);
        s->offset = offsetFor(plan.first_slot + i);
        json config = baseConfig(s->id, gateway_uri, dir + "/" + s->id + ".db", s->offset, 0);
        config["sdk"]["log_dir"] = dir;
        config["health_interval_s"] = 30;
        const std::string file = dir + "/" + s->id + ".json";
        // The temporary stream closes at the end of this statement, so the file is complete before
        // the gateway reads it.
        std::ofstream(file) << config.dump(2);
        s->gateway.start({LANEGW_PATH, file}, dir + "/" + s->id + ".log");
        all.push_back(std::move(s));
    }
    const bool online = watch.waitFor(
        [&](const std::vector<Received>& states) {
            // Topics are collected in a set because a gateway may report its state more than once.
            std::set<std::string> up;
            for (const auto& m : states)
                if (m.json()["state"] == "online") up.insert(m.topic);
            return up.size() == all.size();
        },
        60s);
    if (!online) {
        f.problem = "not every gateway came online";
        return f;
    }
    for (auto& s : all) {
        lanesim::SimConfig sc;
        sc.devices = static_cast<std::size_t>(plan.lanes_per_site);
        sc.port_offset = s->offset;
        sc.udp_port = -1;
        sc.link.reconnect_min_ms = 50;
        sc.link.reconnect_max_ms = 200;
        sc.link.ack_timeout_ms = 20000;
        s->log = std::make_unique<lanesim::EventLog>(&s->events, false);
        s->lanes = std::make_unique<lanesim::Simulator>(sc, *s->log);
        std::string error;
        if (!s->lanes->start(error)) {
            f.problem = "lanes of " + s->id + ": " + error;
            return f;
        }
    }
    for (auto& s : all) {
        if (!s->lanes->waitAll([](const lanesim::DeviceState&,
                                  const lanesim::DeviceCounters& c) { return c.registered; },
                               60s)) {
            f.problem = "the lanes of " + s->id + " did not register";
            return f;
        }
    }
    // The order is relied on below: central broker, then the gateways as in all, then the site
    // broker if there is one. Both samples must be taken while the processes run.
    auto usage = [&] {
        std::vector<common::ProcessUsage> u = {common::processUsage(central.pid())};
        for (auto& s : all) u.push_back(common::processUsage(s->gateway.pid()));
        if (local) u.push_back(common::processUsage(local->pid()));
        return u;
    };
    // Taken after registration, so the CPU time of starting up is left out. The peaks are not
    // differences and cover a process's whole life.
    const auto before = usage();
    const std::int64_t start_us = nowUs();
    if (bridged) uplink->cut();
    // Rounds are timed from this one point, so a slow round does not push back the later ones:
    // with round_ms = 500 the third round ends at 1500 ms.
    const auto first_round = Clock::now();
    for (int k = 0; k < plan.records_per_lane; ++k) {
        for (auto& s : all)
            for (std::size_t d = 0; d < s->lanes->size(); ++d)
                s->lanes->device(d).sendRequest(
                    lanesim::req::kInRecord,
                    json::array(
                        {{{"plate", s->id + "-" + std::to_string(d) + "-" + std::to_string(k)},
                          {"carType", "small"},
                          {"t", nowUs()}}})
                        .dump());
        // The lanes' pace, by design: a record per lane and round.
        if (plan.round_ms > 0)
            std::this_thread::sleep_until(first_round +
                                          (k + 1) * std::chrono::milliseconds(plan.round_ms));
    }
    std::int64_t restore_us = 0;
    if (bridged) {
        // The uplink's outage, by design as long as the plan says.
        std::this_thread::sleep_until(std::chrono::system_clock::time_point(
            std::chrono::microseconds(start_us) + std::chrono::seconds(plan.bridge_cut_s)));
        // Read before the uplink returns, so a record that crosses the restored bridge cannot seem
        // to arrive earlier. If sending took longer than bridge_cut_s, the sleep above ends at
        // once and the outage lasts longer than planned.
        restore_us = nowUs();
        uplink->restore();
    }
    const auto until = Clock::now() + plan.timeout;
    while (Clock::now() < until) {
        std::size_t n = 0;
        for (auto& c : group) n += c->count();
        // count() is the cheap test and includes duplicates and other events; the parsing of
        // distinctRecords() is done only once enough messages are there.
        if (n >= f.records && distinctRecords(group) >= f.records) {
            f.complete = true;
            break;
        }
        std::this_thread::sleep_for(20ms);  // polls the consumers' counts with a deadline
    }
    const auto after = usage();
    const auto got = arrivals(group);
    analyse(got, group.size(), f);
    // With no record at all, last_us stays at start_us and seconds comes out as 0.
    std::int64_t last_us = start_us, first_back_us = 0;
    for (const auto& a : got) {
        if (a.plate.empty()) continue;
        last_us = std::max(last_us, a.at_us);
        if (!bridged || a.at_us < restore_us) continue;
        f.replayed_after_cut += 1;
        // The minimum is needed because got is not sorted by time; 0 stands for none yet.
        first_back_us = first_back_us == 0 ? a.at_us : std::min(first_back_us, a.at_us);
    }
    f.seconds = static_cast<double>(last_us - start_us) / 1e6;
    // Uplink back at 30.0 s, first record at 31.2 s and last at 33.2 s give bridge_back_s = 1.2
    // and replay_s = 2.0. With no such record both stay 0.
    if (first_back_us != 0) {
        f.bridge_back_s = static_cast<double>(first_back_us - restore_us) / 1e6;
        f.replay_s = static_cast<double>(last_us - first_back_us) / 1e6;
    }
    f.broker_cpu_s = after[0].cpu_s - before[0].cpu_s;
    f.broker_peak_mib = static_cast<double>(after[0].peak_kib) / 1024.0;
    for (std::size_t i = 0; i < all.size(); ++i) {
        f.gateways_cpu_s += after[i + 1].cpu_s - before[i + 1].cpu_s;
        f.gateway_peak_mib =
            std::max(f.gateway_peak_mib, static_cast<double>(after[i + 1].peak_kib) / 1024.0);
    }
    if (local) f.bridge_cpu_s = after.back().cpu_s - before.back().cpu_s;
    if (!f.complete)
        f.problem = std::to_string(f.received) + " of " + std::to_string(f.records) +
                    " records arrived in time";
    // All gateways are told to stop before the first wait, so they shut down side by side. Each
    // has 20 s before it is killed, and its lanes stop after that.
    for (auto& s : all) s->gateway.signal(SIGTERM);
    for (auto& s : all) {
        if (!s->gateway.wait(20s)) s->gateway.signal(SIGKILL);
        s->lanes->stop();
    }
    for (auto& c : group) c->disconnect();
    watch.disconnect();
    return f;
}

}  // namespace gwtest
