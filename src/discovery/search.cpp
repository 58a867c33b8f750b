// The LAN search request. Replies are collected by UdpRecvCallback.
#include <string>

#include "common/sdk_log.h"
#include "discovery/lan_messages.h"
#include "discovery/lan_search.h"

int LanSearch::searchAllDevice() {
    // Before SDK_Init there is no endpoint to send on.
    if (!run_.initialised()) return SDK_ERR_NOT_INITIALISED;
    try {
        const ZIRU_HEAD_Para head =
            makeLanHead(kSearchCmd, kSearchMsgType, run_.dev_type_, outbound_.getSessionId());
        // A new search reports every device again.
        const std::size_t dropped = found_.restart();
        if (dropped != 0) {
            LOG_LINE_INFO("[%s:%d:%s]searchAllDevice -> the previous search dropped %zu replies",
                          dropped);
        }
        // The exchange does not wait for command 1793: the replies come later.
        std::string answer;
        const int result = outbound_.SDKSendCommonBySocketId(head, "", answer, 0);
        LOG_LINE_DEBUG("[%s:%d:%s]searchAllDevice -> SDKSendCommonBySocketId -> return_value:%u",
                       static_cast<unsigned>(result));
        if (result == SDK_ERR_SEND_FAILED && transport_.udpSocketId() == 0) {
            LOG_LINE_ERROR(
                "[%s:%d:%s]searchAllDevice: UDP端点未打开（SDK_Init的enable_udp为false），返回11");
        }
        return result;
    } catch (...) {
        LOG_LINE_ERROR("[%s:%d:%s]IP搜索设备searchAllDevice异常！");
        return SDK_ERR_EXCEPTION;
    }
}
