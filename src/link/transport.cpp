// Start of the link library and of every listening endpoint.
#include "link/transport.h"

#include "common/sdk_constants.h"
#include "common/sdk_log.h"
#include "sdk_api_export.h"

namespace {

void doNothingHook() {}

// The TCP listeners in their start order; each failure message names its port.
struct TcpListener {
    uint16_t port;
    const char* failure_message;  // takes the returned value as %02x
};

// The start stops at the first listener that fails, so the ones after it are not tried. A new
// message must keep the three leading conversions and one int conversion, as the compiler's format
// check is switched off where it is used.
constexpr TcpListener kTcpListeners[] = {
    {8021, "[%s:%d:%s]ZIRUCalling()->ziRU_StartTCPServer启动8021端口返回失败，tcp_ret_8021=0x%02x"},
    {8022, "[%s:%d:%s]ZIRUCalling()->ziRU_StartTCPServer启动8022端口返回失败，tcp_ret_8022=0x%02x"},
    {8023, "[%s:%d:%s]ZIRUCalling()->ziRU_StartTCPServer启动8023端口返回失败，tcp_ret_8023=0x%02x"},
    {8024, "[%s:%d:%s]ZIRUCalling()->ziRU_StartTCPServer启动8024端口返回失败，tcp_ret_8024=0x%02x"},
    {kToolPort, "[%s:%d:%s]ZIRUCalling()->ziRU_StartTCPServer调用返回失败，tcp_server_tool=0x%02x"},
};

}  // namespace

void Transport::registerEntryPoints(const LinkEntryPoints& entry) {
    ziRU_SetLogFunction(entry.log);
    ziRU_RegisterConnectionNotify(entry.notify);
}

// The failure messages come from the table above, so the format is not a
// literal at the call; each of them takes exactly the one int argument.
void Transport::logListenerFailure(const char* message, ZIRU_BOOL ret) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    // Loaded once, so the null test and the call use the same logger. With none set, the failure
    // is only returned.
    if (const LogBaseImpl* logger = logger_.load()) {
        logger->Error(message, __FILE__, __LINE__, "ZIRUCalling", ret);
    }
#pragma GCC diagnostic pop
}

int Transport::ZIRUCalling(bool enable_udp, const LinkEntryPoints& entry) {
    try {
        // A step that fails returns at once and does not stop what was started before it;
        // shutDown() is a separate call.
        ZIRU_BOOL ret = ziRU_Init(0, run_.dev_type_, run_.link_param_, 0, doNothingHook,
                                  doNothingHook, doNothingHook, doNothingHook);
        if (ret != ZIRU_TRUE) {
            LOG_LINE_ERROR("[%s:%d:%s]ZIRUCalling()->ziRU_Init调用返回失败，init_ret=0x%02x", ret);
            return SDK_ERR_LINK_REFUSED;
        }
        if (enable_udp) {
            // The library writes the id through a plain pointer, so it lands in a local first and
            // reaches the atomics only after a successful start.
            uint16_t udp_client = 0;
            ret = ziRU_StartUDPClient(&udp_client, 0, kUdpPort, entry.tcp);
            if (ret == ZIRU_TRUE) {
                udp_socket_id_.store(udp_client);
                // Kept apart from udp_socket_id_ because forgetUdpClient() resets only this one.
                // It is an int, so its -1 can equal no 16-bit socket id.
                udp_client_id_.store(udp_client);
            }
            if (ret != ZIRU_TRUE) {
                LOG_LINE_ERROR(
                    "[%s:%d:%s]ZIRUCalling()->ziRU_StartUDPClient调用返回失败，udp_client_ret=0x%"
                    "02x",
                    ret);
                return SDK_ERR_LINK_REFUSED;
            }
            uint16_t udp_server_id = 0;
            // Same port constant as the client but a different receive function. The server's id
            // is not kept.
            ret = ziRU_StartUDPServer(&udp_server_id, entry.udp_server, 0, 0, kUdpPort);
            if (ret != ZIRU_TRUE) {
                LOG_LINE_ERROR(
                    "[%s:%d:%s]ZIRUCalling()->ziRU_StartUDPServer调用返回失败，udp_server_ret=0x%"
                    "02x",
                    ret);
                return SDK_ERR_LINK_REFUSED;
            }
        }
        for (const TcpListener& listener : kTcpListeners) {
            uint16_t tcp_id = 0;
            // The listeners and the UDP client share one receive function, so ReceivePath has to
            // tell tool messages by their port text and datagrams by their socket id.
            ret = ziRU_StartTCPServer(&tcp_id, entry.tcp, 0, listener.port);
            if (ret != ZIRU_TRUE) {
                logListenerFailure(listener.failure_message, ret);
                return SDK_ERR_LINK_REFUSED;
            }
        }
        return SDK_OK;
    } catch (...) {
        LOG_LINE_ERROR("[%s:%d:%s]ZIRUCalling()->ZIRU库调用异常");
        return SDK_ERR_LINK_EXCEPTION;
    }
}

bool Transport::shutDown() {
    // The stored UDP ids stay as they are; isUdpClientSocket() keeps matching until
    // forgetUdpClient() is called.
    return ziRU_Exit() == ZIRU_TRUE;
}

bool Transport::counters(ZIRU_Counters& out) const {
    return ziRU_GetCounters(&out) == ZIRU_TRUE;
}
