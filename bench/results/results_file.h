// The figures every benchmark writes into bench/results.json.
#ifndef BENCH_RESULTS_RESULTS_FILE_H
#define BENCH_RESULTS_RESULTS_FILE_H

#include <optional>
#include <string>
#include <vector>

namespace benchresults {

/// One measured figure. `goal` bounds value / baseline, or the value itself when
/// there is no baseline; `lower_is_better` says which side of the goal is met.
struct Figure {
    std::string name;
    std::string unit;
    double value = 0;
    std::optional<double> baseline;
    double goal = 0;
    bool lower_is_better = true;

    /// value / baseline, or the value when there is no baseline.
    double measure() const { return baseline && *baseline != 0 ? value / *baseline : value; }
    bool met() const { return lower_is_better ? measure() <= goal : measure() >= goal; }
};

/// The file the figures go to: $BENCH_RESULTS if set, else the source tree's
/// bench/results.json.
std::string resultsPath();

/// Writes `figures` into the file's "figures" list, replacing the figures of the
/// same names and keeping every other one and every other key of the file. False (with a message on
/// standard error) when the file cannot be written.
bool mergeFigures(const std::vector<Figure>& figures);

}  // namespace benchresults

#endif  // BENCH_RESULTS_RESULTS_FILE_H
