/*
 * Keeps Prometheus metrics and serves them, with a health check, from an embedded HTTP server. Two
 * kinds of figures meet here: stored events and command latencies are pushed as they happen, while
 * the others are pulled through a callback at each scrape and copied into the registry just before
 * it is serialized. serve() installs the callbacks and starts the server, whose handlers get the
 * Metrics object as their context pointer. One mutex covers the pushes and the rendering, so they
 * may come from different threads.
 */
#include "metrics.h"

#include <civetweb.h>
#include <prometheus/counter.h>
#include <prometheus/gauge.h>
#include <prometheus/histogram.h>
#include <prometheus/registry.h>
#include <prometheus/text_serializer.h>

#include <sstream>

namespace lanegw {

namespace {

// Content-Length is the exact byte count of the body, and the status text knows two cases only:
// 200 is OK, any other status reads Service Unavailable.
void respond(mg_connection* c, int status, const char* type, const std::string& body) {
    mg_printf(
        c, "HTTP/1.1 %d %s\r\nContent-Type: %s\r\nContent-Length: %zu\r\nConnection: close\r\n\r\n",
        status, status == 200 ? "OK" : "Service Unavailable", type, body.size());
    mg_write(c, body.data(), body.size());
}

int metricsHandler(mg_connection* c, void* data) {
    auto* m = static_cast<Metrics*>(data);
    // figures_() is evaluated before render() takes mutex_, so the callback may itself call
    // eventStored() or commandDone() without a deadlock.
    respond(c, 200, "text/plain; version=0.0.4", m->render(m->figures_()));
    return 200;
}

int healthHandler(mg_connection* c, void* data) {
    auto* m = static_cast<Metrics*>(data);
    const bool ok = m->healthy_();
    respond(c, ok ? 200 : 503, "text/plain", ok ? "ok\n" : "broker not connected\n");
    // A non-zero return tells the server that the request has been answered; the value is the
    // status sent.
    return ok ? 200 : 503;
}

// Cuts at the first slash: "a/b/c" gives "a" and "b/c". A key without a slash becomes the first
// part whole, with an empty second part.
std::pair<std::string, std::string> split(const std::string& key) {
    const auto slash = key.find('/');
    return {key.substr(0, slash), slash == std::string::npos ? "" : key.substr(slash + 1)};
}

}  // namespace

Metrics::Metrics() : registry_(std::make_shared<prometheus::Registry>()) {
    using namespace prometheus;
    events_ = &BuildCounter()
                   .Name("lanegw_events_stored_total")
                   .Help("Events committed to the queue, by kind")
                   .Register(*registry_);
    // render() finds these counters and the gauges below by the same names with at(), which throws
    // on an unknown one, so a name must be changed in both places.
    const std::pair<const char*, const char*> kCounters[] = {
        {"lanegw_events_published_total", "Events the broker acknowledged"},
        {"lanegw_events_replayed_total", "Of them, events sent from the backlog after a reconnect"},
        {"lanegw_events_refused_total", "Event publications the broker refused"},
        {"lanegw_queue_store_failures_total", "Events that could not be committed to the queue"},
        {"lanegw_broker_reconnects_total", "Broker connections lost"},
        {"lanegw_broker_connect_failures_total", "Broker connection attempts that failed"},
    };
    // Add({}) creates the one unlabelled series at once, so it is exported as 0 before anything
    // has happened. The labelled families get a series only when a label value first occurs.
    for (const auto& [name, help] : kCounters)
        counters_[name] = &BuildCounter().Name(name).Help(help).Register(*registry_).Add({});
    const std::pair<const char*, const char*> kGauges[] = {
        {"lanegw_queue_depth", "Events in the queue"},
        {"lanegw_queue_bytes", "Bytes of the events in the queue"},
        {"lanegw_queue_oldest_age_seconds", "Age of the oldest queued event"},
        {"lanegw_broker_connected", "1 while the broker link is up"},
        {"lanegw_devices", "Devices registered with the SDK since the start"},
        {"lanegw_devices_connected", "Devices with an open link"},
        {"lanegw_commands_waiting", "Commands waiting for a worker"},
    };
    for (const auto& [name, help] : kGauges)
        gauges_[name] = &BuildGauge().Name(name).Help(help).Register(*registry_).Add({});
    dropped_ = &BuildCounter()
                    .Name("lanegw_queue_dropped_total")
                    .Help("Events dropped by the queue limits, by reason and class")
                    .Register(*registry_);
    commands_ = &BuildCounter()
                     .Name("lanegw_commands_total")
                     .Help("Commands by name and result")
                     .Register(*registry_);
    // Bucket bounds are in seconds. A command of 30 ms is observed as 0.03 and counts from the
    // 0.05 bucket upwards.
    latency_ = &BuildHistogram()
                    .Name("lanegw_command_latency_seconds")
                    .Help("From a command's arrival to its reply")
                    .Register(*registry_)
                    .Add({}, Histogram::BucketBoundaries{0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5,
                                                         1, 2.5, 5, 10});
}

Metrics::~Metrics() {
    stop();
}

bool Metrics::serve(const std::string& address, int port, std::function<Figures()> figures,
                    std::function<bool()> healthy, std::string& error) {
    // The callbacks are stored before the server starts, because the handlers call them from its
    // threads without a lock or a check for an empty function.
    figures_ = std::move(figures);
    healthy_ = std::move(healthy);
    const std::string ports = address + ":" + std::to_string(port);
    const char* options[] = {"listening_ports", ports.c_str(), "num_threads", "2", nullptr};
    mg_callbacks callbacks{};
    server_ = mg_start(&callbacks, nullptr, options);
    if (server_ == nullptr) {
        error = "cannot serve metrics on " + ports;
        return false;
    }
    mg_set_request_handler(server_, "/metrics", metricsHandler, this);
    mg_set_request_handler(server_, "/healthz", healthHandler, this);
    return true;
}

// mg_stop waits for the server's threads, so no handler uses this object afterwards. Clearing the
// pointer lets the destructor call stop() again without harm.
void Metrics::stop() {
    if (server_ != nullptr) mg_stop(server_);
    server_ = nullptr;
}

void Metrics::eventStored(const std::string& kind) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Add returns the existing series when the labels are already known, so repeated events of one
    // kind count up the same counter.
    events_->Add({{"kind", kind}}).Increment();
}

void Metrics::commandDone(double latency_ms) {
    std::lock_guard<std::mutex> lock(mutex_);
    latency_->Observe(latency_ms / 1000.0);
}

// Turns an absolute figure into a counter step: with the counter at 5 and a figure of 8 it adds 3.
// A figure that is equal or lower changes nothing, since a Prometheus counter may not go down.
void Metrics::sync(prometheus::Counter& c, double absolute) {
    const double delta = absolute - c.Value();
    if (delta > 0) c.Increment(delta);
}

std::string Metrics::render(const Figures& f) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto counter = [&](const char* name, std::int64_t v) {
        sync(*counters_.at(name), static_cast<double>(v));
    };
    counter("lanegw_events_published_total", f.published);
    counter("lanegw_events_replayed_total", f.replayed);
    counter("lanegw_events_refused_total", f.refused);
    counter("lanegw_queue_store_failures_total", f.store_failures);
    counter("lanegw_broker_reconnects_total", f.reconnects);
    counter("lanegw_broker_connect_failures_total", f.connect_failures);
    auto gauge = [&](const char* name, double v) { gauges_.at(name)->Set(v); };
    gauge("lanegw_queue_depth", static_cast<double>(f.queue_depth));
    gauge("lanegw_queue_bytes", static_cast<double>(f.queue_bytes));
    gauge("lanegw_queue_oldest_age_seconds", f.oldest_age_s);
    gauge("lanegw_broker_connected", f.connected ? 1 : 0);
    gauge("lanegw_devices", static_cast<double>(f.devices));
    gauge("lanegw_devices_connected", static_cast<double>(f.devices_connected));
    gauge("lanegw_commands_waiting", static_cast<double>(f.commands_waiting));
    // Labels come from the map keys, so each new reason and class pair adds a series that stays in
    // the registry, even if a later map lacks it.
    for (const auto& [key, n] : f.dropped) {
        const auto [reason, cls] = split(key);
        sync(dropped_->Add({{"reason", reason}, {"class", cls}}), static_cast<double>(n));
    }
    for (const auto& [key, n] : f.commands) {
        const auto [name, result] = split(key);
        sync(commands_->Add({{"command", name}, {"result", result}}), static_cast<double>(n));
    }
    std::ostringstream out;
    prometheus::TextSerializer().Serialize(out, registry_->Collect());
    return out.str();
}

}  // namespace lanegw
