#include "lanesim/simulator.h"

#include <asio/post.hpp>

#include <future>

#include "lanesim/device_model.h"
#include "lanesim/request_bodies.h"

namespace lanesim {

namespace {

using Clock = std::chrono::steady_clock;
using Check = std::function<bool(const DeviceState&, const DeviceCounters&)>;

constexpr auto kPollPeriod = std::chrono::milliseconds(20);
constexpr auto kRegisterPatience = std::chrono::seconds(30);

int intArg(const Fields& args, const char* key, int fallback) {
    const auto it = args.find(key);
    return it == args.end() ? fallback : std::atoi(it->second.c_str());
}

// The file name of a scenario path, for event lines.
std::string scenarioLabel(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

Fields without(Fields args, const char* key) {
    args.erase(key);
    return args;
}

}  // namespace

bool offsetPort(uint16_t nominal, uint16_t offset, uint16_t& out) {
    const unsigned sum = unsigned{nominal} + unsigned{offset};
    if (sum > 65535u) return false;
    out = static_cast<uint16_t>(sum);
    return true;
}

// The steps of one scenario for one lane, run on the I/O thread.
class Simulator::LaneProgram : public std::enable_shared_from_this<LaneProgram> {
  public:
    LaneProgram(Simulator& sim, std::shared_ptr<SimDevice> device, std::vector<ScenarioStep> steps,
                std::string name)
        : sim_(sim),
          device_(std::move(device)),
          steps_(std::move(steps)),
          name_(std::move(name)),
          timer_(sim.io_) {}

    void start() {
        asio::post(sim_.io_, [self = shared_from_this()] {
            self->deadline_ = Clock::now() + kRegisterPatience;
            self->awaitRegistration();
        });
    }

    void stop() {
        asio::post(sim_.io_, [self = shared_from_this()] {
            self->stopped_ = true;
            self->timer_.cancel();
        });
    }

  private:
    void after(Clock::duration delay, void (LaneProgram::*next)()) {
        timer_.expires_after(delay);
        timer_.async_wait([self = shared_from_this(), next](const asio::error_code& ec) {
            if (!ec && !self->stopped_) ((*self).*next)();
        });
    }

    void note(const std::string& kind, const std::string& text) {
        Event e;
        e.device_id = device_->id();
        e.ip = device_->ip();
        e.kind = kind;
        e.text = name_ + ": " + text;
        sim_.log_.emit(e);
    }

    void awaitRegistration() {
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

    void scheduleNext() {
        if (next_ >= steps_.size()) {
            note("scenario", "finished");
            finish(false);
            return;
        }
        after(std::chrono::milliseconds(steps_[next_].delay_ms), &LaneProgram::runStep);
    }

    void finish(bool failed) {
        if (finished_) return;
        finished_ = true;
        sim_.programFinished(failed || failed_);
    }

    void runStep() {
        const ScenarioStep& step = steps_[next_];
        const Fields& a = step.args;
        SimDevice& d = *device_;
        if (step.action == "register") {
            d.sendBuilt(req::kRegister,
                        [](DeviceState& s, int) { return registrationBody(s.identity); });
        } else if (step.action == "login") {
            d.sendBuilt(req::kLogin, [](DeviceState& s, int) { return loginBody(s.identity); });
        } else if (step.action == "status") {
            d.sendBuilt(req::kStatus, [a](DeviceState& s, int) { return statusBody(s, a); });
        } else if (step.action == "entry" || step.action == "exit") {
            const bool entry = step.action == "entry";
            const int count = intArg(a, "count", 0);
            d.sendBuilt(entry ? req::kInRecord : req::kOutRecord,
                        [entry, count, f = without(a, "count")](DeviceState& s, int seq) {
                            return recordBody(s, entry, f, count, seq);
                        });
        } else if (step.action == "pay") {
            d.sendBuilt(req::kCharge,
                        [a](DeviceState& s, int seq) { return paymentBody(s, a, seq); });
        } else if (step.action == "event") {
            d.sendBuilt(req::kEvent, [a](DeviceState& s, int seq) { return eventBody(s, a, seq); });
        } else if (step.action == "auth") {
            d.sendBuilt(req::kAuth, [a](DeviceState& s, int seq) { return authBody(s, a, seq); });
        } else if (step.action == "time") {
            d.sendBuilt(req::kTime, [](DeviceState& s, int) { return timeRequestBody(s); });
        } else if (step.action == "fault") {
            std::string rule;
            for (const auto& [k, v] : a) rule += (rule.empty() ? "" : ",") + k + "=" + v;
            FaultRule parsed;
            std::string error;
            if (parseFaultRule(rule, parsed, error)) d.setFault(parsed.fault);
        } else if (step.action == "disconnect") {
            d.dropLink(intArg(a, "pause", 1000));
        } else if (step.action == "note") {
            const auto it = a.find("text");
            note("note", it == a.end() ? std::string() : it->second);
        } else if (step.action == "wait") {
            beginWait(step);
            return;
        }
        ++next_;
        scheduleNext();
    }

    void beginWait(const ScenarioStep& step) {
        const Fields& a = step.args;
        deadline_ = Clock::now() + std::chrono::milliseconds(intArg(a, "timeout", 10000));
        if (a.count("cmd") != 0) {
            const auto code = static_cast<uint16_t>(intArg(a, "cmd", 0));
            const int baseline =
                device_->examine([code](const DeviceState& s, const DeviceCounters&) {
                    const auto it = s.commands.find(code);
                    return it == s.commands.end() ? 0 : it->second;
                });
            what_ = "command " + codeName(code);
            check_ = [code, baseline](const DeviceState& s, const DeviceCounters&) {
                const auto it = s.commands.find(code);
                return it != s.commands.end() && it->second > baseline;
            };
        } else if (a.count("barrier") != 0) {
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

    void pollWait() {
        if (device_->examine(check_)) {
            note("scenario", "saw " + what_);
        } else if (Clock::now() >= deadline_) {
            note("scenario-failed", "gave up waiting for " + what_ + " (line " +
                                        std::to_string(steps_[next_].line) + ")");
            failed_ = true;
        } else {
            after(kPollPeriod, &LaneProgram::pollWait);
            return;
        }
        ++next_;
        scheduleNext();
    }

    Simulator& sim_;
    std::shared_ptr<SimDevice> device_;
    std::vector<ScenarioStep> steps_;
    std::string name_;
    asio::steady_timer timer_;
    std::size_t next_ = 0;
    Clock::time_point deadline_{};
    Check check_;
    std::string what_;
    bool stopped_ = false;
    bool finished_ = false;
    bool failed_ = false;
};

Simulator::Simulator(SimConfig config, EventLog& log)
    : config_(std::move(config)), log_(log), work_(asio::make_work_guard(io_)), sweep_timer_(io_) {}

Simulator::~Simulator() {
    stop();
}

bool Simulator::start(std::string& error) {
    if (running_) return true;
    uint16_t device_port = 0;
    uint16_t sdk_udp = 0;
    if (!offsetPort(config_.device_port, config_.port_offset, device_port) ||
        !offsetPort(config_.sdk_udp_port, config_.port_offset, sdk_udp)) {
        error = "port offset " + std::to_string(config_.port_offset) + " is too large";
        return false;
    }
    asio::error_code ec;
    const auto sdk_address = asio::ip::make_address(config_.sdk_host, ec);
    if (ec) {
        error = "bad SDK address " + config_.sdk_host;
        return false;
    }
    if (config_.devices == 0 || config_.first_index + config_.devices - 1 > kMaxDevices) {
        error = "the device count must be between 1 and " + std::to_string(kMaxDevices);
        return false;
    }
    LinkSettings link = config_.link;
    link.sdk_device_port = asio::ip::tcp::endpoint(sdk_address, device_port);
    link.sdk_udp_port = sdk_udp;

    for (std::size_t i = 0; i < config_.devices; ++i) {
        DeviceIdentity id = makeIdentity(config_.first_index + i, config_.first_id);
        id.index = i;
        id.id = config_.first_id + static_cast<uint32_t>(i);
        id.model = config_.model;
        id.type = config_.type;
        id.master_ip = config_.sdk_host;
        devices_.push_back(std::make_shared<SimDevice>(io_, link, id, log_));
    }
    for (const auto& rule : config_.faults) {
        for (std::size_t lane : rule.lanes) {
            if (lane == 0 || lane > devices_.size()) {
                error = "fault names lane " + std::to_string(lane) + " of " +
                        std::to_string(devices_.size());
                devices_.clear();
                return false;
            }
        }
        for (std::size_t i = 0; i < devices_.size(); ++i) {
            if (rule.lanes.empty() ||
                std::find(rule.lanes.begin(), rule.lanes.end(), i + 1) != rule.lanes.end()) {
                devices_[i]->setFault(rule.fault);
            }
        }
    }
    if (config_.udp_port >= 0) {
        uint16_t port = 0;
        if (config_.udp_port > 0 &&
            !offsetPort(static_cast<uint16_t>(config_.udp_port), config_.port_offset, port)) {
            error = "UDP port plus offset passes 65535";
            devices_.clear();
            return false;
        }
        const auto udp_address = asio::ip::make_address(config_.udp_host, ec);
        if (ec) {
            error = "bad UDP receiver address " + config_.udp_host;
            devices_.clear();
            return false;
        }
        auto devices = devices_;
        hub_ = std::make_shared<UdpHub>(
            io_, [devices](const ZIRU_HEAD_Para& head, const std::string& body,
                           const asio::ip::address& from) {
                for (const auto& d : devices) d->onDatagram(head, body, from);
            });
        if (!hub_->open(asio::ip::udp::endpoint(udp_address, port), error)) {
            hub_.reset();
            devices_.clear();
            return false;
        }
        udp_port_ = hub_->port();
        hub_->start();
    }
    Event e;
    e.kind = "start";
    e.text = std::to_string(devices_.size()) + " device(s) " + devices_.front()->ip() + ".. ids " +
             std::to_string(devices_.front()->id()) + ".. -> " + config_.sdk_host + ":" +
             std::to_string(device_port) +
             (hub_ ? ", LAN requests on " + config_.udp_host + ":" + std::to_string(udp_port_) +
                         ", replies to port " + std::to_string(sdk_udp)
                   : std::string(", no UDP receiver"));
    log_.emit(e);
    for (auto& d : devices_) d->start();
    scheduleSweep();
    thread_ = std::thread([this] { io_.run(); });
    running_ = true;
    return true;
}

void Simulator::scheduleSweep() {
    sweep_timer_.expires_after(std::chrono::milliseconds(100));
    sweep_timer_.async_wait([this](const asio::error_code& ec) {
        if (ec || stopping_) return;
        const auto now = Clock::now();
        for (auto& d : devices_) d->sweep(now);
        scheduleSweep();
    });
}

void Simulator::stop() {
    if (!running_) return;
    running_ = false;
    stopping_ = true;
    for (auto& p : programs_) p->stop();
    for (auto& d : devices_) d->stop();
    if (hub_) hub_->stop();
    asio::post(io_, [this] { sweep_timer_.cancel(); });
    work_.reset();
    // Every handler ends once its socket or timer is closed; if one does not, stop hard.
    auto done = std::async(std::launch::async, [this] { thread_.join(); });
    if (done.wait_for(std::chrono::seconds(3)) != std::future_status::ready) {
        io_.stop();
        done.wait();
    }
    programs_.clear();
}

bool Simulator::runScenario(const Scenario& scenario, std::string& error) {
    std::vector<std::vector<ScenarioStep>> per_lane(devices_.size());
    for (const auto& step : scenario.steps) {
        if (step.lanes.empty()) {
            for (auto& lane : per_lane) lane.push_back(step);
            continue;
        }
        for (std::size_t lane : step.lanes) {
            if (lane == 0 || lane > devices_.size()) {
                error = scenario.name + ":" + std::to_string(step.line) + ": lane " +
                        std::to_string(lane) + " does not exist (" +
                        std::to_string(devices_.size()) + " devices)";
                return false;
            }
            per_lane[lane - 1].push_back(step);
        }
    }
    for (std::size_t i = 0; i < per_lane.size(); ++i) {
        if (per_lane[i].empty()) continue;
        auto program = std::make_shared<LaneProgram>(*this, devices_[i], std::move(per_lane[i]),
                                                     scenarioLabel(scenario.name));
        ++scenarios_running_;
        programs_.push_back(program);
        program->start();
    }
    return true;
}

void Simulator::programFinished(bool failed_wait) {
    if (failed_wait) ++scenario_failures_;
    --scenarios_running_;
    log_.notify();
}

bool Simulator::waitAll(const Check& pred, std::chrono::milliseconds timeout) {
    return log_.waitUntil(
        [&] {
            for (const auto& d : devices_) {
                if (!d->examine(pred)) return false;
            }
            return true;
        },
        timeout);
}

bool Simulator::waitDevice(std::size_t index, const Check& pred,
                           std::chrono::milliseconds timeout) {
    const auto& d = devices_.at(index);
    return log_.waitUntil([&] { return d->examine(pred); }, timeout);
}

DeviceCounters Simulator::totals() const {
    DeviceCounters t;
    for (const auto& d : devices_) {
        const auto c = d->snapshot().counters;
        t.connected = t.connected || c.connected;
        t.connects += c.connects;
        t.disconnects += c.disconnects;
        t.connect_failures += c.connect_failures;
        t.registrations_acked += c.registrations_acked;
        t.requests_sent += c.requests_sent;
        t.requests_unsent += c.requests_unsent;
        t.acks_ok += c.acks_ok;
        t.acks_missing += c.acks_missing;
        t.acks_malformed += c.acks_malformed;
        t.time_answers_ok += c.time_answers_ok;
        t.unexpected_answers += c.unexpected_answers;
        t.commands_answered += c.commands_answered;
        t.faults_applied += c.faults_applied;
        t.lan_replies += c.lan_replies;
    }
    return t;
}

}  // namespace lanesim
