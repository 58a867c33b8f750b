/*
 * A worker thread takes events from the queue, gives them to the link and removes them once their
 * acknowledgement has come back. Acknowledgement callbacks note the result under mutex_ and wake
 * that thread; calls to the queue and the link are made with the lock released. Two cursors walk
 * the event ids, one through the backlog and one through newer events, and a failure sends both
 * back to their starting points. A generation number, raised at each connect and disconnect, ties
 * the in-flight count to one connection. Nothing is sent until both start() and connected() have
 * been called.
 */
#include "publisher.h"

#include <MQTTAsync.h>

#include <algorithm>
#include <limits>

#include "log.h"

namespace lanegw {

namespace {
constexpr int kRefusalBackoffMinMs = 1000;
constexpr int kRefusalBackoffMaxMs = 60000;
}  // namespace

// Works on the text without parsing it: {"id":7} becomes {"id":7,"replayed":true}. The comma is
// added unconditionally, so the object needs at least one member; a payload without a closing
// brace comes back unchanged.
std::string markReplayed(const std::string& payload) {
    const auto end = payload.find_last_of('}');
    if (end == std::string::npos) return payload;
    std::string out = payload.substr(0, end);
    out += ",\"replayed\":true}";
    return out;
}

Publisher::Publisher(EventQueue& queue, MqttLink& link, int max_inflight)
    : queue_(queue), link_(link), max_inflight_(std::max(1, max_inflight)) {}

Publisher::~Publisher() {
    stop();
}

void Publisher::start() {
    thread_ = std::thread([this] { run(); });
}

void Publisher::stop() {
    {
        // The flag changes under the lock so that run() cannot miss it between its test and its
        // wait. A second call, such as the destructor's after an explicit stop, finds nothing to
        // join.
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void Publisher::notify() {
    // Sent without the lock, so a wake-up can slip by just before run() waits; its 200 ms wait
    // then limits the delay.
    wake_.notify_all();
}

void Publisher::connected() {
    // With a next id of 120, ids below 120 are replayed from 0 and those from 120 on go out as
    // live events. A pause after a refusal is not ended here.
    const std::int64_t next = queue_.nextId();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        online_ = true;
        generation_ += 1;
        inflight_ = 0;
        boundary_ = next;
        replay_cursor_ = 0;
        live_cursor_ = next;
        rewind_ = false;
    }
    wake_.notify_all();
}

void Publisher::disconnected() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        online_ = false;
        // Callbacks of the lost connection now carry an old generation and leave the new in-flight
        // count alone; a sendSome() under way stops at its next check.
        generation_ += 1;
        inflight_ = 0;
    }
    wake_.notify_all();
}

void Publisher::resume() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        paused_until_ = std::chrono::steady_clock::time_point();
        refusal_backoff_ms_ = 0;
    }
    wake_.notify_all();
}

void Publisher::run() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
        if (!acked_.empty()) {
            std::vector<std::int64_t> done;
            // Swapping the list out lets callbacks add ids while the queue is working without the
            // lock. The loop then starts over, since more may have arrived.
            done.swap(acked_);
            lock.unlock();
            queue_.remove(done);
            lock.lock();
            drained_.notify_all();
            continue;
        }
        const auto now = std::chrono::steady_clock::now();
        if (online_ && inflight_ < max_inflight_ && now >= paused_until_) {
            const std::int64_t before = replay_cursor_ + live_cursor_;
            sendSome(lock);
            // A changed sum means that a cursor moved, so there may be more to send and the loop
            // goes round without waiting.
            if (replay_cursor_ + live_cursor_ != before) continue;
        }
        drained_.notify_all();
        // During a pause the thread sleeps until its end, though any wake-up makes it look again;
        // otherwise it polls every 200 ms.
        if (online_ && now < paused_until_)
            wake_.wait_until(lock, paused_until_);
        else
            wake_.wait_for(lock, std::chrono::milliseconds(200));
    }
}

void Publisher::sendSome(std::unique_lock<std::mutex>& lock) {
    if (rewind_) {
        // Something was refused or lost: send again from the oldest event still queued.
        rewind_ = false;
        replay_cursor_ = 0;
        live_cursor_ = boundary_;
    }
    // The lock is released for each fetch and publish, so a reconnect can happen in between.
    // Comparing this copy with generation_ keeps old cursors and events from being applied to the
    // new connection.
    const std::uint64_t gen = generation_;
    const int free = max_inflight_ - inflight_;
    const std::int64_t replay_from = replay_cursor_, live_from = live_cursor_, boundary = boundary_;
    lock.unlock();
    // Live events get at least half of the free slots, so that a waiting vehicle's
    // request never queues behind the backlog of a long outage.
    auto live = queue_.fetch(live_from, std::numeric_limits<std::int64_t>::max(),
                             static_cast<std::size_t>(free));
    std::vector<QueuedEvent> replay;
    if (replay_from < boundary) {
        // With 8 free slots and 10 live events waiting, 8 live events are fetched, the backlog is
        // limited to 4, and the live list is then cut to 4. If the backlog yields only 1, live
        // events keep 7.
        const int for_replay = live.empty() ? free : free / 2;
        replay =
            queue_.fetch(replay_from, boundary, static_cast<std::size_t>(std::max(1, for_replay)));
        if (replay.empty()) {
            lock.lock();
            // The backlog is used up; moving the cursor to the boundary spares later rounds this
            // fetch until a rewind or a new connection.
            if (gen == generation_) replay_cursor_ = boundary;
            lock.unlock();
        }
    }
    const std::size_t live_take = std::min(
        live.size(), static_cast<std::size_t>(std::max(1, free - static_cast<int>(replay.size()))));
    live.resize(std::min(live.size(), live_take));
    lock.lock();
    for (const auto& e : replay) {
        if (gen != generation_ || inflight_ >= max_inflight_) break;
        // The slot and the cursor are taken before the lock is released, because the
        // acknowledgement can arrive on a client thread before send() returns.
        inflight_ += 1;
        replay_cursor_ = e.id + 1;
        lock.unlock();
        const bool ok = send(e, true, gen);
        lock.lock();
        if (!ok) {
            inflight_ -= 1;
            // The cursor has already passed this event; without the rewind it would be left out
            // until the next connection.
            rewind_ = true;
            return;
        }
    }
    for (const auto& e : live) {
        if (gen != generation_ || inflight_ >= max_inflight_) break;
        inflight_ += 1;
        live_cursor_ = e.id + 1;
        lock.unlock();
        const bool ok = send(e, false, gen);
        lock.lock();
        if (!ok) {
            inflight_ -= 1;
            rewind_ = true;
            return;
        }
    }
}

bool Publisher::send(const QueuedEvent& e, bool replayed, std::uint64_t generation) {
    OutboundMessage m;
    m.topic = e.topic;
    m.payload = replayed ? markReplayed(e.payload) : e.payload;
    m.qos = 1;
    // The callback gets its own copy of the id, since the event belongs to a list that may be gone
    // when the acknowledgement arrives.
    const std::int64_t id = e.id;
    return link_.publish(m, [this, id, replayed, generation](bool ok, int reason) {
        acknowledged(id, replayed, generation, ok, reason);
    });
}

// Runs on a client thread. A success counts whatever its generation, because the broker has the
// event and it can leave the queue. A failure from an earlier connection causes no rewind, as
// connected() has already set the cursors back.
void Publisher::acknowledged(std::int64_t id, bool replayed, std::uint64_t generation, bool ok,
                             int reason) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (generation == generation_) inflight_ = std::max(0, inflight_ - 1);
        if (ok) {
            acked_.push_back(id);
            refusal_backoff_ms_ = 0;
        } else if (generation == generation_) {
            rewind_ = true;
            // MQTT 5 reason codes from 128 up are refusals and cause a pause; the client's own
            // error codes are negative and lead only to a rewind. Refusals without a success
            // between them pause for 1, 2, 4, 8, 16, 32 and then 60 seconds, 64 being cut to the
            // maximum.
            if (reason >= MQTTREASONCODE_UNSPECIFIED_ERROR) {
                refusal_backoff_ms_ = refusal_backoff_ms_ == 0
                                          ? kRefusalBackoffMinMs
                                          : std::min(refusal_backoff_ms_ * 2, kRefusalBackoffMaxMs);
                paused_until_ = std::chrono::steady_clock::now() +
                                std::chrono::milliseconds(refusal_backoff_ms_);
            }
        }
    }
    if (ok) {
        published_ += 1;
        if (replayed) replayed_ += 1;
    } else if (reason >= MQTTREASONCODE_UNSPECIFIED_ERROR) {
        refused_ += 1;
        LOG_ERROR("mqtt: the broker refused an event: "
                  << MQTTReasonCode_toString(static_cast<MQTTReasonCodes>(reason)) << " (reason "
                  << reason << "); it stays queued, publishing pauses and retries");
    }
    wake_.notify_all();
}

bool Publisher::drain(std::chrono::milliseconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    std::unique_lock<std::mutex> lock(mutex_);
    while (true) {
        const bool idle = inflight_ == 0 && acked_.empty();
        if (idle) {
            lock.unlock();
            // Ids that run() has swapped out of acked_ but not yet removed still count in the
            // queue's depth, so idle alone does not prove that all is done. The lock is released
            // for the query, as for other queue calls.
            const bool empty = queue_.stats().depth == 0;
            lock.lock();
            if (empty) return true;
        }
        if (drained_.wait_until(lock, until) == std::cv_status::timeout) return false;
    }
}

PublisherStats Publisher::stats() const {
    PublisherStats s;
    s.published = published_.load();
    s.replayed = replayed_.load();
    s.refused = refused_.load();
    std::lock_guard<std::mutex> lock(mutex_);
    s.inflight = inflight_;
    return s;
}

}  // namespace lanegw
