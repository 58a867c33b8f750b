/*
 * Runs the timed workloads against a Host through its interface alone, so both hosts get the same
 * load. Commands towards devices are timed around openGate() while background threads answer them;
 * requests from devices are driven by one thread per device. Each scenario takes a new range of
 * device indices and registers them before its clock starts. For inbound latency, a probe
 * published through g_probe lets the host's own threads report when the application hears a
 * request. A device that cannot register ends the process, since results from a smaller set would
 * not compare.
 */
#include "scenarios.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "lanesim/protocol.h"
#include "wire.h"

namespace e2ebench {
namespace {

using Clock = std::chrono::steady_clock;

double micros(Clock::duration d) {
    return std::chrono::duration<double, std::micro>(d).count();
}

std::atomic<std::size_t> g_next_device{0};

// Devices connected to a host and registered with it, each on a thread that
// answers every command until the end.
class AnsweringDevices {
  public:
    // Registers the devices one after another, and starts the answering threads only once all of
    // them are in.
    AnsweringDevices(Host& host, int count) {
        const std::size_t first = freshDevices(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i) {
            auto link = std::make_unique<DeviceLink>();
            const std::size_t index = first + static_cast<std::size_t>(i);
            if (!link->connect(deviceAddress(index), host.devicePort()) ||
                !link->registerAs(index)) {
                std::fprintf(stderr, "e2e_bench: device %zu did not register with the %s\n", index,
                             host.name());
                std::exit(1);
            }
            ids_.push_back(link->id());
            links_.push_back(std::move(link));
        }
        for (auto& link : links_) {
            // The thread keeps the link's own address, which stays the same even if the vector of
            // owning pointers moves.
            DeviceLink* l = link.get();
            threads_.emplace_back([l] {
                ZIRU_HEAD_Para head{};
                std::string body;
                while (l->next(head, body)) {
                    // Frames with a nonzero status are read and dropped without an answer.
                    if (head.status == 0) l->answer(head);
                }
            });
        }
    }
    ~AnsweringDevices() {
        // The threads sit in next(), so the links are shut down first to make it return; joining
        // first would wait on a read that nothing ends. The links themselves are freed only after
        // the joins.
        for (auto& link : links_) link->shutdown();
        for (std::thread& t : threads_) t.join();
    }
    const std::vector<uint32_t>& ids() const { return ids_; }

  private:
    std::vector<std::unique_ptr<DeviceLink>> links_;
    std::vector<uint32_t> ids_;
    std::vector<std::thread> threads_;
};

// Registered devices that the scenario's own threads drive.
std::vector<std::unique_ptr<DeviceLink>> registeredDevices(Host& host, int count) {
    const std::size_t first = freshDevices(static_cast<std::size_t>(count));
    std::vector<std::unique_ptr<DeviceLink>> links;
    for (int i = 0; i < count; ++i) {
        auto link = std::make_unique<DeviceLink>();
        const std::size_t index = first + static_cast<std::size_t>(i);
        if (!link->connect(deviceAddress(index), host.devicePort()) || !link->registerAs(index)) {
            std::fprintf(stderr, "e2e_bench: device %zu did not register with the %s\n", index,
                         host.name());
            std::exit(1);
        }
        links.push_back(std::move(link));
    }
    return links;
}

std::string statusBody(uint32_t id, int n) {
    return "{\"deviceId\":" + std::to_string(id) + ",\"online\":1,\"seq\":" + std::to_string(n) +
           "}";
}

// Device id and sequence number together form the record id, so id 7 with n 3 gives IN-7-3 and
// different devices never share one.
std::string entryBody(uint32_t id, int n) {
    // The literal is split after the last escape because B and the digits after it are hex digits
    // and would otherwise be read as part of that escape.
    return "[{\"plate\":\"\xE7\xB2\xA4"
           "B12345\",\"recordId\":\"IN-" +
           std::to_string(id) + "-" + std::to_string(n) + "\",\"inTime\":\"2026-12-24 10:00:00\"}]";
}

// Times the hearing of each device's one request in flight.
class LatencyProbe final : public InboundProbe {
  public:
    // Slots are found by subtracting first_id, so the devices' ids must be consecutive and start
    // there.
    LatencyProbe(uint32_t first_id, std::size_t devices) : first_id_(first_id), sent_(devices) {}
    // Must run before the request goes out, because the host may hear it before the sending call
    // returns.
    void sent(uint32_t id) {
        sent_[id - first_id_].store(Clock::now().time_since_epoch().count(),
                                    std::memory_order_release);
    }
    void heard(uint32_t id) override {
        const std::size_t index = id - first_id_;
        // An id below first_id_ wraps to a huge unsigned value, so this one test rejects ids on
        // both sides of the range.
        if (index >= sent_.size()) return;
        // Taking the time and clearing the slot in one step means a report is counted once, even
        // if it is heard twice. Zero means nothing is being timed, which is how warm-up reports,
        // never passed to sent(), are left out.
        const auto at = sent_[index].exchange(0, std::memory_order_acq_rel);
        if (at == 0) return;
        const double us = micros(Clock::now().time_since_epoch() - Clock::duration(at));
        std::lock_guard<std::mutex> lock(mutex_);
        samples_.push_back(us);
    }
    std::vector<double> take() {
        std::lock_guard<std::mutex> lock(mutex_);
        return std::move(samples_);
    }

  private:
    uint32_t first_id_;
    std::vector<std::atomic<Clock::rep>> sent_;
    std::mutex mutex_;
    std::vector<double> samples_;
};

}  // namespace

// Returns the first index of the reserved range: after a call for 10 returns 0, the next call
// returns 10. The atomic add keeps ranges apart even between threads.
std::size_t freshDevices(std::size_t count) {
    return g_next_device.fetch_add(count);
}

// Wrapping the file-local AnsweringDevices in this type keeps it out of the header.
struct RoundTripDevice::Devices {
    explicit Devices(Host& host) : answering(host, 1) {}
    AnsweringDevices answering;
};

RoundTripDevice::RoundTripDevice(Host& host)
    : host_(host), devices_(std::make_unique<Devices>(host)) {}

// Defined here because unique_ptr needs the complete Devices type to delete it.
RoundTripDevice::~RoundTripDevice() = default;

void RoundTripDevice::measure(int rounds, std::vector<double>& samples) {
    const uint32_t id = devices_->answering.ids().front();
    for (int i = 0; i < rounds; ++i) {
        const auto start = Clock::now();
        // A failed command ends the run, as its duration would not be that of a full round trip.
        if (host_.openGate(id) != 0) {
            std::fprintf(stderr, "e2e_bench: a command to the %s failed\n", host_.name());
            std::exit(1);
        }
        samples.push_back(micros(Clock::now() - start));
    }
}

// Keeps each caller thread issuing blocking commands, so at most `threads` commands are in flight
// at a time. Failed commands are reported but not included in the rate.
double callsPerSecond(Host& host, int threads, int devices, double seconds) {
    AnsweringDevices answering(host, devices);
    const std::vector<uint32_t>& ids = answering.ids();
    std::atomic<bool> go{false};
    std::atomic<bool> stop{false};
    std::atomic<long> calls{0};
    std::atomic<long> failures{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < threads; ++t) {
        callers.emplace_back([&, t] {
            while (!go.load()) std::this_thread::yield();
            long done = 0;
            // Thread t starts at device t and steps by the thread count: with 4 threads and 8
            // devices, thread 1 alternates between devices 1 and 5. No two threads share a device
            // when the device count is a multiple of the thread count.
            for (std::size_t k = static_cast<std::size_t>(t); !stop.load(std::memory_order_relaxed);
                 k += static_cast<std::size_t>(threads)) {
                if (host.openGate(ids[k % ids.size()]) == 0) {
                    ++done;
                } else {
                    ++failures;
                }
            }
            // Each thread counts locally and adds its total once, which keeps the callers from
            // contending for a shared counter on every command.
            calls += done;
        });
    }
    // Warm-up: a tenth of the time, not counted.
    go = true;
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds / 10));
    const long before = calls.load();
    const auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop = true;
    for (std::thread& c : callers) c.join();
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    if (failures.load() > 0)
        std::fprintf(stderr, "e2e_bench: %ld commands to the %s failed\n", failures.load(),
                     host.name());
    // Calls finished after the stop count too; the time runs until they did.
    return static_cast<double>(calls.load() - before) / elapsed;
}

// Runs one thread per device, each with a sliding window over its own link. `window` must be at
// least 1, or nothing would be sent and no acknowledgement could arrive.
double acknowledgedPerSecond(Host& host, int devices, uint16_t code, int per_device, int window) {
    auto links = registeredDevices(host, devices);
    constexpr int kWarmup = 20;
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (auto& link : links) {
        DeviceLink* l = link.get();
        threads.emplace_back([&, l] {
            ZIRU_HEAD_Para head{};
            std::string body;
            auto bodyOf = [&](int n) {
                return code == lanesim::req::kStatus ? statusBody(l->id(), n)
                                                     : entryBody(l->id(), n);
            };
            // Warm-up requests go one at a time, so none is still unacknowledged when the counted
            // part begins.
            for (int n = 0; n < kWarmup; ++n) {
                l->request(code, bodyOf(n));
                while (l->next(head, body) && head.cmd != code) {
                }
            }
            ++ready;
            while (!go.load()) std::this_thread::yield();
            // With per_device 10 and window 4, requests 0 to 3 go out at once, then each
            // acknowledgement admits one more until 10 have been sent; the last rounds only
            // collect.
            int sent = 0;
            int acked = 0;
            while (acked < per_device) {
                while (sent < per_device && sent - acked < window) l->request(code, bodyOf(sent++));
                if (!l->next(head, body)) return;
                // Only an OK answer to this code moves the window; anything else is read and
                // ignored.
                if (head.cmd == code && head.status == lanesim::kStatusOk) ++acked;
            }
        });
    }
    while (ready.load() < devices) std::this_thread::yield();
    // The clock is read before the threads are released, so no counted request can precede it.
    const auto start = Clock::now();
    go = true;
    for (std::thread& t : threads) t.join();
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    return static_cast<double>(devices) * per_device / elapsed;
}

struct InboundLatencyDevices::Links {
    std::vector<std::unique_ptr<DeviceLink>> links;
};

InboundLatencyDevices::InboundLatencyDevices(Host& host, int devices)
    : links_(std::make_unique<Links>(Links{registeredDevices(host, devices)})) {}

InboundLatencyDevices::~InboundLatencyDevices() = default;

// Times each report twice: the device thread measures up to the acknowledgement, and the probe up
// to the host's call of heard(). The two sample sets are collected separately and are not paired.
// At least one device is needed, since the first one's id anchors the probe.
void InboundLatencyDevices::measure(int per_device, std::vector<double>& ack_us,
                                    std::vector<double>& callback_us) {
    auto& links = links_->links;
    LatencyProbe probe(links.front()->id(), links.size());
    g_probe.store(&probe);
    std::mutex mutex;
    std::vector<std::thread> threads;
    constexpr int kWarmup = 5;
    for (auto& link : links) {
        DeviceLink* l = link.get();
        threads.emplace_back([&, l] {
            ZIRU_HEAD_Para head{};
            std::string body;
            // Samples stay local to the thread until its rounds are over, so the shared mutex is
            // not touched while timing.
            std::vector<double> mine;
            for (int n = 0; n < kWarmup + per_device; ++n) {
                const auto start = Clock::now();
                // Rounds 0 to 4 are warm-up: they are neither marked in the probe nor added to the
                // thread's samples.
                if (n >= kWarmup) probe.sent(l->id());
                l->request(lanesim::req::kStatus, statusBody(l->id(), n));
                while (l->next(head, body) && head.cmd != lanesim::req::kStatus) {
                }
                if (n >= kWarmup) mine.push_back(micros(Clock::now() - start));
            }
            std::lock_guard<std::mutex> lock(mutex);
            ack_us.insert(ack_us.end(), mine.begin(), mine.end());
        });
    }
    for (std::thread& t : threads) t.join();
    // The probe is a local object, so the pointer is withdrawn before its samples are taken and it
    // goes out of scope.
    g_probe.store(nullptr);
    const std::vector<double> heard = probe.take();
    callback_us.insert(callback_us.end(), heard.begin(), heard.end());
}

// Takes its samples by value because nth_element reorders them. The result is an actual sample
// without interpolation: of 10 samples, p 0.5 picks index 5, the sixth smallest, and p 1 is
// clamped from 10 to 9.
double percentile(std::vector<double> samples, double p) {
    if (samples.empty()) return 0;
    const std::size_t at = std::min(
        samples.size() - 1, static_cast<std::size_t>(p * static_cast<double>(samples.size())));
    std::nth_element(samples.begin(), samples.begin() + static_cast<long>(at), samples.end());
    return samples[at];
}

long listenOverflows() {
    std::ifstream in("/proc/net/netstat");
    std::string names;
    std::string values;
    // The file holds pairs of lines, names first and values second, both opening with the same
    // prefix. Reading them in pairs and walking both in step matches each value to its name.
    while (std::getline(in, names) && std::getline(in, values)) {
        if (names.rfind("TcpExt:", 0) != 0) continue;
        std::istringstream n(names);
        std::istringstream v(values);
        std::string name;
        std::string value;
        while (n >> name && v >> value) {
            // The counter is cumulative, so a single reading does not describe one run. If the
            // name is not found, the result is 0.
            if (name == "ListenOverflows") return std::stol(value);
        }
    }
    return 0;
}

}  // namespace e2ebench
