// The gateway's one MQTT 5 session, over the Paho asynchronous client: it
// connects, reconnects with a doubling back-off, publishes with an
// acknowledgement callback and hands incoming messages over.
#ifndef LANEGW_MQTT_LINK_H
#define LANEGW_MQTT_LINK_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "config.h"

namespace lanegw {

/// An incoming message with the MQTT 5 properties the gateway uses.
struct InboundMessage {
    std::string topic;
    std::string payload;
    std::string response_topic;
    std::string correlation;
    bool has_expiry = false;
    std::uint32_t expiry_s = 0;  // remaining message expiry interval
};

struct OutboundMessage {
    std::string topic;
    std::string payload;
    int qos = 1;
    bool retained = false;
    std::string correlation;     // MQTT 5 Correlation Data, when not empty
    std::uint32_t expiry_s = 0;  // MQTT 5 Message Expiry Interval, 0: none
};

/// ok: the broker acknowledged it (QoS 0: it was written); reason: the MQTT
/// reason code or the client's error code.
using AckHandler = std::function<void(bool ok, int reason)>;

class MqttLink {
  public:
    struct Handlers {
        std::function<void()> connected;                     // on the link's own thread
        std::function<void()> disconnected;                  // on a client thread
        std::function<void(const InboundMessage&)> message;  // on a client thread; must not block
    };

    MqttLink(BrokerConfig config, std::string will_topic, std::string will_payload);
    ~MqttLink();
    MqttLink(const MqttLink&) = delete;
    MqttLink& operator=(const MqttLink&) = delete;

    /// Starts connecting in the background. False when the client cannot be made.
    bool start(Handlers handlers, std::string& error);
    /// Publishes the last messages (with up to wait for their acknowledgements),
    /// disconnects and stops.
    void stop(std::chrono::milliseconds wait);

    bool connected() const { return connected_.load(); }
    /// Hands the message to the client; on_ack runs later on a client thread.
    /// False (and on_ack is never called) when it could not be handed over.
    bool publish(const OutboundMessage& m, AckHandler on_ack);
    bool subscribe(const std::string& filter, int qos);
    std::int64_t reconnects() const { return reconnects_.load(); }
    std::int64_t connectFailures() const { return connect_failures_.load(); }

    struct Pending;  // one publication that waits for its acknowledgement

  private:
    void run();
    void connectOnce();
    void connectSucceeded();
    /// tls_suspect: not a refusal in the broker's answer, so TLS may be the cause.
    void connectFailed(const std::string& why, bool tls_suspect);
    /// Logs a failed attempt, with the TLS probe's finding when there is one.
    void reportFailure(std::string why, bool tls_suspect, int retry_ms);
    void tlsFailed(const std::string& text);
    void connectionLost(const std::string& cause);
    void finish(Pending* p, bool ok, int reason);
    void scheduleRetry();
    void disconnectDone();

    friend struct LinkCallbacks;

    BrokerConfig config_;
    std::string will_topic_;
    std::string will_payload_;
    Handlers handlers_;
    void* client_ = nullptr;  // MQTTAsync

    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    bool connecting_ = false;
    bool lost_ = true;  // needs a connect
    bool was_up_ = false;
    bool disconnected_ = false;
    std::chrono::steady_clock::time_point next_attempt_;
    int backoff_ms_ = 0;
    std::chrono::steady_clock::time_point up_since_;
    std::string tls_error_;  // what the TLS library said during the current attempt
    std::string failure_;    // a failed attempt, to be logged on the link's thread
    bool failure_tls_suspect_ = false;
    int failure_retry_ms_ = 0;
    std::map<Pending*, std::unique_ptr<Pending>> pending_;
    std::thread thread_;

    std::atomic<bool> connected_{false};
    std::atomic<std::int64_t> reconnects_{0};
    std::atomic<std::int64_t> connect_failures_{0};
};

}  // namespace lanegw

#endif  // LANEGW_MQTT_LINK_H
