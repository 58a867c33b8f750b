// site_host: the application side of a site scenario. It runs in the SDK's
// host namespace of a site that tests/site/site.sh built, runs one scenario
// against the real SDK and prints its figures and checks.
//   site_host SCENARIO
#include <csignal>
#include <cstring>
#include <iostream>
#include <map>
#include <string>

#include "scenarios.h"

namespace {

const std::map<std::string, int (*)(site::Site&)>& scenarios() {
    static const std::map<std::string, int (*)(site::Site&)> table = {
        {"lan-search", site::lanSearch},
        {"address-change", site::addressChange},
        {"duplicate-address", site::duplicateAddress},
        {"power-loss", site::powerLoss},
        {"idle-lanes", site::idleLanes},
        {"cable-cut", site::cableCut},
        {"switch-reboot", site::switchReboot},
        {"lossy-link", site::lossyLink},
    };
    return table;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 || scenarios().count(argv[1]) == 0) {
        std::cerr << "usage: site_host SCENARIO\nscenarios:";
        for (const auto& [name, fn] : scenarios()) std::cerr << ' ' << name;
        std::cerr << '\n';
        return 2;
    }
    std::signal(SIGPIPE, SIG_IGN);
    site::Site s;
    std::string error;
    if (!s.fromEnvironment(error)) {
        std::cerr << "site_host: " << error << '\n';
        return 2;
    }
    return scenarios().at(argv[1])(s);
}
