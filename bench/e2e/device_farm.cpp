/*
 * Runs simulated devices in a forked child process, which the parent drives with one-line text
 * commands over a pair of pipes. DeviceFarm's methods format a command, ask() sends it and blocks
 * until the reply line, and childMain() carries it out on its Farm or on a numbered LatencyFleet.
 * Replies carry no identifier, so only one command may be under way at a time. Latency samples are
 * too many for a line and travel through a temporary file. start() has to succeed before any other
 * command.
 */
#include "device_farm.h"

#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "frame/frame_codec.h"
#include "lanesim/protocol.h"
#include "latency_fleet.h"
#include "wire.h"

namespace e2ebench {
namespace {

namespace frame = ziru::frame;

// The child's side: its devices and the threads that answer their commands.
class Farm {
  public:
    // Connects count more devices, then starts threads to serve them. With 1000 links present and
    // first at 5, item 3 uses links_[1003] and device 8.
    void registerAll(uint16_t port, std::size_t first, std::size_t count, int threads,
                     double& seconds, std::size_t& failed) {
        const std::size_t base = links_.size();
        // All slots exist before the workers start, so the vector does not move under them and
        // each worker touches only the slots it drew.
        for (std::size_t i = 0; i < count; ++i) links_.push_back(std::make_unique<DeviceLink>());
        std::atomic<std::size_t> next{0};
        std::atomic<std::size_t> bad{0};
        const auto start = std::chrono::steady_clock::now();
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t) {
            workers.emplace_back([&] {
                // The shared counter hands out each index once, so a slow connection holds up one
                // worker and not a fixed share of the devices.
                for (std::size_t i = next++; i < count; i = next++) {
                    DeviceLink& link = *links_[base + i];
                    if (!link.connect(deviceAddress(first + i), port) ||
                        !link.registerAs(first + i)) {
                        ++bad;
                        // A failed link keeps its slot, so the indices of the others still hold.
                        link.close();
                    }
                    link.releaseBuffer();
                }
            });
        }
        for (std::thread& w : workers) w.join();
        // Taken before the serving threads start, so the time covers connecting and registering
        // only.
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        failed = bad.load();
        startServing(base);
    }

    void closeAll() {
        // The servers must end first, since they poll descriptors that belong to the links
        // destroyed next.
        stopServing();
        links_.clear();
    }

  private:
    // Answers the commands on links from `base` on, a few threads each polling
    // a share of them.
    void startServing(std::size_t base) {
        constexpr std::size_t kPerThread = 2000;
        // 4500 links from base 0 make three threads: 0 to 2000, 2000 to 4000 and 4000 to 4500,
        // each end exclusive.
        for (std::size_t at = base; at < links_.size(); at += kPerThread) {
            const std::size_t end = std::min(links_.size(), at + kPerThread);
            servers_.emplace_back([this, at, end] { serve(at, end); });
        }
    }

    void stopServing() {
        stop_ = true;
        for (std::thread& s : servers_) s.join();
        servers_.clear();
        // Reset after the joins, so that servers started by a later registration do not quit at
        // once.
        stop_ = false;
    }

    // The descriptors are collected once at the start; fds[k] and partial[k] belong to the same
    // link throughout.
    void serve(std::size_t begin, std::size_t end) {
        std::vector<pollfd> fds;
        for (std::size_t i = begin; i < end; ++i) {
            if (links_[i]->fd() >= 0) fds.push_back({links_[i]->fd(), POLLIN, 0});
        }
        std::vector<std::string> partial(fds.size());
        std::vector<uint8_t> buffer(64 * 1024);
        while (!stop_) {
            // The 50 ms limit bounds how long an idle thread takes to notice stop_.
            if (::poll(fds.data(), fds.size(), 50) <= 0) continue;
            for (std::size_t k = 0; k < fds.size(); ++k) {
                if ((fds[k].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
                const ssize_t n = ::recv(fds[k].fd, buffer.data(), buffer.size(), 0);
                if (n <= 0) {
                    // poll() skips negative descriptors, so the slot can stay and the indices
                    // still match partial. The link keeps ownership of the real descriptor.
                    fds[k].fd = -1;
                    continue;
                }
                std::string& bytes = partial[k];
                bytes.append(reinterpret_cast<const char*>(buffer.data()),
                             static_cast<std::size_t>(n));
                std::size_t at = 0;
                while (bytes.size() - at >= frame::kPreambleSize) {
                    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data() + at);
                    const uint32_t len = static_cast<uint32_t>(p[4]) | p[5] << 8 | p[6] << 16 |
                                         static_cast<uint32_t>(p[7]) << 24;
                    // The frame is incomplete; its bytes stay in partial for the next read.
                    if (bytes.size() - at < frame::kPreambleSize + len) break;
                    const ZIRU_HEAD_Para head = frame::decodeHeader(p + 8);
                    // Only status 0 is a command. Other frames are themselves answers and are
                    // passed over.
                    if (head.status == 0) {
                        sendFrame(fds[k].fd, lanesimAnswer(head),
                                  "{\"status\":0,\"message\":\"OK\"}");
                    }
                    at += frame::kPreambleSize + len;
                }
                bytes.erase(0, at);
            }
        }
    }

    static ZIRU_HEAD_Para lanesimAnswer(const ZIRU_HEAD_Para& command) {
        return lanesim::answerHeader(command, lanesim::kStatusOk);
    }

    std::vector<std::unique_ptr<DeviceLink>> links_;
    std::vector<std::thread> servers_;
    std::atomic<bool> stop_{false};
};

// Reads commands until the parent closes its end of the pipe or a line is not recognised, and then
// ends the process without returning.
[[noreturn]] void childMain(int in_fd, int out_fd) {
    rlimit lim{};
    if (::getrlimit(RLIMIT_NOFILE, &lim) == 0) {
        // Each device link takes a descriptor, so the soft limit is raised to the hard one.
        lim.rlim_cur = lim.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &lim);
    }
    FILE* in = ::fdopen(in_fd, "r");
    FILE* out = ::fdopen(out_fd, "w");
    Farm farm;
    std::map<int, LatencyFleet> fleets;
    // Leaves room for a path of 4095 characters besides the command word and its numbers.
    char line[4352];
    while (in != nullptr && std::fgets(line, sizeof line, in) != nullptr) {
        unsigned port = 0;
        std::size_t first = 0;
        std::size_t count = 0;
        int threads = 0;
        int fleet = 0;
        int warmup = 0;
        int rounds = 0;
        char path[4096];
        if (std::sscanf(line, "register %u %zu %zu %d", &port, &first, &count, &threads) == 4) {
            double seconds = 0;
            std::size_t failed = 0;
            farm.registerAll(static_cast<uint16_t>(port), first, count, threads, seconds, failed);
            std::fprintf(out, "registered %.6f %zu\n", seconds, failed);
        } else if (std::sscanf(line, "fleet-connect %d %u %zu %zu", &fleet, &port, &first,
                               &count) == 4) {
            // The map creates the fleet when its number is first used.
            const bool ok = fleets[fleet].connect(static_cast<uint16_t>(port), first, count);
            std::fprintf(out, "fleet-connected %d\n", ok ? 1 : 0);
        } else if (std::sscanf(line, "fleet-measure %d %d %d %4095s", &fleet, &warmup, &rounds,
                               path) == 4) {
            const FleetRun run = fleets[fleet].measure(warmup, rounds);
            FILE* samples = std::fopen(path, "wb");
            const bool written =
                samples != nullptr && std::fwrite(run.ack_us.data(), sizeof(float),
                                                  run.ack_us.size(), samples) == run.ack_us.size();
            // Closing flushes the samples, so the file is complete before the reply tells the
            // parent to read it.
            if (samples != nullptr) std::fclose(samples);
            std::fprintf(out, "fleet-measured %d %ld %.9f %zu\n", written ? 1 : 0, run.acknowledged,
                         run.seconds, run.ack_us.size());
        } else if (std::sscanf(line, "fleet-close %d", &fleet) == 1) {
            fleets.erase(fleet);
            std::fprintf(out, "fleet-closed\n");
        } else if (std::strncmp(line, "close", 5) == 0) {
            farm.closeAll();
            std::fprintf(out, "closed\n");
        } else {
            break;
        }
        // Output to a pipe is buffered in full; without this the parent would wait in ask() for a
        // line still held here.
        std::fflush(out);
    }
    farm.closeAll();
    // Skips exit handlers and stdio flushing, so output the parent had buffered at the fork is not
    // written a second time.
    std::_Exit(0);
}

}  // namespace

// Closing the command pipe comes before waiting, because that end of file is what makes the child
// finish.
DeviceFarm::~DeviceFarm() {
    if (!samples_path_.empty()) ::unlink(samples_path_.c_str());
    if (pid_ > 0) {
        ::close(to_child_);
        ::waitpid(pid_, nullptr, 0);
        ::close(from_child_);
    }
}

// down carries commands and up carries replies. Only the calling thread exists in the child after
// fork(), so a lock held by another thread at that moment would stay locked there.
bool DeviceFarm::start() {
    int down[2];
    int up[2];
    if (::pipe(down) != 0 || ::pipe(up) != 0) return false;
    pid_ = ::fork();
    if (pid_ < 0) return false;
    // Each side closes the ends it does not use. If the child kept down[1], it would never see the
    // end of its input.
    if (pid_ == 0) {
        ::close(down[1]);
        ::close(up[0]);
        childMain(down[0], up[1]);
    }
    ::close(down[0]);
    ::close(up[1]);
    to_child_ = down[1];
    from_child_ = up[0];
    return true;
}

// Reads one byte at a time so that nothing past the newline is consumed. Returns false if the
// child ends before completing its line.
bool DeviceFarm::ask(const std::string& line, std::string& answer) {
    if (::write(to_child_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
        return false;
    }
    answer.clear();
    char c = 0;
    while (::read(from_child_, &c, 1) == 1) {
        if (c == '\n') return true;
        answer += c;
    }
    return false;
}

bool DeviceFarm::registerAll(uint16_t port, std::size_t first, std::size_t count, int threads,
                             double& seconds, std::size_t& failed) {
    std::string answer;
    if (!ask("register " + std::to_string(port) + " " + std::to_string(first) + " " +
                 std::to_string(count) + " " + std::to_string(threads) + "\n",
             answer)) {
        return false;
    }
    return std::sscanf(answer.c_str(), "registered %lf %zu", &seconds, &failed) == 2;
}

bool DeviceFarm::connectFleet(int fleet, uint16_t port, std::size_t first, std::size_t count) {
    std::string answer;
    return ask("fleet-connect " + std::to_string(fleet) + " " + std::to_string(port) + " " +
                   std::to_string(first) + " " + std::to_string(count) + "\n",
               answer) &&
           answer == "fleet-connected 1";
}

bool DeviceFarm::measureFleet(int fleet, int warmup, int rounds, FleetRun& run) {
    // The file is made once and reused; the child truncates it on each measurement and the
    // destructor removes it.
    if (samples_path_.empty()) {
        char path[] = "/tmp/e2e-bench-fleet-XXXXXX";
        const int fd = ::mkstemp(path);
        if (fd < 0) return false;
        ::close(fd);
        samples_path_ = path;
    }
    std::string answer;
    if (!ask("fleet-measure " + std::to_string(fleet) + " " + std::to_string(warmup) + " " +
                 std::to_string(rounds) + " " + samples_path_ + "\n",
             answer)) {
        return false;
    }
    int written = 0;
    std::size_t count = 0;
    if (std::sscanf(answer.c_str(), "fleet-measured %d %ld %lf %zu", &written, &run.acknowledged,
                    &run.seconds, &count) != 4 ||
        written != 1) {
        return false;
    }
    // The size comes from the reply, and a file with fewer samples makes the call fail.
    run.ack_us.resize(count);
    FILE* samples = std::fopen(samples_path_.c_str(), "rb");
    const bool read =
        samples != nullptr && std::fread(run.ack_us.data(), sizeof(float), count, samples) == count;
    if (samples != nullptr) std::fclose(samples);
    return read;
}

bool DeviceFarm::closeFleet(int fleet) {
    std::string answer;
    return ask("fleet-close " + std::to_string(fleet) + "\n", answer) && answer == "fleet-closed";
}

// Closes the links made by registerAll() but leaves the fleets alone; the child keeps running and
// can register devices again.
bool DeviceFarm::closeAll() {
    std::string answer;
    return ask("close\n", answer) && answer == "closed";
}

}  // namespace e2ebench
