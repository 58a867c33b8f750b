// Plays a logging scenario against liblog4.so, given as a list of steps on the
// command line, so that tests can check what a whole process leaves in its log
// file and on standard error, exit included.
//
//   init                       Log4Init(0)
//   cat <name>|-               category of the following lines ("-": null)
//   line <priority> <text>     one line
//   burst <count> <priority>   lines "burst <i>", i = 0 .. count-1
//   long <bytes>               one info line of exactly <bytes> characters
//   big <count> <bytes>        <count> info lines of <bytes> characters each
//   threads <n> <count>        n threads write <count> lines each; joined
//   racers <n>                 n threads keep writing and are never joined
//   later <text>               one info line made later by a render function:
//                              <text> itself, but "-" for no line at all
//   flush                      Log4Write with a null line
//   wait-file <path> <text> <ms>  waits until the file contains the text
//   quick-exit                 ends at once, without exit handlers
//   level <priority>|none      Log4SetLevel
//   dir <path>                 Log4SetDirectory; prints "dir failed: <reason>" to
//                              standard error when it fails
//   threshold                  prints "threshold <n>" (Log4Threshold) to standard error
//
// Exit codes: 0 done, 2 bad steps, 4 text not in the file in time, 5 a call failed.
#include "log4/log4_api.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kBadSteps = 2;
constexpr int kNotInFile = 4;
constexpr int kCallFailed = 5;

const char* g_category = "VIVavevadaZID";

void write(int priority, const std::string& text) {
    if (Log4Write(g_category, priority, text.c_str()) != 0) std::_Exit(kCallFailed);
}

// Text of `bytes` characters, "BEGIN" ... "END", with the filler varying.
std::string filled(std::size_t bytes) {
    std::string text(bytes, ' ');
    for (std::size_t i = 0; i < bytes; ++i) text[i] = static_cast<char>('a' + i % 26);
    text.replace(0, 5, "BEGIN");
    text.replace(bytes - 3, 3, "END");
    return text;
}

// The record is the text; "-" renders as no line.
std::size_t renderRecord(const void* record, std::size_t size, char* out, std::size_t out_size) {
    const auto* text = static_cast<const char*>(record);
    if (size == 1 && text[0] == '-') return static_cast<std::size_t>(-1);
    for (std::size_t i = 0; i < size && i < out_size; ++i) out[i] = text[i];
    return size;
}

void writers(int count, int lines) {
    const std::string payload = filled(200);
    std::vector<std::thread> threads;
    for (int w = 0; w < count; ++w) {
        threads.emplace_back([w, lines, &payload] {
            for (int n = 0; n < lines; ++n) {
                write(600, "w" + std::to_string(w) + " n" + std::to_string(n) + " " + payload);
            }
        });
    }
    for (std::thread& t : threads) t.join();
}

// Threads that log at a modest pace for far longer than the process lives.
void racers(int count) {
    static std::atomic<int> started{0};
    for (int r = 0; r < count; ++r) {
        std::thread([r] {
            for (int n = 0; n < 1000000; ++n) {
                write(700, "racer " + std::to_string(r) + " " + std::to_string(n));
                if (n == 100) started.fetch_add(1);
                if (n % 10 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }).detach();
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (started.load() < count && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

bool fileContains(const std::string& path, const std::string& text) {
    std::ifstream in(path, std::ios::binary);
    const std::string content{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    return content.find(text) != std::string::npos;
}

int waitForFile(const std::string& path, const std::string& text, int ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!fileContains(path, text)) {
        if (std::chrono::steady_clock::now() >= deadline) return kNotInFile;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> steps(argv + 1, argv + argc);
    std::size_t i = 0;
    auto next = [&]() -> const std::string& {
        if (i >= steps.size()) std::_Exit(kBadSteps);
        return steps[i++];
    };
    auto number = [&] { return std::stoi(next()); };
    while (i < steps.size()) {
        const std::string step = next();
        if (step == "init") {
            if (Log4Init(0) != 0) return kCallFailed;
        } else if (step == "cat") {
            const std::string& name = next();
            g_category = name == "-" ? nullptr : name.c_str();
        } else if (step == "line") {
            const int priority = number();
            write(priority, next());
        } else if (step == "burst") {
            const int count = number();
            const int priority = number();
            for (int n = 0; n < count; ++n) write(priority, "burst " + std::to_string(n));
        } else if (step == "long") {
            write(600, filled(static_cast<std::size_t>(number())));
        } else if (step == "big") {
            const int count = number();
            const std::string text = filled(static_cast<std::size_t>(number()));
            for (int n = 0; n < count; ++n) write(600, text);
        } else if (step == "threads") {
            const int count = number();
            writers(count, number());
        } else if (step == "racers") {
            racers(number());
        } else if (step == "later") {
            const std::string& text = next();
            if (Log4WriteLater(g_category, 600, renderRecord, text.data(), text.size()) != 0) {
                return kCallFailed;
            }
        } else if (step == "flush") {
            if (Log4Write(g_category, 0, nullptr) != 0) return kCallFailed;
        } else if (step == "wait-file") {
            const std::string path = next();
            const std::string text = next();
            if (const int rc = waitForFile(path, text, number())) return rc;
        } else if (step == "level") {
            const std::string& level = next();
            Log4SetLevel(level == "none" ? LOG4_PRIORITY_NONE : std::stoi(level));
        } else if (step == "dir") {
            char reason[256] = "";
            if (Log4SetDirectory(next().c_str(), reason, sizeof reason) != 0) {
                std::fprintf(stderr, "dir failed: %s\n", reason);
            }
        } else if (step == "threshold") {
            std::fprintf(stderr, "threshold %d\n", Log4Threshold());
        } else if (step == "quick-exit") {
            std::fflush(stdout);
            _exit(0);
        } else {
            return kBadSteps;
        }
    }
    return 0;
}
