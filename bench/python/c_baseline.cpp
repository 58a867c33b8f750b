// The C interface's side of the Python binding's benchmark. Against a running
// simulator (ZIRU_PORT_OFFSET set by the caller) whose lanes send a burst of
// status reports a while after they registered, it waits for `lanes` devices,
// times `trips` barrier commands (after a warm-up), then counts `events` status
// reports, timed from the first to the last; prints one JSON line.
//   bench_python_baseline LANES EVENTS TRIPS
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "sdk_api_export.h"

namespace {

using Clock = std::chrono::steady_clock;

std::mutex g_mutex;
std::condition_variable g_changed;
int g_registered = 0;
long g_statuses = 0;
long g_wanted = 0;
Clock::time_point g_first;
Clock::time_point g_last;

void onDiscovery(const char*, unsigned int) {
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        ++g_registered;
    }
    g_changed.notify_all();
}

void ignore(const char*, const char*, unsigned int) {}

// A real application copies what it keeps; so does the binding.
void onStatus(const char* device, const char* text, unsigned int length) {
    std::string copy(text, length);
    std::string id(device);
    bool done = false;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (g_statuses == 0) g_first = Clock::now();
        done = ++g_statuses == g_wanted;
        if (done) g_last = Clock::now();
    }
    if (done) g_changed.notify_all();
}

template <typename Pred>
bool waitFor(Pred pred, std::chrono::seconds timeout) {
    std::unique_lock<std::mutex> lock(g_mutex);
    return g_changed.wait_for(lock, timeout, pred);
}

long statuses() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_statuses;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: bench_python_baseline LANES EVENTS TRIPS\n");
        return 2;
    }
    const int lanes = std::atoi(argv[1]);
    g_wanted = std::atol(argv[2]);
    const int trips = std::max(1, std::atoi(argv[3]));
    if (SDK_Init(onDiscovery, ignore, onStatus, ignore, ignore, ignore, ignore, false) != SDK_OK) {
        std::fprintf(stderr, "SDK_Init failed\n");
        return 1;
    }
    if (!waitFor([&] { return g_registered >= lanes; }, std::chrono::seconds(30))) {
        std::fprintf(stderr, "devices did not register\n");
        SDK_Exit();
        return 1;
    }

    int failures = 0;
    for (int i = 0; i < trips / 10; ++i) failures += RemoteOperateGateOpen("1001", 5) != SDK_OK;
    std::vector<double> times;
    times.reserve(static_cast<std::size_t>(trips));
    for (int i = 0; i < trips; ++i) {
        const Clock::time_point start = Clock::now();
        failures += RemoteOperateGateOpen("1001", 5) != SDK_OK;
        times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    const bool overlapped = statuses() > 0;  // the burst began during the trips
    std::sort(times.begin(), times.end());

    const bool all = waitFor([] { return g_statuses >= g_wanted; }, std::chrono::seconds(120));
    const double event_s = std::chrono::duration<double>(g_last - g_first).count();
    SDK_Exit();
    std::printf(
        "{\"events\":%ld,\"events_per_s\":%.1f,\"round_trip_us\":%.2f,\"failures\":%d,"
        "\"overlapped\":%s}\n",
        g_statuses, all ? (g_wanted - 1) / event_s : 0.0, times[times.size() / 2], failures,
        overlapped ? "true" : "false");
    return all && failures == 0 ? 0 : 1;
}
