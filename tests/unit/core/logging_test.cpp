// The logging facade: one exact line per call, through the log library.
#include <set>
#include <thread>

#include "common/log_base_impl.h"
#include "fakes/sdk_fixture.h"

using fake::FakeLog;

TEST(Logging, LinesCarryCategoryAndPriority) {
    LogHook hook;
    LogBaseImpl logger("VIVavevadaZID", hook);
    logger.Error("e%d", 1);
    logger.Info("i%s", "x");
    logger.Debug("d");
    const auto lines = FakeLog::lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].priority, 300);
    EXPECT_EQ(lines[0].text, "e1");
    EXPECT_EQ(lines[1].priority, 600);
    EXPECT_EQ(lines[1].text, "ix");
    EXPECT_EQ(lines[2].priority, 700);
    for (const auto& line : lines) EXPECT_EQ(line.category, "VIVavevadaZID");
}

TEST(Logging, EmptyTextWritesNoLine) {
    LogHook hook;
    LogBaseImpl logger("VIVavevadaZID", hook);
    logger.Info("%s", "");
    EXPECT_TRUE(FakeLog::lines().empty());
}

TEST(Logging, LongLineIsWrittenWhole) {
    LogHook hook;
    LogBaseImpl logger("VIVavevadaZID", hook);
    const std::string document(20000, 'x');
    logger.Info("[%s]%s", "a", document.c_str());
    ASSERT_EQ(FakeLog::lines().size(), 1u);
    EXPECT_EQ(FakeLog::lines()[0].text, "[a]" + document);
}

TEST(Logging, ConcurrentWritersEachProduceTheirOwnLine) {
    LogHook hook;
    LogBaseImpl logger("VIVavevadaZID", hook);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&logger, t] {
            for (int i = 0; i < 200; ++i) logger.Debug("thread %d line %d", t, i);
        });
    }
    for (auto& thread : threads) thread.join();
    const auto lines = FakeLog::lines();
    ASSERT_EQ(lines.size(), 1600u);
    std::set<std::string> distinct;
    for (const auto& line : lines) distinct.insert(line.text);
    EXPECT_EQ(distinct.size(), 1600u);
}

using fake::FakeLink;

TEST(Logging, SitePrefixNamesFileLineAndFunction) {
    FakeLink::instance().setResult("ziRU_Init", 0);
    ASSERT_EQ(fake::initSdk(), SDK_ERR_LINK_REFUSED);
    const auto lines = FakeLog::lines();
    ASSERT_FALSE(lines.empty());
    const std::string& text = lines.back().text;
    EXPECT_EQ(text.rfind("[", 0), 0u);
    EXPECT_NE(text.find("src/link/transport.cpp:"), std::string::npos);
    EXPECT_NE(text.find(":ZIRUCalling]"), std::string::npos);
}
