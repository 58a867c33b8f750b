// The logging facade: one exact line per call, through the log library.
#include <set>
#include <thread>

#include "common/log_base_impl.h"
#include "common/utf8_text.h"
#include "fakes/sdk_fixture.h"

using fake::FakeLog;

// Error arrives as priority 300, Info as 600 and Debug as 700. The category travels in a field of
// its own, so the text is the formatted message alone.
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

// The format string is not empty here, only its result is: what decides is the formatted text.
TEST(Logging, EmptyTextWritesNoLine) {
    LogHook hook;
    LogBaseImpl logger("VIVavevadaZID", hook);
    logger.Info("%s", "");
    EXPECT_TRUE(FakeLog::lines().empty());
}

TEST(Logging, LongLineIsWrittenWhole) {
    LogHook hook;
    LogBaseImpl logger("VIVavevadaZID", hook);
    // With the three characters of "[a]" the line is 20003 characters long, so a smaller fixed
    // formatting buffer would cut it.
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
    // Joining first makes the count final, 8 * 200 = 1600, and ends the threads' use of logger
    // before it is destroyed.
    for (auto& thread : threads) thread.join();
    const auto lines = FakeLog::lines();
    ASSERT_EQ(lines.size(), 1600u);
    // The count alone would miss one line written twice in place of another; 1600 different texts
    // rule that out.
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
    // Searching backwards from position 0 can match only at the start, so this is a starts-with
    // test.
    EXPECT_EQ(text.rfind("[", 0), 0u);
    EXPECT_NE(text.find("src/link/transport.cpp:"), std::string::npos);
    EXPECT_NE(text.find(":ZIRUCalling]"), std::string::npos);
}

// Lines are UTF-8 whatever a device quotes into them: each invalid sequence
// becomes U+FFFD, in the file and for the line callback alike.
TEST(Logging, InvalidUtf8BecomesTheReplacementCharacter) {
    const std::string r = "\xEF\xBF\xBD";  // U+FFFD
    // A truncated but so far valid sequence is replaced as one unit: E4 B8 gives one U+FFFD. A
    // byte that cannot continue its lead is judged on its own: A0 may not follow ED, so ED A0 80
    // gives three.
    const struct {
        const char* name;
        std::string in;
        std::string out;
    } cases[] = {
        {"valid text passes", "粤B 😀 ok", "粤B 😀 ok"},
        {"stray bytes",
         "a\xff\xfe"
         "b",
         "a" + r + r + "b"},
        {"cut sequence", "x\xe4\xb8", "x" + r},
        {"overlong form", "\xc0\xaf", r + r},
        {"surrogate", "\xed\xa0\x80", r + r + r},
        {"past U+10FFFF", "\xf4\x90\x80\x80", r + r + r + r},
        {"lone continuation", "\x80z", r + "z"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(withInvalidUtf8Replaced(c.in), c.out);
        EXPECT_EQ(validUtf8Prefix(c.out), c.out.size());
    }

    struct Heard {
        std::vector<std::string> lines;
        static void hear(int, const char* text, void* self) {
            static_cast<Heard*>(self)->lines.push_back(text);
        }
    } heard;
    LogHook hook;
    // The hook gets a plain function and a context pointer, so hear is static and finds its object
    // through self.
    hook.set(&Heard::hear, &heard);
    LogBaseImpl logger("VIVavevadaZID", hook);
    // D4 opens a two-byte sequence, but C1 is no continuation byte and never valid itself, hence
    // two replacements.
    logger.Info("[f:1:g]body %s", "{\"plate\":\"\xd4\xc1\"}\nnext");
    ASSERT_EQ(FakeLog::lines().size(), 1u);
    EXPECT_EQ(FakeLog::lines()[0].text, "[f:1:g]body {\"plate\":\"" + r + r + "\"}\nnext");
    ASSERT_EQ(heard.lines.size(), 1u);
    // The callback gets the line break as a backslash and an n, whereas the log library above gets
    // the real newline.
    EXPECT_EQ(heard.lines[0], "[f:1:g]body {\"plate\":\"" + r + r + "\"}\\nnext");
}

// The link library's own messages (a port it cannot open, with the reason)
// are lines of the SDK's log, named by the library's source site.
TEST(Logging, LinkLibraryMessagesBecomeLinesOfTheSdkLog) {
    ASSERT_EQ(fake::initSdk(), SDK_OK);
    const ZIRU_LogFunc log = FakeLink::instance().logFunction();
    ASSERT_NE(log, nullptr);
    // Lines written during the start would shift the indexes used below.
    FakeLog::clear();
    log(ZIRU_LOG_ERROR, "zedurov/net/api.cpp", 72, "startByPort",
        "cannot open TCP port 8021 (port 8021 with offset 0): Address already in use");
    log(ZIRU_LOG_INFO, "zedurov/net/udp_endpoint.cpp", 40, "enlargeReceiveBuffer", "UDP x");
    const auto lines = FakeLog::lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].priority, fake::kError);
    EXPECT_EQ(lines[0].text,
              "[zedurov/net/api.cpp:72:startByPort]cannot open TCP port 8021 (port 8021 with "
              "offset 0): Address already in use");
    EXPECT_EQ(lines[1].priority, fake::kInfo);
    EXPECT_EQ(lines[1].text, "[zedurov/net/udp_endpoint.cpp:40:enlargeReceiveBuffer]UDP x");
}
