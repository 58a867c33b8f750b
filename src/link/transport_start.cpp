// Start of the link library and of every listening endpoint.
#include "core/VIVavevadaZID.h"
#include "core/sdk_log.h"
#include "discovery/udp_receive.h"
#include "link/receive_path.h"

namespace {

void doNothingHook() {}

}  // namespace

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
            if (ret != ZIRU_TRUE) {
                SDK_LOG_ERROR(
                    "[%s:%d:%s]ZIRUCalling()->ziRU_StartUDPClient调用返回失败，udp_client_ret=0x%"
                    "02x",
                    ret);
                return SDK_ERR_LINK_REFUSED;
            }
            uint16_t udp_server_id = 0;
            ret = ziRU_StartUDPServer(&udp_server_id, myUdpRecvCallback, 0, 0, kUdpPort);
            if (ret != ZIRU_TRUE) {
                SDK_LOG_ERROR(
                    "[%s:%d:%s]ZIRUCalling()->ziRU_StartUDPServer调用返回失败，udp_server_ret=0x%"
                    "02x",
                    ret);
                return SDK_ERR_LINK_REFUSED;
            }
        }
        // The messages name each port, so the four device listeners are spelt out.
        uint16_t tcp_id = 0;
        ret = ziRU_StartTCPServer(&tcp_id, RecvCallback, 0, 8021);
        if (ret != ZIRU_TRUE) {
            SDK_LOG_ERROR(
                "[%s:%d:%s]ZIRUCalling()->ziRU_StartTCPServer启动8021端口返回失败，tcp_ret_8021=0x%"
                "02x",
                ret);
            return SDK_ERR_LINK_REFUSED;
        }
        ret = ziRU_StartTCPServer(&tcp_id, RecvCallback, 0, 8022);
        if (ret != ZIRU_TRUE) {
            SDK_LOG_ERROR(
                "[%s:%d:%s]ZIRUCalling()->ziRU_StartTCPServer启动8022端口返回失败，tcp_ret_8022=0x%"
                "02x",
                ret);
            return SDK_ERR_LINK_REFUSED;
        }
        ret = ziRU_StartTCPServer(&tcp_id, RecvCallback, 0, 8023);
        if (ret != ZIRU_TRUE) {
            SDK_LOG_ERROR(
                "[%s:%d:%s]ZIRUCalling()->ziRU_StartTCPServer启动8023端口返回失败，tcp_ret_8023=0x%"
                "02x",
                ret);
            return SDK_ERR_LINK_REFUSED;
        }
        ret = ziRU_StartTCPServer(&tcp_id, RecvCallback, 0, 8024);
        if (ret != ZIRU_TRUE) {
            SDK_LOG_ERROR(
                "[%s:%d:%s]ZIRUCalling()->ziRU_StartTCPServer启动8024端口返回失败，tcp_ret_8024=0x%"
                "02x",
                ret);
            return SDK_ERR_LINK_REFUSED;
        }
        ret = ziRU_StartTCPServer(&tcp_id, RecvCallback, 0, kToolPort);
        if (ret != ZIRU_TRUE) {
            SDK_LOG_ERROR(
                "[%s:%d:%s]ZIRUCalling()->ziRU_StartTCPServer调用返回失败，tcp_server_tool=0x%02x",
                ret);
            return SDK_ERR_LINK_REFUSED;
        }
        return SDK_OK;
    } catch (...) {
        SDK_LOG_ERROR("[%s:%d:%s]ZIRUCalling()->ZIRU库调用异常");
        return SDK_ERR_LINK_EXCEPTION;
    }
}
