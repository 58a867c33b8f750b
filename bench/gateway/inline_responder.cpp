/*
 * Answers gate commands from the broker with one SDK call each and publishes the resulting code to
 * the command's response topic. A message is copied out of the MQTT library's memory and then
 * either answered directly in the library's callback or queued for a worker thread, as chosen at
 * start. The mutex guards the queue and the stop flag shared with that worker. Stopping lets the
 * worker finish before the client is destroyed, since its answers go out through that client.
 */
#include "inline_responder.h"

#include <MQTTAsync.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "sdk_api_export.h"
#include "site_fixture.h"
#include "socket_tuning.h"

namespace gwbench {

namespace {

using gwtest::Waiter;
using namespace std::chrono_literals;

// The two callbacks report through the Waiter that start() blocks on: start() goes on when it gets
// 0 and gives up on any other value.
void succeeded(void* w, MQTTAsync_successData5*) {
    static_cast<Waiter*>(w)->set(0);
}

void failed(void* w, MQTTAsync_failureData5*) {
    static_cast<Waiter*>(w)->set(1);
}

int onMessage(void* ctx, char* topic, int len, MQTTAsync_message* m) {
    std::string rt, corr;
    // Either property may be absent, in which case its string stays empty.
    if (auto* p = MQTTProperties_getProperty(&m->properties, MQTTPROPERTY_CODE_RESPONSE_TOPIC))
        rt.assign(p->value.data.data, p->value.data.len);
    if (auto* p = MQTTProperties_getProperty(&m->properties, MQTTPROPERTY_CODE_CORRELATION_DATA))
        corr.assign(p->value.data.data, p->value.data.len);
    // The library passes length 0 for a topic without embedded nulls, which then reads as a plain
    // C string.
    const std::string t = len > 0 ? std::string(topic, len) : std::string(topic);
    // Topic and properties have been copied by now, as these calls release the memory behind them.
    // Returning 1 tells the library that the message was taken, so it does not deliver it again.
    MQTTAsync_freeMessage(&m);
    MQTTAsync_free(topic);
    static_cast<InlineResponder*>(ctx)->take(t, rt, corr);
    return 1;
}

}  // namespace

InlineResponder::~InlineResponder() {
    stop();
}

bool InlineResponder::start(const std::string& uri, const std::string& prefix, bool hand_off) {
    prefix_ = prefix;
    hand_off_ = hand_off;
    // Started ahead of the client, so a consumer already exists when the first command is queued.
    // If a later step fails, stop() still joins this thread.
    if (hand_off_) worker_ = std::thread([this] { work(); });
    MQTTAsync_createOptions co = MQTTAsync_createOptions_initializer5;
    MQTTAsync c = nullptr;
    const std::string id = hand_off ? "bench-handoff-responder" : "bench-inline-responder";
    if (MQTTAsync_createWithOptions(&c, uri.c_str(), id.c_str(), MQTTCLIENT_PERSISTENCE_NONE,
                                    nullptr, &co) != MQTTASYNC_SUCCESS)
        return false;
    // Stored before connecting, so answer() has a client for the first message and stop() can
    // destroy it after a failed connect.
    client_ = c;
    MQTTAsync_setCallbacks(c, this, nullptr, onMessage, nullptr);
    MQTTAsync_connectOptions opts = MQTTAsync_connectOptions_initializer5;
    Waiter connected;
    opts.context = &connected;
    opts.onSuccess5 = succeeded;
    opts.onFailure5 = failed;
    if (MQTTAsync_connect(c, &opts) != MQTTASYNC_SUCCESS || connected.wait(10s) != 0) return false;
    // The same socket setting as the gateway's.
    lanegw::setNoDelayTowards(lanegw::brokerPorts({uri}));
    Waiter subscribed;
    MQTTAsync_responseOptions ro = MQTTAsync_responseOptions_initializer;
    ro.context = &subscribed;
    ro.onSuccess5 = succeeded;
    ro.onFailure5 = failed;
    // Matches exactly two levels below the prefix, the device and the verb: with bench/inline/ it
    // takes bench/inline/1001/open.
    const std::string filter = prefix + "+/+";
    return MQTTAsync_subscribe(c, filter.c_str(), 1, &ro) == MQTTASYNC_SUCCESS &&
           subscribed.wait(10s) == 0;
}

void InlineResponder::take(std::string topic, std::string response_topic, std::string correlation) {
    Command c{std::move(topic), std::move(response_topic), std::move(correlation)};
    // Without the hand-off the SDK call runs on the MQTT callback thread, which is held until the
    // gate call returns.
    if (!hand_off_) return answer(c);
    {
        std::lock_guard<std::mutex> l(mutex_);
        queue_.push_back(std::move(c));
    }
    wake_.notify_one();
}

void InlineResponder::work() {
    std::unique_lock<std::mutex> l(mutex_);
    while (true) {
        wake_.wait(l, [&] { return stopping_ || !queue_.empty(); });
        // The wait ended with nothing queued, so stopping was requested. Commands still queued at
        // that point are answered first.
        if (queue_.empty()) return;
        const Command c = std::move(queue_.front());
        queue_.pop_front();
        // Released during the SDK call, so take() can queue further commands without waiting for
        // the gate.
        l.unlock();
        answer(c);
        l.lock();
    }
}

void InlineResponder::answer(const Command& cmd) {
    const std::string& topic = cmd.topic;
    const std::string& response_topic = cmd.response_topic;
    const std::string& correlation = cmd.correlation;
    // With prefix bench/inline/, the topic bench/inline/1001/open leaves 1001/open, so the device
    // is 1001 and the last five characters select the open call. Another verb, such as close,
    // selects the close call.
    const std::string rest = topic.substr(prefix_.size());
    const std::string device = rest.substr(0, rest.find('/'));
    const bool open = rest.compare(rest.size() - 5, 5, "/open") == 0;
    const int code =
        open ? RemoteOperateGateOpen(device.c_str(), 5) : RemoteOperateGateClose(device.c_str(), 5);
    const std::string body = "{\"code\":" + std::to_string(code) + "}";
    MQTTAsync_message msg = MQTTAsync_message_initializer;
    msg.payload = const_cast<char*>(body.data());
    msg.payloadlen = static_cast<int>(body.size());
    msg.qos = 1;
    MQTTProperties props = MQTTProperties_initializer;
    MQTTProperty p;
    p.identifier = MQTTPROPERTY_CODE_CORRELATION_DATA;
    p.value.data.data = const_cast<char*>(correlation.data());
    p.value.data.len = static_cast<int>(correlation.size());
    // The library copies the value into the list, and sending copies the list and the payload, so
    // the local strings and properties can go once the send call returns.
    MQTTProperties_add(&props, &p);
    msg.properties = props;
    MQTTAsync_responseOptions ro = MQTTAsync_responseOptions_initializer;
    MQTTAsync_sendMessage(static_cast<MQTTAsync>(client_), response_topic.c_str(), &msg, &ro);
    MQTTProperties_free(&props);
}

void InlineResponder::stop() {
    {
        std::lock_guard<std::mutex> l(mutex_);
        // Set under the mutex, so the worker cannot miss it between testing its condition and
        // going to sleep.
        stopping_ = true;
    }
    wake_.notify_all();
    if (worker_.joinable()) worker_.join();
    // A repeated call ends here, which lets the destructor run stop() after an explicit one.
    if (client_ == nullptr) return;
    auto c = static_cast<MQTTAsync>(client_);
    MQTTAsync_disconnectOptions d = MQTTAsync_disconnectOptions_initializer5;
    // Disconnects without allowing time for messages still in flight.
    d.timeout = 0;
    MQTTAsync_disconnect(c, &d);
    MQTTAsync_destroy(&c);
    client_ = nullptr;
}

}  // namespace gwbench
