// Fixture of the gateway tests: a mosquitto of the test's own on a free
// loopback port, lanegw as a child process, simulated lanes in process and an
// MQTT 5 client that plays the centre.
#ifndef LANEGW_TESTS_SITE_FIXTURE_H
#define LANEGW_TESTS_SITE_FIXTURE_H

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "lanesim/simulator.h"

namespace gwtest {

using namespace std::chrono_literals;

/// One asynchronous answer of the client library, awaited with a deadline.
struct Waiter {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    int code = -1;
    void set(int c) {
        // Notified under the lock: the waiter, on its stack, may end right after.
        std::lock_guard<std::mutex> l(m);
        done = true;
        code = c;
        cv.notify_all();
    }
    int wait(std::chrono::milliseconds t) {
        std::unique_lock<std::mutex> l(m);
        cv.wait_for(l, t, [&] { return done; });
        return done ? code : -1;
    }
};

/// A child process with its output in a file.
class Child {
  public:
    Child() = default;
    ~Child();
    bool start(const std::vector<std::string>& argv, const std::string& log_path);
    void signal(int sig);
    /// Waits for the end; false when it did not end in time. status: exit code or -signal.
    bool wait(std::chrono::milliseconds timeout, int* status = nullptr);
    bool running();
    pid_t pid() const { return pid_; }

  private:
    pid_t pid_ = -1;
};

/// Certificates made with openssl for one test: a CA, a broker certificate for
/// 127.0.0.1 and localhost, a client certificate (CN s1), and the faulty ones:
/// another CA, an expired broker certificate, one for another host name, a
/// client certificate of the other CA.
struct Certificates {
    /// Makes them in dir; false (with openssl's output in error) on failure.
    bool make(const std::string& dir, std::string& error);
    std::string ca, other_ca;
    std::string server_crt, server_key, expired_crt, wrong_name_crt;
    std::string client_crt, client_key, foreign_client_crt;
};

/// A mosquitto with a config of the test's own.
class Broker {
  public:
    explicit Broker(std::string dir) : dir_(std::move(dir)) {}
    ~Broker() { stop(); }
    /// Starts (again, on the same port); extra lines go into the config.
    bool start(const std::string& extra = "allow_anonymous true\n");
    /// Starts with a plain listener for the test's clients and a TLS listener
    /// (tlsUri) with these lines (certfile, keyfile, cafile, ...).
    bool startTls(const std::string& tls_lines,
                  const std::string& extra = "allow_anonymous true\n");
    void stop();
    uint16_t port() const { return port_; }
    pid_t pid() const { return child_.pid(); }
    std::string uri() const { return "tcp://127.0.0.1:" + std::to_string(port_); }
    std::string tlsUri(const std::string& host = "127.0.0.1") const {
        return "ssl://" + host + ":" + std::to_string(tls_port_);
    }
    /// Picks the port without starting, for a gateway that starts first.
    void reservePort();
    std::string log() const;

  private:
    std::string dir_;
    uint16_t port_ = 0;
    uint16_t tls_port_ = 0;
    std::string tls_lines_;
    std::string extra_;
    Child child_;
};

/// A TCP forwarder from a loopback port of its own to a target port, to cut a
/// link on purpose: cut() drops every connection and refuses new ones until
/// restore().
class Proxy {
  public:
    explicit Proxy(uint16_t target) : target_(target) {}
    ~Proxy();
    bool start();
    void stop();
    uint16_t port() const { return port_; }
    void cut();
    void restore();
    /// Connections accepted since the start.
    int accepted() const;

  private:
    bool listen();
    void run();
    void closeAll();

    const uint16_t target_;
    uint16_t port_ = 0;
    int listener_ = -1;
    int wake_[2] = {-1, -1};
    mutable std::mutex mutex_;
    bool cut_ = false;
    bool stopping_ = false;
    bool changed_ = false;
    int accepted_ = 0;
    std::vector<std::pair<int, int>> links_;
    std::thread thread_;
};

/// One message the client received.
struct Received {
    std::string topic;
    std::string payload;
    std::string correlation;
    bool retained = false;
    std::int64_t received_us = 0;  // the test's clock (system time) on arrival
    nlohmann::json json() const { return nlohmann::json::parse(payload, nullptr, false); }
};

/// An MQTT 5 client of the test (Paho asynchronous client).
class Client {
  public:
    struct Options {
        std::string client_id;
        std::string username;
        std::string password;
        bool clean = true;  // false: a session that outlives the link
        bool auto_reconnect = false;
    };
    static Options named(std::string id) {
        Options o;
        o.client_id = std::move(id);
        return o;
    }
    Client() = default;
    ~Client();
    bool connect(const std::string& uri, const Options& o);
    void disconnect();
    /// Returns the SUBACK reason code (0 to 2 granted, >= 0x80 refused), -1 on time-out.
    int subscribe(const std::string& filter, int qos = 1);
    /// Publishes and waits for the PUBACK; returns its reason code, -1 on failure.
    int publish(const std::string& topic, const std::string& payload,
                const std::string& response_topic = "", const std::string& correlation = "",
                int expiry_s = 0, int qos = 1);
    std::vector<Received> messages();
    std::vector<Received> messages(const std::string& topic_prefix);
    std::size_t count();
    bool waitFor(const std::function<bool(const std::vector<Received>&)>& pred,
                 std::chrono::milliseconds timeout);
    /// Waits for n messages whose topic starts with prefix.
    bool waitCount(const std::string& prefix, std::size_t n, std::chrono::milliseconds timeout);
    void clear();

    void add(Received r);
    void* handle() { return client_; }

  private:
    void* client_ = nullptr;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Received> received_;
};

/// The gateway's config for a test: a JSON text.
nlohmann::json baseConfig(const std::string& site, const std::string& broker_uri,
                          const std::string& queue_path, int port_offset, int metrics_port);

/// The gateway program under test.
const char* lanegwPath();
/// A free loopback TCP port (bound and released).
uint16_t freePort();
/// The port offset of a test slot: its SDK ports are free.
uint16_t offsetFor(int slot);
/// GET of a loopback HTTP path; the body, empty on failure.
std::string httpGet(uint16_t port, const std::string& path, int* status = nullptr);
/// The value of one Prometheus sample line ("name{labels}"), -1 when absent.
double metric(const std::string& text, const std::string& sample);

/// A broker, a gateway and simulated lanes for one test.
class SiteTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    /// Starts the broker (unless it is to start later), the centre client, the
    /// gateway with tweaks applied to its config, and n lanes.
    void startSite(int slot, std::size_t lanes,
                   const std::function<void(nlohmann::json&)>& tweak = {},
                   bool broker_first = true);
    bool startGateway();
    /// Waits until every lane is registered with the gateway's SDK.
    bool lanesRegistered(std::chrono::milliseconds timeout = 30s);
    std::string gatewayLog() const;
    std::string dir() const { return dir_; }
    std::string site() const { return "s1"; }
    std::string topic(const std::string& device, const std::string& rest) const {
        return "lanes/v1/" + site() + "/" + device + "/" + rest;
    }

    std::unique_ptr<Broker> broker_;
    std::unique_ptr<Client> centre_;
    std::unique_ptr<lanesim::Simulator> sim_;
    Child gateway_;
    nlohmann::json config_;
    uint16_t offset_ = 0;
    uint16_t metrics_port_ = 0;
    int gateway_starts_ = 0;

  private:
    std::string dir_;
    std::ostringstream sim_events_;
    std::unique_ptr<lanesim::EventLog> sim_log_;
};

std::int64_t nowMs();

}  // namespace gwtest

#endif  // LANEGW_TESTS_SITE_FIXTURE_H
