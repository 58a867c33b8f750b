// The LAN search request. Replies are collected by UdpRecvCallback.
#include <string>

#include "core/VIVavevadaZID.h"
#include "core/sdk_log.h"
#include "discovery/found_devices.h"
#include "discovery/lan_messages.h"

int SDKManager::searchAllDevice() {
    try {
        const ZIRU_HEAD_Para head =
            makeLanHead(kSearchCmd, kSearchMsgType, dev_type_, getSessionId());
        // A new search reports every device again.
        const std::size_t dropped = foundDevices().restart();
        if (dropped != 0) {
            SDK_LOG_INFO("[%s:%d:%s]searchAllDevice -> the previous search dropped %zu replies",
                         dropped);
        }
        // The exchange does not wait for command 1793: the replies come later.
        std::string answer;
        const int result = SDKSendCommonBySocketId(head, "", answer, 0);
        SDK_LOG_DEBUG("[%s:%d:%s]searchAllDevice -> SDKSendCommonBySocketId -> return_value:%u",
                      static_cast<unsigned>(result));
        if (result == SDK_ERR_SEND_FAILED && udp_socket_id_ == 0) {
            SDK_LOG_ERROR(
                "[%s:%d:%s]searchAllDevice: UDP端点未打开（SDK_Init的enable_udp为false），返回11");
        }
        return result;
    } catch (...) {
        SDK_LOG_ERROR("[%s:%d:%s]IP搜索设备searchAllDevice异常！");
        return SDK_ERR_EXCEPTION;
    }
}
