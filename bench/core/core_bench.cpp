// Measures, in one run and each beside its baseline:
//  1. a command round trip through SDKSendCommon, answered by another thread
//     through the fake link library, beside a request and answer handed between
//     two threads with a bare mutex and condition variable;
//  2. the time from a delivered device request to its handling on the worker
//     thread (the application's status callback), beside the same bare hand-off.
// Prints the median of each and the ratio; the goal is within 2x.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fakes/sdk_fixture.h"
#include "results_file.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRounds = 20000;

double medianMicros(std::vector<double>& samples) {
    std::nth_element(samples.begin(), samples.begin() + samples.size() / 2, samples.end());
    return samples[samples.size() / 2];
}

// A one-slot mailbox served by a thread: the baseline hand-off.
class Mailbox {
  public:
    void post(int value) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            items_.push_back(value);
        }
        cond_.notify_one();
    }
    int take() {
        std::unique_lock<std::mutex> lock(mutex_);
        cond_.wait(lock, [this] { return !items_.empty(); });
        const int value = items_.front();
        items_.pop_front();
        return value;
    }

  private:
    std::mutex mutex_;
    std::condition_variable cond_;
    std::deque<int> items_;
};

double baselineRoundTrip() {
    Mailbox requests, answers;
    std::thread peer([&] {
        for (int i = 0; i < kRounds; ++i) answers.post(requests.take());
    });
    std::vector<double> samples;
    samples.reserve(kRounds);
    for (int i = 0; i < kRounds; ++i) {
        const auto start = Clock::now();
        requests.post(i);
        answers.take();
        samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    peer.join();
    return medianMicros(samples);
}

// The device side: a thread that answers each frame the SDK sends.
class Responder {
  public:
    Responder() : thread_([this] { run(); }) {}
    ~Responder() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        cond_.notify_one();
        thread_.join();
    }
    void push(const fake::SentFrame& frame) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            frames_.push_back(frame);
        }
        cond_.notify_one();
    }

  private:
    void run() {
        for (;;) {
            fake::SentFrame frame;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                cond_.wait(lock, [this] { return stop_ || !frames_.empty(); });
                if (frames_.empty()) return;
                frame = frames_.front();
                frames_.pop_front();
            }
            fake::FakeLink::instance().answer(frame, kStatusOk, "{\"status\":0}");
        }
    }

    std::mutex mutex_;
    std::condition_variable cond_;
    std::deque<fake::SentFrame> frames_;
    bool stop_ = false;
    std::thread thread_;
};

double sdkRoundTrip() {
    SDKManager& sdk = SDKManagerTestAccess::sdk();
    Responder responder;
    fake::FakeLink::instance().onSend([&](const fake::SentFrame& frame) { responder.push(frame); });
    std::vector<double> samples;
    samples.reserve(kRounds);
    const DeviceRoute route{fake::FakeLink::instance().openLink("10.0.0.5", 8021), "10.0.0.5"};
    for (int i = 0; i < kRounds; ++i) {
        ZIRU_HEAD_Para head = fake::makeHead(1909, 0, 12, sdk.getSessionId());
        std::string answer;
        const auto start = Clock::now();
        if (sdk.SDKSendCommon(route, head, "{\"deviceId\":12}", answer, 5) != 0) {
            std::fprintf(stderr, "round trip failed\n");
        }
        samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    fake::FakeLink::instance().onSend(nullptr);
    return medianMicros(samples);
}

// Signals the bench thread from the status callback.
Mailbox handled;
void onStatus(const char*, const char*, unsigned int) {
    handled.post(1);
}
void onText(const char*, unsigned int) {}
void onDeviceText(const char*, const char*, unsigned int) {}

double sdkRequestHandOff() {
    fake::FakeLink::instance().onSend(nullptr);
    std::vector<double> samples;
    samples.reserve(kRounds);
    const ZIRU_HEAD_Para head = fake::makeHead(1908, 0, 7, 1);
    for (int i = 0; i < kRounds; ++i) {
        const auto start = Clock::now();
        fake::FakeLink::instance().deliver(8021, head, "{\"online\":1}", "10.0.0.5");
        handled.take();
        samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        if (i % 1000 == 0) fake::FakeLog::clear();
    }
    return medianMicros(samples);
}

std::vector<benchresults::Figure> g_figures;

void report(const char* name, double value, double baseline) {
    std::printf("%-40s %9.2f us   baseline %9.2f us   ratio %5.2fx (goal <= 2x)\n", name, value,
                baseline, value / baseline);
    g_figures.push_back({std::string("core: ") + name, "us", value, baseline, 2.0, true});
}

}  // namespace

int main() {
    if (SDK_Init(onText, onDeviceText, onStatus, onDeviceText, onDeviceText, onDeviceText,
                 onDeviceText, false) != 0) {
        std::fprintf(stderr, "SDK_Init failed\n");
        return 1;
    }
    const double baseline = baselineRoundTrip();
    report("command round trip (median)", sdkRoundTrip(), baseline);
    report("request to worker hand-off (median)", sdkRequestHandOff(), baselineRoundTrip());
    return benchresults::mergeFigures(g_figures) ? 0 : 1;
}
