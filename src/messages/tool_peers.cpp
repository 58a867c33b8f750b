// Peers allowed on the maintenance tool port. (Placeholder until the list lands.)
#include "core/VIVavevadaZID.h"

bool SDKManager::admitToolPeer(uint16_t /*socket_id*/, const char* /*ip*/) { return true; }

int SDKManager::setToolAllowedPeers(const char* peers) {
    return peers == nullptr ? SDK_ERR_INVALID_ARGUMENT : SDK_OK;
}
