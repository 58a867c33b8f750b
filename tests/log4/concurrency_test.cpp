// Many threads writing at once: every line whole, once, in its writer's order.
#include "helper_run.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace log4test {
namespace {

// Each writer numbers its own lines from 0, so order can be checked per writer even though the
// file mixes the writers freely.
TEST(Log4Concurrency, ConcurrentWritersProduceCompleteLinesInTheirOwnOrder) {
    constexpr int kWriters = 8;
    constexpr int kLines = 2000;
    TempDir dir;
    const HelperResult run = runHelper(
        dir.path(), {"init", "threads", std::to_string(kWriters), std::to_string(kLines)});
    ASSERT_EQ(run.exit_code, 0) << run.err;

    // Rebuilds the text the helper's filled(200) makes: cycling letters with BEGIN over the first
    // five characters and END over the last three. Both must change together.
    std::string payload(200, ' ');
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>('a' + i % 26);
    payload.replace(0, 5, "BEGIN");
    payload.replace(payload.size() - 3, 3, "END");

    std::map<int, int> next_line;              // writer -> next line number expected
    std::map<int, std::string> writer_thread;  // writer -> thread id in its lines
    for (const std::string& text : readLines(dir / "log/VIVavevadaZID.log")) {
        LogLine line;
        ASSERT_TRUE(parseLogLine(text, line)) << text;
        int writer = -1;
        int number = -1;
        int consumed = 0;
        // %n stores the characters read so far and is not counted in the result, hence 2. For "w3
        // n17 BEGIN..." it gives 7, where the payload starts.
        ASSERT_EQ(std::sscanf(line.text.c_str(), "w%d n%d %n", &writer, &number, &consumed), 2)
            << line.text;
        ASSERT_EQ(line.text.substr(static_cast<std::size_t>(consumed)), payload) << line.text;
        // An unseen writer starts at 0 through operator[], so a lost, repeated or swapped line
        // fails here.
        ASSERT_EQ(number, next_line[writer]) << "writer " << writer;
        ++next_line[writer];
        auto [it, first] = writer_thread.emplace(writer, line.thread);
        EXPECT_TRUE(first || it->second == line.thread) << "writer " << writer;
    }
    ASSERT_EQ(next_line.size(), static_cast<std::size_t>(kWriters));
    std::set<std::string> threads;
    for (int w = 0; w < kWriters; ++w) {
        EXPECT_EQ(next_line[w], kLines) << "writer " << w;
        threads.insert(writer_thread[w]);
    }
    // The set merges equal ids, so eight entries mean that no two writers shared one.
    EXPECT_EQ(threads.size(), static_cast<std::size_t>(kWriters));  // the caller's thread id
}

}  // namespace
}  // namespace log4test
