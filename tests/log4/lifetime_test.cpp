// Set-up and the end of the process: lazy and repeated set-up, flushing, and a
// process that returns from main while other threads still log.
#include "helper_run.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace log4test {
namespace {

const std::string kLogFile = "log/VIVavevadaZID.log";

// Texts of the "burst <i>" lines in the file, checked to run 0 .. count-1 in order.
void expectBurst(const std::string& path, int count) {
    int next = 0;
    for (const std::string& text : readLines(path)) {
        LogLine line;
        if (!parseLogLine(text, line) || line.text.rfind("burst ", 0) != 0) continue;
        ASSERT_EQ(line.text, "burst " + std::to_string(next));
        ++next;
    }
    EXPECT_EQ(next, count);
}

TEST(Log4Lifetime, ReturnFromMainWhileThreadsLogKeepsEveryEarlierLine) {
    constexpr int kLines = 20000;  // more than the queue holds: the writer waits at times
    TempDir dir;
    const HelperResult run =
        runHelper(dir.path(), {"init", "racers", "4", "burst", std::to_string(kLines), "700"});
    EXPECT_EQ(run.signal, 0);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_FALSE(hasSanitizerReport(run.err)) << run.err;
    expectBurst(dir / kLogFile, kLines);
    // Racers' lines may be cut off at the very end, but nothing before it.
    const std::vector<std::string> lines = readLines(dir / kLogFile);
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        LogLine line;
        EXPECT_TRUE(parseLogLine(lines[i], line)) << lines[i];
    }
    EXPECT_FALSE(exists(dir / "log/VIVavevadaZID.1.log"));
}

TEST(Log4Lifetime, FlushWithNullLinePutsEarlierLinesOnDiskBeforeReturning) {
    TempDir dir;
    // quick-exit skips the exit handlers, so only the flush can have written them.
    const HelperResult run =
        runHelper(dir.path(), {"init", "burst", "5000", "700", "flush", "quick-exit"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.err, "");
    expectBurst(dir / kLogFile, 5000);
}

TEST(Log4Lifetime, LinesReachTheDiskWhileTheProcessRuns) {
    for (const char* priority : {"700", "300"}) {
        SCOPED_TRACE(priority);
        TempDir dir;
        const HelperResult run =
            runHelper(dir.path(), {"init", "line", priority, "pending", "wait-file", kLogFile,
                                   "pending", "5000", "quick-exit"});
        EXPECT_EQ(run.exit_code, 0) << "line not flushed in time: " << run.err;
    }
}

TEST(Log4Lifetime, SetUpIsLazyAndOnce) {
    struct Case {
        const char* name;
        std::vector<std::string> steps;
        std::vector<std::string> texts;
    };
    const std::vector<Case> cases = {
        {"write before init",
         {"line", "300", "early", "init", "line", "600", "later"},
         {"early", "later"}},
        {"init twice", {"init", "line", "600", "a", "init", "line", "600", "b"}, {"a", "b"}},
        {"flush before anything", {"flush", "init", "line", "600", "c"}, {"c"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        // The settings are read at the lazy set-up as well.
        const HelperResult run =
            runHelper(dir.path(), c.steps, {{"VIVAVEVADAZID_LOG_DIR", "elsewhere"}});
        ASSERT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(run.err, "");
        std::vector<std::string> texts;
        for (const std::string& text : readLines(dir / "elsewhere/VIVavevadaZID.log")) {
            LogLine line;
            ASSERT_TRUE(parseLogLine(text, line)) << text;
            texts.push_back(line.text);
        }
        EXPECT_EQ(texts, c.texts);
    }
}

TEST(Log4Lifetime, NothingHappensWithoutAnyCall) {
    TempDir dir;
    const HelperResult run = runHelper(dir.path(), {"flush"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_FALSE(exists(dir / "log"));
}

}  // namespace
}  // namespace log4test
