// lanegw: the site gateway. Every lane of the site on an MQTT 5 broker.
//   lanegw CONFIG               runs the gateway (SIGHUP reloads CONFIG)
//   lanegw --check-config CONFIG  validates the file and explains it
#include <signal.h>

#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "config.h"
#include "gateway.h"
#include "log.h"
#include "sdk_api_export.h"

namespace {

const char* kUsage =
    "usage: lanegw CONFIG.json\n"
    "       lanegw --check-config CONFIG.json\n"
    "       lanegw --version\n"
    "Environment overrides: LANEGW_SITE, LANEGW_BROKER_URIS (comma-separated),\n"
    "LANEGW_CLIENT_ID, LANEGW_USERNAME, LANEGW_PASSWORD, LANEGW_QUEUE_PATH,\n"
    "LANEGW_METRICS_PORT, LANEGW_PORT_OFFSET, LANEGW_LOG_LEVEL.\n"
    "SIGHUP rereads CONFIG and applies what can change without a restart.\n";

// Problems go to standard error and the explanation of a valid file to standard output, so the two
// can be redirected apart. The result becomes the exit status of the process.
int checkConfig(const std::string& path) {
    lanegw::Config c;
    std::vector<std::string> problems;
    if (!lanegw::loadConfig(path, c, problems)) {
        std::cerr << path << ": " << problems.size() << " problem(s)\n";
        for (const auto& p : problems) std::cerr << "  " << p << "\n";
        return 1;
    }
    std::cout << path << ": valid\n" << lanegw::describeConfig(c);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::cout << kUsage;
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::cout << "lanegw with SDK " << SDK_GetVersion() << "\n";
        return 0;
    }
    if (argc == 3 && std::strcmp(argv[1], "--check-config") == 0) return checkConfig(argv[2]);
    // A leading dash is refused so that a mistyped option is not opened as a configuration file.
    // Status 2 tells a usage error from the 1 of a bad configuration or a failed start.
    if (argc != 2 || argv[1][0] == '-') {
        std::cerr << kUsage;
        return 2;
    }

    lanegw::Config config;
    std::vector<std::string> problems;
    if (!lanegw::loadConfig(argv[1], config, problems)) {
        for (const auto& p : problems) LOG_ERROR("config: " << p);
        return 1;
    }
    lanegw::setLogLevel(config.log_level);

    // Signals are taken by this thread alone, with sigwait, before any other thread starts.
    sigset_t signals;
    // sigwait needs these signals blocked, and threads created later inherit the mask. Without it
    // a signal could reach any thread and end the process by its default action.
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    lanegw::Gateway gateway(config, argv[1]);
    std::string error;
    if (!gateway.start(error)) {
        LOG_ERROR(error);
        gateway.stop();
        return 1;
    }
    LOG_INFO("running; SIGHUP reloads " << argv[1] << ", SIGTERM or SIGINT stops");
    int sig = 0;
    // SIGHUP reloads and waits again; SIGTERM, SIGINT or an error from sigwait leaves the loop. A
    // SIGHUP that comes during reload() stays pending for the next pass, and several of them merge
    // into one.
    while (sigwait(&signals, &sig) == 0 && sig == SIGHUP) {
        LOG_INFO("SIGHUP: reading " << argv[1] << " again");
        gateway.reload();
    }
    LOG_INFO("stopping on " << (sig == SIGTERM ? "SIGTERM" : "SIGINT"));
    gateway.stop();
    LOG_INFO("stopped");
    return 0;
}
