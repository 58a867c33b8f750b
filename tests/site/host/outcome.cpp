/*
 * Prints every result to standard output as it happens and keeps only a start time and two
 * counters, from which finish() derives the closing line and the exit status. A failed check does
 * not stop the scenario: check() counts it and hands the result back, and the caller decides
 * whether to go on. Figures are informative and leave the verdict alone. Lines end with std::endl,
 * so they are flushed and remain readable if the process later hangs or is killed.
 */
#include "outcome.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>

namespace site {

Outcome::Outcome(std::string scenario)
    : scenario_(std::move(scenario)), started_(std::chrono::steady_clock::now()) {
    std::cout << "scenario " << scenario_ << std::endl;
}

void Outcome::figure(const std::string& name, double value, const std::string& unit) {
    char text[64];
    // Whole numbers print without decimals, others with three significant digits: 12.0 gives "12",
    // 0.1234 gives "0.123". From 1e15 upwards the short form is used as well.
    if (std::fabs(value - std::round(value)) < 1e-9 && std::fabs(value) < 1e15)
        std::snprintf(text, sizeof text, "%.0f", value);
    else
        std::snprintf(text, sizeof text, "%.3g", value);
    figure(name, std::string(text) + (unit.empty() ? "" : " " + unit));
}

void Outcome::figure(const std::string& name, const std::string& value) {
    std::cout << "  figure  " << name << ": " << value << std::endl;
}

bool Outcome::check(bool holds, const std::string& what) {
    ++checks_;
    if (!holds) ++failures_;
    std::cout << (holds ? "  ok      " : "  FAILED  ") << what << std::endl;
    return holds;
}

void Outcome::step(const std::string& what) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - started_);
    std::cout << "  [" << seconds(ms) << " s] " << what << std::endl;
}

int Outcome::finish() {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - started_);
    std::cout << "scenario " << scenario_ << ": " << (passed() ? "passed" : "FAILED") << " ("
              << checks_ - failures_ << " of " << checks_ << " checks held, " << seconds(ms)
              << " s)" << std::endl;
    return passed() ? 0 : 1;
}

std::string seconds(std::chrono::milliseconds ms) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", static_cast<double>(ms.count()) / 1000.0);
    return text;
}

double quantile(std::vector<double> samples, double q) {
    if (samples.empty()) return 0;
    std::sort(samples.begin(), samples.end());
    // Nearest rank, counted from 1: five samples at q 0.5 give ceil(2.5) = 3, so index 2, the
    // middle one. A q of 0 gives rank 0, which is held at index 0.
    const auto i = static_cast<std::size_t>(std::ceil(q * static_cast<double>(samples.size())));
    return samples[std::min(samples.size() - 1, i == 0 ? 0 : i - 1)];
}

}  // namespace site
