// Connection notifications: passed on unchanged to the application.
#include "messages/connection_notify.h"

#include "core/VIVavevadaZID.h"
#include "core/sdk_log.h"

void ConnectionNotify(int type, int status, uint16_t socket_id, const char* ip, int port) {
    // Runs on the link library's threads: nothing may escape into them.
    try {
        SDKManager* manager = SDKManager::getSDKManagerInstance();
        // Every open or close starts a new life for the socket id, so a refused
        // tool peer on a reused id is logged again; done whether or not anyone listens.
        manager->forgetToolLink(socket_id);
        if (manager->getConnectionNotifyCallback() == nullptr) return;
        manager->doConnectionNotifyCallback(type, status, socket_id, ip, port);
    } catch (...) {
    }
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
