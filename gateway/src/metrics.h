// The gateway's figures in Prometheus form, served with /healthz on a
// loopback HTTP port.
#ifndef LANEGW_METRICS_H
#define LANEGW_METRICS_H

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace prometheus {
class Registry;
class Counter;
class Gauge;
class Histogram;
template <typename T>
class Family;
}  // namespace prometheus

struct mg_context;

namespace lanegw {

/// Every figure the health topic and /metrics show; absolute values.
struct Figures {
    std::int64_t queue_depth = 0;
    std::int64_t queue_bytes = 0;
    double oldest_age_s = 0;
    std::map<std::string, std::int64_t> dropped;  // "reason/class" -> count
    std::int64_t published = 0;
    std::int64_t replayed = 0;
    std::int64_t refused = 0;
    std::int64_t store_failures = 0;
    bool connected = false;
    std::int64_t reconnects = 0;
    std::int64_t connect_failures = 0;
    std::int64_t devices = 0;
    std::int64_t devices_connected = 0;
    std::map<std::string, std::int64_t> commands;  // "name/text" -> count
    std::int64_t commands_waiting = 0;
};

class Metrics {
  public:
    Metrics();
    ~Metrics();
    Metrics(const Metrics&) = delete;
    Metrics& operator=(const Metrics&) = delete;

    /// Serves /metrics and /healthz; figures() is asked on every request and
    /// healthy() decides the /healthz status. False when the port cannot be opened.
    bool serve(const std::string& address, int port, std::function<Figures()> figures,
               std::function<bool()> healthy, std::string& error);
    void stop();

    void eventStored(const std::string& kind);
    void commandDone(double latency_ms);
    /// The Prometheus text of the current figures.
    std::string render(const Figures& f);

    std::function<Figures()> figures_;
    std::function<bool()> healthy_;

  private:
    void sync(prometheus::Counter& c, double absolute);

    std::mutex mutex_;
    std::shared_ptr<prometheus::Registry> registry_;
    prometheus::Family<prometheus::Counter>* events_ = nullptr;
    std::map<std::string, prometheus::Counter*> counters_;
    std::map<std::string, prometheus::Gauge*> gauges_;
    prometheus::Family<prometheus::Counter>* dropped_ = nullptr;
    prometheus::Family<prometheus::Counter>* commands_ = nullptr;
    prometheus::Histogram* latency_ = nullptr;
    mg_context* server_ = nullptr;
};

}  // namespace lanegw

#endif  // LANEGW_METRICS_H
