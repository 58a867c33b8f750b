// Scenario files: timed sequences of things that happen at lanes.
//
// One step per line, "<lanes> <+delay-ms> <action> [key=value ...]"; '#' starts
// a comment. The steps of each lane run in file order, each after the delay
// that follows the previous step of that lane; a lane starts once its
// registration or login has been acknowledged. docs/simulator.md describes
// the actions.
#ifndef LANESIM_SCENARIO_H
#define LANESIM_SCENARIO_H

#include <cstddef>
#include <string>
#include <vector>

#include "lanesim/request_bodies.h"

namespace lanesim {

/// One line of a scenario.
struct ScenarioStep {
    std::vector<std::size_t> lanes;  // 1-based; empty: every lane
    int delay_ms = 0;
    std::string action;
    Fields args;
    int line = 0;
};

/// A parsed scenario file.
struct Scenario {
    std::string name;
    std::vector<ScenarioStep> steps;
};

/// The actions a step may name.
const std::vector<std::string>& scenarioActions();

/// Parses scenario text; on error returns false with "name:line: message".
bool parseScenario(const std::string& text, const std::string& name, Scenario& out,
                   std::string& error);

/// Reads and parses a scenario file.
bool loadScenario(const std::string& path, Scenario& out, std::string& error);

/// Splits a line into words; double quotes group words ("a b" or key="a b")
/// and a backslash escapes the next character inside them.
std::vector<std::string> splitWords(const std::string& line);

}  // namespace lanesim

#endif  // LANESIM_SCENARIO_H
