// Connection notifications: the SDK's own bookkeeping at once, on the link
// thread; the application's callback on the notification thread, in order.
#include "messages/connection_notify.h"

#include <string>

#include "core/VIVavevadaZID.h"
#include "core/sdk_log.h"
#include "link/receive_path.h"

void ConnectionNotify(int type, int status, uint16_t socket_id, const char* ip, int port) {
    // Runs on the link library's threads: nothing may escape into them.
    try {
        SDKManager::getSDKManagerInstance()->onConnectionNotify(type, status, socket_id, ip, port);
    } catch (...) {
    }
}

void SDKManager::onConnectionNotify(int type, int status, uint16_t socket_id, const char* ip,
                                    int port) {
    // Every open or close starts a new life for the socket id, so a refused
    // tool peer on a reused id is logged again; done whether or not anyone listens.
    forgetToolLink(socket_id);
    const char* peer = plainPeerIp(ip);
    const bool device_link = type == ZIRU_CONN_TYPE_TCP && port != kToolPort && peer != nullptr;
    if (status == ZIRU_CONN_OPENED) {
        if (device_link) registry_.linkOpened(peer);
    } else if (status == ZIRU_CONN_CLOSED) {
        if (device_link) registry_.linkClosed(peer);
        CMsgIssue::getMsgIssueInstance()->forgetLink(socket_id);
        // Nothing can answer on a closed link: its commands end now.
        pending_.failLink(socket_id, SDK_ERR_TIMEOUT);
    }
    if (getConnectionNotifyCallback() == nullptr) return;
    std::string ip_text = ip != nullptr ? ip : "";
    const bool has_ip = ip != nullptr;
    notifications_.post([this, type, status, socket_id, ip_text, has_ip, port] {
        try {
            doConnectionNotifyCallback(type, status, socket_id, has_ip ? ip_text.c_str() : nullptr,
                                       port);
        } catch (...) {
        }
    });
}

void SDKManager::doConnectionNotifyCallback(int type, int status, uint16_t socket_id,
                                            const char* ip, int port) {
    SDK_LOG_DEBUG(
        "[%s:%d:%s]device is connected, type %d, status %d, socketID %d, destIP %s, port %d", type,
        status, socket_id, ip != nullptr ? ip : "", port);
    // Read again: the application may have cleared it meanwhile.
    if (SDK_ConnectionCallback callback = con_notify_callback_.load()) {
        callback(type, status, socket_id, ip, port);
    }
}
