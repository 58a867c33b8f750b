/*
 * Keeps one MQTT 5 link to a broker through the asynchronous Paho client, reconnecting with a
 * growing delay. start() creates the client and a thread in run(), which makes every connection
 * attempt, announces new links and logs failures. Paho's callbacks arrive on the client's own
 * threads, record the outcome under mutex_ and wake that thread. Each publication leaves a Pending
 * entry whose address travels through Paho as the context, until finish() removes it and reports
 * the acknowledgement. stop() ends the thread first, then gives open publications a bounded wait
 * before it disconnects and destroys the client.
 */
#include "mqtt_link.h"

#include <MQTTAsync.h>

#include <algorithm>
#include <cstring>

#include "log.h"
#include "socket_tuning.h"
#include "tls_probe.h"

namespace lanegw {

// One publication awaiting its acknowledgement. pending_ owns it, keyed by its own address, and
// Paho holds that address as a raw pointer.
struct MqttLink::Pending {
    MqttLink* link;
    AckHandler on_ack;
};

namespace {

// Builds the most specific text available: reason code first, then the client's message, and the
// bare client code only when both are missing. A null d is allowed.
std::string failureText(const MQTTAsync_failureData5* d) {
    if (d == nullptr) return "no detail";
    std::string t;
    if (d->reasonCode != 0)
        t = std::string(MQTTReasonCode_toString(d->reasonCode)) + " (reason " +
            std::to_string(d->reasonCode) + ")";
    if (d->message != nullptr) t += (t.empty() ? "" : ": ") + std::string(d->message);
    if (t.empty()) t = "client code " + std::to_string(d->code);
    return t;
}

bool isTls(const std::string& uri) {
    return uri.rfind("ssl://", 0) == 0 || uri.rfind("mqtts://", 0) == 0;
}

}  // namespace

/// The Paho client's C callbacks; each finds its link through the context.
struct LinkCallbacks {
    static void connectSuccess(void* ctx, MQTTAsync_successData5*) {
        static_cast<MqttLink*>(ctx)->connectSucceeded();
    }
    static void connectFailure(void* ctx, MQTTAsync_failureData5* d) {
        // A refusal in the CONNACK comes as the client's code; a lost socket as a negative one.
        int reason = d != nullptr ? d->reasonCode : 0;
        if (reason == 0 && d != nullptr && d->code >= MQTTREASONCODE_UNSPECIFIED_ERROR)
            reason = d->code;
        std::string why;
        // A reason of 128 or more means that the broker itself answered, so the TLS handshake had
        // worked and no probe is wanted. A code of -1 stays a transport failure, where TLS is a
        // suspect.
        const bool refused = reason >= MQTTREASONCODE_UNSPECIFIED_ERROR;
        if (refused)
            why = std::string("the broker refused the connection: ") +
                  MQTTReasonCode_toString(static_cast<MQTTReasonCodes>(reason)) + " (reason " +
                  std::to_string(reason) + ")";
        else
            why = "could not connect to the broker: " + failureText(d);
        static_cast<MqttLink*>(ctx)->connectFailed(why, !refused);
    }
    static int tlsError(const char* text, size_t length, void* ctx) {
        static_cast<MqttLink*>(ctx)->tlsFailed(std::string(text, length));
        return 0;
    }
    static void connectionLost(void* ctx, char* cause) {
        static_cast<MqttLink*>(ctx)->connectionLost(cause != nullptr ? cause : "connection lost");
        if (cause != nullptr) MQTTAsync_free(cause);
    }
    static int message(void* ctx, char* topic, int topic_len, MQTTAsync_message* m) {
        auto* link = static_cast<MqttLink*>(ctx);
        InboundMessage in;
        // Paho passes a length of 0 when the topic is an ordinary null-terminated string.
        in.topic = topic_len > 0 ? std::string(topic, topic_len) : std::string(topic);
        in.payload.assign(static_cast<const char*>(m->payload), m->payloadlen);
        if (auto* p = MQTTProperties_getProperty(&m->properties, MQTTPROPERTY_CODE_RESPONSE_TOPIC))
            in.response_topic.assign(p->value.data.data, p->value.data.len);
        if (auto* p =
                MQTTProperties_getProperty(&m->properties, MQTTPROPERTY_CODE_CORRELATION_DATA))
            in.correlation.assign(p->value.data.data, p->value.data.len);
        if (auto* p = MQTTProperties_getProperty(&m->properties,
                                                 MQTTPROPERTY_CODE_MESSAGE_EXPIRY_INTERVAL)) {
            // The flag keeps an expiry interval of 0 apart from a message that carries none.
            in.has_expiry = true;
            in.expiry_s = p->value.integer4;
        }
        // Everything needed has been copied into in by now. Freeing before the handler runs means
        // that an exception from it cannot leak the message.
        MQTTAsync_freeMessage(&m);
        MQTTAsync_free(topic);
        // An exception must not travel up into the C library that called this function.
        try {
            if (link->handlers_.message) link->handlers_.message(in);
        } catch (const std::exception& e) {
            LOG_ERROR("mqtt: a message on " << in.topic << " failed: " << e.what());
        }
        // 1 tells Paho that the message has been taken, also after a failed handler. Returning 0
        // would make it deliver the message again, though its memory is already freed.
        return 1;
    }
    static void publishSuccess(void* ctx, MQTTAsync_successData5* d) {
        auto* p = static_cast<MqttLink::Pending*>(ctx);
        // An MQTT 5 acknowledgement may carry a refusal (for example "not authorized").
        const int reason = d != nullptr ? d->reasonCode : 0;
        p->link->finish(p, reason < MQTTREASONCODE_UNSPECIFIED_ERROR, reason);
    }
    static void publishFailure(void* ctx, MQTTAsync_failureData5* d) {
        auto* p = static_cast<MqttLink::Pending*>(ctx);
        // The broker's reason code is preferred, then the client's own code; -1 stands for a
        // failure without any detail.
        p->link->finish(p, false,
                        d != nullptr ? (d->reasonCode != 0 ? d->reasonCode : d->code) : -1);
    }
};

MqttLink::MqttLink(BrokerConfig config, std::string will_topic, std::string will_payload)
    : config_(std::move(config)),
      will_topic_(std::move(will_topic)),
      will_payload_(std::move(will_payload)) {}

// With a wait of 0 open publications are not awaited, though a connected client still gets up to
// 500 ms to disconnect. After an earlier stop() this returns at once.
MqttLink::~MqttLink() {
    stop(std::chrono::milliseconds(0));
}

bool MqttLink::start(Handlers handlers, std::string& error) {
    // Set before any callback or thread exists, since they read handlers_ without the lock.
    handlers_ = std::move(handlers);
    MQTTAsync_createOptions create = MQTTAsync_createOptions_initializer5;
    // The client does not buffer messages while the link is down; a publication then fails at once
    // and the caller keeps charge of it.
    create.sendWhileDisconnected = 0;
    MQTTAsync client = nullptr;
    // The first URI only serves to create the client; connectOnce() hands over the whole list. The
    // list must not be empty, because front() needs an element. Without persistence, messages in
    // flight live in memory only.
    const int rc = MQTTAsync_createWithOptions(&client, config_.uris.front().c_str(),
                                               config_.client_id.c_str(),
                                               MQTTCLIENT_PERSISTENCE_NONE, nullptr, &create);
    if (rc != MQTTASYNC_SUCCESS) {
        error = std::string("cannot create the MQTT client: ") + MQTTAsync_strerror(rc);
        return false;
    }
    client_ = client;
    MQTTAsync_setCallbacks(client, this, LinkCallbacks::connectionLost, LinkCallbacks::message,
                           nullptr);
    backoff_ms_ = config_.reconnect_min_ms;
    thread_ = std::thread([this] { run(); });
    return true;
}

// Handles one piece of work per pass: a failure to log, then a new link to announce, then a due
// connection attempt. Each branch drops the lock around its outside call and starts the loop
// again, because the state may have changed meanwhile.
void MqttLink::run() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
        if (!failure_.empty()) {
            // Logged here, off the client's threads: the TLS probe may take a moment.
            std::string why;
            why.swap(failure_);
            const bool tls = failure_tls_suspect_;
            const int retry = failure_retry_ms_;
            lock.unlock();
            reportFailure(std::move(why), tls, retry);
            lock.lock();
            continue;
        }
        if (connected_.load() && !was_up_) {
            // A fresh connection: the owner subscribes and resumes here, off the client's threads.
            was_up_ = true;
            lock.unlock();
            if (handlers_.connected) handlers_.connected();
            lock.lock();
            continue;
        }
        if (lost_ && !connecting_) {
            if (std::chrono::steady_clock::now() < next_attempt_) {
                // The wait may end early through a notification, so the loop tests the time and
                // stopping_ again instead of connecting straight away.
                wake_.wait_until(lock, next_attempt_);
                continue;
            }
            // Both flags change before the call, because a callback may report the outcome before
            // connectOnce() returns; setting them afterwards would overwrite that result.
            connecting_ = true;
            lost_ = false;
            lock.unlock();
            connectOnce();
            lock.lock();
            continue;
        }
        wake_.wait(lock);
    }
}

// Called with mutex_ held.
void MqttLink::scheduleRetry() {
    // Every new attempt waits the back-off first, so a refusing broker never sees a busy loop.
    next_attempt_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(backoff_ms_);
    // The delay doubles for the next time, up to the maximum. With a minimum of 500 and a maximum
    // of 3000 the waits are 500, 1000, 2000, 3000 and 3000 ms.
    backoff_ms_ = std::min(backoff_ms_ * 2, config_.reconnect_max_ms);
}

// Only starts an attempt; the outcome arrives later in connectSucceeded() or connectFailed(). The
// option structures on the stack point into config_ and into each other, so they must stay alive
// until MQTTAsync_connect returns.
void MqttLink::connectOnce() {
    MQTTAsync_connectOptions opts = MQTTAsync_connectOptions_initializer5;
    opts.keepAliveInterval = config_.keepalive_s;
    // A session that outlives the link: commands sent while the gateway is
    // away wait at the broker and arrive (each checked against its deadline)
    // when it is back.
    opts.cleanstart = config_.session_expiry_s == 0 ? 1 : 0;
    MQTTProperties props = MQTTProperties_initializer;
    if (config_.session_expiry_s > 0) {
        MQTTProperty p;
        p.identifier = MQTTPROPERTY_CODE_SESSION_EXPIRY_INTERVAL;
        p.value.integer4 = static_cast<unsigned int>(config_.session_expiry_s);
        MQTTProperties_add(&props, &p);
        opts.connectProperties = &props;
    }
    opts.connectTimeout = 10;
    opts.context = this;
    opts.onSuccess5 = LinkCallbacks::connectSuccess;
    opts.onFailure5 = LinkCallbacks::connectFailure;
    opts.maxInflight = config_.max_inflight;
    // Paho wants an array of char pointers; they point at the strings in config_, which stay in
    // place.
    std::vector<char*> uris;
    for (auto& u : config_.uris) uris.push_back(const_cast<char*>(u.c_str()));
    opts.serverURIs = uris.data();
    opts.serverURIcount = static_cast<int>(uris.size());
    if (!config_.username.empty()) opts.username = config_.username.c_str();
    if (!config_.password.empty()) opts.password = config_.password.c_str();
    // The broker publishes this message when the link ends without a proper disconnect. Being
    // retained, it also reaches clients that subscribe later.
    MQTTAsync_willOptions will = MQTTAsync_willOptions_initializer;
    will.topicName = will_topic_.c_str();
    will.payload.data = will_payload_.data();
    will.payload.len = static_cast<int>(will_payload_.size());
    will.retained = 1;
    will.qos = 1;
    opts.will = &will;
    MQTTAsync_SSLOptions ssl = MQTTAsync_SSLOptions_initializer;
    // One TLS address in the list is enough to need the TLS options, since Paho may try any of the
    // addresses.
    const bool tls = std::any_of(config_.uris.begin(), config_.uris.end(), isTls);
    if (tls) {
        if (!config_.ca_file.empty()) ssl.trustStore = config_.ca_file.c_str();
        if (!config_.cert_file.empty()) ssl.keyStore = config_.cert_file.c_str();
        if (!config_.key_file.empty()) ssl.privateKey = config_.key_file.c_str();
        ssl.enableServerCertAuth = 1;
        ssl.verify = 1;  // the certificate must name the host of the URI
        ssl.ssl_error_cb = LinkCallbacks::tlsError;
        ssl.ssl_error_context = this;
        opts.ssl = &ssl;
    }
    const int rc = MQTTAsync_connect(static_cast<MQTTAsync>(client_), &opts);
    MQTTProperties_free(&props);  // the client keeps a copy
    // No callback follows a call that fails at once, so the failure is recorded here. Otherwise
    // connecting_ would stay set and run() would never try again.
    if (rc != MQTTASYNC_SUCCESS)
        connectFailed(std::string("could not start a connection: ") + MQTTAsync_strerror(rc),
                      false);
}

void MqttLink::connectSucceeded() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        connecting_ = false;
        // Makes run() call the connected handler once for this link. The back-off is not reset
        // here, so a broker that accepts and soon drops the link still meets growing delays.
        was_up_ = false;
        up_since_ = std::chrono::steady_clock::now();
        connected_ = true;
    }
    setNoDelayTowards(brokerPorts(config_.uris));
    LOG_INFO("mqtt: connected to the broker as " << config_.client_id);
    wake_.notify_all();
}

void MqttLink::tlsFailed(const std::string& text) {
    // A line of the TLS library reads "C0A6...:error:0A000086:SSL routines:FUNCTION:REASON:...";
    // the reason is what a reader needs.
    std::vector<std::string> fields;
    // Splits the line at its colons; the text after the last colon becomes the final field.
    std::size_t from = 0;
    for (std::size_t to; (to = text.find(':', from)) != std::string::npos; from = to + 1)
        fields.push_back(text.substr(from, to - from));
    fields.push_back(text.substr(from));
    std::string reason = text;
    // In the sample above "error" is field 1, so the reason is field 5. A line of another shape is
    // kept whole.
    for (std::size_t i = 0; i + 4 < fields.size(); ++i)
        if (fields[i] == "error") reason = fields[i + 4];
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == ' ')) reason.pop_back();
    std::lock_guard<std::mutex> lock(mutex_);
    // Reasons pile up during an attempt, each text once, until connectFailed() adds them to its
    // message.
    if (!reason.empty() && tls_error_.find(reason) == std::string::npos)
        tls_error_ += (tls_error_.empty() ? "" : "; ") + reason;
}

void MqttLink::connectFailed(const std::string& why, bool tls_suspect) {
    connect_failures_ += 1;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        connecting_ = false;
        lost_ = true;
        // run() takes a non-empty failure_ as its signal to log, so why must hold some text.
        failure_ = why + (tls_error_.empty() ? "" : " (TLS: " + tls_error_ + ")");
        failure_tls_suspect_ = tls_suspect;
        tls_error_.clear();
        // Saved before scheduleRetry() doubles the back-off, so that the log names the delay that
        // applies to this attempt.
        failure_retry_ms_ = backoff_ms_;
        scheduleRetry();
    }
    wake_.notify_all();
}

// Runs on the link's thread without the lock. The retry time was fixed when the attempt failed, so
// probing uses up part of that delay and can outlast it; hence "about" in the message.
void MqttLink::reportFailure(std::string why, bool tls_suspect, int retry_ms) {
    if (tls_suspect) {
        for (const auto& uri : config_.uris) {
            if (!isTls(uri)) continue;
            const std::string reason = diagnoseTls(uri, config_, std::chrono::milliseconds(2000));
            if (!reason.empty()) why += "; " + uri + ": " + reason;
        }
    }
    LOG_WARN("mqtt: " << why << "; retrying in about " << retry_ms << " ms");
}

void MqttLink::connectionLost(const std::string& cause) {
    bool was_connected;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // exchange yields true only for the first report of a loss, so the link is counted,
        // scheduled and announced as lost once.
        was_connected = connected_.exchange(false);
        lost_ = true;
        // A link that held for a while starts the back-off again from its minimum.
        if (std::chrono::steady_clock::now() - up_since_ > std::chrono::seconds(10))
            backoff_ms_ = config_.reconnect_min_ms;
        if (was_connected) scheduleRetry();
    }
    if (was_connected) {
        reconnects_ += 1;
        LOG_WARN("mqtt: lost the broker: " << cause);
        // Called without the lock, on the thread that reported the loss.
        if (handlers_.disconnected) handlers_.disconnected();
    }
    wake_.notify_all();
}

// True means that the client has accepted the message, not that the broker has it; on_ack tells
// that later. After false, on_ack is not called and the message stays the caller's concern.
bool MqttLink::publish(const OutboundMessage& m, AckHandler on_ack) {
    if (client_ == nullptr || !connected_.load()) return false;
    auto owned = std::make_unique<Pending>(Pending{this, std::move(on_ack)});
    Pending* p = owned.get();
    {
        // Registered before sending, because the acknowledgement may arrive on another thread
        // before MQTTAsync_sendMessage returns, and finish() ignores an entry it cannot find.
        std::lock_guard<std::mutex> lock(mutex_);
        pending_.emplace(p, std::move(owned));
    }
    MQTTAsync_responseOptions ro = MQTTAsync_responseOptions_initializer;
    ro.context = p;
    ro.onSuccess5 = LinkCallbacks::publishSuccess;
    ro.onFailure5 = LinkCallbacks::publishFailure;
    MQTTAsync_message msg = MQTTAsync_message_initializer;
    msg.payload = const_cast<char*>(m.payload.data());
    msg.payloadlen = static_cast<int>(m.payload.size());
    msg.qos = m.qos;
    msg.retained = m.retained ? 1 : 0;
    MQTTProperties props = MQTTProperties_initializer;
    // An empty correlation and an expiry of 0 both mean that the property is left out.
    if (!m.correlation.empty()) {
        MQTTProperty prop;
        prop.identifier = MQTTPROPERTY_CODE_CORRELATION_DATA;
        prop.value.data.data = const_cast<char*>(m.correlation.data());
        prop.value.data.len = static_cast<int>(m.correlation.size());
        MQTTProperties_add(&props, &prop);
    }
    if (m.expiry_s != 0) {
        MQTTProperty prop;
        prop.identifier = MQTTPROPERTY_CODE_MESSAGE_EXPIRY_INTERVAL;
        prop.value.integer4 = m.expiry_s;
        MQTTProperties_add(&props, &prop);
    }
    msg.properties = props;
    const int rc =
        MQTTAsync_sendMessage(static_cast<MQTTAsync>(client_), m.topic.c_str(), &msg, &ro);
    // msg.properties shares its memory with props, so this must come after the send.
    MQTTProperties_free(&props);
    if (rc != MQTTASYNC_SUCCESS) {
        std::lock_guard<std::mutex> lock(mutex_);
        pending_.erase(p);
        return false;
    }
    return true;
}

// Whoever takes the entry out of the map under the lock owns it, so on_ack runs at most once for a
// publication.
void MqttLink::finish(Pending* p, bool ok, int reason) {
    std::unique_ptr<Pending> owned;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = pending_.find(p);
        if (it == pending_.end()) return;
        owned = std::move(it->second);
        pending_.erase(it);
        if (pending_.empty()) wake_.notify_all();  // stop() may wait for the last one
    }
    // Called without the lock, so the handler may publish again; doing so under mutex_ would
    // deadlock.
    if (owned->on_ack) owned->on_ack(ok, reason);
}

void MqttLink::disconnectDone() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        disconnected_ = true;
    }
    wake_.notify_all();
}

// True only means that the request went out. The broker's answer comes later and is just logged,
// so the caller does not learn of a refusal.
bool MqttLink::subscribe(const std::string& filter, int qos) {
    if (client_ == nullptr) return false;
    MQTTAsync_responseOptions ro = MQTTAsync_responseOptions_initializer;
    ro.context = this;
    ro.onSuccess5 = [](void*, MQTTAsync_successData5* d) {
        const int granted = d != nullptr ? d->reasonCode : 0;
        // Lower values are the granted QoS: 1 means QoS 1 was given, while 0x87 is a refusal.
        if (granted >= 0x80)
            LOG_ERROR("mqtt: the broker refused the command subscription: "
                      << MQTTReasonCode_toString(static_cast<MQTTReasonCodes>(granted)));
    };
    ro.onFailure5 = [](void*, MQTTAsync_failureData5* d) {
        LOG_ERROR("mqtt: the command subscription failed: " << failureText(d));
    };
    const int rc = MQTTAsync_subscribe(static_cast<MQTTAsync>(client_), filter.c_str(), qos, &ro);
    return rc == MQTTASYNC_SUCCESS;
}

// Must not be called from a handler that runs on the link's own thread, such as connected, because
// it joins that thread. The wait bounds the acknowledgements and, with 500 ms added, the
// disconnect as well.
void MqttLink::stop(std::chrono::milliseconds wait) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (client_ == nullptr) return;
        stopping_ = true;
    }
    wake_.notify_all();
    // Joined before the client is touched, so that run() cannot start a connection on a client
    // that is being destroyed.
    if (thread_.joinable()) thread_.join();
    auto client = static_cast<MQTTAsync>(client_);
    if (MQTTAsync_isConnected(client)) {
        // The last publications (states, offline) are awaited here: the client
        // library would finish its own wait only on its next timer tick, a
        // second or more later.
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait_for(lock, wait, [&] { return pending_.empty(); });
        }
        MQTTAsync_disconnectOptions d = MQTTAsync_disconnectOptions_initializer5;
        d.timeout = 0;
        d.context = this;
        d.onSuccess5 = [](void* ctx, MQTTAsync_successData5*) {
            static_cast<MqttLink*>(ctx)->disconnectDone();
        };
        d.onFailure5 = [](void* ctx, MQTTAsync_failureData5*) {
            static_cast<MqttLink*>(ctx)->disconnectDone();
        };
        // The flag is cleared under the lock, which is then released, because the completion
        // callback takes mutex_ in disconnectDone().
        std::unique_lock<std::mutex> lock(mutex_);
        disconnected_ = false;
        lock.unlock();
        if (MQTTAsync_disconnect(client, &d) == MQTTASYNC_SUCCESS) {
            lock.lock();
            wake_.wait_for(lock, wait + std::chrono::milliseconds(500),
                           [&] { return disconnected_; });
        }
    }
    connected_ = false;
    // The client goes first and the entries after it, since its callbacks hold raw pointers to
    // them. Entries still left are dropped without a call to on_ack.
    MQTTAsync_destroy(&client);
    client_ = nullptr;
    std::lock_guard<std::mutex> lock(mutex_);
    pending_.clear();
}

}  // namespace lanegw
