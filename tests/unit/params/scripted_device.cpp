/*
 * Plays the device's side of an exchange for a test: it hooks into the shared FakeLink, picks a
 * scripted reply for each sent frame by command code and hands it back through the link. The
 * script, the per-command counts, the send times and the threads share one mutex, which is
 * released before an answer goes out. Scripts have to be set before the frames they should answer.
 */
#include "scripted_device.h"

#include <algorithm>

namespace paramtest {

ScriptedDevice::ScriptedDevice(Delivery delivery) : delivery_(delivery) {
    fake::FakeLink::instance().onSend([this](const fake::SentFrame& frame) { onFrame(frame); });
}

ScriptedDevice::~ScriptedDevice() {
    fake::FakeLink::instance().onSend(nullptr);
    // With the hook gone, the threads are moved out under the lock and joined without it, so no
    // join waits while holding mutex_.
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        threads.swap(threads_);
    }
    for (std::thread& thread : threads) thread.join();
}

void ScriptedDevice::script(uint16_t cmd, std::vector<Reply> replies) {
    std::lock_guard<std::mutex> lock(mutex_);
    replies_[cmd] = std::move(replies);
}

std::vector<std::chrono::steady_clock::time_point> ScriptedDevice::sendTimes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return times_;
}

void ScriptedDevice::rewind() {
    std::lock_guard<std::mutex> lock(mutex_);
    seen_.clear();
    times_.clear();
}

void ScriptedDevice::onFrame(const fake::SentFrame& frame) {
    Reply reply = silent();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        times_.push_back(std::chrono::steady_clock::now());
        const std::size_t index = seen_[frame.head.cmd]++;
        auto it = replies_.find(frame.head.cmd);
        if (it != replies_.end() && !it->second.empty()) {
            // Clamping repeats the last reply: with two scripted, frames 0, 1, 2 and 3 get replies
            // 0, 1, 1 and 1.
            reply = it->second[std::min(index, it->second.size() - 1)];
        }
    }
    if (!reply.answered) return;
    if (delivery_ == Delivery::kInsideSend) {
        fake::FakeLink::instance().answer(frame, reply.status, reply.body);
        return;
    }
    std::thread answering(
        [frame, reply] { fake::FakeLink::instance().answer(frame, reply.status, reply.body); });
    std::lock_guard<std::mutex> lock(mutex_);
    threads_.push_back(std::move(answering));
}

}  // namespace paramtest
