// What reaches the log file: the line format, levels, the level and directory
// settings, long lines and rotation.
#include "helper_run.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace log4test {
namespace {

// Relative to the helper's working directory, and valid only while the directory setting is unset
// or empty.
const std::string kLogFile = "log/VIVavevadaZID.log";

// Lines of a log file, each checked for the line format.
std::vector<LogLine> parsedLines(const std::string& path) {
    std::vector<LogLine> out;
    for (const std::string& line : readLines(path)) {
        LogLine parsed;
        // EXPECT is used because ASSERT cannot return from a function with a result. A line that
        // fails to parse is still added, with empty fields, so the count matches the file and
        // later comparisons fail as well.
        EXPECT_TRUE(parseLogLine(line, parsed)) << "not a log line: " << line;
        out.push_back(parsed);
    }
    return out;
}

// Joins the two fields so that a single vector comparison checks level, text, order and count
// together. Category and thread are left out; tests that care about them look at the LogLine
// itself.
std::vector<std::string> levelsAndTexts(const std::vector<LogLine>& lines) {
    std::vector<std::string> out;
    for (const LogLine& line : lines) out.push_back(line.level + " " + line.text);
    return out;
}

TEST(Log4File, LineCarriesLevelThreadCategoryAndTextAsWritten) {
    TempDir dir;
    // The text starts with a bracketed part, but a multi-byte UTF-8 character follows the ']'
    // instead of a space, so parseLogLine keeps it in the text and does not take it for a
    // category.
    const std::string text =
        "[src/core/sdk_manager.cpp:42:Init]\xE5\x88\x9D\xE5\xA7\x8B\xE5\x8C\x96 {\"a\":1}";
    const HelperResult run =
        runHelper(dir.path(), {"init",  "line", "600",    text,   "line",  "300",  "failed",
                               "line",  "700",  "detail", "cat",  "Other", "line", "600",
                               "other", "cat",  "-",      "line", "600",   "plain"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const std::vector<LogLine> lines = parsedLines(dir / kLogFile);
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(levelsAndTexts(lines),
              (std::vector<std::string>{"info " + text, "error failed", "debug detail",
                                        "info other", "info plain"}));
    // The helper starts with this category and keeps a changed one until the next "cat" step, so
    // the first three lines share it. "cat -" passes a null category, which must leave the
    // bracketed part out altogether.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(lines[i].category, "VIVavevadaZID");
    EXPECT_EQ(lines[3].category, "Other");
    EXPECT_EQ(lines[4].category, "");
    // All of these steps run on the helper's main thread, so the first and last line must carry
    // the same id.
    EXPECT_EQ(lines[0].thread, lines[4].thread);
}

TEST(Log4File, PrioritiesBetweenBandsGoToTheLessSevereBand) {
    struct Case {
        int priority;
        const char* level;
    };
    // Both sides of each edge are covered: 300 is the last error and 301 already info, 600 is the
    // last info and 601 already debug. Values below the bands, such as -1 and 0, count as errors.
    const std::vector<Case> cases = {{-1, "error"},  {0, "error"},  {200, "error"}, {300, "error"},
                                     {301, "info"},  {400, "info"}, {600, "info"},  {601, "debug"},
                                     {700, "debug"}, {800, "debug"}};
    TempDir dir;
    std::vector<std::string> steps{"init"};
    std::vector<std::string> expected;
    for (const Case& c : cases) {
        steps.insert(steps.end(),
                     {"line", std::to_string(c.priority), "p" + std::to_string(c.priority)});
        expected.push_back(std::string(c.level) + " p" + std::to_string(c.priority));
    }
    const HelperResult run = runHelper(dir.path(), steps);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(levelsAndTexts(parsedLines(dir / kLogFile)), expected);
}

TEST(Log4File, LevelSettingKeepsTheLinesAtOrAboveIt) {
    struct Case {
        const char* setting;  // null: unset
        std::vector<std::string> kept;
        bool warns;
    };
    // An empty value acts like an unset one and upper case is accepted. An unknown word keeps
    // every line, as if unset, but must also be reported on standard error.
    const std::vector<Case> cases = {
        {nullptr, {"error e", "info i", "debug d"}, false},
        {"", {"error e", "info i", "debug d"}, false},
        {"debug", {"error e", "info i", "debug d"}, false},
        {"info", {"error e", "info i"}, false},
        {"INFO", {"error e", "info i"}, false},
        {"error", {"error e"}, false},
        {"off", {}, false},
        {"verbose", {"error e", "info i", "debug d"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting ? c.setting : "(unset)");
        TempDir dir;
        EnvList env;
        // runHelper drops inherited VIVAVEVADAZID_ variables, so a null setting really means
        // unset, whereas "" passes a variable that exists but is empty.
        if (c.setting) env.emplace_back("VIVAVEVADAZID_LOG_LEVEL", c.setting);
        const HelperResult run = runHelper(
            dir.path(), {"init", "line", "300", "e", "line", "600", "i", "line", "700", "d"}, env);
        ASSERT_EQ(run.exit_code, 0) << run.err;
        // With "off" the expected list is empty. readFile gives an empty string for a missing
        // file, so this holds whether or not a file was created.
        EXPECT_EQ(levelsAndTexts(parsedLines(dir / kLogFile)), c.kept);
        const std::vector<std::string> err_lines = splitLines(run.err);
        if (c.warns) {
            // Exactly one line is allowed, and it must name the variable so that a user can find
            // the wrong setting.
            ASSERT_EQ(err_lines.size(), 1u) << run.err;
            EXPECT_NE(err_lines[0].find("VIVAVEVADAZID_LOG_LEVEL"), std::string::npos);
        } else {
            EXPECT_EQ(run.err, "");
        }
    }
}

TEST(Log4File, DirectorySettingChoosesWhereTheFileIs) {
    struct Case {
        const char* setting;  // null: unset; "@" stands for the test's directory
        const char* file;     // below the test's directory
    };
    // A relative setting is resolved against the helper's working directory, an absolute one is
    // taken as it is. None of the directories exist beforehand, so nested ones must be created
    // too.
    const std::vector<Case> cases = {
        {nullptr, "log/VIVavevadaZID.log"},
        {"", "log/VIVavevadaZID.log"},
        {"logs/sdk", "logs/sdk/VIVavevadaZID.log"},
        {"@/abs/deeper/dir", "abs/deeper/dir/VIVavevadaZID.log"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting ? c.setting : "(unset)");
        TempDir dir;
        EnvList env;
        if (c.setting) {
            std::string value = c.setting;
            // rfind with position 0 only tests for a leading '@'. The temporary path is known only
            // at run time, so "@/abs/deeper/dir" becomes that path followed by "/abs/deeper/dir".
            if (value.rfind('@', 0) == 0) value = dir.path() + value.substr(1);
            env.emplace_back("VIVAVEVADAZID_LOG_DIR", value);
        }
        const HelperResult run = runHelper(dir.path(), {"init", "line", "600", "here"}, env);
        ASSERT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(levelsAndTexts(parsedLines(dir / c.file)), std::vector<std::string>{"info here"});
    }
}

TEST(Log4File, LongLinesAreWrittenWhole) {
    TempDir dir;
    const HelperResult run =
        runHelper(dir.path(), {"init", "long", "8192", "long", "1000000", "line", "600", "after"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const std::vector<LogLine> lines = parsedLines(dir / kLogFile);
    ASSERT_EQ(lines.size(), 3u);
    // The size together with the markers at both ends shows that a line was neither cut nor split.
    // The short line after them must follow intact.
    for (std::size_t i = 0; i < 2; ++i) {
        const std::size_t size = i == 0 ? 8192 : 1000000;
        ASSERT_EQ(lines[i].text.size(), size);
        EXPECT_EQ(lines[i].text.compare(0, 5, "BEGIN"), 0);
        EXPECT_EQ(lines[i].text.compare(size - 3, 3, "END"), 0);
    }
    EXPECT_EQ(lines[2].text, "after");
}

// Lines whose text the writer makes take their place among the others, a
// long one whole (and nothing of it in a short one after it), and one that
// makes no text leaves no line.
TEST(Log4File, LinesRenderedLaterKeepTheirPlace) {
    TempDir dir;
    const std::string long_text(5000, 'w');
    // Six lines are asked for and five expected, since the "-" record renders to nothing. The
    // 5000-character line comes directly before "short", so leftovers of a long text would show up
    // there.
    const HelperResult run =
        runHelper(dir.path(), {"init", "line", "600", "first", "later", "second", "later", "-",
                               "line", "600", "third", "later", long_text, "later", "short"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    std::vector<std::string> texts;
    for (const std::string& text : readLines(dir / "log/VIVavevadaZID.log")) {
        LogLine line;
        ASSERT_TRUE(parseLogLine(text, line)) << text;
        EXPECT_EQ(line.category, "VIVavevadaZID");
        texts.push_back(line.text);
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"first", "second", "third", long_text, "short"}));
}

TEST(Log4File, RotatesAtTenMebibytesKeepingFiveFiles) {
    constexpr std::uintmax_t kMaxBytes = 10 * 1024 * 1024;
    TempDir dir;
    // 56 MiB in 64 KiB lines: more than five files' worth.
    const HelperResult run = runHelper(dir.path(), {"init", "big", "896", "65536"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const std::vector<std::string> files = {"VIVavevadaZID.log", "VIVavevadaZID.1.log",
                                            "VIVavevadaZID.2.log", "VIVavevadaZID.3.log",
                                            "VIVavevadaZID.4.log"};
    std::size_t total = 0;
    for (const std::string& name : files) {
        SCOPED_TRACE(name);
        const std::string path = dir / ("log/" + name);
        ASSERT_TRUE(exists(path));
        EXPECT_LE(std::filesystem::file_size(path), kMaxBytes);
        // The current file may have been started just before the helper ended, so only the rotated
        // ones must be nearly full. 159 lines take over 10.4 million bytes, well above the nine
        // tenths asked for.
        if (name != files[0]) {
            EXPECT_GT(std::filesystem::file_size(path), kMaxBytes * 9 / 10);
        }
        for (const LogLine& line : parsedLines(path)) {
            // A line split by a rotation would fail to parse or have another length, so this also
            // shows that files change only between lines.
            ASSERT_EQ(line.text.size(), 65536u);
            ++total;
        }
    }
    EXPECT_LT(total, 896u);  // the oldest lines went with the sixth file
    EXPECT_FALSE(exists(dir / "log/VIVavevadaZID.5.log"));
}

}  // namespace
}  // namespace log4test
