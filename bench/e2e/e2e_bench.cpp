// End-to-end benchmark: the SDK with its real link and log libraries beside
// raw-socket baseline hosts doing the same work, in one run on one machine,
// against the same devices (each on its own loopback address): one that
// answers each request with a send of its own, and one that gathers the
// answers of a backlog for the links' epoll threads, the baseline of the
// inbound and acknowledgement-latency figures. Every figure is measured in
// repeated runs that alternate between the hosts after a warm-up; the table
// shows the median (and the best) of the runs, and the figures go into
// bench/results.json. The latency samples of the last run go to
// bench/latency_samples.json for the plot.
//
//   e2e_bench [--quick] [--runs N] [--samples FILE] [--only GROUP]
//     GROUP: links, round-trip, calls, inbound, latency or search (one group
//     of figures, for working on it; results.json keeps the others' figures)
//   e2e_bench --links sdk|baseline   (one run of the links phase; for itself)
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "baseline_host.h"
#include "common/loopback.h"
#include "device_farm.h"
#include "lan_responder.h"
#include "lanesim/protocol.h"
#include "results_file.h"
#include "scenarios.h"
#include "sdk_host.h"
#include "wire.h"

namespace e2ebench {
namespace {

using benchresults::Figure;

// Port offsets for the SDK, tried in turn: the first keeps every port of the SDK
// below the system's ephemeral range, where no outgoing connection can take one.
constexpr uint16_t kSdkPortOffsets[] = {12500, 12600, 12700, 41000, 42000};
constexpr int kLinkDevices = 10000;
constexpr int kLanDevices = 1000;
constexpr int kSearches = 5;

struct Options {
    bool quick = false;
    int runs = 5;
    std::string samples = BENCH_SAMPLES_DEFAULT_PATH;
    std::string only;  // empty: every group
    bool wants(const char* group) const { return only.empty() || only == group; }
};

// One host's results of one figure over the runs.
struct Runs {
    std::vector<double> values;
    double median() const {
        std::vector<double> v = values;
        std::sort(v.begin(), v.end());
        return v.empty() ? 0 : v[v.size() / 2];
    }
    double best(bool lower) const {
        if (values.empty()) return 0;
        return lower ? *std::min_element(values.begin(), values.end())
                     : *std::max_element(values.begin(), values.end());
    }
};

struct Row {
    std::string name;
    std::string unit;
    Runs sdk;
    Runs baseline;
    bool has_baseline = true;
    double goal = 0;
    bool lower = true;
};

// Runs `measure` for both hosts, `runs` times, alternating which goes first.
void alternate(int runs, Host& sdk, Host& baseline,
               const std::function<void(Host&, bool is_sdk)>& measure) {
    for (int r = 0; r < runs; ++r) {
        if (r % 2 == 0) {
            measure(sdk, true);
            measure(baseline, false);
        } else {
            measure(baseline, false);
            measure(sdk, true);
        }
    }
}

// The hosts of the inbound figures, in the order of one turn; every other
// turn goes the other way round.
enum HostIndex : std::size_t { kSdk, kGathering, kEach, kHosts };
template <typename F>
void inTurns(int turn, F&& measure) {
    for (std::size_t i = 0; i < kHosts; ++i) measure(turn % 2 == 0 ? i : kHosts - 1 - i);
}

using common::canBind;

// Whether every port the SDK opens with this offset is free.
bool portsFree(uint16_t offset) {
    for (uint16_t port : {8021, 8022, 8023, 8024, 5678}) {
        if (!canBind(SOCK_STREAM, static_cast<uint16_t>(port + offset))) return false;
    }
    return canBind(SOCK_DGRAM, static_cast<uint16_t>(19027 + offset));
}

void raiseDescriptorLimit() {
    rlimit lim{};
    if (::getrlimit(RLIMIT_NOFILE, &lim) == 0) {
        lim.rlim_cur = lim.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &lim);
    }
}

void printTable(const std::vector<Row>& rows, const Options& options, int runs) {
    std::printf("\nEnd to end, %s, %d runs each (median, best in brackets), %u cores\n",
                options.quick ? "quick" : "full", runs, std::thread::hardware_concurrency());
    std::printf("%-58s %-8s %22s %22s %8s %8s %s\n", "figure", "unit", "SDK", "baseline", "ratio",
                "goal", "met");
    for (const Row& row : rows) {
        char sdk[64];
        char base[64] = "-";
        std::snprintf(sdk, sizeof sdk, "%.1f (%.1f)", row.sdk.median(), row.sdk.best(row.lower));
        if (row.has_baseline) {
            std::snprintf(base, sizeof base, "%.1f (%.1f)", row.baseline.median(),
                          row.baseline.best(row.lower));
        }
        Figure f{row.name, row.unit, row.sdk.median(), std::nullopt, row.goal, row.lower};
        if (row.has_baseline) f.baseline = row.baseline.median();
        char ratio[32] = "-";
        if (row.has_baseline) std::snprintf(ratio, sizeof ratio, "%.2fx", f.measure());
        std::printf("%-58s %-8s %22s %22s %8s %7s%s %s\n", row.name.c_str(), row.unit.c_str(), sdk,
                    base, ratio, (row.lower ? "<=" : ">="),
                    std::to_string(row.goal).substr(0, 5).c_str(), f.met() ? "yes" : "NO");
    }
}

// What one run of the links phase measured in its own process.
struct LinkRun {
    double seconds = 0;           // registering every device
    double bytes_per_device = 0;  // resident memory the host grew by, per device
    long overflows = 0;           // connections the listen queues dropped meanwhile
    double command_seconds = 0;   // one command to each device, 64 threads
};

// The first port offset whose SDK ports are all free, 0 if none.
uint16_t freeSdkOffset() {
    for (uint16_t candidate : kSdkPortOffsets) {
        if (portsFree(candidate)) return candidate;
    }
    return 0;
}

LinkRun measureLinks(Host& host, DeviceFarm& farm) {
    LinkRun run;
    const std::size_t first = freshDevices(kLinkDevices);
    const long rss = residentBytes();
    const long overflows = listenOverflows();
    std::size_t failed = 0;
    if (!farm.registerAll(host.devicePort(), first, kLinkDevices, 64, run.seconds, failed)) {
        std::fprintf(stderr, "e2e_bench: the device farm stopped\n");
        std::exit(1);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    run.bytes_per_device = static_cast<double>(residentBytes() - rss) / kLinkDevices;
    run.overflows = listenOverflows() - overflows;
    if (failed > 0) {
        std::fprintf(stderr, "e2e_bench: %zu devices did not register with the %s\n", failed,
                     host.name());
    }
    std::atomic<std::size_t> next{0};
    std::atomic<long> bad{0};
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> callers;
    for (int t = 0; t < 64; ++t) {
        callers.emplace_back([&] {
            for (std::size_t i = next++; i < kLinkDevices; i = next++) {
                if (host.openGate(deviceId(first + i)) != 0) ++bad;
            }
        });
    }
    for (std::thread& c : callers) c.join();
    run.command_seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (bad.load() > 0) {
        std::fprintf(stderr, "e2e_bench: %ld commands to the %s failed\n", bad.load(), host.name());
    }
    farm.closeAll();
    return run;
}

// The links phase for one host in this process, which must have no thread yet;
// prints the LinkRun for the parent.
int runLinks(bool sdk_host) {
    raiseDescriptorLimit();
    DeviceFarm farm;
    if (!farm.start()) return 1;
    LinkRun run;
    std::string error;
    if (sdk_host) {
        char log_dir[] = "/tmp/e2e-bench-log-XXXXXX";
        const uint16_t offset = freeSdkOffset();
        if (::mkdtemp(log_dir) == nullptr || offset == 0) return 1;
        {
            SdkHost sdk;
            // The search goes nowhere in this phase: the discard port.
            if (!sdk.start(offset, 9, log_dir, error)) {
                std::fprintf(stderr, "e2e_bench: %s\n", error.c_str());
                return 1;
            }
            run = measureLinks(sdk, farm);
        }
        std::system(("rm -rf '" + std::string(log_dir) + "'").c_str());
    } else {
        BaselineHost baseline;
        if (!baseline.start(error)) {
            std::fprintf(stderr, "e2e_bench: %s\n", error.c_str());
            return 1;
        }
        run = measureLinks(baseline, farm);
    }
    std::printf("%.9f %.3f %ld %.9f\n", run.seconds, run.bytes_per_device, run.overflows,
                run.command_seconds);
    std::fflush(stdout);
    std::_Exit(0);  // the SDK's threads stay; nothing else to clean up
}

LinkRun linksInFreshProcess(const char* self, bool sdk_host) {
    const std::string cmd =
        std::string("'") + self + "' --links " + (sdk_host ? "sdk" : "baseline");
    FILE* child = ::popen(cmd.c_str(), "r");
    LinkRun run;
    if (child == nullptr) {
        std::fprintf(stderr, "e2e_bench: cannot start the links phase\n");
        std::exit(1);
    }
    const int fields = std::fscanf(child, "%lf %lf %ld %lf", &run.seconds, &run.bytes_per_device,
                                   &run.overflows, &run.command_seconds);
    if (::pclose(child) != 0 || fields != 4) {
        std::fprintf(stderr, "e2e_bench: the links phase failed\n");
        std::exit(1);
    }
    return run;
}

using AddRow = std::function<std::size_t(Row)>;

// At most this many samples of a series go to the plot: every k-th one.
std::vector<float> forThePlot(const std::vector<float>& all) {
    constexpr std::size_t kMost = 20000;
    const std::size_t step = all.size() / kMost + 1;
    std::vector<float> out;
    for (std::size_t i = 0; i < all.size(); i += step) out.push_back(all[i]);
    return out;
}

double medianOf(const std::vector<float>& samples) {
    return percentile(std::vector<double>(samples.begin(), samples.end()), 0.5);
}

// Acknowledgement latency with every device keeping one status report in
// flight, at 100, 1,000 and 10,000 devices, each on its own address, driven
// from the device farm's process. The two smaller fleets stay registered with
// every host and take turns in short slices within each run; the largest is
// registered with one host at a time (the descriptors of two of them would not
// fit the process), the order turned round every other run. The service rate is
// the acknowledgements per second while every device of a fleet is past its
// warm-up.
void measureFleets(DeviceFarm& farm, Host* const (&hosts)[kHosts], const Options& options,
                   std::vector<Row>& rows, const AddRow& add, nlohmann::json& samples) {
    struct Scale {
        int devices;
        double goal;        // beside the gathering host
        double per_answer;  // beside the per-answer host; 0: no such row
        int rounds;         // per run
    };
    const Scale scales[] = {
        {100, 1.25, 1.25, options.quick ? 300 : 1000},
        {1000, 1.50, 1.25, options.quick ? 40 : 100},
        {10000, 1.50, 0, options.quick ? 6 : 12},
    };
    constexpr std::size_t kScales = sizeof scales / sizeof scales[0];
    constexpr int kSlices = 5;
    constexpr int kLargest = kScales - 1;
    std::size_t row[kScales];
    std::size_t each_row[kScales];
    for (std::size_t k = 0; k < kScales; ++k) {
        const std::string name = "acknowledgement latency p50, " +
                                 std::to_string(scales[k].devices) + " devices x 1 in flight";
        row[k] = add({name, "us", {}, {}, true, scales[k].goal, true});
        each_row[k] =
            scales[k].per_answer == 0
                ? row[k]
                : add({name + ", per-answer host", "us", {}, {}, true, scales[k].per_answer, true});
    }
    const std::size_t service = add(
        {"service rate at 1000 devices beside 100, 1 in flight", "1/s", {}, {}, true, 0.90, false});
    // The same of the gathering host itself, for comparison (no goal).
    const std::size_t host_service =
        add({"service rate at 1000 devices beside 100, 1 in flight, the gathering host's own",
             "1/s",
             {},
             {},
             true,
             0,
             false});
    auto fleetId = [](std::size_t scale, std::size_t host) {
        return static_cast<int>(scale * kHosts + host);
    };
    auto fail = [](const char* what) {
        std::fprintf(stderr, "e2e_bench: %s\n", what);
        std::exit(1);
    };
    for (std::size_t k = 0; k < kLargest; ++k) {
        for (std::size_t h = 0; h < kHosts; ++h) {
            const auto n = static_cast<std::size_t>(scales[k].devices);
            if (!farm.connectFleet(fleetId(k, h), hosts[h]->devicePort(), freshDevices(n), n)) {
                fail("a fleet did not register");
            }
        }
    }
    const std::size_t largest_first =
        freshDevices(static_cast<std::size_t>(scales[kLargest].devices));
    FleetRun run;
    for (int r = 0; r < options.runs; ++r) {
        std::vector<float> ack[kScales][kHosts];
        long acknowledged[kScales][kHosts] = {};
        double seconds[kScales][kHosts] = {};
        auto measure = [&](std::size_t k, std::size_t h, int warmup, int rounds) {
            if (!farm.measureFleet(fleetId(k, h), warmup, rounds, run)) fail("a fleet stopped");
            ack[k][h].insert(ack[k][h].end(), run.ack_us.begin(), run.ack_us.end());
            acknowledged[k][h] += run.acknowledged;
            seconds[k][h] += run.seconds;
        };
        for (std::size_t k = 0; k < kLargest; ++k) {
            const int rounds = std::max(2, scales[k].rounds / kSlices);
            for (int s = 0; s < kSlices; ++s) {
                inTurns(r + s,
                        [&](std::size_t h) { measure(k, h, std::max(2, rounds / 5), rounds); });
            }
        }
        inTurns(r, [&](std::size_t h) {
            if (h == kEach) return;
            const auto n = static_cast<std::size_t>(scales[kLargest].devices);
            if (!farm.connectFleet(fleetId(kLargest, h), hosts[h]->devicePort(), largest_first,
                                   n)) {
                fail("the largest fleet did not register");
            }
            measure(kLargest, h, 3, scales[kLargest].rounds);
            farm.closeFleet(fleetId(kLargest, h));
        });
        for (std::size_t k = 0; k < kScales; ++k) {
            rows[row[k]].sdk.values.push_back(medianOf(ack[k][kSdk]));
            rows[row[k]].baseline.values.push_back(medianOf(ack[k][kGathering]));
            if (each_row[k] != row[k]) {
                rows[each_row[k]].sdk.values.push_back(medianOf(ack[k][kSdk]));
                rows[each_row[k]].baseline.values.push_back(medianOf(ack[k][kEach]));
            }
        }
        auto rate = [&](std::size_t k, std::size_t h) {
            return acknowledged[k][h] / seconds[k][h];
        };
        rows[service].sdk.values.push_back(rate(1, kSdk));
        rows[service].baseline.values.push_back(rate(0, kSdk));
        rows[host_service].sdk.values.push_back(rate(1, kGathering));
        rows[host_service].baseline.values.push_back(rate(0, kGathering));
        for (std::size_t k = 0; k < kLargest; ++k) {
            nlohmann::json& series = samples["ack_us"][std::to_string(scales[k].devices)];
            series["sdk"] = forThePlot(ack[k][kSdk]);
            series["baseline"] = forThePlot(ack[k][kGathering]);
            series["per_answer"] = forThePlot(ack[k][kEach]);
        }
    }
    for (std::size_t k = 0; k < kLargest; ++k) {
        for (std::size_t h = 0; h < kHosts; ++h) farm.closeFleet(fleetId(k, h));
    }
}

int run(const Options& options, const char* self, const char* log_dir, DeviceFarm* farm) {
    std::string error;
    LanResponder lan;
    SdkHost sdk;
    BaselineHost baseline;
    BaselineHost gathering(BaselineHost::Answers::kGathered);
    Host* const hosts[kHosts] = {&sdk, &gathering, &baseline};
    const uint16_t offset = freeSdkOffset();
    if (offset == 0) {
        std::fprintf(stderr, "e2e_bench: no free port offset for the SDK\n");
        return 1;
    }
    if (!lan.open(kLanDevices, error) || !sdk.start(offset, lan.requestPort(), log_dir, error) ||
        !baseline.start(error) || !gathering.start(error)) {
        std::fprintf(stderr, "e2e_bench: %s\n", error.c_str());
        return 1;
    }
    lan.start(sdk.udpPort());
    const int runs = options.runs;
    const int rounds = options.quick ? 2000 : 10000;
    const double call_seconds = options.quick ? 1.0 : 3.0;
    const int per_device = options.quick ? 300 : 1000;
    std::vector<Row> rows;
    nlohmann::json samples;
    const AddRow add = [&](Row row) {
        std::fprintf(stderr, "measuring: %s\n", row.name.c_str());
        rows.push_back(std::move(row));
        return rows.size() - 1;
    };

    // Links: registering 10,000 devices, the memory each keeps, one command to
    // each of them. Each run has a fresh process of its own (see runLinks), so
    // that neither host finds a heap the other (or an earlier run) has grown.
    if (options.wants("links")) {
        const std::size_t reg = add({"registering 10000 devices", "s", {}, {}, true, 1.5, true});
        const std::size_t mem = add({"memory per device at 10000 devices, above the baseline's",
                                     "B",
                                     {},
                                     {},
                                     false,
                                     1024,
                                     true});
        const std::size_t overflow = add(
            {"listen-queue overflows registering 10000 devices", "count", {}, {}, false, 0, true});
        const std::size_t each =
            add({"one command to each of 10000 devices, 64 threads", "s", {}, {}, true, 1.5, true});
        Runs sdk_memory;
        Runs base_memory;
        for (int r = 0; r < (options.quick ? 1 : options.runs); ++r) {
            for (bool is_sdk : {r % 2 == 0, r % 2 != 0}) {
                const LinkRun run = linksInFreshProcess(self, is_sdk);
                (is_sdk ? rows[reg].sdk : rows[reg].baseline).values.push_back(run.seconds);
                (is_sdk ? sdk_memory : base_memory).values.push_back(run.bytes_per_device);
                (is_sdk ? rows[each].sdk : rows[each].baseline)
                    .values.push_back(run.command_seconds);
                if (is_sdk) rows[overflow].sdk.values.push_back(static_cast<double>(run.overflows));
            }
        }
        for (std::size_t i = 0; i < sdk_memory.values.size() && i < base_memory.values.size();
             ++i) {
            rows[mem].sdk.values.push_back(sdk_memory.values[i] - base_memory.values[i]);
        }
        std::printf("memory per device: SDK %.0f B, baseline %.0f B (medians)\n",
                    sdk_memory.median(), base_memory.median());
    }

    // Command round trip to one device. Within a run the two hosts take turns
    // in short slices, so that a spell of noise on the machine falls on both.
    if (options.wants("round-trip")) {
        const std::size_t p50 = add({"round trip p50", "us", {}, {}, true, 1.10, true});
        const std::size_t p99 = add({"round trip p99", "us", {}, {}, true, 1.15, true});
        constexpr int kSlices = 20;
        RoundTripDevice sdk_device(sdk);
        RoundTripDevice baseline_device(baseline);
        std::vector<double> warmup;
        sdk_device.measure(rounds / 10, warmup);
        baseline_device.measure(rounds / 10, warmup);
        for (int r = 0; r < runs; ++r) {
            std::vector<double> sdk_us;
            std::vector<double> baseline_us;
            for (int s = 0; s < kSlices; ++s) {
                const bool sdk_first = (r + s) % 2 == 0;
                (sdk_first ? sdk_device : baseline_device)
                    .measure(rounds / kSlices, sdk_first ? sdk_us : baseline_us);
                (sdk_first ? baseline_device : sdk_device)
                    .measure(rounds / kSlices, sdk_first ? baseline_us : sdk_us);
            }
            rows[p50].sdk.values.push_back(percentile(sdk_us, 0.50));
            rows[p99].sdk.values.push_back(percentile(sdk_us, 0.99));
            rows[p50].baseline.values.push_back(percentile(baseline_us, 0.50));
            rows[p99].baseline.values.push_back(percentile(baseline_us, 0.99));
            samples["round_trip_us"]["sdk"] = sdk_us;
            samples["round_trip_us"]["baseline"] = baseline_us;
        }
    }

    if (options.wants("calls")) {
        const std::size_t calls =
            add({"64 threads x 200 devices, calls/s", "1/s", {}, {}, true, 0.90, false});
        alternate(runs, sdk, baseline, [&](Host& host, bool is_sdk) {
            const double v = callsPerSecond(host, 64, 200, call_seconds);
            (is_sdk ? rows[calls].sdk : rows[calls].baseline).values.push_back(v);
        });
    }

    if (options.wants("inbound")) {
        struct Inbound {
            const char* name;
            int devices;
            uint16_t code;
            double goal;        // beside the gathering host
            double per_answer;  // beside the per-answer host; 0: no such row
        };
        const Inbound cases[] = {
            {"status acknowledged per second, 1 device", 1, lanesim::req::kStatus, 0.85, 0},
            {"status acknowledged per second, 100 devices", 100, lanesim::req::kStatus, 0.95, 0.85},
            {"entry records acknowledged per second, 100 devices", 100, lanesim::req::kInRecord,
             0.90, 0.80},
        };
        for (const Inbound& c : cases) {
            const std::size_t row = add({c.name, "1/s", {}, {}, true, c.goal, false});
            std::size_t each_row = row;
            if (c.per_answer != 0) {
                each_row = add({std::string(c.name) + ", per-answer host",
                                "1/s",
                                {},
                                {},
                                true,
                                c.per_answer,
                                false});
            }
            const int each = c.devices == 1 ? per_device * 20 : per_device;
            Runs measured[kHosts];
            for (int r = 0; r < runs; ++r) {
                inTurns(r, [&](std::size_t h) {
                    measured[h].values.push_back(
                        acknowledgedPerSecond(*hosts[h], c.devices, c.code, each, 16));
                });
            }
            rows[row].sdk = measured[kSdk];
            rows[row].baseline = measured[kGathering];
            if (each_row != row) {
                rows[each_row].sdk = measured[kSdk];
                rows[each_row].baseline = measured[kEach];
            }
        }
    }

    if (options.wants("latency")) {
        // Send to callback: devices in this process, whose sending time the
        // callback (the baseline's worker) compares with its own.
        const std::size_t cb1 =
            add({"send-to-callback latency p50, 1 device", "us", {}, {}, true, 1.25, true});
        const std::size_t cb100 =
            add({"send-to-callback latency p50, 100 devices", "us", {}, {}, true, 1.25, true});
        // As for the round trip: short slices that alternate within each run.
        constexpr int kSlices = 10;
        // Their acknowledgement latency is the fleets' figure below: their
        // samples go to `unused`.
        struct Side {
            explicit Side(Host& host) : one(host, 1), hundred(host, 100) {}
            InboundLatencyDevices one;
            InboundLatencyDevices hundred;
            std::vector<double> cb1_us, cb100_us, unused;
            void clear() {
                for (auto* v : {&cb1_us, &cb100_us, &unused}) v->clear();
            }
        };
        Side sdk_side(sdk);
        Side base_side(gathering);
        auto slice = [&](Side& side, int share) {
            side.one.measure(per_device * 2 / share, side.unused, side.cb1_us);
            side.hundred.measure(std::max(1, per_device / 5 / share), side.unused, side.cb100_us);
        };
        slice(sdk_side, kSlices);  // warm-up; each run starts with empty samples
        slice(base_side, kSlices);
        for (int r = 0; r < runs; ++r) {
            sdk_side.clear();
            base_side.clear();
            for (int s = 0; s < kSlices; ++s) {
                const bool sdk_first = (r + s) % 2 == 0;
                slice(sdk_first ? sdk_side : base_side, kSlices);
                slice(sdk_first ? base_side : sdk_side, kSlices);
            }
            for (bool is_sdk : {true, false}) {
                Side& side = is_sdk ? sdk_side : base_side;
                (is_sdk ? rows[cb1].sdk : rows[cb1].baseline)
                    .values.push_back(percentile(side.cb1_us, 0.5));
                (is_sdk ? rows[cb100].sdk : rows[cb100].baseline)
                    .values.push_back(percentile(side.cb100_us, 0.5));
                samples["inbound_us"][is_sdk ? "sdk" : "baseline"] = side.cb1_us;
            }
        }
        measureFleets(*farm, hosts, options, rows, add, samples);
    }

    if (options.wants("search")) {
        const std::size_t lost =
            add({"LAN search answered by 1000 devices, 5 searches: replies lost",
                 "count",
                 {},
                 {},
                 false,
                 0,
                 true});
        for (int r = 0; r < runs; ++r) {
            int missing = 0;
            for (int s = 0; s < kSearches; ++s) missing += kLanDevices - sdk.search(kLanDevices);
            rows[lost].sdk.values.push_back(missing);
        }
    }

    printTable(rows, options, runs);
    std::vector<Figure> figures;
    for (const Row& row : rows) {
        Figure f{row.name, row.unit, row.sdk.median(), std::nullopt, row.goal, row.lower};
        if (row.has_baseline) f.baseline = row.baseline.median();
        figures.push_back(f);
    }
    const bool written = benchresults::mergeFigures(figures);
    // A partial run leaves the plot's samples of the last full one.
    if (options.only.empty()) std::ofstream(options.samples) << samples.dump() << "\n";
    std::printf("figures: %s\nlatency samples: %s\n", benchresults::resultsPath().c_str(),
                options.samples.c_str());
    return written ? 0 : 1;
}

}  // namespace
}  // namespace e2ebench

int main(int argc, char** argv) {
    e2ebench::Options options;
    if (argc == 3 && std::strcmp(argv[1], "--links") == 0) {
        return e2ebench::runLinks(std::strcmp(argv[2], "sdk") == 0);
    }
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0) {
            options.quick = true;
            options.runs = 3;
        } else if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
            options.runs = std::max(1, std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--samples") == 0 && i + 1 < argc) {
            options.samples = argv[++i];
        } else if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc) {
            options.only = argv[++i];
        } else {
            std::fprintf(stderr,
                         "usage: e2e_bench [--quick] [--runs N] [--samples FILE] [--only GROUP]\n");
            return 2;
        }
    }
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return 1;
    self[n] = '\0';
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    e2ebench::raiseDescriptorLimit();
    // The fleets' process is forked while this one has a single thread.
    e2ebench::DeviceFarm farm;
    if (options.wants("latency") && !farm.start()) return 1;
    char log_dir[] = "/tmp/e2e-bench-log-XXXXXX";
    if (::mkdtemp(log_dir) == nullptr) return 1;
    // The hosts are gone (the SDK's log flushed) when run() returns.
    const int code = e2ebench::run(options, self, log_dir, &farm);
    std::system(("rm -rf '" + std::string(log_dir) + "'").c_str());
    return code;
}
