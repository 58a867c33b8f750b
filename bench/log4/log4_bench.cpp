// The cost of one Log4Write line on the caller's thread, beside a bare vsnprintf
// of the same line into a buffer and a synchronous fwrite+fflush of it to a file,
// measured in the same run. Prints the ratios at the end.
#include "log4/log4_api.h"
#include "results_file.h"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

std::string g_dir;  // temporary directory for the log and the baseline file

// A line as the SDK's facade makes it: location prefix and a short message.
__attribute__((format(printf, 3, 4))) int formatLine(char* buffer, std::size_t size,
                                                     const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buffer, size, format, args);
    va_end(args);
    return n;
}

int sampleLine(char* buffer, std::size_t size, long i) {
    return formatLine(buffer, size, "[%s:%d:%s]device %ld answered status %d in %d ms",
                      "src/link/request_send.cpp", 120, "SDKSendCommon", i, 0x4F4B, 12);
}

void BM_Vsnprintf(benchmark::State& state) {
    char buffer[256];
    long i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(sampleLine(buffer, sizeof buffer, ++i));
        benchmark::ClobberMemory();
    }
}

void BM_FwriteFflush(benchmark::State& state) {
    std::FILE* file = std::fopen((g_dir + "/sync.log").c_str(), "ab");
    if (file == nullptr) {
        state.SkipWithError("cannot open the baseline file");
        return;
    }
    char buffer[256];
    long i = 0;
    for (auto _ : state) {
        const int n = sampleLine(buffer, sizeof buffer - 1, ++i);
        buffer[n] = '\n';
        std::fwrite(buffer, 1, static_cast<std::size_t>(n) + 1, file);
        std::fflush(file);
    }
    std::fclose(file);
}

// Lines in bursts that fit the queue, drained between bursts outside the timing:
// what a caller pays while the writer thread keeps up.
void BM_Log4Write(benchmark::State& state) {
    constexpr long kBurst = 1024;
    char buffer[256];
    long i = 0;
    for (auto _ : state) {
        sampleLine(buffer, sizeof buffer, ++i);
        Log4Write("VIVavevadaZID", LOG4_PRIORITY_INFO, buffer);
        if (i % kBurst == 0) {
            state.PauseTiming();
            Log4Write("VIVavevadaZID", 0, nullptr);
            state.ResumeTiming();
        }
    }
    Log4Write("VIVavevadaZID", 0, nullptr);
}

// Lines without pause: the queue fills and the caller waits for the writer
// thread, so this is the writer's throughput.
void BM_Log4WriteSustained(benchmark::State& state) {
    char buffer[256];
    long i = 0;
    for (auto _ : state) {
        sampleLine(buffer, sizeof buffer, ++i);
        Log4Write("VIVavevadaZID", LOG4_PRIORITY_INFO, buffer);
    }
    Log4Write("VIVavevadaZID", 0, nullptr);
}

// A debug line while the level is error: what the SDK's facade pays for a line
// that nobody keeps (it asks the threshold before formatting anything).
void BM_DroppedLine(benchmark::State& state) {
    Log4SetLevel(LOG4_PRIORITY_ERROR);
    char buffer[256];
    long i = 0;
    for (auto _ : state) {
        ++i;
        if (LOG4_PRIORITY_DEBUG <= Log4Threshold()) {
            sampleLine(buffer, sizeof buffer, i);
            Log4Write("VIVavevadaZID", LOG4_PRIORITY_DEBUG, buffer);
        }
        benchmark::ClobberMemory();
    }
    Log4SetLevel(LOG4_PRIORITY_DEBUG);
}

BENCHMARK(BM_Vsnprintf);
BENCHMARK(BM_FwriteFflush);
BENCHMARK(BM_Log4Write);
BENCHMARK(BM_Log4WriteSustained);
BENCHMARK(BM_DroppedLine);

// Keeps the time per iteration of each benchmark for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    RatioReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (!run.error_occurred && run.run_type == Run::RT_Iteration) {
                times_[run.benchmark_name()] = run.GetAdjustedRealTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    /// Prints the ratio and keeps it as a figure whose ratio should stay at or
    /// below `goal`.
    void printRatio(const std::string& measured, const std::string& baseline, double goal) {
        const auto m = times_.find(measured);
        const auto b = times_.find(baseline);
        if (m == times_.end() || b == times_.end() || b->second <= 0) return;
        std::printf("ratio %s / %s: %.2f (goal <= %.2f)\n", measured.c_str(), baseline.c_str(),
                    m->second / b->second, goal);
        figures_.push_back(
            {"log4: " + measured + " beside " + baseline, "ns", m->second, b->second, goal, true});
    }
    const std::vector<benchresults::Figure>& figures() const { return figures_; }

  private:
    std::map<std::string, double> times_;
    std::vector<benchresults::Figure> figures_;
};

}  // namespace

int main(int argc, char** argv) {
    std::string pattern = std::filesystem::temp_directory_path() / "log4bench.XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) return 1;
    g_dir = pattern;
    setenv("VIVAVEVADAZID_LOG_DIR", g_dir.c_str(), 1);
    setenv("VIVAVEVADAZID_LOG_LEVEL", "debug", 1);
    unsetenv("VIVAVEVADAZID_LOG_STDERR");
    Log4Init(0);

    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatio("BM_Log4Write", "BM_Vsnprintf", 4.0);
    reporter.printRatio("BM_Log4Write", "BM_FwriteFflush", 1.0);
    reporter.printRatio("BM_Log4WriteSustained", "BM_FwriteFflush", 1.0);
    reporter.printRatio("BM_DroppedLine", "BM_Vsnprintf", 0.1);
    benchmark::Shutdown();
    benchresults::mergeFigures(reporter.figures());

    Log4Write("VIVavevadaZID", 0, nullptr);
    std::error_code ignored;
    std::filesystem::remove_all(g_dir, ignored);
    return 0;
}
