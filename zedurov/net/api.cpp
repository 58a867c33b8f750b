// The C entry points of the link library. None lets an exception out.
#include <exception>

#include "net/diagnostics.h"
#include "net/gathered_output.h"
#include "net/runtime.h"
#include "net/settings.h"
#include "net/tcp_link.h"
#include "net/tcp_server.h"
#include "net/udp_endpoint.h"
#include "zedurov/ziru_link.h"

namespace ziru::link {
namespace {

const char* kindName(PortKind kind) {
    switch (kind) {
        case PortKind::kTcpServer:
            return "TCP";
        case PortKind::kUdpClient:
            return "UDP client";
        case PortKind::kUdpServer:
            return "UDP";
    }
    return "";
}

// The cast is unchecked, so kind must be the one the endpoint was opened with. startByPort ensures
// this by using one kind for the lookup, the opening and this call.
void setReceive(PortKind kind, Endpoint& ep, ZIRU_RecvFunc recv) {
    if (kind == PortKind::kTcpServer) {
        static_cast<TcpServer&>(ep).setReceiveFunction(recv);
    } else {
        static_cast<UdpEndpoint&>(ep).setReceiveFunction(recv);
    }
}

// Opens without starting. A null result means failure, with the reason left in ec for the caller
// to report.
std::shared_ptr<Endpoint> openEndpoint(Runtime& rt, PortKind kind, uint16_t port,
                                       ZIRU_RecvFunc recv, asio::error_code& ec) {
    const Settings settings = rt.settings();
    switch (kind) {
        case PortKind::kTcpServer:
            return TcpServer::open(rt, settings, port, recv, ec);
        case PortKind::kUdpClient:
            return UdpEndpoint::open(rt, settings, UdpEndpoint::Role::kClient, port, recv, ec);
        case PortKind::kUdpServer:
            return UdpEndpoint::open(rt, settings, UdpEndpoint::Role::kServer, port, recv, ec);
    }
    return nullptr;
}

// Kept apart from opening, so that startByPort can first find out whether its endpoint is the one
// the registry holds. The cast relies on kind in the same way as setReceive.
void startEndpoint(PortKind kind, Endpoint& ep) {
    if (kind == PortKind::kTcpServer) {
        static_cast<TcpServer&>(ep).start();
    } else {
        static_cast<UdpEndpoint&>(ep).start();
    }
}

// Opens the endpoint of this kind on the nominal port, or hands back the one
// already open there with the new receive function.
ZIRU_BOOL startByPort(PortKind kind, uint16_t* socket_id, ZIRU_RecvFunc recv, uint16_t port) {
    Runtime& rt = Runtime::instance();
    std::shared_ptr<Endpoint> ep = rt.registry().findByPort(kind, port);
    if (!ep) {
        asio::error_code ec;
        std::shared_ptr<Endpoint> opened = openEndpoint(rt, kind, port, recv, ec);
        if (opened) {
            // The registry returns the endpoint it holds for this port. If that is another
            // thread's, the one opened here is never started and is released at the end of this
            // block.
            ep = rt.registry().addByPort(kind, port, opened);
            if (ep == opened) startEndpoint(kind, *ep);
        } else {
            // Opening may have failed just because another thread has taken the port for the same
            // purpose; its endpoint is then used and no error is reported.
            ep = rt.registry().findByPort(kind, port);  // opened meanwhile by another thread
            if (!ep) {
                const uint16_t offset = rt.settings().port_offset;
                // The port actually tried comes first: nominal port 9000 with an offset of 100
                // reads "port 9100 (port 9000 with offset 100)".
                ZIRU_REPORT_ERROR("cannot open %s port %u (port %u with offset %u): %s",
                                  kindName(kind), static_cast<unsigned>(port) + offset,
                                  static_cast<unsigned>(port), static_cast<unsigned>(offset),
                                  ec.message().c_str());
            }
        }
        if (!ep) return ZIRU_FALSE;
    }
    // Needed for an endpoint that was already open, which still has the receive function of the
    // earlier call; for a new one it sets the same function again.
    setReceive(kind, *ep, recv);
    // A caller that does not need the id may pass null.
    if (socket_id != nullptr) *socket_id = ep->id();
    return ZIRU_TRUE;
}

// Runs the body of an entry point and turns an exception into a logged message and ZIRU_FALSE,
// since C callers cannot handle one. The name in what is the only hint in the log of which call
// failed.
template <typename F>
ZIRU_BOOL guarded(const char* what, F&& f) {
    try {
        return f();
    } catch (const std::exception& e) {
        ZIRU_REPORT_ERROR("%s failed: %s", what, e.what());
    } catch (...) {
        ZIRU_REPORT_ERROR("%s failed", what);
    }
    return ZIRU_FALSE;
}

// The open TCP link with this socket id, or null (also for a listener or a UDP socket).
std::shared_ptr<TcpLink> tcpLinkById(uint16_t link_id) {
    return Runtime::instance().registry().findTcpLink(link_id);
}

}  // namespace
}  // namespace ziru::link

using ziru::link::guarded;
using ziru::link::PortKind;
using ziru::link::Runtime;
using ziru::link::tcpLinkById;

extern "C" {

// All arguments are ignored; the result depends only on whether the runtime starts.
ZIRU_BOOL ziRU_Init(int, uint8_t, uint8_t, int, ZIRU_HookFunc, ZIRU_HookFunc, ZIRU_HookFunc,
                    ZIRU_HookFunc) {
    return guarded("ziRU_Init",
                   [] { return Runtime::instance().start() ? ZIRU_TRUE : ZIRU_FALSE; });
}

ZIRU_BOOL ziRU_RegisterConnectionNotify(ZIRU_ConnNotifyFunc notify) {
    return guarded("ziRU_RegisterConnectionNotify", [&] {
        Runtime::instance().setNotify(notify);
        return ZIRU_TRUE;
    });
}

ZIRU_BOOL ziRU_StartTCPServer(uint16_t* socket_id, ZIRU_RecvFunc recv, int, uint16_t port) {
    return guarded("ziRU_StartTCPServer", [&] {
        return ziru::link::startByPort(PortKind::kTcpServer, socket_id, recv, port);
    });
}

ZIRU_BOOL ziRU_StartUDPClient(uint16_t* socket_id, int, uint16_t port, ZIRU_RecvFunc recv) {
    return guarded("ziRU_StartUDPClient", [&] {
        return ziru::link::startByPort(PortKind::kUdpClient, socket_id, recv, port);
    });
}

ZIRU_BOOL ziRU_StartUDPServer(uint16_t* socket_id, ZIRU_RecvFunc recv, int, int, uint16_t port) {
    return guarded("ziRU_StartUDPServer", [&] {
        return ziru::link::startByPort(PortKind::kUdpServer, socket_id, recv, port);
    });
}

// Picks the link by peer address and port, with the same lookup as ziRU_FindLink. A null or
// unparsable address, a null header or no matching link gives false before anything is sent.
ZIRU_BOOL ziRU_TcpSendBy_IPPORT(const char* ip, uint16_t port, const ZIRU_HEAD_Para* head, int,
                                uint32_t body_len, const uint8_t* body, int) {
    return guarded("ziRU_TcpSendBy_IPPORT", [&] {
        if (ip == nullptr || head == nullptr) return ZIRU_FALSE;
        asio::ip::address addr;
        if (!ziru::link::parseAddress(ip, addr)) return ZIRU_FALSE;
        const auto link =
            Runtime::instance().registry().findLink(ziru::link::plainAddress(addr), port);
        if (!link) return ZIRU_FALSE;
        // Must come before sendFrame: frames gathered earlier for this link go ahead of the new
        // one, which keeps the order of sending.
        ziru::link::gathered_output::handOver(*link);
        return link->sendFrame(*head, body, body_len) ? ZIRU_TRUE : ZIRU_FALSE;
    });
}

// The id may belong to any kind of endpoint, so the send goes through the common Endpoint
// interface. The length is 16 bits wide here, which limits a body to 65535 bytes;
// ziRU_SendByLinkId takes 32 bits.
ZIRU_BOOL ziRU_SendBySocketId(uint16_t socket_id, const ZIRU_HEAD_Para* head, int,
                              uint16_t body_len, const uint8_t* body) {
    return guarded("ziRU_SendBySocketId", [&] {
        if (head == nullptr) return ZIRU_FALSE;
        const auto ep = Runtime::instance().registry().findById(socket_id);
        if (!ep) return ZIRU_FALSE;
        // Gathered output exists for TCP links only, and this check is also what makes the cast
        // valid.
        if (ep->isTcpLink()) {
            ziru::link::gathered_output::handOver(static_cast<ziru::link::TcpLink&>(*ep));
        }
        return ep->sendFrame(*head, body, body_len) ? ZIRU_TRUE : ZIRU_FALSE;
    });
}

ZIRU_BOOL ziRU_Exit(void) {
    return guarded("ziRU_Exit", [] { return Runtime::instance().stop(); });
}

// Hands out an id, not a hold on the link: the link may close before the id is used, so callers
// must expect a later call with it to return false.
ZIRU_BOOL ziRU_FindLink(const char* ip, uint16_t port, uint16_t* link_id) {
    return guarded("ziRU_FindLink", [&] {
        if (ip == nullptr || link_id == nullptr) return ZIRU_FALSE;
        asio::ip::address addr;
        if (!ziru::link::parseAddress(ip, addr)) return ZIRU_FALSE;
        const auto link =
            Runtime::instance().registry().findLink(ziru::link::plainAddress(addr), port);
        if (!link) return ZIRU_FALSE;
        *link_id = link->id();
        return ZIRU_TRUE;
    });
}

// The shared pointer keeps the link object alive for the whole call, even if another thread closes
// the link meanwhile; the frame may then still be refused by sendFrame.
ZIRU_BOOL ziRU_SendByLinkId(uint16_t link_id, const ZIRU_HEAD_Para* head, uint32_t body_len,
                            const uint8_t* body) {
    return guarded("ziRU_SendByLinkId", [&] {
        if (head == nullptr) return ZIRU_FALSE;
        const auto link = tcpLinkById(link_id);
        if (!link) return ZIRU_FALSE;
        ziru::link::gathered_output::handOver(*link);
        return link->sendFrame(*head, body, body_len) ? ZIRU_TRUE : ZIRU_FALSE;
    });
}

// Differs from ziRU_SendByLinkId only in calling queueFrame. Gathered frames are handed over first
// here too, otherwise this frame would overtake them.
ZIRU_BOOL ziRU_QueueByLinkId(uint16_t link_id, const ZIRU_HEAD_Para* head, uint32_t body_len,
                             const uint8_t* body) {
    return guarded("ziRU_QueueByLinkId", [&] {
        if (head == nullptr) return ZIRU_FALSE;
        const auto link = tcpLinkById(link_id);
        if (!link) return ZIRU_FALSE;
        ziru::link::gathered_output::handOver(*link);
        return link->queueFrame(*head, body, body_len) ? ZIRU_TRUE : ZIRU_FALSE;
    });
}

// Passes the id on without calling handOver, which would send off the very frames being collected.
ZIRU_BOOL ziRU_GatherByLinkId(uint16_t link_id, const ZIRU_HEAD_Para* head, uint32_t body_len,
                              const uint8_t* body) {
    return guarded("ziRU_GatherByLinkId", [&] {
        if (head == nullptr) return ZIRU_FALSE;
        return ziru::link::gathered_output::gather(link_id, *head, body, body_len) ? ZIRU_TRUE
                                                                                   : ZIRU_FALSE;
    });
}

ZIRU_BOOL ziRU_FlushGathered(void) {
    return guarded("ziRU_FlushGathered", [] {
        ziru::link::gathered_output::flush();
        return ZIRU_TRUE;
    });
}

// Passes the id itself instead of looking up the link, because pausing is valid only inside that
// link's receive call and pauseReceiving has to decide that.
ZIRU_BOOL ziRU_PauseLink(uint16_t link_id) {
    return guarded("ziRU_PauseLink", [&] {
        return ziru::link::TcpLink::pauseReceiving(link_id) ? ZIRU_TRUE : ZIRU_FALSE;
    });
}

// True means that the link was found, not that it had been paused.
ZIRU_BOOL ziRU_ResumeLink(uint16_t link_id) {
    return guarded("ziRU_ResumeLink", [&] {
        const auto link = tcpLinkById(link_id);
        if (!link) return ZIRU_FALSE;
        link->resume();
        return ZIRU_TRUE;
    });
}

// True says that the close was requested; the closed notification may come after this call has
// returned.
ZIRU_BOOL ziRU_CloseLink(uint16_t link_id) {
    return guarded("ziRU_CloseLink", [&] {
        const auto link = tcpLinkById(link_id);
        if (!link) return ZIRU_FALSE;
        link->close();
        return ZIRU_TRUE;
    });
}

ZIRU_BOOL ziRU_SetLogFunction(ZIRU_LogFunc log) {
    ziru::link::setLogFunction(log);
    return ZIRU_TRUE;
}

// The counters are read one after another and not as one snapshot. A link accepted just after
// links_open is read can show up in links_accepted alone, so callers should not expect the values
// to add up exactly.
ZIRU_BOOL ziRU_GetCounters(ZIRU_Counters* out) {
    return guarded("ziRU_GetCounters", [&] {
        if (out == nullptr) return ZIRU_FALSE;
        *out = ZIRU_Counters{};
        // The one value taken from the registry, and the only one that can fall; the others are
        // running totals.
        out->links_open = Runtime::instance().registry().openLinks();
        out->links_accepted = ziru::link::linksAccepted();
        out->links_refused = ziru::link::linksRefused();
        out->protocol_violations = ziru::link::protocolViolations();
        out->frames_timed_out = ziru::link::framesTimedOut();
        out->datagrams_dropped = ziru::link::droppedDatagrams();
        return ZIRU_TRUE;
    });
}

}  // extern "C"
