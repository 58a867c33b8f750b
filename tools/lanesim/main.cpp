// lanesim: runs simulated lane controllers until interrupted, a duration ends
// or every scenario has finished, then prints a summary.
#include <sys/resource.h>

#include <atomic>
#include <csignal>
#include <iostream>
#include <map>
#include <thread>

#include "lanesim/options.h"
#include "lanesim/protocol.h"
#include "lanesim/simulator.h"

namespace {

// The signal handler does nothing but set this flag; the main loop polls it, so all real work of
// shutting down happens outside signal context.
std::atomic<bool> g_interrupted{false};

void onSignal(int) {
    g_interrupted = true;
}

// Thousands of links need more descriptors than the usual soft limit.
void raiseDescriptorLimit() {
    // A process may raise its soft limit up to the hard limit without privileges. When that fails
    // the run goes on with the old limit.
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// Adds the per-device data that the simulator's totals lack: how many devices had a registration
// acknowledged at least once, and how often each command code came in over all devices.
nlohmann::json summaryOf(lanesim::Simulator& sim) {
    const auto t = sim.totals();
    std::map<std::string, int> commands;
    int registered = 0;
    for (std::size_t i = 0; i < sim.size(); ++i) {
        const auto snap = sim.device(i).snapshot();
        if (snap.counters.registrations_acked > 0) ++registered;
        for (const auto& [code, count] : snap.state.commands) {
            // The key joins code and name, and equal codes from different devices add up: 2 from
            // one and 3 from another give 5. The map sorts these keys as text, not as numbers.
            commands[std::to_string(code) + " " + lanesim::codeName(code)] += count;
        }
    }
    return {{"devices", sim.size()},
            {"registered", registered},
            {"connects", t.connects},
            {"disconnects", t.disconnects},
            {"requestsSent", t.requests_sent},
            {"requestsUnsent", t.requests_unsent},
            {"acksOk", t.acks_ok},
            {"acksMissing", t.acks_missing},
            {"acksMalformed", t.acks_malformed},
            {"timeAnswersOk", t.time_answers_ok},
            {"unexpectedAnswers", t.unexpected_answers},
            {"commandsAnswered", t.commands_answered},
            {"commands", commands},
            {"lanReplies", t.lan_replies},
            {"faultsApplied", t.faults_applied},
            {"scenarioFailures", sim.scenarioFailures()}};
}

// Writes straight to standard output and not through the event log, so the summary also appears
// with --quiet.
void printSummary(const nlohmann::json& s, bool json) {
    if (json) {
        nlohmann::json line = {
            {"time", lanesim::timeOfDay()}, {"event", "summary"}, {"summary", s}};
        std::cout << line.dump() << std::endl;
        return;
    }
    std::cout << "lanesim summary: " << s["devices"] << " device(s), " << s["registered"]
              << " registered; " << s["requestsSent"] << " requests sent (" << s["requestsUnsent"]
              << " without a link); acknowledgements " << s["acksOk"] << " ok, " << s["acksMissing"]
              << " missing, " << s["acksMalformed"] << " malformed; time answers "
              << s["timeAnswersOk"] << " ok; " << s["commandsAnswered"] << " commands answered; "
              << s["lanReplies"] << " LAN replies; " << s["faultsApplied"] << " faults; "
              << s["scenarioFailures"] << " scenario wait(s) timed out\n";
    for (const auto& [name, count] : s["commands"].items()) {
        std::cout << "  command " << name << ": " << count << '\n';
    }
    std::cout.flush();
}

}  // namespace

// Returns 2 when options, a scenario file or the start of the simulator fail, 1 for a failed
// strict run and 0 otherwise.
int main(int argc, char** argv) {
    lanesim::CliOptions options;
    std::string error;
    if (!lanesim::parseOptions(std::vector<std::string>(argv + 1, argv + argc), options, error)) {
        std::cerr << "lanesim: " << error << '\n';
        return 2;
    }
    if (options.help) {
        std::cout << lanesim::helpText();
        return 0;
    }
    // All scenario files are loaded before the simulator starts, so a bad one ends the program
    // before any device runs.
    std::vector<lanesim::Scenario> scenarios;
    for (const auto& path : options.scenarios) {
        lanesim::Scenario sc;
        if (!lanesim::loadScenario(path, sc, error)) {
            std::cerr << "lanesim: " << error << '\n';
            return 2;
        }
        scenarios.push_back(std::move(sc));
    }
    raiseDescriptorLimit();
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    // Without this, writing to a socket whose peer has closed could kill the process; ignored, the
    // write fails with an error instead.
    std::signal(SIGPIPE, SIG_IGN);

    // Declared before the simulator, which is given this log, so it is destroyed after it.
    lanesim::EventLog log(options.quiet ? nullptr : &std::cout, options.json);
    lanesim::Simulator sim(options.sim, log);
    if (!sim.start(error)) {
        std::cerr << "lanesim: " << error << '\n';
        return 2;
    }
    for (const auto& sc : scenarios) {
        if (!sim.runScenario(sc, error)) {
            std::cerr << "lanesim: " << error << '\n';
            sim.stop();
            return 2;
        }
    }
    // The duration counts from here, after the start and the launch of the scenarios.
    const auto started = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point scenarios_ended{};
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (g_interrupted) break;
        const auto now = std::chrono::steady_clock::now();
        if (options.duration_ms > 0 &&
            now - started >= std::chrono::milliseconds(options.duration_ms))
            break;
        if (options.exit_after_scenarios && sim.scenariosDone()) {
            // The zero time point means "not finished yet", so the end is noted only once. With a
            // linger of 1000, scenarios seen done at 5.0 s let the loop end at about 6.0 s.
            if (scenarios_ended == std::chrono::steady_clock::time_point{}) scenarios_ended = now;
            if (now - scenarios_ended >= std::chrono::milliseconds(options.linger_ms)) break;
        }
    }
    // Stopped before the counters are read, so the summary describes the run after its end.
    sim.stop();
    const auto summary = summaryOf(sim);
    printSummary(summary, options.json);
    // The strict verdict uses the same numbers that were just printed. Without --strict these
    // failures show in the summary but leave the exit status at 0.
    const bool failed = summary["acksMissing"].get<int>() > 0 ||
                        summary["acksMalformed"].get<int>() > 0 ||
                        summary["scenarioFailures"].get<int>() > 0;
    return options.strict && failed ? 1 : 0;
}
