/*
 * Stands in for the link library inside the test process. The C entry points at the end hand each
 * call to one shared FakeLink, which records it, keeps a table of open links and plays frames and
 * connection events into the callbacks registered through those same entry points. The object's
 * state is guarded by mutex_; callbacks, hooks and responders are copied out under the lock and
 * run after it is released, because they may call back into the fake. Gathered frames are held
 * outside the object, in a list per thread, until a flush or another send on their link.
 */
#include "fakes/fake_link.h"

#include <cstring>
#include <vector>

namespace fake {

FakeLink& FakeLink::instance() {
    static FakeLink* const link = new FakeLink();  // outlives every thread
    return *link;
}

void FakeLink::setResult(const std::string& name, int result, uint16_t port) {
    std::lock_guard<std::mutex> lock(mutex_);
    results_[name + ":" + std::to_string(port)] = result;
}

void FakeLink::setSendResult(int result) {
    std::lock_guard<std::mutex> lock(mutex_);
    send_result_ = result;
}

void FakeLink::onSend(std::function<void(const SentFrame&)> responder) {
    std::lock_guard<std::mutex> lock(mutex_);
    responder_ = std::move(responder);
}

// Holds the start-up, registration and exit calls only. Sends, pauses, resumes and closes have
// lists of their own.
std::vector<Call> FakeLink::calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
}

std::vector<SentFrame> FakeLink::sent() {
    std::lock_guard<std::mutex> lock(mutex_);
    return sent_;
}

// Waits for the total recorded since the last clearSent, not for n further frames. On a time-out
// it still returns what is there, so the caller has to check the size.
std::vector<SentFrame> FakeLink::waitForSent(std::size_t n, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    sent_cond_.wait_for(lock, timeout, [&] { return sent_.size() >= n; });
    return sent_;
}

void FakeLink::clearSent() {
    std::lock_guard<std::mutex> lock(mutex_);
    sent_.clear();
}

ZIRU_ConnNotifyFunc FakeLink::connectionNotify() {
    std::lock_guard<std::mutex> lock(mutex_);
    return notify_;
}

bool FakeLink::hasReceiver(uint16_t port) {
    std::lock_guard<std::mutex> lock(mutex_);
    return tcp_receivers_.count(port) != 0;
}

// The caller holds mutex_. An id of 0 asks for a free one; any other id is used as given and
// replaces an entry already stored under it.
uint16_t FakeLink::openLinkLocked(const std::string& ip, uint16_t port, uint16_t id) {
    if (id == 0) {
        do {
            id = next_link_id_++;
            // 0 means "no link" throughout, so it must not be handed out: after 65535 the 16-bit
            // counter wraps to 0 and is moved on to 1000. Ids still in the table are skipped by
            // the loop.
            if (next_link_id_ == 0) next_link_id_ = 1000;
        } while (links_.count(id) != 0);
    }
    // The growing order number lets linkOfLocked tell which of several links to one address was
    // opened last.
    links_[id] = Link{ip, port, ++opened_};
    return id;
}

// The caller holds mutex_. When several links share an address and port, the newest wins: with
// orders 3 and 7 the link with 7 is returned. The result is 0 when there is none.
uint16_t FakeLink::linkOfLocked(const std::string& ip, uint16_t port) const {
    uint16_t found = 0;
    uint64_t newest = 0;
    for (const auto& [id, link] : links_) {
        if (link.ip == ip && link.port == port && link.order > newest) {
            found = id;
            newest = link.order;
        }
    }
    return found;
}

uint16_t FakeLink::openLink(const std::string& ip, uint16_t port, uint16_t id) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        id = openLinkLocked(ip, port, id);
    }
    // Called outside the block above because connectionNotify takes mutex_ again, and a std::mutex
    // must not be locked twice by one thread.
    notifyOpened(id, ip, port);
    return id;
}

void FakeLink::notifyOpened(uint16_t id, const std::string& ip, uint16_t port) {
    const ZIRU_ConnNotifyFunc notify = connectionNotify();
    if (notify != nullptr) notify(ZIRU_CONN_TYPE_TCP, ZIRU_CONN_OPENED, id, ip.c_str(), port);
}

std::vector<uint16_t> FakeLink::closedBySdk() {
    std::lock_guard<std::mutex> lock(mutex_);
    return closed_by_sdk_;
}

ZIRU_LogFunc FakeLink::logFunction() {
    std::lock_guard<std::mutex> lock(mutex_);
    return log_;
}

// Removes the link silently: no callback runs and closedBySdk does not list it. Use
// notifyConnection to have the SDK told of a close.
void FakeLink::closeLink(uint16_t id) {
    std::lock_guard<std::mutex> lock(mutex_);
    links_.erase(id);
    paused_now_.erase(id);
}

uint16_t FakeLink::linkOf(const std::string& ip, uint16_t port) {
    std::lock_guard<std::mutex> lock(mutex_);
    return linkOfLocked(ip, port);
}

void FakeLink::setAutoLinks(bool on) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto_links_ = on;
}

std::vector<uint16_t> FakeLink::paused() {
    std::lock_guard<std::mutex> lock(mutex_);
    return paused_;
}

std::vector<uint16_t> FakeLink::resumed() {
    std::lock_guard<std::mutex> lock(mutex_);
    return resumed_;
}

// The hook runs at the end of deliverUdpServer and notifyConnection; deliver and deliverRaw do not
// run it.
void FakeLink::afterDelivery(std::function<void()> hook) {
    std::lock_guard<std::mutex> lock(mutex_);
    after_delivery_ = std::move(hook);
}

// Reads the present state, whereas paused() and resumed() return the history of calls. A link that
// was never paused, or has been closed, counts as not paused.
bool FakeLink::isPaused(uint16_t id) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = paused_now_.find(id);
    return it != paused_now_.end() && it->second;
}

// Hands one frame to the receiver registered for the port. Port 19027 goes to the UDP client's
// receiver and touches no link; any other port is treated as TCP and always ends up with a link in
// the table. The body, ip and port_text pointers are passed on as they are, so a test can supply
// odd ones.
void FakeLink::deliverRaw(uint16_t port, const ZIRU_HEAD_Para& head, uint32_t len, uint8_t* body,
                          char* ip, char* port_text, uint16_t socket_id) {
    ZIRU_RecvFunc recv = nullptr;
    bool opened = false;
    const std::string peer = ip != nullptr ? ip : "";
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (port == 19027) {
            recv = udp_client_recv_;
            if (socket_id == 0) socket_id = kUdpClientSocketId;
        } else {
            auto it = tcp_receivers_.find(port);
            if (it != tcp_receivers_.end()) recv = it->second;
            // Without an id the newest link from this peer is reused, and one is opened only if
            // there is none. Repeated frames from one address therefore share a link and report a
            // single open.
            if (socket_id == 0) {
                socket_id = linkOfLocked(peer, port);
                if (socket_id == 0) {
                    socket_id = openLinkLocked(peer, port, 0);
                    opened = true;
                }
            } else {
                auto link = links_.find(socket_id);
                // An id that is unknown, or that belongs to another address or port, is opened
                // afresh for this peer and reported as a new link.
                if (link == links_.end() || link->second.ip != peer || link->second.port != port) {
                    openLinkLocked(peer, port, socket_id);
                    opened = true;
                }
            }
        }
    }
    // A link's open is reported before its first frame, as the library does.
    if (opened) notifyOpened(socket_id, peer, port);
    // Runs without the lock, so the receiver can send or look up links from inside the callback.
    // With no receiver the frame is dropped, though a link opened above stays.
    if (recv != nullptr) recv(socket_id, 0, head, len, body, ip, port_text);
}

void FakeLink::deliver(uint16_t port, const ZIRU_HEAD_Para& head, const std::string& body,
                       const std::string& ip, uint16_t socket_id) {
    // The real library hands over the body NUL-terminated one byte past its length.
    std::vector<uint8_t> bytes(body.begin(), body.end());
    // The length passed on excludes this terminator: for the body "{}" the buffer holds 3 bytes
    // and the length is 2.
    bytes.push_back(0);
    std::string ip_text = ip;
    std::string port_text = std::to_string(port);
    deliverRaw(port, head, static_cast<uint32_t>(body.size()), bytes.data(), ip_text.data(),
               port_text.data(), socket_id);
}

void FakeLink::deliverUdpServer(const ZIRU_HEAD_Para& head, const std::string& body,
                                const std::string& ip) {
    ZIRU_RecvFunc recv = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        recv = udp_server_recv_;
    }
    // With no UDP server started the call ends here, so the afterDelivery hook does not run
    // either.
    if (recv == nullptr) return;
    std::vector<uint8_t> bytes(body.begin(), body.end());
    bytes.push_back(0);
    std::string ip_text = ip;
    std::string port_text = "19027";
    recv(kUdpServerSocketId, 0, head, static_cast<uint32_t>(body.size()), bytes.data(),
         ip_text.data(), port_text.data());
    std::function<void()> hook;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        hook = after_delivery_;
    }
    if (hook) hook();
}

// Reuses the header of the sent frame and changes only the status, so the command and session id
// match the request. It can be called from an onSend responder, as no lock is held there.
void FakeLink::answer(const SentFrame& frame, uint16_t status, const std::string& body,
                      const std::string& from_ip) {
    ZIRU_HEAD_Para head = frame.head;
    head.status = status;
    // On the link the frame went out on, as a device answers.
    if (from_ip.empty() && frame.kind == SentFrame::Kind::kByLinkId) {
        // If the link was closed since the frame went out, deliverRaw opens it again under the
        // same id and reports it first.
        deliver(frame.port, head, body, frame.ip, frame.link_id);
        return;
    }
    // Passing no id lets deliverRaw choose the link, so an answer from another address arrives on
    // that address's own link.
    deliver(8021, head, body, from_ip.empty() ? frame.ip : from_ip);
}

void FakeLink::notifyConnection(int type, int status, uint16_t socket_id, const char* ip,
                                int port) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The table is changed before the callback runs, so a link lookup made from inside it
        // already sees the new state. A null ip is stored as an empty string but reaches the
        // callback as null.
        if (status == ZIRU_CONN_OPENED) openLinkLocked(ip != nullptr ? ip : "", port, socket_id);
        if (status == ZIRU_CONN_CLOSED) {
            links_.erase(socket_id);
            paused_now_.erase(socket_id);
        }
    }
    ZIRU_ConnNotifyFunc notify = connectionNotify();
    if (notify != nullptr) notify(type, status, socket_id, ip, port);
    std::function<void()> hook;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        hook = after_delivery_;
    }
    if (hook) hook();
}

// The caller holds mutex_. An entry for the exact port comes first, then the entry for port 0,
// which covers all ports, then success (1). For instance, setResult with 0 for port 8021 fails
// that port alone, while port 0 fails every port without its own entry.
int FakeLink::resultFor(const std::string& name, uint16_t port) {
    auto it = results_.find(name + ":" + std::to_string(port));
    if (it == results_.end()) it = results_.find(name + ":0");
    return it == results_.end() ? 1 : it->second;
}

int FakeLink::doInit(int a, uint8_t dev_type, uint8_t link_param, int b) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back({"ziRU_Init", 0, {a, dev_type, link_param, b}});
    return resultFor("ziRU_Init", 0);
}

int FakeLink::doRegister(ZIRU_ConnNotifyFunc notify) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back({"ziRU_RegisterConnectionNotify", 0, {}});
    notify_ = notify;
    return 1;
}

int FakeLink::doStartTcp(uint16_t* id, ZIRU_RecvFunc recv, uint16_t port) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back({"ziRU_StartTCPServer", port, {}});
    const int result = resultFor("ziRU_StartTCPServer", port);
    // The receiver is stored only on success, so a port whose start was made to fail has no
    // receiver and hasReceiver stays false.
    if (result == 1) {
        tcp_receivers_[port] = recv;
        if (id != nullptr) *id = static_cast<uint16_t>(port);
    }
    return result;
}

int FakeLink::doStartUdpClient(uint16_t* id, uint16_t port, ZIRU_RecvFunc recv) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back({"ziRU_StartUDPClient", port, {}});
    const int result = resultFor("ziRU_StartUDPClient", port);
    if (result == 1) {
        udp_client_recv_ = recv;
        if (id != nullptr) *id = kUdpClientSocketId;
    }
    return result;
}

int FakeLink::doStartUdpServer(uint16_t* id, ZIRU_RecvFunc recv, uint16_t port) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back({"ziRU_StartUDPServer", port, {}});
    const int result = resultFor("ziRU_StartUDPServer", port);
    if (result == 1) {
        udp_server_recv_ = recv;
        if (id != nullptr) *id = kUdpServerSocketId;
    }
    return result;
}

// Common end of the three send paths. The frame is recorded and waiters are woken even when
// send_result_ says the send failed, so a test can still inspect the attempt.
int FakeLink::recordSend(SentFrame frame) {
    std::function<void(const SentFrame&)> responder;
    int result = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        sent_.push_back(frame);
        result = send_result_;
        responder = responder_;
    }
    sent_cond_.notify_all();
    // Runs on the sender's thread before the send returns, so an answer given here reaches the SDK
    // while it is still inside its send call. The lock is free by now, since answer needs it.
    if (responder) responder(frame);
    return result;
}

int FakeLink::doSendByIpPort(const char* ip, uint16_t port, const ZIRU_HEAD_Para* head,
                             uint32_t len, const uint8_t* body) {
    SentFrame frame;
    frame.kind = SentFrame::Kind::kByIpPort;
    frame.ip = ip != nullptr ? ip : "";
    frame.port = port;
    frame.head = *head;
    // A null body is recorded as empty whatever len says. The header, in contrast, must not be
    // null.
    if (body != nullptr) frame.body.assign(reinterpret_cast<const char*>(body), len);
    return recordSend(std::move(frame));
}

int FakeLink::doSendBySocketId(uint16_t id, const ZIRU_HEAD_Para* head, uint16_t len,
                               const uint8_t* body) {
    SentFrame frame;
    frame.kind = SentFrame::Kind::kBySocketId;
    frame.socket_id = id;
    frame.head = *head;
    if (body != nullptr) frame.body.assign(reinterpret_cast<const char*>(body), len);
    return recordSend(std::move(frame));
}

int FakeLink::doFindLink(const char* ip, uint16_t port, uint16_t* id) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (ip == nullptr || id == nullptr) return 0;
    uint16_t found = linkOfLocked(ip, port);
    // With automatic links on, a lookup for an unknown address opens a link without reporting it
    // through the callback. The next lookup for that address finds the same one.
    if (found == 0 && auto_links_ && *ip != '\0') found = openLinkLocked(ip, port, 0);
    if (found == 0) return 0;
    *id = found;
    return 1;
}

bool FakeLink::hasLink(uint16_t id) {
    std::lock_guard<std::mutex> lock(mutex_);
    return links_.count(id) != 0;
}

int FakeLink::doSendByLinkId(uint16_t id, const ZIRU_HEAD_Para* head, uint32_t len,
                             const uint8_t* body) {
    SentFrame frame;
    frame.kind = SentFrame::Kind::kByLinkId;
    frame.link_id = id;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = links_.find(id);
        // A send on an unknown link fails before recordSend, so the frame never appears in sent()
        // and the responder does not run.
        if (it == links_.end()) return 0;
        // The address is copied into the frame so that answer can reply to it without looking the
        // link up.
        frame.ip = it->second.ip;
        frame.port = it->second.port;
    }
    frame.head = *head;
    if (body != nullptr) frame.body.assign(reinterpret_cast<const char*>(body), len);
    return recordSend(std::move(frame));
}

void FakeLink::onPause(std::function<void(uint16_t)> hook) {
    std::lock_guard<std::mutex> lock(mutex_);
    on_pause_ = std::move(hook);
}

// Succeeds for any id, known or not. The state is set before the hook runs, so isPaused already
// returns true inside it.
int FakeLink::doPause(uint16_t id) {
    std::function<void(uint16_t)> hook;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        paused_.push_back(id);
        paused_now_[id] = true;
        hook = on_pause_;
    }
    if (hook) hook(id);
    return 1;
}

int FakeLink::doResume(uint16_t id) {
    std::lock_guard<std::mutex> lock(mutex_);
    resumed_.push_back(id);
    paused_now_[id] = false;
    return 1;
}

int FakeLink::doCloseLink(uint16_t id) {
    std::string ip;
    uint16_t port = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Recorded before the lookup, so closing the same id twice lists it twice, although the
        // second call returns 0 and reports nothing.
        closed_by_sdk_.push_back(id);
        auto it = links_.find(id);
        if (it == links_.end()) return 0;
        ip = it->second.ip;
        port = it->second.port;
        // Erased before the callback, which therefore no longer finds the link; the ip and port it
        // is given were copied out beforehand.
        links_.erase(it);
        paused_now_.erase(id);
    }
    // The close is reported as the library reports it, after the call.
    const ZIRU_ConnNotifyFunc notify = connectionNotify();
    if (notify != nullptr) notify(ZIRU_CONN_TYPE_TCP, ZIRU_CONN_CLOSED, id, ip.c_str(), port);
    return 1;
}

int FakeLink::doSetLogFunction(ZIRU_LogFunc log) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back({"ziRU_SetLogFunction", 0, {}});
    log_ = log;
    return 1;
}

int FakeLink::doExit() {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back({"ziRU_Exit", 0, {}});
    return resultFor("ziRU_Exit", 0);
}

ZIRU_HEAD_Para makeHead(uint16_t cmd, uint16_t status, uint32_t device_id, uint32_t session_id) {
    ZIRU_HEAD_Para head{};
    head.flag = 0x8000;
    head.msg_class = 0x80;
    head.msg_type = 0x43;
    head.cmd = cmd;
    head.status = status;
    head.dev_type = 16;
    head.device_id = device_id;
    head.session_id = session_id;
    return head;
}

}  // namespace fake

// ---- the link library's entry points, served by the fake ----
extern "C" {

// The four hooks are accepted but neither stored nor called.
ZIRU_BOOL ziRU_Init(int a, uint8_t dev_type, uint8_t link_param, int b, ZIRU_HookFunc,
                    ZIRU_HookFunc, ZIRU_HookFunc, ZIRU_HookFunc) {
    return fake::FakeLink::instance().doInit(a, dev_type, link_param, b);
}

ZIRU_BOOL ziRU_RegisterConnectionNotify(ZIRU_ConnNotifyFunc notify) {
    return fake::FakeLink::instance().doRegister(notify);
}

ZIRU_BOOL ziRU_StartTCPServer(uint16_t* socket_id, ZIRU_RecvFunc recv, int, uint16_t port) {
    return fake::FakeLink::instance().doStartTcp(socket_id, recv, port);
}

ZIRU_BOOL ziRU_StartUDPClient(uint16_t* socket_id, int, uint16_t port, ZIRU_RecvFunc recv) {
    return fake::FakeLink::instance().doStartUdpClient(socket_id, port, recv);
}

ZIRU_BOOL ziRU_StartUDPServer(uint16_t* socket_id, ZIRU_RecvFunc recv, int, int, uint16_t port) {
    return fake::FakeLink::instance().doStartUdpServer(socket_id, recv, port);
}

ZIRU_BOOL ziRU_TcpSendBy_IPPORT(const char* ip, uint16_t port, const ZIRU_HEAD_Para* head, int,
                                uint32_t body_len, const uint8_t* body, int) {
    return fake::FakeLink::instance().doSendByIpPort(ip, port, head, body_len, body);
}

// The body length is 16 bits wide here, so one frame carries at most 65535 bytes; the sends by
// link and by address take 32 bits.
ZIRU_BOOL ziRU_SendBySocketId(uint16_t socket_id, const ZIRU_HEAD_Para* head, int,
                              uint16_t body_len, const uint8_t* body) {
    return fake::FakeLink::instance().doSendBySocketId(socket_id, head, body_len, body);
}

ZIRU_BOOL ziRU_Exit(void) {
    return fake::FakeLink::instance().doExit();
}

ZIRU_BOOL ziRU_FindLink(const char* ip, uint16_t port, uint16_t* link_id) {
    return fake::FakeLink::instance().doFindLink(ip, port, link_id);
}

namespace {

// Gathered frames wait on their thread until it flushes, as with the real
// library, so that a missing flush shows as a frame never sent.
struct GatheredFrame {
    uint16_t link_id;
    ZIRU_HEAD_Para head;
    std::vector<uint8_t> body;
};
// One list per thread: a flush sends only what its own thread gathered, and no lock is needed.
thread_local std::vector<GatheredFrame> t_gathered;

// Another send on a link sends what this thread gathered for it first.
void sendGatheredFor(uint16_t link_id) {
    // Frames for other links keep their place and order. With frames gathered for links 5, 7 and
    // 5, a send on 5 first sends both of its frames and leaves the one for 7 waiting.
    for (auto it = t_gathered.begin(); it != t_gathered.end();) {
        if (it->link_id != link_id) {
            ++it;
            continue;
        }
        fake::FakeLink::instance().doSendByLinkId(
            it->link_id, &it->head, static_cast<uint32_t>(it->body.size()), it->body.data());
        it = t_gathered.erase(it);
    }
}

}  // namespace

ZIRU_BOOL ziRU_SendByLinkId(uint16_t link_id, const ZIRU_HEAD_Para* head, uint32_t body_len,
                            const uint8_t* body) {
    sendGatheredFor(link_id);
    return fake::FakeLink::instance().doSendByLinkId(link_id, head, body_len, body);
}

// Queued or not, a frame reaches the fake's record of sends in call order.
ZIRU_BOOL ziRU_QueueByLinkId(uint16_t link_id, const ZIRU_HEAD_Para* head, uint32_t body_len,
                             const uint8_t* body) {
    sendGatheredFor(link_id);
    return fake::FakeLink::instance().doSendByLinkId(link_id, head, body_len, body);
}

ZIRU_BOOL ziRU_GatherByLinkId(uint16_t link_id, const ZIRU_HEAD_Para* head, uint32_t body_len,
                              const uint8_t* body) {
    if (head == nullptr || !fake::FakeLink::instance().hasLink(link_id)) return 0;
    // The header and body are copied, so the caller may reuse its buffers before the flush. body
    // must point to at least body_len bytes.
    t_gathered.push_back({link_id, *head, std::vector<uint8_t>(body, body + body_len)});
    return 1;
}

ZIRU_BOOL ziRU_FlushGathered(void) {
    std::vector<GatheredFrame> frames;
    // The list is emptied before sending, so a frame gathered by a responder during the loop lands
    // in the fresh list and waits for the next flush.
    frames.swap(t_gathered);
    for (const GatheredFrame& f : frames) {
        fake::FakeLink::instance().doSendByLinkId(
            f.link_id, &f.head, static_cast<uint32_t>(f.body.size()), f.body.data());
    }
    // The result does not depend on the single sends. A frame whose link was closed after
    // gathering is dropped by doSendByLinkId and not recorded.
    return 1;
}

ZIRU_BOOL ziRU_PauseLink(uint16_t link_id) {
    return fake::FakeLink::instance().doPause(link_id);
}

ZIRU_BOOL ziRU_ResumeLink(uint16_t link_id) {
    return fake::FakeLink::instance().doResume(link_id);
}

ZIRU_BOOL ziRU_CloseLink(uint16_t link_id) {
    return fake::FakeLink::instance().doCloseLink(link_id);
}

ZIRU_BOOL ziRU_SetLogFunction(ZIRU_LogFunc log) {
    return fake::FakeLink::instance().doSetLogFunction(log);
}

// Nothing is counted in the fake, so a caller always gets zeroed counters; a null pointer is
// refused.
ZIRU_BOOL ziRU_GetCounters(ZIRU_Counters* out) {
    if (out == nullptr) return ZIRU_FALSE;
    *out = ZIRU_Counters{};
    return ZIRU_TRUE;
}

}  // extern "C"
