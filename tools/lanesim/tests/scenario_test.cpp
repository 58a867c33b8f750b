// Scenario file parsing, including every scenario shipped in examples/.
#include <gtest/gtest.h>

#include <filesystem>

#include "lanesim/scenario.h"

namespace lanesim {
namespace {

// Covers the forms a line may take: a single lane, the range 1-2 expanded to {1, 2}, and * stored
// as an empty lane list. The delay is accepted with or without a plus sign, and a # starts a
// comment only outside quotes.
TEST(Scenario, ParsesStepsWithLanesDelaysAndArguments) {
    Scenario sc;
    std::string error;
    ASSERT_TRUE(
        parseScenario("# arrival\n"
                      "1 +500 auth plate=\"粤B 12345\"   # the camera read the plate\n"
                      "\n"
                      "1-2 +0 wait cmd=2176 timeout=8000\n"
                      "* 250 entry count=3 note=\"a # inside quotes\"\n",
                      "t", sc, error))
        << error;
    // Has to be an ASSERT, because the checks below index steps[0] to steps[2].
    ASSERT_EQ(sc.steps.size(), 3u);
    EXPECT_EQ(sc.steps[0].lanes, std::vector<std::size_t>{1});
    EXPECT_EQ(sc.steps[0].delay_ms, 500);
    EXPECT_EQ(sc.steps[0].args.at("plate"), "粤B 12345");
    EXPECT_EQ(sc.steps[0].line, 2);
    EXPECT_EQ(sc.steps[1].lanes, (std::vector<std::size_t>{1, 2}));
    EXPECT_TRUE(sc.steps[2].lanes.empty());
    EXPECT_EQ(sc.steps[2].args.at("note"), "a # inside quotes");
}

// Each text is placed below a comment line, so the error has to start its position with f.scn:2,
// which shows that skipped lines are still counted.
TEST(Scenario, RejectsBadLinesNamingTheLine) {
    const std::pair<const char*, const char*> cases[] = {
        {"1 +0", "expected <lanes>"},
        {"0 +0 status", "bad lane list"},
        {"1 soon status", "bad delay"},
        {"1 +0 fly", "unknown action"},
        {"1 +0 status plate", "expected key=value"},
        {"1 +0 wait", "wait needs"},
        {"1 +0 wait barrier=ajar", "wait needs"},
        {"1 +0 fault mode=explode", "fault:"},
    };
    for (const auto& [text, message] : cases) {
        Scenario sc;
        std::string error;
        EXPECT_FALSE(parseScenario(std::string("# c\n") + text, "f.scn", sc, error)) << text;
        EXPECT_NE(error.find("f.scn:2: "), std::string::npos) << error;
        EXPECT_NE(error.find(message), std::string::npos) << error;
    }
}

// Quotes may open in the middle of a word, so d="e \"f\"" becomes one word without its outer
// quotes. Two spaces in a row yield no empty word, but an explicit "" does.
TEST(Scenario, SplitWordsHonoursQuotesAndEscapes) {
    EXPECT_EQ(splitWords(R"(a  "b c" d="e \"f\"")"),
              (std::vector<std::string>{"a", "b c", R"(d=e "f")"}));
    EXPECT_EQ(splitWords(R"(x "")"), (std::vector<std::string>{"x", ""}));
}

TEST(Scenario, EveryShippedExampleParses) {
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(LANESIM_SCENARIO_DIR)) {
        if (entry.path().extension() != ".scn") continue;
        Scenario sc;
        std::string error;
        EXPECT_TRUE(loadScenario(entry.path().string(), sc, error)) << error;
        EXPECT_FALSE(sc.steps.empty()) << entry.path();
        ++files;
    }
    // Without a minimum, a directory holding no .scn files would pass, as the loop would check
    // nothing.
    EXPECT_GE(files, 3);
}

}  // namespace
}  // namespace lanesim
