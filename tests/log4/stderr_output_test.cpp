// Standard error: the copy of every line, and the fallback when the log
// directory cannot be used.
#include "helper_run.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace log4test {
namespace {

// Level and text of each line, checked for the line format.
std::vector<std::string> levelsAndTexts(const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    for (const std::string& line : lines) {
        LogLine parsed;
        EXPECT_TRUE(parseLogLine(line, parsed)) << "not a log line: " << line;
        out.push_back(parsed.level + " " + parsed.text);
    }
    return out;
}

// The second init, between the two lines, must neither lose the first line nor make the second
// appear twice.
const std::vector<std::string> kSteps = {"init", "line", "600", "first",
                                         "init", "line", "300", "second"};
const std::vector<std::string> kWritten = {"info first", "error second"};

TEST(Log4Stderr, CopyOfEveryLineOnlyWhenAskedFor) {
    struct Case {
        const char* setting;
        bool copies;
    };
    // Of these settings only "1" turns the copy on; "yes" counts as off. The file gets both lines
    // in each case.
    for (const Case& c : {Case{"1", true}, Case{"0", false}, Case{"yes", false}}) {
        SCOPED_TRACE(c.setting);
        TempDir dir;
        const HelperResult run =
            runHelper(dir.path(), kSteps, {{"VIVAVEVADAZID_LOG_STDERR", c.setting}});
        ASSERT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(levelsAndTexts(readLines(dir / "log/VIVavevadaZID.log")), kWritten);
        if (c.copies) {
            EXPECT_EQ(levelsAndTexts(splitLines(run.err)), kWritten);
        } else {
            EXPECT_EQ(run.err, "");
        }
    }
}

// Both ways a directory can fail are run against the same plain file, which stays in place between
// the cases.
TEST(Log4Stderr, UnusableDirectorySendsLinesToStderrAfterOneWarning) {
    TempDir dir;
    std::ofstream(dir / "plain-file") << "not a directory";
    struct Case {
        std::string log_dir;
        const char* copy;
    };
    const std::vector<Case> cases = {
        {dir / "plain-file", "0"},      // the directory is a file
        {dir / "plain-file/log", "0"},  // cannot be created
        {dir / "plain-file/log", "1"},  // copying asked for as well: still one copy
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.log_dir + " copy=" + c.copy);
        const HelperResult run =
            runHelper(dir.path(), kSteps,
                      {{"VIVAVEVADAZID_LOG_DIR", c.log_dir}, {"VIVAVEVADAZID_LOG_STDERR", c.copy}});
        ASSERT_EQ(run.exit_code, 0) << run.err;
        std::vector<std::string> err_lines = splitLines(run.err);
        // One warning plus the two lines. A second warning from the repeated init would make four,
        // and writing both the fallback and the requested copy would make five.
        ASSERT_EQ(err_lines.size(), 3u) << run.err;
        EXPECT_EQ(err_lines[0].rfind("log4: ", 0), 0u) << err_lines[0];
        EXPECT_NE(err_lines[0].find("standard error"), std::string::npos) << err_lines[0];
        // With the warning removed, the rest must be ordinary log lines, in the order they were
        // written.
        err_lines.erase(err_lines.begin());
        EXPECT_EQ(levelsAndTexts(err_lines), kWritten);
    }
    // The file standing where the directory should be must not be replaced or written to by any of
    // the runs.
    EXPECT_EQ(readFile(dir / "plain-file"), "not a directory");
}

}  // namespace
}  // namespace log4test
