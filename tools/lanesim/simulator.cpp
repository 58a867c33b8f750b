/*
 * Runs a set of simulated devices on one I/O thread and lets callers on other threads drive and
 * watch them. start() checks the configuration, builds the devices, hands them their faults and
 * opens the optional UDP receiver, control socket and carrier watch before it launches the thread.
 * From then on the socket and timer handlers run on that thread, and a repeating timer sweeps the
 * devices. A scenario is split into one program per lane, and the programs report back through two
 * counters. The wait functions test device state through the event log, and stop() shuts the parts
 * down and joins the thread.
 */
#include "lanesim/simulator.h"

#include <asio/post.hpp>

#include <future>

#include "lanesim/address_text.h"
#include "lanesim/device_model.h"
#include "lanesim/device_report.h"
#include "lanesim/lane_actions.h"
#include "lanesim/lane_program.h"

namespace lanesim {

namespace {

using Clock = std::chrono::steady_clock;

// The file name of a scenario path, for event lines.
std::string scenarioLabel(const std::string& path) {
    // A path without a slash comes back whole; "runs/a.scn" gives "a.scn".
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}
using Check = std::function<bool(const DeviceState&, const DeviceCounters&)>;

}  // namespace

bool offsetPort(uint16_t nominal, uint16_t offset, uint16_t& out) {
    // The sum is wider than 16 bits, so 8021 + 20000 gives 28021, while 60000 + 8021 gives 68021
    // and is refused instead of wrapping to 2485. On refusal out keeps its old value.
    const unsigned sum = unsigned{nominal} + unsigned{offset};
    if (sum > 65535u) return false;
    out = static_cast<uint16_t>(sum);
    return true;
}

// The work guard keeps io_.run() from returning while no handler is pending, until stop() resets
// it. io_ is declared ahead of the guard, the timer and the devices, so it is built before them
// and destroyed after them; keep that order in the header.
Simulator::Simulator(SimConfig config, EventLog& log)
    : config_(std::move(config)), log_(log), work_(asio::make_work_guard(io_)), sweep_timer_(io_) {}

Simulator::~Simulator() {
    stop();
}

// A call while already running succeeds and changes nothing. No handler runs during the set-up,
// because io_ is first run by the thread created near the end.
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
    // make_address() takes numeric addresses only and does no name lookup, so a host name ends
    // here with an error.
    const auto sdk_address = asio::ip::make_address(config_.sdk_host, ec);
    if (ec) {
        error = "bad SDK address " + config_.sdk_host;
        return false;
    }
    // The slots in use are first_index to first_index + devices - 1, for example 10 to 14 for five
    // devices from slot 10. The last one may equal kMaxDevices. Zero devices is tested first
    // because the subtraction would otherwise be off by one slot or wrap.
    if (config_.devices == 0 || config_.first_index + config_.devices - 1 > kMaxDevices) {
        error = "the device count must be between 1 and " + std::to_string(kMaxDevices);
        return false;
    }
    LinkSettings link = config_.link;
    link.sdk_device_port = asio::ip::tcp::endpoint(sdk_address, device_port);
    link.sdk_udp_port = sdk_udp;

    if (!makeDevices(link, error)) return false;
    // Rules are added in the order given, and that order matters when several of them match the
    // same command on one device.
    for (const auto& rule : config_.faults) {
        for (std::size_t lane : rule.lanes) {
            if (lane == 0 || lane > devices_.size()) {
                error = "fault names lane " + std::to_string(lane) + " of " +
                        std::to_string(devices_.size());
                // makeDevices() appends to devices_, so a failed start empties the list to let a
                // later call begin from nothing.
                devices_.clear();
                return false;
            }
        }
        // Lanes count from 1 and devices_ from 0, so a rule for lane 2 goes to devices_[1]. A rule
        // without lanes goes to each device.
        for (std::size_t i = 0; i < devices_.size(); ++i) {
            if (rule.lanes.empty() ||
                std::find(rule.lanes.begin(), rule.lanes.end(), i + 1) != rule.lanes.end()) {
                devices_[i]->addFault(rule.fault);
            }
        }
    }
    if (config_.udp_port >= 0) {
        uint16_t port = 0;
        // Port 0 skips the offset and stays 0, so the system picks a free port. Adding the offset
        // would turn it into a fixed port shared by simulators with the same offset.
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
        // The handler gets its own copy of the list, so it shares ownership of the devices and
        // does not depend on devices_ staying unchanged.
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
        // Read back after open(), since with port 0 the real number is known only once the socket
        // is bound.
        udp_port_ = hub_->port();
        hub_->start();
    }
    if (!config_.control_path.empty() && !openControl(error)) {
        if (hub_) hub_->stop();
        devices_.clear();
        return false;
    }
    if (!config_.link.interface.empty()) {
        auto devices = devices_;
        carrier_ = std::make_shared<CarrierWatch>(io_, config_.link.interface, [devices](bool up) {
            for (const auto& d : devices) d->carrierChanged(up);
        });
        carrier_->start();
    }
    // Emitted before the devices start, so this event comes ahead of those they log while running.
    // front() needs at least one device, which the count check above ensures.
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
    // The timer is armed before the thread exists, so it is not touched by two threads at once.
    scheduleSweep();
    thread_ = std::thread([this] { io_.run(); });
    running_ = true;
    return true;
}

// The timer is armed again only after a sweep has finished, so sweeps cannot overlap and a slow
// one delays the next.
void Simulator::scheduleSweep() {
    sweep_timer_.expires_after(std::chrono::milliseconds(100));
    sweep_timer_.async_wait([this](const asio::error_code& ec) {
        // A cancelled wait arrives with ec set. If the timer had already expired when stop()
        // cancelled it, the handler arrives without an error, and stopping_ is what ends the
        // chain.
        if (ec || stopping_) return;
        const auto now = Clock::now();
        for (auto& d : devices_) d->sweep(now);
        scheduleSweep();
    });
}

// Does nothing unless start() succeeded, so the destructor may call it after an explicit stop.
// stopping_ is set before anything is shut down so that a sweep finishing meanwhile is the last.
// devices_ is kept, so totals() and device() still work afterwards.
void Simulator::stop() {
    if (!running_) return;
    running_ = false;
    stopping_ = true;
    for (auto& p : programs_) p->stop();
    for (auto& d : devices_) d->stop();
    if (hub_) hub_->stop();
    if (carrier_) carrier_->stop();
    if (control_) control_->stop();
    // An asio timer must not be used from two threads at once, so the cancel is posted to the
    // thread that also arms it.
    asio::post(io_, [this] { sweep_timer_.cancel(); });
    work_.reset();
    // Every handler ends once its socket or timer is closed; if one does not, stop hard.
    auto done = std::async(std::launch::async, [this] { thread_.join(); });
    if (done.wait_for(std::chrono::seconds(3)) != std::future_status::ready) {
        io_.stop();
        done.wait();
    }
    // Released only after the join, when no handler on the I/O thread can still be using a
    // program.
    programs_.clear();
}

// Each device starts from the identity of its slot; a configured address or MAC then replaces that
// part. Position i in devices_ is lane i + 1 elsewhere.
bool Simulator::makeDevices(const LinkSettings& link, std::string& error) {
    for (std::size_t i = 0; i < config_.devices; ++i) {
        DeviceIdentity id = makeIdentity(config_.first_index + i, config_.first_id);
        // makeIdentity() adds the slot to the first id: slot 3 with 1001 gives 1004. These lines
        // count index and id from the first device instead, so with first_index 3 the first device
        // still has id 1001.
        id.index = i;
        id.id = config_.first_id + static_cast<uint32_t>(i);
        id.model = config_.model;
        id.type = config_.type;
        id.master_ip = config_.sdk_host;
        if (!config_.first_address.empty()) {
            const auto address = addressPlus(config_.first_address, i);
            if (!address) {
                error = "no address " + std::to_string(i) + " after " + config_.first_address;
                devices_.clear();
                return false;
            }
            id.ip = *address;
            id.net_mask = netmaskOf(config_.prefix_length);
            id.gateway_ip = config_.sdk_host;
        }
        if (!config_.first_mac.empty()) {
            const auto mac = macPlus(config_.first_mac, i);
            if (!mac) {
                error = "no MAC " + std::to_string(i) + " after " + config_.first_mac;
                devices_.clear();
                return false;
            }
            id.mac = *mac;
        }
        devices_.push_back(std::make_shared<SimDevice>(io_, link, id, log_));
    }
    return true;
}

bool Simulator::openControl(std::string& error) {
    control_ = std::make_shared<ControlSocket>(
        io_, [this](const std::string& command) { return control(command); });
    if (!control_->open(config_.control_path, error)) {
        control_.reset();
        return false;
    }
    control_->start();
    return true;
}

// The answer is JSON text in each case: the report, an error or ok.
std::string Simulator::control(const std::string& command) {
    if (command == "report") {
        nlohmann::json devices = nlohmann::json::array();
        for (const auto& d : devices_) devices.push_back(deviceReport(d->snapshot()));
        return nlohmann::json{{"devices", std::move(devices)}}.dump();
    }
    // Any immediate scenario action, for every device of this simulator.
    Scenario parsed;
    std::string error;
    // The prefix makes the command a full scenario line, so the scenario parser checks it and
    // splits off its arguments.
    if (!parseScenario("* 0 " + command, "control", parsed, error)) {
        return nlohmann::json{{"error", error}}.dump();
    }
    for (const auto& step : parsed.steps) {
        for (const auto& d : devices_) {
            // The first refusal ends the command. Steps already performed are not undone.
            if (!performAction(*d, step.action, step.args)) {
                return nlohmann::json{{"error", step.action + " is not an immediate action"}}
                    .dump();
            }
        }
    }
    return nlohmann::json{{"ok", true}}.dump();
}

// Sorts the steps into one list per lane, keeping their order. All lanes are checked before a
// program is created, so a wrong lane number leaves nothing started. A step for lanes 2 and 4 is
// copied to per_lane[1] and per_lane[3].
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
        auto program = std::make_shared<LaneProgram>(
            io_, log_, devices_[i], std::move(per_lane[i]), scenarioLabel(scenario.name),
            [this](bool failed) { programFinished(failed); });
        // Counted before start(), because the program's end lowers the count through
        // programFinished() and may come from the I/O thread; counting afterwards could take it
        // below zero.
        ++scenarios_running_;
        programs_.push_back(program);
        program->start();
    }
    return true;
}

// The failure is recorded before the running count drops, so a caller that sees scenariosDone()
// also sees the final failures. The notify lets log waiters look at these counters again.
void Simulator::programFinished(bool failed_wait) {
    if (failed_wait) ++scenario_failures_;
    --scenarios_running_;
    log_.notify();
}

bool Simulator::waitAll(const Check& pred, std::chrono::milliseconds timeout) {
    return log_.waitUntil(
        [&] {
            // Devices are examined one after another, not frozen together, so pred may have held
            // for each at a slightly different moment.
            for (const auto& d : devices_) {
                if (!d->examine(pred)) return false;
            }
            return true;
        },
        timeout);
}

bool Simulator::waitDevice(std::size_t index, const Check& pred,
                           std::chrono::milliseconds timeout) {
    // The index counts from 0, unlike lanes; at() throws std::out_of_range for one past the end.
    const auto& d = devices_.at(index);
    return log_.waitUntil([&] { return d->examine(pred); }, timeout);
}

// Adds the fields by hand, so a new counter has to be added here too. connected is a flag and is
// combined with or: one connected device out of three gives true.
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
