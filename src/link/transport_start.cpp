// Start of the link library and of every listening endpoint.
#include "core/VIVavevadaZID.h"
#include "core/sdk_log.h"
#include "discovery/search_reply.h"
#include "discovery/udp_receive.h"
#include "link/receive_path.h"

namespace {

void doNothingHook() {}

// Search replies lead to the device-found callback, so they are handled on the
// notification thread; everything else of the UDP server is routed at once.
void udpServerReceive(uint16_t socket_id, uint16_t reserved, ZIRU_HEAD_Para head, uint32_t len,
                      uint8_t* body, char* ip, char* port) {
    try {
        if (!isSearchReply(head)) {
            myUdpRecvCallback(socket_id, reserved, head, len, body, ip, port);
            return;
        }
        std::string bytes = body != nullptr ? std::string(reinterpret_cast<char*>(body), len) : "";
        std::string ip_text = ip != nullptr ? ip : "";
        std::string port_text = port != nullptr ? port : "";
        const bool has_body = body != nullptr;
        const bool has_ip = ip != nullptr;
        const bool has_port = port != nullptr;
        SDKManager::getSDKManagerInstance()->notifications().post(
            [=]() mutable {
                bytes.push_back('\0');  // terminated one byte past the length, as received
                myUdpRecvCallback(socket_id, reserved, head, len,
                                  has_body ? reinterpret_cast<uint8_t*>(bytes.data()) : nullptr,
                                  has_ip ? ip_text.data() : nullptr,
                                  has_port ? port_text.data() : nullptr);
            },
            true);
    } catch (...) {
    }
}

// The TCP listeners in their start order; each failure message names its port.
struct TcpListener {
    uint16_t port;
    const char* failure_message;  // takes the returned value as %02x
};

constexpr TcpListener kTcpListeners[] = {
    {8021, "[%s:%d:%s]ZIRUCalling()->ziRU_StartTCPServer启动8021端口返回失败，tcp_ret_8021=0x%02x"},
    {8022, "[%s:%d:%s]ZIRUCalling()->ziRU_StartTCPServer启动8022端口返回失败，tcp_ret_8022=0x%02x"},
    {8023, "[%s:%d:%s]ZIRUCalling()->ziRU_StartTCPServer启动8023端口返回失败，tcp_ret_8023=0x%02x"},
    {8024, "[%s:%d:%s]ZIRUCalling()->ziRU_StartTCPServer启动8024端口返回失败，tcp_ret_8024=0x%02x"},
    {kToolPort, "[%s:%d:%s]ZIRUCalling()->ziRU_StartTCPServer调用返回失败，tcp_server_tool=0x%02x"},
};

}  // namespace

// The failure messages come from the table above, so the format is not a
// literal at the call; each of them takes exactly the one int argument.
void SDKManager::logListenerFailure(const char* message, ZIRU_BOOL ret) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    if (const LogBaseImpl* logger = logger_.load()) {
        logger->Error(message, __FILE__, __LINE__, "ZIRUCalling", ret);
    }
#pragma GCC diagnostic pop
}

int SDKManager::ZIRUCalling(bool enable_udp) {
    try {
        ZIRU_BOOL ret = ziRU_Init(0, dev_type_, link_param_, 0, doNothingHook, doNothingHook,
                                  doNothingHook, doNothingHook);
        if (ret != ZIRU_TRUE) {
            SDK_LOG_ERROR("[%s:%d:%s]ZIRUCalling()->ziRU_Init调用返回失败，init_ret=0x%02x", ret);
            return SDK_ERR_LINK_REFUSED;
        }
        if (enable_udp) {
            ret = ziRU_StartUDPClient(&udp_socket_id_, 0, kUdpPort, RecvCallback);
            if (ret == ZIRU_TRUE) udp_client_id_.store(udp_socket_id_);
            if (ret != ZIRU_TRUE) {
                SDK_LOG_ERROR(
                    "[%s:%d:%s]ZIRUCalling()->ziRU_StartUDPClient调用返回失败，udp_client_ret=0x%"
                    "02x",
                    ret);
                return SDK_ERR_LINK_REFUSED;
            }
            uint16_t udp_server_id = 0;
            ret = ziRU_StartUDPServer(&udp_server_id, udpServerReceive, 0, 0, kUdpPort);
            if (ret != ZIRU_TRUE) {
                SDK_LOG_ERROR(
                    "[%s:%d:%s]ZIRUCalling()->ziRU_StartUDPServer调用返回失败，udp_server_ret=0x%"
                    "02x",
                    ret);
                return SDK_ERR_LINK_REFUSED;
            }
        }
        for (const TcpListener& listener : kTcpListeners) {
            uint16_t tcp_id = 0;
            ret = ziRU_StartTCPServer(&tcp_id, RecvCallback, 0, listener.port);
            if (ret != ZIRU_TRUE) {
                logListenerFailure(listener.failure_message, ret);
                return SDK_ERR_LINK_REFUSED;
            }
        }
        return SDK_OK;
    } catch (...) {
        SDK_LOG_ERROR("[%s:%d:%s]ZIRUCalling()->ZIRU库调用异常");
        return SDK_ERR_LINK_EXCEPTION;
    }
}
