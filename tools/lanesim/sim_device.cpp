/*
 * Plays one lane device on an asio io_context: it connects to the SDK, registers or logs in,
 * answers commands, sends requests and reconnects after a loss. Link, timers, pending_ and kept_
 * have no lock and belong to the handlers, which therefore must not run in parallel; mutex_ guards
 * state_, counters_ and faults_. Each connection attempt gets its own Link, and callbacks compare
 * theirs with link_, so a late one cannot disturb its successor. A request that expects an answer
 * waits in pending_ until onAnswer, sweep or keepUnacknowledged takes it out.
 */
#include "lanesim/sim_device.h"

#include <asio/connect.hpp>
#include <asio/post.hpp>
#include <asio/write.hpp>

#include "lanesim/address_text.h"
#include "lanesim/interface_address.h"
#include "lanesim/request_bodies.h"
#include "net/dead_link.h"

namespace lanesim {

namespace {

using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

std::string clip(const std::string& s, std::size_t n = 160) {
    return s.size() <= n ? s : s.substr(0, n) + "...";
}

std::vector<uint8_t> garbageBytes() {
    static const char kText[] = "\x13\x37GARBAGE-FROM-A-CONFUSED-DEVICE\xff\xfe";
    // The size less one leaves out the terminating zero. The escape before the G ends there only
    // because G is no hexadecimal digit; a letter from A to F in its place would become part of
    // the number.
    return std::vector<uint8_t>(kText, kText + sizeof kText - 1);
}

}  // namespace

// Opens nothing yet. state_ copies identity_, not the moved-from parameter, so identity_ must be
// declared before state_ in the class.
SimDevice::SimDevice(asio::io_context& io, const LinkSettings& link, DeviceIdentity identity,
                     EventLog& log)
    : io_(io),
      settings_(link),
      identity_(std::move(identity)),
      log_(log),
      reconnect_timer_(io),
      connect_timer_(io),
      status_timer_(io),
      state_(identity_) {}

// The handler holds a shared pointer, so the device outlives the post; this requires that the
// device is itself owned by a shared_ptr.
void SimDevice::start() {
    asio::post(io_, [self = shared_from_this()] {
        self->stopped_ = false;
        self->connect();
        self->scheduleStatus();
    });
}

void SimDevice::stop() {
    asio::post(io_, [self = shared_from_this()] {
        self->stopped_ = true;
        self->reconnect_timer_.cancel();
        self->connect_timer_.cancel();
        self->status_timer_.cancel();
        // Cancelling does not run the handlers inside this loop. They run later with an error and
        // take their timers out of late_answers_ then, so the iteration stays valid.
        for (const auto& timer : self->late_answers_) timer->cancel();
        if (self->link_) {
            asio::error_code ec;
            // Clearing up and link_ makes the outstanding read and write handlers return at their
            // first check. closeLink is bypassed on purpose of the same effect: no reconnect is
            // scheduled and no disconnect is counted.
            self->link_->up = false;
            self->link_->socket.close(ec);
            self->link_.reset();
        }
        if (self->udp_) {
            asio::error_code ec;
            self->udp_->close(ec);
        }
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->counters_.connected = false;
        self->counters_.registered = false;
    });
}

// The callers in this class let go of mutex_ first, so the log is not entered with the device
// locked.
void SimDevice::event(const std::string& kind, const std::string& text, nlohmann::json fields) {
    Event e;
    e.device_id = identity_.id;
    e.ip = identity_.ip;
    e.kind = kind;
    e.text = text;
    e.fields = std::move(fields);
    log_.emit(e);
}

void SimDevice::scheduleConnect(int delay_ms) {
    if (stopped_) return;
    // Setting a new expiry cancels a wait still pending, whose handler then sees an error and does
    // nothing. So a later call replaces the earlier schedule instead of adding a second attempt.
    reconnect_timer_.expires_after(std::chrono::milliseconds(delay_ms));
    reconnect_timer_.async_wait([self = shared_from_this()](const asio::error_code& ec) {
        if (!ec) self->connect();
    });
}

void SimDevice::connect() {
    // While the carrier is down a due retry simply ends here; carrierChanged calls connect itself
    // once the port is back.
    if (stopped_ || carrier_down_) return;
    if (link_ && !link_->up) {
        asio::error_code ignored;  // an attempt still under way gives way to this one
        link_->socket.close(ignored);
    }
    // A fresh object for each attempt gives callbacks of an older attempt something to compare:
    // their link no longer equals link_.
    auto link = std::make_shared<Link>(io_);
    link_ = link;
    asio::error_code ec;
    link->socket.open(tcp::v4(), ec);
    if (!ec) link->socket.set_option(tcp::socket::reuse_address(true), ec);
    // Binding to the device's own address makes the connection come from that address; port 0 lets
    // the system choose the port.
    if (!ec) link->socket.bind(tcp::endpoint(asio::ip::make_address(identity_.ip, ec), 0), ec);
    // Captures this without owning it. That holds because it runs either directly in connect or
    // from the connect handler, which keeps self alive.
    auto failed = [this](const std::string& why) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++counters_.connect_failures;
        }
        // Zero means no failure since the last success. With a minimum of 500 ms and a maximum of
        // 3000 ms the waits are 500, 1000, 2000, 3000 and then 3000 again.
        backoff_ms_ = backoff_ms_ == 0 ? settings_.reconnect_min_ms
                                       : std::min(settings_.reconnect_max_ms, backoff_ms_ * 2);
        // One line per streak of failures keeps thousands of waiting devices readable.
        if (!failing_) {
            event("connect-failed", why + "; retrying with back-off up to " +
                                        std::to_string(settings_.reconnect_max_ms) + " ms");
        }
        failing_ = true;
        scheduleConnect(backoff_ms_);
    };
    if (ec) {
        failed("cannot bind " + identity_.ip + ": " + ec.message());
        return;
    }
    // A SYN lost on a dead path is sent again ever later; a fresh attempt
    // reaches a path that came back sooner.
    if (settings_.connect_timeout_ms > 0) {
        connect_timer_.expires_after(std::chrono::milliseconds(settings_.connect_timeout_ms));
        connect_timer_.async_wait([self = shared_from_this(), link](const asio::error_code& e) {
            // An error means the timer was cancelled; the other two tests cover a newer attempt
            // and a connection made just before the timer fired.
            if (e || link != self->link_ || link->up) return;
            // Set before the close, because the close makes the connect handler run with a mere
            // abort error, and this flag lets it report the real reason.
            link->timed_out = true;
            asio::error_code ignored;
            link->socket.close(ignored);
        });
    }
    link->socket.async_connect(settings_.sdk_device_port, [self = shared_from_this(), link,
                                                           failed](const asio::error_code& e) {
        // An outdated attempt leaves without calling failed, so only the current attempt schedules
        // a retry.
        if (self->stopped_ || self->carrier_down_ || link != self->link_) return;
        self->connect_timer_.cancel();
        if (e) {
            if (e == asio::error::connection_refused) {
                std::lock_guard<std::mutex> lock(self->mutex_);
                ++self->counters_.refusals;
            }
            const std::string why =
                link->timed_out ? "no answer within " +
                                      std::to_string(self->settings_.connect_timeout_ms) + " ms"
                                : e.message();
            failed("connect to " + self->settings_.sdk_device_port.address().to_string() + ":" +
                   std::to_string(self->settings_.sdk_device_port.port()) + ": " + why);
            return;
        }
        self->onConnected(link);
    });
}

void SimDevice::onConnected(const std::shared_ptr<Link>& link) {
    asio::error_code ec;
    // Frames go out at once instead of waiting to be combined with later data.
    link->socket.set_option(tcp::no_delay(true), ec);
    if (settings_.dead_link_s > 0) {
        ziru::link::applyDeadLinkTiming(
            link->socket.native_handle(),
            ziru::link::deadLinkTiming(std::chrono::seconds(settings_.dead_link_s)));
    }
    link->up = true;
    // Counts the links that came up. Pending requests store the number, which lets sweep tell a
    // login sent on this link from one lost with an earlier link.
    ++link_serial_;
    // A working connection ends the streak: the next failure waits the minimum again and is logged
    // again.
    backoff_ms_ = 0;
    failing_ = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        counters_.connected = true;
        ++counters_.connects;
    }
    event("connected", "link to " + settings_.sdk_device_port.address().to_string() + ":" +
                           std::to_string(settings_.sdk_device_port.port()));
    readMore(link);
    // The first contact registers and later ones log in, unless login_first asks for a login from
    // the start. moveTo clears the flag, so a new address registers again.
    const bool login = first_contact_done_ || settings_.login_first;
    first_contact_done_ = true;
    sendOnLink(login ? req::kLogin : req::kRegister,
               login ? loginBody(identity_) : registrationBody(identity_));
}

// One read is outstanding at a time. The next starts only after the handler has worked through the
// buffer, so the bytes being decoded are not overwritten.
void SimDevice::readMore(const std::shared_ptr<Link>& link) {
    link->socket.async_read_some(
        asio::buffer(link->buffer),
        [self = shared_from_this(), link](const asio::error_code& ec, std::size_t n) {
            if (link != self->link_ || !link->up) return;
            if (ec) {
                {
                    std::lock_guard<std::mutex> lock(self->mutex_);
                    // A link that ends before the registration was acknowledged counts as a
                    // refusal, like a refused connect.
                    if (!self->counters_.registered) ++self->counters_.refusals;
                }
                self->closeLink(link, self->settings_.reconnect_min_ms,
                                ec == asio::error::eof ? "closed by the SDK" : ec.message());
                return;
            }
            std::size_t offset = 0;
            // One read may bring several frames or only part of one. feed reports how much it
            // used, and the loop goes on from there; without a complete frame it stops and waits
            // for the next read.
            while (offset < n) {
                std::size_t used = 0;
                const auto r = link->decoder.feed(link->buffer.data() + offset, n - offset, used);
                offset += used;
                if (r == ziru::frame::Decoder::Result::kBad) {
                    self->event("protocol-error", "the SDK sent bytes that are no frame");
                    self->closeLink(link, self->settings_.reconnect_min_ms, "protocol error");
                    return;
                }
                if (r != ziru::frame::Decoder::Result::kFrame) break;
                std::string body(reinterpret_cast<const char*>(link->decoder.body()),
                                 link->decoder.bodyLength());
                self->onFrame(link, link->decoder.head(), std::move(body));
                // Handling the frame may have closed the link, for example through a disconnect
                // fault; the remaining bytes belong to a dead connection and are dropped.
                if (link != self->link_ || !link->up) return;
            }
            self->readMore(link);
        });
}

void SimDevice::onFrame(const std::shared_ptr<Link>& link, const ZIRU_HEAD_Para& head,
                        std::string body) {
    // Status alone gives the direction: commands carry 0, so anything else is taken as an answer
    // to one of this device's requests.
    if (head.status == 0)
        onCommand(link, head, body);
    else
        onAnswer(head, body);
}

// Counts the command even if the fault then suppresses its answer. Taking the fault and updating
// the counters under one lock keeps a snapshot from showing them out of step.
Fault SimDevice::takeFault(uint16_t code) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++counters_.commands_received[code];
    const Fault f = faults_.take(code);
    if (f.kind != Fault::Kind::kNone) ++counters_.faults_applied;
    counters_.fault_hits_left = faults_.hitsLeft();
    return f;
}

void SimDevice::onCommand(const std::shared_ptr<Link>& link, const ZIRU_HEAD_Para& head,
                          const std::string& body) {
    const nlohmann::json where = {{"cmd", head.cmd}, {"session", head.session_id}};
    const std::string name = codeName(head.cmd);
    const Fault f = takeFault(head.cmd);
    // This case and the disconnect before the answer return ahead of applyCommand, so the command
    // leaves the device state unchanged and is not counted as answered. The faults further down
    // spoil only the answer, after the command has taken effect.
    if (f.kind == Fault::Kind::kNoAnswer) {
        event("fault", "no answer to " + name, where);
        return;
    }
    if (f.kind == Fault::Kind::kDisconnect && f.point == Fault::Point::kBeforeAnswer) {
        event("fault", "link dropped on " + name + " before answering", where);
        closeLink(link, settings_.reconnect_min_ms, "fault: disconnect before answer");
        return;
    }
    CommandOutcome out;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        out = state_.applyCommand(head, body);
        ++counters_.commands_answered;
    }
    nlohmann::json fields = out.fields;
    fields.update(where);
    fields["body"] = body;
    event("command", name + ": " + out.summary, fields);
    const uint16_t status = f.kind == Fault::Kind::kStatus ? f.status : kStatusOk;
    // Encoded before the switch, so that the cases can send, delay or shorten the same frame.
    auto bytes = ziru::frame::encodeFrame(answerHeader(head, status), out.body);
    switch (f.kind) {
        case Fault::Kind::kStatus:
            event("fault", name + " answered with status " + std::to_string(status), where);
            write(link, std::move(bytes));
            break;
        case Fault::Kind::kGarbage:
            event("fault", "garbage bytes instead of the answer to " + name, where);
            write(link, garbageBytes());
            break;
        case Fault::Kind::kLate: {
            event("fault", name + " answered " + std::to_string(f.delay_ms) + " ms late", where);
            auto timer =
                std::make_shared<asio::steady_timer>(io_, std::chrono::milliseconds(f.delay_ms));
            // The set lets stop cancel the timer, while the handler's own copy keeps it alive
            // until it fires. Answers to commands that arrive in the meantime are not held back
            // and may overtake this one.
            late_answers_.insert(timer);
            timer->async_wait([self = shared_from_this(), link, timer,
                               b = std::move(bytes)](const asio::error_code& ec) mutable {
                self->late_answers_.erase(timer);
                // An answer whose link has gone is discarded; on a new link its session would mean
                // nothing.
                if (!ec && link == self->link_ && link->up) self->write(link, std::move(b));
            });
            break;
        }
        case Fault::Kind::kDisconnect:
            if (f.point == Fault::Point::kMidAnswer) {
                // Half of the frame is sent: of 60 bytes the SDK gets 30 and then the end of the
                // connection.
                bytes.resize(bytes.size() / 2);
                event("fault", "link dropped in the middle of the answer to " + name, where);
            } else {
                event("fault", "link dropped after answering " + name, where);
            }
            write(link, std::move(bytes));
            // Closing directly would lose the bytes just queued, so the close waits until the
            // queue is empty.
            closeAfterFlush(link, settings_.reconnect_min_ms);
            break;
        default:
            write(link, std::move(bytes));
            break;
    }
    if (out.restart) {
        event("restart", "rebooting; logging in again in " +
                             std::to_string(settings_.restart_pause_ms) + " ms");
        // The answer goes out before the reboot. If a disconnect fault has already asked for a
        // close, its pause is replaced by the restart pause, as the write is still under way.
        closeAfterFlush(link, settings_.restart_pause_ms);
    }
}

void SimDevice::onAnswer(const ZIRU_HEAD_Para& head, const std::string& body) {
    // The session number alone finds the request; whether code, device and status fit is checked
    // afterwards.
    const auto it = pending_.find(head.session_id);
    if (it == pending_.end()) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++counters_.unexpected_answers;
        }
        event("unexpected", "answer to no pending request: cmd " + std::to_string(head.cmd) +
                                " session " + std::to_string(head.session_id) + " " + clip(body));
        return;
    }
    // Copied because the next line destroys the entry. A wrong answer also uses up the request, so
    // sweep does not count it as missing as well.
    const Pending p = it->second;
    pending_.erase(it);
    const bool ok =
        answerHeaderMatches(p.head, head) && answerBodyMatches(p.expected, identity_.id, body);
    const bool time = p.expected.kind == Expectation::Kind::kTimeAnswer;
    const bool reg = p.head.cmd == req::kRegister || p.head.cmd == req::kLogin;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!ok)
            ++counters_.acks_malformed;
        else if (time)
            ++counters_.time_answers_ok;
        else
            ++counters_.acks_ok;
        if (ok && reg) {
            counters_.registered = true;
            ++counters_.registrations_acked;
        }
    }
    const nlohmann::json fields = {
        {"cmd", p.head.cmd}, {"session", p.head.session_id}, {"body", body}};
    if (!ok) {
        event("bad-answer",
              codeName(p.head.cmd) + " answered wrongly: status " + std::to_string(head.status) +
                  " " + clip(body),
              fields);
    } else if (time) {
        event("time-answer", "time answer " + clip(body), fields);
    } else {
        event("ack",
              codeName(p.head.cmd) + " acknowledged" +
                  (p.expected.ack_count > 0
                       ? " (" + std::to_string(p.expected.ack_count) + " records)"
                       : std::string()),
              fields);
    }
    if (ok && reg) {
        event(p.head.cmd == req::kLogin ? "logged-in" : "registered", "accepted by the SDK");
        // Must follow the setting of registered above: sendOnLink would otherwise put the kept
        // requests straight back into the queue.
        sendKept();
    }
}

// Queues the frame and starts writing only if no write is running. Two overlapping async_write
// calls on one socket could mix the bytes of their frames.
void SimDevice::write(const std::shared_ptr<Link>& link, std::vector<uint8_t> bytes) {
    if (!link->up) return;
    link->out.push_back(std::make_shared<std::vector<uint8_t>>(std::move(bytes)));
    if (!link->writing) writeNext(link);
}

void SimDevice::writeNext(const std::shared_ptr<Link>& link) {
    if (!link->up) return;
    if (link->out.empty()) {
        link->writing = false;
        // The queue has run dry, so a close requested by closeAfterFlush can now happen without
        // cutting off an answer.
        if (link->close_after_flush)
            closeLink(link, link->reconnect_after_ms, "closed by the device");
        return;
    }
    link->writing = true;
    // The buffer only points at the front entry, which therefore stays in the queue until the
    // handler pops it. The handler holds the link, so the bytes survive even if the device moves
    // on to another link.
    asio::async_write(link->socket, asio::buffer(*link->out.front()),
                      [self = shared_from_this(), link](const asio::error_code& ec, std::size_t) {
                          if (!link->up) return;
                          if (ec) {
                              self->closeLink(link, self->settings_.reconnect_min_ms, ec.message());
                              return;
                          }
                          link->out.pop_front();
                          self->writeNext(link);
                      });
}

void SimDevice::closeAfterFlush(const std::shared_ptr<Link>& link, int reconnect_ms) {
    link->close_after_flush = true;
    link->reconnect_after_ms = reconnect_ms;
    // With a write running, writeNext does the closing once the queue is empty; frames queued
    // until then still go out.
    if (!link->writing) closeLink(link, reconnect_ms, "closed by the device");
}

void SimDevice::closeLink(const std::shared_ptr<Link>& link, int reconnect_ms,
                          const std::string& why) {
    // Read and write handlers may both report the same loss. Only the first call gets through, so
    // a loss is counted once and schedules one reconnect.
    if (!link->up) return;
    link->up = false;
    asio::error_code ec;
    link->socket.shutdown(tcp::socket::shutdown_both, ec);
    link->socket.close(ec);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        counters_.connected = false;
        counters_.registered = false;
        ++counters_.disconnects;
    }
    event("disconnected", why + "; reconnecting in " + std::to_string(reconnect_ms) + " ms");
    // Without this setting, unanswered requests stay in pending_ until sweep counts them as
    // missing.
    if (settings_.keep_requests) keepUnacknowledged();
    // A link that has been replaced must not start another connection beside the current one.
    if (link == link_) scheduleConnect(reconnect_ms);
}

void SimDevice::sendOnLink(uint16_t code, const std::string& body) {
    // Registration and login are never kept, since the kept requests wait for exactly their
    // acknowledgement.
    const bool contact = code == req::kRegister || code == req::kLogin;
    if (settings_.keep_requests && !contact &&
        (!link_ || !link_->up ||
         !examine([](const DeviceState&, const DeviceCounters& c) { return c.registered; }))) {
        keep(code, body);
        return;
    }
    if (!link_ || !link_->up) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++counters_.requests_unsent;
        }
        event("unsent", codeName(code) + " not sent: no link");
        return;
    }
    const uint32_t session = next_session_++;
    const ZIRU_HEAD_Para head =
        requestHeader(code, static_cast<uint8_t>(identity_.type), identity_.id, session);
    const Expectation expected = expectationFor(code, body);
    // An authorisation request expects no direct answer, so it gets no deadline and is not kept
    // when the link is lost.
    if (expected.kind != Expectation::Kind::kNothing) {
        // Entered before the frame is written. The body is stored for sending again after a lost
        // link, the link number for the check in sweep.
        pending_[session] = Pending{
            head, expected, Clock::now() + std::chrono::milliseconds(settings_.ack_timeout_ms),
            body, link_serial_};
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++counters_.requests_sent;
        if (code == req::kAuth) state_.pending_auth = body;  // until the application's 2176
    }
    event("sent", codeName(code) + " " + clip(body),
          {{"cmd", code}, {"session", session}, {"body", body}});
    write(link_, ziru::frame::encodeFrame(head, body));
}

void SimDevice::sendRequest(uint16_t code, std::string body) {
    asio::post(io_, [self = shared_from_this(), code, b = std::move(body)] {
        if (!self->stopped_) self->sendOnLink(code, b);
    });
}

void SimDevice::sendBuilt(uint16_t code, std::function<std::string(DeviceState&, int)> build) {
    asio::post(io_, [self = shared_from_this(), code, build = std::move(build)] {
        if (self->stopped_) return;
        std::string body;
        {
            std::lock_guard<std::mutex> lock(self->mutex_);
            // build runs under mutex_, which is not recursive, so it must not call methods of this
            // device that lock it. The number is used up even if the request is never sent.
            body = build(self->state_, ++self->sequence_);
        }
        // Called after the lock is released, because sendOnLink takes mutex_ itself.
        self->sendOnLink(code, body);
    });
}

void SimDevice::dropLink(int pause_ms) {
    asio::post(io_, [self = shared_from_this(), pause_ms] {
        if (self->link_ && self->link_->up) {
            self->closeLink(self->link_, pause_ms, "dropped by the simulation");
        }
    });
}

void SimDevice::setClockOffset(long long seconds) {
    std::lock_guard<std::mutex> lock(mutex_);
    state_.clock_offset_s = seconds;
}

// Replaces the rules set so far, whereas addFault leaves out the clearing. It runs on the caller's
// thread, which is why the rules are guarded by mutex_ and not posted.
void SimDevice::setFault(const Fault& fault) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        faults_.clear();
        faults_.add(fault);
        counters_.fault_hits_left = faults_.hitsLeft();
    }
    event("fault-set",
          std::string(faultKindName(fault.kind)) +
              (fault.cmd != 0 ? " on command " + std::to_string(fault.cmd) : std::string()));
}

void SimDevice::addFault(const Fault& fault) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        faults_.add(fault);
        counters_.fault_hits_left = faults_.hitsLeft();
    }
    event("fault-set",
          fault.kind == Fault::Kind::kNone
              ? std::string("none: every fault cleared")
              : std::string("added ") + faultKindName(fault.kind) +
                    (fault.cmd != 0 ? " on command " + std::to_string(fault.cmd) : std::string()) +
                    (fault.times > 0 ? " for " + std::to_string(fault.times) + " command(s)"
                                     : std::string()));
}

void SimDevice::keep(uint16_t code, std::string body) {
    bool dropped = false;
    // The oldest request gives way: with room for three, keeping D after A, B and C leaves B, C
    // and D.
    if (kept_.size() >= settings_.max_kept) {
        kept_.pop_front();
        dropped = true;
    }
    kept_.push_back(Kept{code, std::move(body)});
    {
        std::lock_guard<std::mutex> lock(mutex_);
        counters_.requests_kept = static_cast<int>(kept_.size());
        if (dropped) ++counters_.requests_dropped;
    }
    event("kept", codeName(code) + " kept until the link is back (" + std::to_string(kept_.size()) +
                      " waiting)" + (dropped ? "; the oldest was given up" : ""));
}

// Moves the unanswered requests of a lost link back into the queue. They go out again under new
// session numbers, so the SDK may see a request twice if only its answer was lost.
void SimDevice::keepUnacknowledged() {
    std::deque<Kept> again;
    for (auto it = pending_.begin(); it != pending_.end();) {
        const uint16_t code = it->second.head.cmd;
        if (code == req::kRegister || code == req::kLogin) {
            // Registration and login are sent anew on each link, so the old ones are left for
            // sweep to expire.
            ++it;
            continue;
        }
        again.push_back(Kept{code, std::move(it->second.body)});
        it = pending_.erase(it);
    }
    if (again.empty()) return;
    // They went out before anything kept since, so they go first again.
    kept_.insert(kept_.begin(), again.begin(), again.end());
    while (kept_.size() > settings_.max_kept) kept_.pop_back();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        counters_.requests_kept = static_cast<int>(kept_.size());
    }
    event("kept", std::to_string(again.size()) +
                      " unacknowledged request(s) kept for the next link (" +
                      std::to_string(kept_.size()) + " waiting)");
}

void SimDevice::sendKept() {
    if (kept_.empty()) return;
    std::deque<Kept> due;
    // Emptied before sending, because sendOnLink may keep a request again if the link fails
    // meanwhile, and appending to the deque being walked would invalidate the loop.
    due.swap(kept_);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        counters_.requests_kept = 0;
        counters_.requests_resent += static_cast<int>(due.size());
    }
    event("resend", std::to_string(due.size()) + " kept request(s) sent on the new link");
    for (auto& k : due) sendOnLink(k.code, k.body);
}

// Works on the link and timers directly, without posting as dropLink does, so it has to be called
// where the handlers run.
void SimDevice::carrierChanged(bool up) {
    if (stopped_ || carrier_down_ == !up) return;
    // Set before the close below: closeLink schedules a reconnect after 0 ms, and connect then
    // returns because of this flag.
    carrier_down_ = !up;
    if (!up) {
        event("carrier", "the port went dark: link dropped");
        reconnect_timer_.cancel();
        connect_timer_.cancel();
        if (link_ && link_->up) {
            closeLink(link_, 0, "carrier lost");
        } else if (link_) {
            asio::error_code ignored;
            // Ends an attempt still under way. Its handler sees the carrier flag and returns, so
            // no failed connect is counted.
            link_->socket.close(ignored);
        }
        return;
    }
    event("carrier", "the port is back: connecting");
    backoff_ms_ = 0;
    failing_ = false;
    // A retry may still be waiting from before; without the cancel it would start a second attempt
    // after the one made here.
    reconnect_timer_.cancel();
    connect();
}

std::string SimDevice::ip() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Reads the copy in state_, because identity_ is changed without the lock.
    return state_.identity.ip;
}

// The address is held twice: the handlers use identity_ without a lock, while other threads see
// state_.identity under mutex_. Both must change together.
void SimDevice::setAddress(const std::string& address, const std::string& net_mask) {
    identity_.ip = address;
    identity_.net_mask = net_mask;
    std::lock_guard<std::mutex> lock(mutex_);
    state_.identity.ip = address;
    state_.identity.net_mask = net_mask;
    ++counters_.address_changes;
}

void SimDevice::moveTo(const std::string& address, const std::string& net_mask) {
    // Both masks are checked before anything is closed, so a bad mask leaves the running link
    // alone.
    const std::optional<int> old_prefix = prefixOf(identity_.net_mask);
    const std::optional<int> new_prefix = prefixOf(net_mask);
    if (!old_prefix || !new_prefix) {
        event("address-error", "netmask " + net_mask + " or " + identity_.net_mask +
                                   " is no prefix; the address stays " + identity_.ip);
        return;
    }
    // As a device restarting its network: the link closes while the old
    // address still works, so the SDK hears of it at once.
    const bool had_link = link_ && link_->up;
    // closeLink schedules the reconnect itself. The timer fires only after this method has
    // returned, so connect binds to the new address, or to the old one if the move fails.
    if (had_link) closeLink(link_, settings_.restart_pause_ms, "moving to " + address);
    std::string error;
    if (!moveInterfaceAddress(settings_.interface, identity_.ip, *old_prefix, address, *new_prefix,
                              error)) {
        event("address-error", error + "; the address stays " + identity_.ip);
        return;
    }
    const std::string old = identity_.ip;
    setAddress(address, net_mask);
    if (udp_) {
        asio::error_code ignored;
        udp_->close(ignored);
        udp_.reset();
    }
    first_contact_done_ = false;  // a device with a new address registers anew
    event("address", "moved from " + old + " to " + address + "/" + std::to_string(*new_prefix) +
                         " on " + settings_.interface);
    // Needed only without a link, as closeLink has already scheduled the reconnect in the other
    // case.
    if (!had_link) scheduleConnect(settings_.restart_pause_ms);
}

// Expires requests whose deadline has been reached; one that falls exactly on now counts as
// missed.
void SimDevice::sweep(Clock::time_point now) {
    bool contact_unanswered = false;
    for (auto it = pending_.begin(); it != pending_.end();) {
        if (it->second.deadline > now) {
            ++it;
            continue;
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++counters_.acks_missing;
        }
        const uint16_t code = it->second.head.cmd;
        // Only an expired contact of the current link counts. A login sent on link 3 that expires
        // while link 4 is up must not close link 4.
        contact_unanswered =
            contact_unanswered ||
            ((code == req::kRegister || code == req::kLogin) && it->second.link == link_serial_);
        event("ack-missing",
              codeName(code) + " session " + std::to_string(it->first) + " got no answer in time");
        it = pending_.erase(it);
    }
    // A device whose registration or login goes unanswered tries again on a
    // new link, as a lane controller does.
    if (contact_unanswered && link_ && link_->up) {
        // Done after the loop, because closeLink may call keepUnacknowledged, which erases from
        // pending_ and would invalidate the iterator.
        closeLink(link_, settings_.reconnect_min_ms, "registration not acknowledged");
    }
}

void SimDevice::scheduleStatus() {
    // An interval of zero or less turns the periodic report off.
    if (settings_.status_interval_ms <= 0 || stopped_) return;
    status_timer_.expires_after(std::chrono::milliseconds(settings_.status_interval_ms));
    status_timer_.async_wait([self = shared_from_this()](const asio::error_code& ec) {
        if (ec || self->stopped_) return;
        std::string body;
        bool registered = false;
        {
            std::lock_guard<std::mutex> lock(self->mutex_);
            registered = self->counters_.registered;
            // Built under the lock but sent after it, since sendOnLink locks mutex_ again.
            if (registered) body = statusBody(self->state_, {});
        }
        if (registered) self->sendOnLink(req::kStatus, body);
        // Armed again even when nothing was sent, so the reports resume by themselves after the
        // next registration.
        self->scheduleStatus();
    });
}

DeviceSnapshot SimDevice::snapshot() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Both parts are copied under one lock, so state and counters belong to the same moment.
    return DeviceSnapshot{state_, counters_};
}

}  // namespace lanesim
