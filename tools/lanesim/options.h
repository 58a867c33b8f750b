// Command-line options of the lanesim program.
#ifndef LANESIM_OPTIONS_H
#define LANESIM_OPTIONS_H

#include <string>
#include <vector>

#include "lanesim/simulator.h"

namespace lanesim {

/// Everything the command line sets.
struct CliOptions {
    SimConfig sim;
    std::vector<std::string> scenarios;
    int duration_ms = 0;  // 0: until interrupted
    bool exit_after_scenarios = false;
    int linger_ms = 1000;
    bool json = false;
    bool quiet = false;
    bool strict = false;
    bool help = false;
};

/// Parses argv (without argv[0]); false with a message on bad input.
bool parseOptions(const std::vector<std::string>& args, CliOptions& out, std::string& error);

/// The text of --help.
std::string helpText();

}  // namespace lanesim

#endif  // LANESIM_OPTIONS_H
