// Connection notifications: the SDK's own bookkeeping at once, on the link
// thread; the application's callback on the notification thread, in order.
#include "messages/connection_notify.h"

#include <string>

#include "common/sdk_constants.h"
#include "common/sdk_log.h"

void ConnectionEvents::onConnectionNotify(int type, int status, uint16_t socket_id, const char* ip,
                                          int port) {
    // Every open or close starts a new life for the socket id, so a refused
    // tool peer on a reused id is logged again; done whether or not anyone listens.
    tool_peers_.forgetToolLink(socket_id);
    const bool device_link = type == ZIRU_CONN_TYPE_TCP && port != kToolPort;
    if (status == ZIRU_CONN_OPENED) {
        if (device_link) registry_.linkOpened(socket_id);
    } else if (status == ZIRU_CONN_CLOSED) {
        if (device_link) registry_.linkClosed(socket_id);
        inbound_.queue().forgetLink(socket_id);
        // Nothing can answer on a closed link: its commands end now.
        pending_.failLink(socket_id, SDK_ERR_TIMEOUT);
    }
    if (getConnectionNotifyCallback() == nullptr) return;
    std::string ip_text = ip != nullptr ? ip : "";
    const bool has_ip = ip != nullptr;
    const std::size_t bytes = sizeof(*this) + ip_text.size();
    const bool queued = notifications_.post(
        [this, type, status, socket_id, ip_text, has_ip, port] {
            try {
                doConnectionNotifyCallback(type, status, socket_id,
                                           has_ip ? ip_text.c_str() : nullptr, port);
            } catch (...) {
            }
        },
        bytes);
    if (!queued && dropped_lines_.pass()) {
        LOG_LINE_ERROR("[%s:%d:%s]通知队列已满，丢弃连接通知，累计丢弃%llu条",
                       static_cast<unsigned long long>(notifications_.droppedTasks()));
    }
}

void ConnectionEvents::doConnectionNotifyCallback(int type, int status, uint16_t socket_id,
                                                  const char* ip, int port) {
    LOG_LINE_DEBUG(
        "[%s:%d:%s]device is connected, type %d, status %d, socketID %d, destIP %s, port %d", type,
        status, socket_id, ip != nullptr ? ip : "", port);
    // Read again: the application may have cleared it meanwhile.
    if (SDK_ConnectionCallback callback = callbacks_.con_notify_callback_.load()) {
        callback(type, status, socket_id, ip, port);
    }
}
