// What a scenario prints: its figures and its checks, each on a line of its
// own, and whether every check held.
#ifndef SITE_HOST_OUTCOME_H
#define SITE_HOST_OUTCOME_H

#include <chrono>
#include <string>
#include <vector>

namespace site {

class Outcome {
  public:
    explicit Outcome(std::string scenario);

    /// "  figure  name: value unit"
    void figure(const std::string& name, double value, const std::string& unit = "");
    void figure(const std::string& name, const std::string& value);
    /// "  ok      what" or "  FAILED  what"; returns holds.
    bool check(bool holds, const std::string& what);
    /// A step of the scenario, with the time since it began.
    void step(const std::string& what);

    bool passed() const { return failures_ == 0; }
    /// The closing line; returns the exit status (0 passed, 1 failed).
    int finish();

  private:
    std::string scenario_;
    std::chrono::steady_clock::time_point started_;
    int checks_ = 0;
    int failures_ = 0;
};

/// Milliseconds as seconds with one decimal, "1.2".
std::string seconds(std::chrono::milliseconds ms);

/// The value at quantile q (0 to 1) of the samples, 0 for none.
double quantile(std::vector<double> samples, double q);

}  // namespace site

#endif  // SITE_HOST_OUTCOME_H
