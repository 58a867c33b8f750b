/*
 * Runs a whole site on the loopback interface for one test: mosquitto and the gateway as child
 * processes, the simulated lanes inside the test process, and an MQTT client that records what
 * arrives. SiteTest creates a private folder, starts broker, gateway and lanes in that order, and
 * stops the gateway first so that it can still reach the broker. Client turns the asynchronous
 * MQTT library into blocking calls: library callbacks complete a Waiter or append to a shared list
 * under a mutex. Proxy forwards TCP links on its own thread and can cut them on request. Ports are
 * probed and released before use, so the broker's start picks new ones when its first choice
 * fails.
 */
#include "site_fixture.h"

#include <MQTTAsync.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <thread>

#include <netinet/tcp.h>

#include <tuple>

#include "common/loopback.h"
#include "socket_tuning.h"

namespace gwtest {

namespace {

// A file that cannot be opened gives an empty string, so a log may be asked for before its process
// has written one.
std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

using common::canBind;
using common::canConnect;

// The context is the Waiter on the stack of the blocked caller. For a subscription the reason code
// is the granted QoS, so 1 or 2 is a success as well as 0.
void onOk(void* ctx, MQTTAsync_successData5* d) {
    static_cast<Waiter*>(ctx)->set(d != nullptr ? d->reasonCode : 0);
}
void onFail(void* ctx, MQTTAsync_failureData5* d) {
    // Failure codes in MQTT 5 start at 0x80. A failure that brings no code is given that value,
    // because 0 would read as success to the caller.
    const int c = d == nullptr ? 0x80 : (d->reasonCode != 0 ? d->reasonCode : 0x80);
    static_cast<Waiter*>(ctx)->set(c);
}

// Called on a thread of the MQTT library. Returning 1 says the message was taken, which makes this
// function the one to free message and topic; all that is needed is copied into r before that.
int onMessage(void* ctx, char* topic, int len, MQTTAsync_message* m) {
    Received r;
    // Wall-clock time, so it can be set against timestamps made by another process.
    r.received_us = std::chrono::duration_cast<std::chrono::microseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    // The library passes length 0 for an ordinary null-terminated topic, and the real length when
    // the topic has a null character inside.
    r.topic = len > 0 ? std::string(topic, len) : std::string(topic);
    r.payload.assign(static_cast<const char*>(m->payload), m->payloadlen);
    r.retained = m->retained != 0;
    // The property is optional; without it the correlation stays empty.
    if (auto* p = MQTTProperties_getProperty(&m->properties, MQTTPROPERTY_CODE_CORRELATION_DATA))
        r.correlation.assign(p->value.data.data, p->value.data.len);
    MQTTAsync_freeMessage(&m);
    MQTTAsync_free(topic);
    static_cast<Client*>(ctx)->add(std::move(r));
    return 1;
}

}  // namespace

// Uses the system clock, not the steady one, since the value goes into command deadlines that
// another process compares with its own time.
std::int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// ---- Child ----

Child::~Child() {
    // A child that was not yet waited for is killed and reaped, so a test that ends early leaves
    // no process or zombie behind.
    if (pid_ > 0) {
        signal(SIGKILL);
        wait(5s);
    }
}

// The first argument is the path to execute; PATH is not searched. True means the fork worked: a
// program that cannot be executed shows up later as exit status 127. The death signal set in the
// child fires when the thread that forked it ends, so call this from a thread that outlives the
// child.
bool Child::start(const std::vector<std::string>& argv, const std::string& log_path) {
    // The argument array is built before the fork. In a process with several threads the child may
    // use just async-signal-safe calls until exec, and allocating memory is not one of them.
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
        // A test killed by its time-out takes its broker and gateway with it.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // Opened for appending, so a gateway restarted within a test adds to the log of the one
        // before.
        const int fd = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (fd >= 0) {
            ::dup2(fd, 1);
            ::dup2(fd, 2);
        }
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    return true;
}

void Child::signal(int sig) {
    // The check matters after a child was reaped and pid_ is -1: kill with -1 would signal every
    // process the user may reach.
    if (pid_ > 0) ::kill(pid_, sig);
}

// Reports a normal exit as its exit code and a death by signal as the negated signal number, so
// SIGKILL gives -9. Without a child it returns true and leaves *status alone. A time-out returns
// false and leaves the child running.
bool Child::wait(std::chrono::milliseconds timeout, int* status) {
    if (pid_ <= 0) return true;
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (true) {
        int st = 0;
        const pid_t r = ::waitpid(pid_, &st, WNOHANG);
        if (r == pid_) {
            if (status != nullptr) *status = WIFEXITED(st) ? WEXITSTATUS(st) : -WTERMSIG(st);
            // Once reaped, the number may be given to an unrelated process, so it is forgotten
            // here.
            pid_ = -1;
            return true;
        }
        // Checked after waitpid, so a child that ended during the last sleep is still noticed, and
        // a timeout of zero still looks once.
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(10ms);  // polling a child's end: no event to wait on
    }
}

// This also reaps a child that has ended, and its exit status is then gone: a later wait() returns
// true without setting one. A test that needs the status must call wait() first.
bool Child::running() {
    if (pid_ <= 0) return false;
    int st = 0;
    if (::waitpid(pid_, &st, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
    }
    return true;
}

// ---- Broker ----

void Broker::reservePort() {
    // The number is kept over stop() and start(), so clients find a restarted broker at the same
    // URI. Reserving it early lets the gateway's configuration name a broker that is not running
    // yet.
    if (port_ == 0) port_ = freePort();
}

bool Broker::startTls(const std::string& tls_lines, const std::string& extra) {
    // Kept in the object, so a later plain start() brings the TLS listener back too. The lines
    // must end in a newline, because more settings follow them in the file.
    tls_lines_ = tls_lines;
    if (tls_port_ == 0) tls_port_ = freePort();
    return start(extra);
}

// Writes the configuration afresh and waits until the plain port accepts a connection. A restart
// uses the same folder, so mosquitto loads the sessions and queued messages it saved there. A
// failed attempt changes the ports, so take the URI after this has returned.
bool Broker::start(const std::string& extra) {
    extra_ = extra;
    for (int attempt = 0; attempt < 5; ++attempt) {
        reservePort();
        const std::string conf = dir_ + "/mosquitto.conf";
        // The temporary stream is closed at the end of the statement, so the file is complete
        // before the broker reads it.
        std::ofstream(conf)
            << "listener " << port_ << " 127.0.0.1\n"
            << (tls_lines_.empty()
                    ? std::string()
                    : "listener " + std::to_string(tls_port_) + " 127.0.0.1\n" + tls_lines_)
            << "persistence true\npersistence_location " << dir_ << "/\n"
            << "autosave_interval 0\n"
            << "max_queued_messages 100000\nmax_inflight_messages 100\n"
            << "set_tcp_nodelay true\n"
            << "log_dest stderr\nlog_type error\nlog_type warning\nlog_type notice\n"
            // As root, mosquitto would switch to its own user, which
            // cannot write the test's private folder.
            << (::geteuid() == 0 ? "user root\n" : "") << extra_;
        if (!child_.start({MOSQUITTO_PATH, "-c", conf}, dir_ + "/mosquitto.log")) return false;
        const auto until = std::chrono::steady_clock::now() + 10s;
        // A broker that cannot bind its port exits, and the loop then ends at once instead of
        // using up its ten seconds.
        while (std::chrono::steady_clock::now() < until && child_.running()) {
            if (canConnect(port_)) return true;
            std::this_thread::sleep_for(20ms);
        }
        child_.signal(SIGKILL);
        child_.wait(5s);
        port_ = 0;  // the port was taken meanwhile: another one
        if (tls_port_ != 0) tls_port_ = freePort();
    }
    return false;
}

// ---- Certificates ----

bool Certificates::make(const std::string& dir, std::string& error) {
    // The shipped guide's script makes the good ones; the faulty ones are made here.
    const std::string key = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    const std::string sign = " -CAkey ca.key -CA ca.pem -CAcreateserial";
    // The expired and the wrong-name certificate are issued for the broker's own key, so
    // server_key fits all three server certificates. In the same way the foreign client
    // certificate belongs to s1.key and differs in who signed it. With set -e the first failing
    // command ends the script, and its output becomes the error text.
    const std::string script =
        "set -e\n'" EXAMPLES_DIR "/make-certificates.sh' '" + dir + "' 127.0.0.1,localhost s1\n" +
        "cd '" + dir + "'\n" + "openssl req -x509 " + key +
        " -keyout other-ca.key -out other-ca.pem -days 30" + " -subj '/CN=another CA'\n" +
        "openssl req -new -key broker.key -out broker.csr -subj '/CN=127.0.0.1'\n" +
        "printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\\n' > here.ext\n" +
        "printf 'subjectAltName=DNS:broker.example.net\\n' > elsewhere.ext\n" +
        // Valid until a day ago.
        "openssl x509 -req -in broker.csr" + sign +
        " -days -1 -extfile here.ext -out expired.crt\n" + "openssl x509 -req -in broker.csr" +
        sign + " -days 30 -extfile elsewhere.ext -out wrong-name.crt\n" +
        "openssl req -new -key s1.key -out s1.csr -subj '/CN=s1'\n" +
        "openssl x509 -req -in s1.csr -CAkey other-ca.key -CA other-ca.pem -CAcreateserial"
        " -days 30 -out foreign-client.crt\n";
    std::ofstream(dir + "/make-certs.sh") << script;
    const int rc =
        std::system(("bash '" + dir + "/make-certs.sh' > '" + dir + "/openssl.log' 2>&1").c_str());
    if (rc != 0) {
        error = readFile(dir + "/openssl.log");
        return false;
    }
    // The paths are set after the whole script has succeeded; a failure leaves them as they were.
    ca = dir + "/ca.pem";
    other_ca = dir + "/other-ca.pem";
    server_crt = dir + "/broker.crt";
    server_key = dir + "/broker.key";
    expired_crt = dir + "/expired.crt";
    wrong_name_crt = dir + "/wrong-name.crt";
    client_crt = dir + "/s1.crt";
    client_key = dir + "/s1.key";
    foreign_client_crt = dir + "/foreign-client.crt";
    return true;
}

// ---- Proxy ----

Proxy::~Proxy() {
    stop();
}

// With port_ at 0 the system chooses a port, and the number is stored. The call that follows a cut
// therefore binds the same port, and clients can reconnect without learning a new address.
bool Proxy::listen() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Closed links can linger in TIME_WAIT on this port, and without the option they would block
    // the bind after a cut.
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a = common::loopbackAddress(port_);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 64) != 0) {
        ::close(fd);
        return false;
    }
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    listener_ = fd;
    return true;
}

bool Proxy::start() {
    // The pipe wakes the thread out of poll. It is non-blocking so that reading it empty ends with
    // an error instead of hanging.
    if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0 || !listen()) return false;
    thread_ = std::thread([this] { run(); });
    return true;
}

// The lock is released before the join, because run() takes the same mutex on each turn and could
// otherwise not finish. The descriptors are closed after the thread has ended, when nothing polls
// them any more.
void Proxy::stop() {
    {
        std::lock_guard<std::mutex> l(mutex_);
        // A second call ends here, such as the destructor's after an explicit stop(), and so does
        // a stop without a start.
        if (!thread_.joinable()) return;
        stopping_ = true;
    }
    (void)::write(wake_[1], "x", 1);
    thread_.join();
    closeAll();
    if (listener_ >= 0) ::close(listener_);
    ::close(wake_[0]);
    ::close(wake_[1]);
}

// Sets flags and wakes the thread, which does the closing itself. That keeps links_ and listener_
// in one thread's hands while it runs, so they need no lock. The call returns before the links are
// down.
void Proxy::cut() {
    {
        std::lock_guard<std::mutex> l(mutex_);
        cut_ = true;
        changed_ = true;
    }
    (void)::write(wake_[1], "x", 1);
}

// Listening starts again, but broken links are not revived; the peers have to reconnect. If this
// comes before the thread has acted on a cut, the links survive, because the thread looks at the
// latest value of cut_.
void Proxy::restore() {
    {
        std::lock_guard<std::mutex> l(mutex_);
        cut_ = false;
        changed_ = true;
    }
    (void)::write(wake_[1], "x", 1);
}

int Proxy::accepted() const {
    std::lock_guard<std::mutex> l(mutex_);
    return accepted_;
}

void Proxy::closeAll() {
    for (auto [a, b] : links_) {
        ::close(a);
        ::close(b);
    }
    links_.clear();
}

// One poll serves everything: entry 0 is the wake pipe, entry 1 the listener, and link i has
// entries 2 + 2i and 3 + 2i, one for each end.
void Proxy::run() {
    char buf[65536];
    while (true) {
        {
            std::lock_guard<std::mutex> l(mutex_);
            if (stopping_) return;
            if (changed_) {
                changed_ = false;
                // While cut, nothing listens: a reconnect is refused at once.
                if (cut_) {
                    closeAll();
                    if (listener_ >= 0) ::close(listener_);
                    listener_ = -1;
                } else if (listener_ < 0) {
                    listen();
                }
            }
        }
        // While cut, the listener is -1. Poll skips negative descriptors and reports no events for
        // them, so the positions of the other entries stay the same.
        std::vector<pollfd> fds = {{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
        for (auto [a, b] : links_) {
            fds.push_back({a, POLLIN, 0});
            fds.push_back({b, POLLIN, 0});
        }
        if (::poll(fds.data(), fds.size(), 200) <= 0) continue;
        if (fds[0].revents != 0) {
            // Several wake-ups may have piled up; one pass over the flags answers them all. The
            // links are left for the next turn, since a cut closes the descriptors polled here.
            while (::read(wake_[0], buf, sizeof buf) > 0) {
            }
            continue;
        }
        if (listener_ >= 0 && (fds[1].revents & POLLIN) != 0) {
            const int in = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            const int out = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            const sockaddr_in t = common::loopbackAddress(target_);
            // If the target refuses, the incoming side is closed as well, so the client sees a
            // lost connection and not an open link that leads nowhere. Such an attempt is not
            // counted as accepted.
            if (in >= 0 && ::connect(out, reinterpret_cast<const sockaddr*>(&t), sizeof t) == 0) {
                const int one = 1;
                ::setsockopt(in, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                ::setsockopt(out, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                links_.emplace_back(in, out);
                // The lock is for accepted(), which the test calls from its own thread.
                std::lock_guard<std::mutex> l(mutex_);
                accepted_ += 1;
            } else {
                if (in >= 0) ::close(in);
                ::close(out);
            }
        }
        // Only the links that were polled: one accepted just now waits for the next turn.
        const std::size_t polled = (fds.size() - 2) / 2;
        // Eight entries in fds mean three links; a fourth one added above has no entry to look at.
        for (std::size_t i = 0; i < polled; ++i) {
            const auto [a, b] = links_[i];
            bool closed = false;
            // Hang-ups and errors also set revents. The read then returns 0 or less, which ends
            // the link, so the end of one side closes both directions.
            for (const auto& [from, to, ev] :
                 {std::tuple{a, b, fds[2 + 2 * i].revents}, {b, a, fds[3 + 2 * i].revents}}) {
                if (closed || ev == 0) continue;
                const ssize_t n = ::read(from, buf, sizeof buf);
                closed = n <= 0 || !common::sendAll(to, buf, static_cast<std::size_t>(n));
            }
            if (closed) {
                ::close(a);
                ::close(b);
                links_.erase(links_.begin() + static_cast<std::ptrdiff_t>(i));
                break;  // the poll set no longer matches: poll again
            }
        }
    }
}

void Broker::stop() {
    if (!child_.running()) return;
    // With autosave_interval 0 mosquitto saves its state on a regular exit. SIGTERM gives it that
    // chance; a kill would lose the sessions and queued messages a restart should find.
    child_.signal(SIGTERM);
    if (!child_.wait(10s)) {
        child_.signal(SIGKILL);
        child_.wait(5s);
    }
}

std::string Broker::log() const {
    return readFile(dir_ + "/mosquitto.log");
}

// ---- Client ----

Client::~Client() {
    disconnect();
}

// True means the broker answered with reason code 0 within ten seconds.
bool Client::connect(const std::string& uri, const Options& o) {
    MQTTAsync_createOptions co = MQTTAsync_createOptions_initializer5;
    MQTTAsync c = nullptr;
    if (MQTTAsync_createWithOptions(&c, uri.c_str(), o.client_id.c_str(),
                                    MQTTCLIENT_PERSISTENCE_NONE, nullptr, &co) != MQTTASYNC_SUCCESS)
        return false;
    // Stored before the connection is tried, so that disconnect() frees the handle after a failure
    // too.
    client_ = c;
    // Must come before connecting: a resumed session can deliver its queued messages as soon as
    // the connection stands.
    MQTTAsync_setCallbacks(c, this, nullptr, onMessage, nullptr);
    MQTTAsync_connectOptions opts = MQTTAsync_connectOptions_initializer5;
    opts.cleanstart = o.clean ? 1 : 0;
    opts.automaticReconnect = o.auto_reconnect ? 1 : 0;
    opts.minRetryInterval = 1;
    opts.maxRetryInterval = 1;
    if (!o.username.empty()) opts.username = o.username.c_str();
    if (!o.password.empty()) opts.password = o.password.c_str();
    MQTTProperties props = MQTTProperties_initializer;
    // In MQTT 5 a session ends with its connection unless an expiry is given, so turning off clean
    // start is not enough. An hour lets the broker keep queuing while the client is away.
    if (!o.clean) {
        MQTTProperty p;
        p.identifier = MQTTPROPERTY_CODE_SESSION_EXPIRY_INTERVAL;
        p.value.integer4 = 3600;
        MQTTProperties_add(&props, &p);
        opts.connectProperties = &props;
    }
    Waiter w;
    opts.context = &w;
    opts.onSuccess5 = onOk;
    opts.onFailure5 = onFail;
    const bool sent = MQTTAsync_connect(c, &opts) == MQTTASYNC_SUCCESS;
    const int code = sent ? w.wait(10s) : -1;
    MQTTProperties_free(&props);
    // The same socket setting as the gateway's, so that baselines compare fairly.
    lanegw::setNoDelayTowards(lanegw::brokerPorts({uri}));
    return code == 0;
}

void Client::disconnect() {
    // The pointer is null after the first call, so the destructor can follow an explicit
    // disconnect.
    if (client_ == nullptr) return;
    auto c = static_cast<MQTTAsync>(client_);
    if (MQTTAsync_isConnected(c)) {
        Waiter w;
        MQTTAsync_disconnectOptions d = MQTTAsync_disconnectOptions_initializer5;
        d.context = &w;
        d.onSuccess5 = onOk;
        d.onFailure5 = onFail;
        if (MQTTAsync_disconnect(c, &d) == MQTTASYNC_SUCCESS) w.wait(5s);
    }
    // Reached without a live connection as well, because the handle exists from the moment
    // connect() created it.
    MQTTAsync_destroy(&c);
    client_ = nullptr;
}

// Returns the QoS the broker granted, a code from 0x80 up if it refused, or -1 if the library did
// not take the request.
int Client::subscribe(const std::string& filter, int qos) {
    Waiter w;
    MQTTAsync_responseOptions ro = MQTTAsync_responseOptions_initializer;
    ro.context = &w;
    ro.onSuccess5 = onOk;
    ro.onFailure5 = onFail;
    if (MQTTAsync_subscribe(static_cast<MQTTAsync>(client_), filter.c_str(), qos, &ro) !=
        MQTTASYNC_SUCCESS)
        return -1;
    return w.wait(10s);
}

// Blocks until the library reports the outcome. MQTT 5 has success codes other than 0, such as
// 0x10 when nobody is subscribed, so callers should test for less than 0x80.
int Client::publish(const std::string& topic, const std::string& payload,
                    const std::string& response_topic, const std::string& correlation, int expiry_s,
                    int qos) {
    MQTTAsync_message m = MQTTAsync_message_initializer;
    m.payload = const_cast<char*>(payload.data());
    m.payloadlen = static_cast<int>(payload.size());
    m.qos = qos;
    MQTTProperties props = MQTTProperties_initializer;
    // One variable serves all three properties, because MQTTProperties_add copies the value it is
    // given.
    MQTTProperty p;
    if (!response_topic.empty()) {
        p.identifier = MQTTPROPERTY_CODE_RESPONSE_TOPIC;
        p.value.data.data = const_cast<char*>(response_topic.data());
        p.value.data.len = static_cast<int>(response_topic.size());
        MQTTProperties_add(&props, &p);
    }
    if (!correlation.empty()) {
        p.identifier = MQTTPROPERTY_CODE_CORRELATION_DATA;
        p.value.data.data = const_cast<char*>(correlation.data());
        p.value.data.len = static_cast<int>(correlation.size());
        MQTTProperties_add(&props, &p);
    }
    // Zero or less adds no expiry, and the message then has no time limit.
    if (expiry_s > 0) {
        p.identifier = MQTTPROPERTY_CODE_MESSAGE_EXPIRY_INTERVAL;
        p.value.integer4 = static_cast<unsigned int>(expiry_s);
        MQTTProperties_add(&props, &p);
    }
    m.properties = props;
    Waiter w;
    MQTTAsync_responseOptions ro = MQTTAsync_responseOptions_initializer;
    ro.context = &w;
    ro.onSuccess5 = onOk;
    ro.onFailure5 = onFail;
    const int rc = MQTTAsync_sendMessage(static_cast<MQTTAsync>(client_), topic.c_str(), &m, &ro);
    // The library made its own copy of the properties when it took the message, so these can go
    // before the answer arrives.
    MQTTProperties_free(&props);
    if (rc != MQTTASYNC_SUCCESS) return -1;
    return w.wait(10s);
}

void Client::add(Received r) {
    {
        std::lock_guard<std::mutex> l(mutex_);
        received_.push_back(std::move(r));
    }
    // Notified outside the lock, so a woken waiter does not run straight into a mutex that is
    // still held.
    changed_.notify_all();
}

// Returns a copy, which the test can walk through while further messages arrive.
std::vector<Received> Client::messages() {
    std::lock_guard<std::mutex> l(mutex_);
    return received_;
}

std::size_t Client::count() {
    std::lock_guard<std::mutex> l(mutex_);
    return received_.size();
}

std::vector<Received> Client::messages(const std::string& prefix) {
    std::vector<Received> out;
    for (auto& r : messages())
        if (r.topic.rfind(prefix, 0) == 0) out.push_back(r);
    return out;
}

// The predicate sees every message since the start or the last clear(), so one that arrived before
// the call counts. It runs with mutex_ held, at once and again after arrivals; calling messages()
// or count() of the same client inside it would deadlock.
bool Client::waitFor(const std::function<bool(const std::vector<Received>&)>& pred,
                     std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> l(mutex_);
    return changed_.wait_for(l, timeout, [&] { return pred(received_); });
}

// Satisfied by n or more messages. The topic is compared as a prefix, so longer topics that begin
// the same way count too.
bool Client::waitCount(const std::string& prefix, std::size_t n,
                       std::chrono::milliseconds timeout) {
    return waitFor(
        [&](const std::vector<Received>& all) {
            std::size_t k = 0;
            for (const auto& r : all) k += r.topic.rfind(prefix, 0) == 0;
            return k >= n;
        },
        timeout);
}

// Messages that came earlier no longer satisfy a later wait.
void Client::clear() {
    std::lock_guard<std::mutex> l(mutex_);
    received_.clear();
}

// ---- helpers ----

const char* lanegwPath() {
    return LANEGW_PATH;
}

// Binding to port 0 makes the system choose. The socket is closed before returning, so the number
// is not held and another process may take it meanwhile.
uint16_t freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

uint16_t offsetFor(int slot) {
    // 16100 + 10 * slot puts every SDK port (21778 to 25240 over the attempts)
    // above those of the link tests, which pick offsets up to 13712 (ports up
    // to 21736), below those of the end-to-end tests (from 25678) and below the
    // ephemeral ports; a busy slot moves on by 500. 8030 is the gateway's
    // metrics port beside them.
    static const uint16_t kTcp[] = {8021, 8022, 8023, 8024, 5678, 8030};
    for (int attempt = 0; attempt < 3; ++attempt) {
        // Slot 7 starts at offset 16170 and moves on to 16670 and 17170. Steps of ten keep
        // neighbours apart: slot 7 has its metrics on 24200, and the first port of slot 8 is
        // 24201.
        const int offset = 16100 + 10 * slot + 500 * attempt;
        bool free = canBind(SOCK_DGRAM, static_cast<uint16_t>(19027 + offset));
        for (uint16_t p : kTcp)
            free = free && canBind(SOCK_STREAM, static_cast<uint16_t>(p + offset));
        if (free) return static_cast<uint16_t>(offset);
    }
    ADD_FAILURE() << "no free port offset for slot " << slot;
    // No real offset is 0, so the caller can take it as the failure.
    return 0;
}

// Returns the body, or an empty string if the connection fails or the headers never end. When the
// connection fails, *status is left untouched, so set it beforehand. Asking the server to close
// lets the end of the stream mark the end of the body; the receive timeout ends the wait for a
// silent one.
std::string httpGet(uint16_t port, const std::string& path, int* status) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return std::string();
    }
    const std::string req =
        "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    (void)::write(fd, req.data(), req.size());
    std::string resp;
    char buf[4096];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
        resp.append(buf, static_cast<size_t>(n));
    ::close(fd);
    // In "HTTP/1.1 503" the code starts at index 9 and ends at index 11.
    if (status != nullptr) *status = resp.size() > 12 ? std::atoi(resp.c_str() + 9) : 0;
    const auto body = resp.find("\r\n\r\n");
    return body == std::string::npos ? std::string() : resp.substr(body + 4);
}

// The sample must be the full name with its labels. The added space stops a name from matching a
// longer one that starts with it. A missing sample gives -1, which a loop waiting for at least 1
// reads as not there yet.
double metric(const std::string& text, const std::string& sample) {
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(sample + " ", 0) == 0) return std::atof(line.c_str() + sample.size() + 1);
    }
    return -1;
}

// Intervals and time-outs are short so that reconnects and health updates fit into a test;
// startSite() lets the test change any of them.
nlohmann::json baseConfig(const std::string& site, const std::string& broker_uri,
                          const std::string& queue_path, int port_offset, int metrics_port) {
    return {{"site", site},
            {"broker",
             {{"uris", {broker_uri}},
              {"client_id", "lanegw-test-" + site},
              {"reconnect_min_ms", 100},
              {"reconnect_max_ms", 1000}}},
            {"queue", {{"path", queue_path}}},
            {"commands", {{"threads", 4}, {"timeout_s", 3}}},
            {"sdk",
             {{"enable_udp", false}, {"port_offset", port_offset}, {"bind_address", "127.0.0.1"}}},
            {"metrics", {{"address", "127.0.0.1"}, {"port", metrics_port}}},
            {"health_interval_s", 1},
            {"shutdown_flush_s", 5}};
}

// ---- SiteTest ----

void SiteTest::SetUp() {
    char tmpl[] = "/tmp/lanegw-test-XXXXXX";
    // A failed assertion leaves this function with broker_ still null, which is why TearDown
    // checks its pointers.
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    broker_ = std::make_unique<Broker>(dir_);
}

void SiteTest::TearDown() {
    // The gateway goes first, while the broker still runs, so it can send what it holds. Fifteen
    // seconds leave room for the five of shutdown_flush_s.
    if (gateway_.running()) {
        gateway_.signal(SIGTERM);
        if (!gateway_.wait(15s)) {
            ADD_FAILURE() << "the gateway did not stop on SIGTERM";
            gateway_.signal(SIGKILL);
            gateway_.wait(5s);
        }
    }
    if (centre_) centre_->disconnect();
    // Stopped before sim_events_ is read below, since the simulator's log writes into that stream.
    if (sim_) sim_->stop();
    if (broker_) broker_->stop();
    if (HasFailure()) {
        std::cerr << "---- gateway log ----\n"
                  << gatewayLog() << "---- broker log ----\n"
                  << broker_->log() << "---- simulator (last 4000 bytes) ----\n";
        const std::string ev = sim_events_.str();
        std::cerr << ev.substr(0, 4000) << "\n....\n"
                  << ev.substr(ev.size() > 4000 ? ev.size() - 4000 : 0) << "\n";
    }
    std::system(("rm -rf '" + dir_ + "'").c_str());
}

std::string SiteTest::gatewayLog() const {
    return readFile(dir_ + "/lanegw.log");
}

// The file is written from config_ on each start, so a test can change settings between two runs.
// The queue path stays the same unless changed, so a restarted gateway finds its stored events.
// True means the process was forked, not that the gateway is ready.
bool SiteTest::startGateway() {
    const std::string path = dir_ + "/lanegw.json";
    std::ofstream(path) << config_.dump(2);
    gateway_starts_ += 1;
    return gateway_.start({LANEGW_PATH, path}, dir_ + "/lanegw.log");
}

// A failed assertion returns from here but does not stop the calling test. sim_ is then still null
// or failed to start, so follow this with a check of lanesRegistered().
void SiteTest::startSite(int slot, std::size_t lanes,
                         const std::function<void(nlohmann::json&)>& tweak, bool broker_first) {
    offset_ = offsetFor(slot);
    ASSERT_NE(offset_, 0);
    // Beside the slot's SDK ports, clear of every other test's ports.
    metrics_port_ = static_cast<uint16_t>(offset_ + 8030);
    if (broker_first) {
        ASSERT_TRUE(broker_->start()) << broker_->log();
        centre_ = std::make_unique<Client>();
        ASSERT_TRUE(
            centre_->connect(broker_->uri(), Client::named("centre-" + std::to_string(slot))));
        // Subscribed before the gateway starts, so that its online message, awaited below, is not
        // missed.
        ASSERT_LE(centre_->subscribe("lanes/v1/#"), 2);
    } else {
        // The configuration needs a URI, but the test decides when the broker runs. No central
        // client is made on this path.
        broker_->reservePort();
    }
    config_ = baseConfig(site(), broker_->uri(), dir_ + "/queue.db", offset_, metrics_port_);
    config_["sdk"]["log_dir"] = dir_;
    // Applied last, so the test can override every setting made above.
    if (tweak) tweak(config_);
    ASSERT_TRUE(startGateway());
    if (broker_first) {
        // The lanes start once the gateway is online, so that their events are live ones.
        ASSERT_TRUE(centre_->waitFor(
            [&](const std::vector<Received>& all) {
                for (const auto& m : all)
                    if (m.topic == topic("gw", "state") && m.json()["state"] == "online")
                        return true;
                return false;
            },
            10s))
            << gatewayLog();
    }
    lanesim::SimConfig sc;
    sc.devices = lanes;
    // The lanes use the gateway's own offset; otherwise the two would not meet on the same ports.
    sc.port_offset = offset_;
    sc.udp_port = -1;
    // Short waits bring the lanes back soon after a gateway restart.
    sc.link.reconnect_min_ms = 50;
    sc.link.reconnect_max_ms = 200;
    sc.link.ack_timeout_ms = 5000;
    sim_log_ = std::make_unique<lanesim::EventLog>(&sim_events_, false);
    sim_ = std::make_unique<lanesim::Simulator>(sc, *sim_log_);
    std::string error;
    ASSERT_TRUE(sim_->start(error)) << error;
}

bool SiteTest::lanesRegistered(std::chrono::milliseconds timeout) {
    if (!sim_) return false;  // the site did not start: its failure is reported
    return sim_->waitAll(
        [](const lanesim::DeviceState&, const lanesim::DeviceCounters& c) { return c.registered; },
        timeout);
}

}  // namespace gwtest
