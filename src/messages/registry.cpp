// Registry of known devices and the admission of commands.
#include "core/VIVavevadaZID.h"
#include "core/sdk_log.h"
#include "link/receive_path.h"
#include "messages/device_id.h"

// An empty result stands for "no such device": RunJudgement turns it into SDK_ERR_UNKNOWN_DEVICE,
// so a null id ends with that code as well.
std::string SDKManager::getIp(const char* device_id) {
    if (device_id == nullptr) return std::string();
    return registry_.commandAddress(deviceKeyFromText(device_id));
}

// Before initialisation the caller's ip is left as it was. After that it is overwritten, with
// empty text when no address is found.
int SDKManager::RunJudgement(const char* device_id, std::string& ip) {
    if (!init_flag_.load()) return SDK_ERR_NOT_INITIALISED;
    ip = getIp(device_id);
    return ip.empty() ? SDK_ERR_UNKNOWN_DEVICE : SDK_OK;
}

void SDKManager::updateDeviceRecord(const comRegData& record) {
    const char* address = plainPeerIp(record.deviceIp.c_str());
    registry_.update(record, address, 0);
}

// The registry answers with a holder only when it refuses the record, so an empty optional means
// success. A null ip is passed on as empty text.
bool SDKManager::registerDevice(const comRegData& record, const char* ip, const char* what,
                                RegisteredBy how) {
    const char* source = ip != nullptr ? plainPeerIp(ip) : "";
    const std::optional<std::string> holder =
        registry_.update(record, source, current_link_id_, how);
    if (holder) {
        SDK_LOG_ERROR("[%s:%d:%s]拒绝设备%s：deviceId=%u仍由%s的在线连接持有，本次请求来自%s", what,
                      record.deviceId, holder->c_str(), source);
        return false;
    }
    return true;
}
