// What the run-time entry points change: the level and its threshold, the
// directory (also one that cannot be used), and lines with line breaks.
#include "helper_run.h"

#include <gtest/gtest.h>

#include <climits>
#include <fstream>
#include <string>
#include <vector>

namespace log4test {
namespace {

const std::string kLogFile = "log/VIVavevadaZID.log";

// Reduces each line to "level text", so tests compare content without the rest of the line. A line
// that fails to parse is reported but still adds an entry, so the caller's comparison sees the
// right number of lines.
std::vector<std::string> levelsAndTexts(const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    for (const std::string& line : lines) {
        LogLine parsed;
        EXPECT_TRUE(parseLogLine(line, parsed)) << "not a log line: " << line;
        out.push_back(parsed.level + " " + parsed.text);
    }
    return out;
}

TEST(Log4Control, ThresholdFollowsTheLevelFromTheEnvironmentAndAtRunTime) {
    struct Case {
        const char* env;  // null: unset
        // Either empty or a step name followed by its argument: the trace below reads steps[1], so
        // a single entry would be read out of range.
        std::vector<std::string> steps;
        std::string threshold;
        std::vector<std::string> kept;
    };
    const std::string max = std::to_string(INT_MAX);
    const std::string none = std::to_string(INT_MIN);
    const std::vector<Case> cases = {
        {nullptr, {}, max, {"error e", "info i", "debug d"}},
        {"info", {}, "600", {"error e", "info i"}},
        {"error", {}, "300", {"error e"}},
        {"off", {}, none, {}},
        {"off", {"level", "700"}, max, {"error e", "info i", "debug d"}},
        {"debug", {"level", "600"}, "600", {"error e", "info i"}},
        {"debug", {"level", "450"}, "600", {"error e", "info i"}},
        {"debug", {"level", "300"}, "300", {"error e"}},
        {"debug", {"level", "none"}, none, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.env ? c.env : "(unset)") + " " +
                     (c.steps.empty() ? "" : c.steps[1]));
        TempDir dir;
        EnvList env;
        // With a null env no entry is added, so the helper gets no level from this test and the
        // default is measured.
        if (c.env) env.emplace_back("VIVAVEVADAZID_LOG_LEVEL", c.env);
        // The order matters: init comes first, so that a level step overrides what the environment
        // set; the threshold is reported next, and the three lines then show its effect.
        std::vector<std::string> steps{"init"};
        steps.insert(steps.end(), c.steps.begin(), c.steps.end());
        steps.insert(steps.end(),
                     {"threshold", "line", "300", "e", "line", "600", "i", "line", "700", "d"});
        const HelperResult run = runHelper(dir.path(), steps, env);
        ASSERT_EQ(run.exit_code, 0) << run.err;
        // An exact match, so any further output on standard error, such as a warning, fails the
        // case as well.
        EXPECT_EQ(run.err, "threshold " + c.threshold + "\n");
        EXPECT_EQ(levelsAndTexts(readLines(dir / kLogFile)), c.kept);
    }
}

// The reverse order of the table above: the level is set before init. If init applied "debug" over
// it, the 600 line would appear in the file ahead of the error.
TEST(Log4Control, LevelSetBeforeTheLibraryStartsWinsOverTheEnvironment) {
    TempDir dir;
    const HelperResult run =
        runHelper(dir.path(), {"level", "300", "init", "line", "600", "i", "line", "300", "e"},
                  {{"VIVAVEVADAZID_LOG_LEVEL", "debug"}});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(levelsAndTexts(readLines(dir / kLogFile)), std::vector<std::string>{"error e"});
}

TEST(Log4Control, DirectoryMovesTheLaterLinesAndCreatesMissingDirectories) {
    TempDir dir;
    // The first directory is relative and is expected under the helper's directory, the second is
    // a full path. Each has a missing parent, so more than one level must be created.
    const HelperResult run =
        runHelper(dir.path(), {"dir", "early/a", "init", "line", "600", "first", "dir",
                               dir / "later/b/c", "line", "600", "second"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.err, "");
    // The directory was set before init, so the default file must not even be created.
    EXPECT_FALSE(exists(dir / kLogFile));
    EXPECT_EQ(levelsAndTexts(readLines(dir / "early/a/VIVavevadaZID.log")),
              std::vector<std::string>{"info first"});
    EXPECT_EQ(levelsAndTexts(readLines(dir / "later/b/c/VIVavevadaZID.log")),
              std::vector<std::string>{"info second"});
}

TEST(Log4Control, UnusableDirectoryIsNamedWithTheReasonAndTheOutputStays) {
    TempDir dir;
    // A path below a regular file cannot be created by any user, root included, whereas a missing
    // write permission would not stop root.
    std::ofstream(dir / "plain-file") << "not a directory";
    const std::string bad = dir / "plain-file/log";
    const HelperResult run = runHelper(
        dir.path(), {"init", "line", "600", "before", "dir", bad, "line", "600", "after"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.err,
              "dir failed: cannot create the log directory \"" + bad + "\": Not a directory\n");
    // Both lines are in the default file: the failed change neither closed it nor lost the line
    // written after it.
    EXPECT_EQ(levelsAndTexts(readLines(dir / kLogFile)),
              (std::vector<std::string>{"info before", "info after"}));

    // At start, from the environment: the warning names it the same way.
    TempDir other;
    std::ofstream(other / "plain-file") << "x";
    const std::string bad_env = other / "plain-file/log";
    const HelperResult start = runHelper(other.path(), {"init", "line", "600", "to stderr"},
                                         {{"VIVAVEVADAZID_LOG_DIR", bad_env}});
    ASSERT_EQ(start.exit_code, 0) << start.err;
    const std::vector<std::string> err = splitLines(start.err);
    // One warning and the one log line; the size is asserted first because err[0] is read next.
    ASSERT_EQ(err.size(), 2u) << start.err;
    EXPECT_EQ(err[0], "log4: cannot create the log directory \"" + bad_env +
                          "\": Not a directory; log lines go to standard error");
}

TEST(Log4Control, LineBreaksInsideALineAreEscapedSoItStaysOneLine) {
    TempDir dir;
    const HelperResult run = runHelper(dir.path(), {"init", "line", "600", "a\nb", "line", "600",
                                                    "\r\nc\n", "line", "600", "back\\slash stays"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    // The input holds real line breaks, the expected text a backslash followed by a letter. A
    // backslash already in the text is not doubled, so "back\slash" comes out unchanged. Three
    // entries for three calls show that no line was split.
    EXPECT_EQ(
        levelsAndTexts(readLines(dir / kLogFile)),
        (std::vector<std::string>{"info a\\nb", "info \\r\\nc\\n", "info back\\slash stays"}));
}

}  // namespace
}  // namespace log4test
