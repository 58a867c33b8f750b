/*
 * Walks one lane through its scenario steps as a chain of timer callbacks on the I/O context. It
 * polls until the lane is registered, then alternates between scheduling a step after its delay
 * and running it; a wait step polls its own condition before the chain goes on. The step index,
 * the deadline and the current check are shared by all these callbacks without a lock, so they are
 * touched only from handlers run by the I/O context.
 */
#include "lanesim/lane_program.h"

#include <asio/post.hpp>

#include <cstdlib>

#include "lanesim/lane_actions.h"
#include "lanesim/protocol.h"

namespace lanesim {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kPollPeriod = std::chrono::milliseconds(20);
constexpr auto kRegisterPatience = std::chrono::seconds(30);

}  // namespace

LaneProgram::LaneProgram(asio::io_context& io, EventLog& log, std::shared_ptr<SimDevice> device,
                         std::vector<ScenarioStep> steps, std::string name, Finished finished)
    : io_(io),
      log_(log),
      device_(std::move(device)),
      steps_(std::move(steps)),
      name_(std::move(name)),
      timer_(io),
      on_finished_(std::move(finished)) {}

// shared_from_this needs the program to be owned by a shared_ptr already. The posted handler holds
// a reference, so the program lives on even if the caller lets go of it.
void LaneProgram::start() {
    asio::post(io_, [self = shared_from_this()] {
        self->deadline_ = Clock::now() + kRegisterPatience;
        self->awaitRegistration();
    });
}

void LaneProgram::stop() {
    asio::post(io_, [self = shared_from_this()] {
        // cancel() does not reach a handler that is already queued with a success code; the flag
        // stops that one. The finished callback is not called on this path.
        self->stopped_ = true;
        self->timer_.cancel();
    });
}

// There is one timer, and setting a new expiry cancels a wait still pending on it, so a single
// continuation is outstanding at a time.
void LaneProgram::after(Clock::duration delay, void (LaneProgram::*next)()) {
    timer_.expires_after(delay);
    timer_.async_wait([self = shared_from_this(), next](const asio::error_code& ec) {
        if (!ec && !self->stopped_) ((*self).*next)();
    });
}

void LaneProgram::note(const std::string& kind, const std::string& text) {
    Event e;
    e.device_id = device_->id();
    e.ip = device_->ip();
    e.kind = kind;
    e.text = name_ + ": " + text;
    log_.emit(e);
}

void LaneProgram::awaitRegistration() {
    if (device_->examine(
            [](const DeviceState&, const DeviceCounters& c) { return c.registered; })) {
        note("scenario", "lane registered, starting");
        scheduleNext();
    } else if (Clock::now() >= deadline_) {
        note("scenario-failed", "the lane never registered; scenario abandoned");
        finish(true);
    } else {
        after(kPollPeriod, &LaneProgram::awaitRegistration);
    }
}

void LaneProgram::scheduleNext() {
    if (next_ >= steps_.size()) {
        note("scenario", "finished");
        finish(false);
        return;
    }
    // Even a delay of 0 goes through the timer, so a long list of steps does not nest calls.
    after(std::chrono::milliseconds(steps_[next_].delay_ms), &LaneProgram::runStep);
}

void LaneProgram::finish(bool failed) {
    if (finished_) return;
    finished_ = true;
    // failed_ remembers a wait that timed out earlier, so a program that reaches its last step can
    // still end as failed.
    on_finished_(failed || failed_);
}

void LaneProgram::runStep() {
    const ScenarioStep& step = steps_[next_];
    if (step.action == "note") {
        const auto it = step.args.find("text");
        note("note", it == step.args.end() ? std::string() : it->second);
    } else if (step.action == "wait") {
        beginWait(step);
        // next_ stays on the wait step while it is polled; pollWait moves it on.
        return;
    } else {
        performAction(*device_, step.action, step.args);
    }
    ++next_;
    scheduleNext();
}

// Picks one condition, in the order cmd, faults, barrier, and authorisation when none of these is
// given. deadline_ is free for reuse here because registration is over.
void LaneProgram::beginWait(const ScenarioStep& step) {
    const Fields& a = step.args;
    deadline_ = Clock::now() + std::chrono::milliseconds(intArg(a, "timeout", 10000));
    if (a.count("cmd") != 0) {
        const auto code = static_cast<uint16_t>(intArg(a, "cmd", 0));
        const int count = intArg(a, "count", 1);
        // Counted on arrival, so commands that a fault swallows count too.
        const auto seen = [code](const DeviceState&, const DeviceCounters& c) {
            const auto it = c.commands_received.find(code);
            return it == c.commands_received.end() ? 0 : it->second;
        };
        // Commands that came before the wait do not satisfy it: with 2 already counted and
        // count=1, the check needs a total of 3.
        const int baseline = device_->examine(seen);
        what_ = std::to_string(count) + " x command " + codeName(code);
        check_ = [seen, baseline, count](const DeviceState& s, const DeviceCounters& c) {
            return seen(s, c) >= baseline + count;
        };
    } else if (a.count("faults") != 0) {
        // Race-free however soon the commands come: it looks at what the
        // faults have left, not at commands counted from the wait's start.
        what_ = "every limited fault used up";
        check_ = [](const DeviceState&, const DeviceCounters& c) { return c.fault_hits_left == 0; };
    } else if (a.count("barrier") != 0) {
        // Any value other than "open" waits for a closed barrier.
        const bool open = a.at("barrier") == "open";
        what_ = open ? "barrier open" : "barrier closed";
        check_ = [open](const DeviceState& s, const DeviceCounters&) {
            return s.barrier_open == open;
        };
    } else {
        what_ = "authorisation settled";
        check_ = [](const DeviceState& s, const DeviceCounters&) {
            return !s.pending_auth.has_value();
        };
    }
    note("scenario", "waiting for " + what_);
    pollWait();
}

// The condition is tested before the deadline, so one that holds at the last poll still counts as
// seen. A time-out marks the program failed but does not end it: the following steps still run.
void LaneProgram::pollWait() {
    if (device_->examine(check_)) {
        note("scenario", "saw " + what_);
    } else if (Clock::now() >= deadline_) {
        note("scenario-failed",
             "gave up waiting for " + what_ + " (line " + std::to_string(steps_[next_].line) + ")");
        failed_ = true;
    } else {
        after(kPollPeriod, &LaneProgram::pollWait);
        return;
    }
    ++next_;
    scheduleNext();
}

}  // namespace lanesim
