// Device registration (command 1797): the device describes itself in full.
#include <algorithm>
#include <iterator>

#include "core/VIVavevadaZID.h"
#include "core/json_input.h"
#include "core/sdk_log.h"
#include "link/receive_path.h"
#include "messages/registration_report.h"

namespace {

using sdk_json::json;

// Peripherals (displays, barrier gates, columns, access control units, card
// readers, ...) send registrations too, but are never commanded directly.
constexpr int32_t kNeverRegisteringTypes[] = {10, 12, 19, 20, 29,  30,  42,  63,  65,  74,
                                              83, 84, 87, 99, 100, 103, 116, 150, 200, 255};

bool neverRegisters(int32_t type) {
    return std::find(std::begin(kNeverRegisteringTypes), std::end(kNeverRegisteringTypes), type) !=
           std::end(kNeverRegisteringTypes);
}

void readText(const json& body, const char* key, std::string& field) {
    if (body.contains(key)) field = sdk_json::readString(body.at(key));
}

// Reads the keys of a registration in their fixed order, up to "machineInfo".
void readAddresses(const json& body, comRegData& record) {
    readText(body, "deviceIp", record.deviceIp);
    readText(body, "netMask", record.netMask);
    readText(body, "gatewayIp", record.gatewayIp);
    readText(body, "masterIp", record.masterIp);
    if (body.contains("parentId"))
        record.parentId = sdk_json::readInteger<int32_t>(body.at("parentId"));
    if (body.contains("deviceId"))
        record.deviceId = sdk_json::readInteger<uint32_t>(body.at("deviceId"));
    readText(body, "cpuId", record.cpuId);
}

}  // namespace

void SDKManager::HandleDeviceDiscovery(const char* ip, const char* port, ZIRU_HEAD_Para head,
                                       const char* data) {
    if (data == nullptr) {
        SDK_LOG_ERROR("[%s:%d:%s]入参data为NULL，处理直接返回！");
        return;
    }
    SDK_LOG_INFO("[%s:%d:%s]设备注册原始数据：%s", data);
    try {
        comRegData record;
        const json body = sdk_json::parse(data);
        if (body.is_object()) {
            readAddresses(body, record);
            if (body.contains("machineInfo")) {
                const json& info = body.at("machineInfo");
                if (!info.is_object() || !info.contains("type")) {
                    SDK_LOG_ERROR("[%s:%d:%s]machineInfo结果里面没有type属性，注册处理返回！");
                    return;
                }
                readText(info, "model", record.model);
                record.type = sdk_json::readInteger<int32_t>(info.at("type"));
                if (neverRegisters(record.type)) {
                    SDK_LOG_ERROR(
                        "[%s:%d:%s]外设、显示屏、道闸、立柱、门禁、读卡器不向SDK注册，type=%d",
                        record.type);
                    return;
                }
            }
        }
        // A valid body that is not an object registers the empty record (device 0).
        // Commands go where the registration came from, whatever the body says.
        if (!registerDevice(record, ip, "注册", RegisteredBy::kRegistration)) return;
        const char* source = ip != nullptr ? plainPeerIp(ip) : "";
        if (record.deviceIp != source) {
            SDK_LOG_INFO(
                "[%s:%d:%s]设备注册地址与来源地址不同：deviceId=%u, deviceIp=%s, "
                "来源地址=%s，命令发往来源地址",
                record.deviceId, record.deviceIp.c_str(), source);
        }
        const std::string report = registrationReport(record);
        SDK_TextCallback callback = discovery_callback_.load();
        if (callback == nullptr) return;
        SDK_LOG_INFO(
            "[%s:%d:%s]discovery_callback_->deviceId=%u, session_id=%u---begin  callback_buff:%s",
            record.deviceId, head.session_id, report.c_str());
        callback(report.c_str(), static_cast<unsigned int>(report.size()));
        SDK_LOG_INFO("[%s:%d:%s]discovery_callback_->deviceId=%u, session_id=%u---end",
                     record.deviceId, head.session_id);
        ResponseDataIssue(0, ip, port, head);
    } catch (...) {
        SDK_LOG_ERROR("[%s:%d:%s]处理设备注册HandleDeviceDiscovery异常！");
    }
}
