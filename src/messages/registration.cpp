// Device registration (command 1797): the device describes itself in full.
#include <algorithm>
#include <iterator>

#include "messages/registration.h"

#include "common/json_input.h"
#include "common/peer_address.h"
#include "common/sdk_constants.h"
#include "common/sdk_log.h"
#include "messages/registration_report.h"

namespace {

using sdk_json::json;

// Peripherals (displays, barrier gates, columns, access control units, card
// readers, ...) send registrations too, but are never commanded directly.
constexpr int32_t kNeverRegisteringTypes[] = {10, 12, 19, 20, 29,  30,  42,  63,  65,  74,
                                              83, 84, 87, 99, 100, 103, 116, 150, 200, 255};

// A plain search, so the order of the table does not matter.
bool neverRegisters(int32_t type) {
    return std::find(std::begin(kNeverRegisteringTypes), std::end(kNeverRegisteringTypes), type) !=
           std::end(kNeverRegisteringTypes);
}

// A missing key leaves the field as it was, which lets a device omit any of these texts.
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

// Lengths are in bytes, and a text exactly at its bound is accepted. The first field over its
// bound decides, so one call names at most one field in the log.
bool Registration::withinBounds(const comRegData& record) {
    // The text is held by reference to avoid copying the strings; the record outlives the table.
    struct Field {
        const char* name;
        const std::string& text;
        std::size_t bound;
    };
    const Field fields[] = {
        {"deviceIp", record.deviceIp, kMaxAddressText},
        {"netMask", record.netMask, kMaxAddressText},
        {"gatewayIp", record.gatewayIp, kMaxAddressText},
        {"masterIp", record.masterIp, kMaxAddressText},
        {"cpuId", record.cpuId, kMaxCpuIdText},
        {"model", record.model, kMaxModelText},
    };
    for (const Field& f : fields) {
        if (f.text.size() <= f.bound) continue;
        // The limiter governs the log line alone; the record is refused whether or not the line is
        // written.
        if (oversize_lines_.pass()) {
            LOG_LINE_ERROR("[%s:%d:%s]设备注册字段超长，拒绝注册：deviceId=%u，%s长度%zu，上限%zu",
                           record.deviceId, f.name, f.text.size(), f.bound);
        }
        return false;
    }
    return true;
}

// Shared by registration and login. True means the caller may go on to report the device and
// acknowledge it; on false both callers return without either.
bool Registration::registerDevice(const comRegData& record, const MsgContent& msg, const char* what,
                                  RegisteredBy how) {
    const char* source = plainPeerIp(msg.ip.c_str());
    const Enrolment enrolled = registry_.enrol(record, source, msg.link_id, how);
    switch (enrolled.outcome) {
        case Enrolment::kStored:
            return true;
        case Enrolment::kTakenOver:
            // The old link is closed only after enrol has returned. A takeover then counts as
            // success, just like a first registration.
            outbound_.closeLink(enrolled.old_link);
            LOG_LINE_INFO("[%s:%d:%s]设备重新%s：deviceId=%u来自同一地址%s的新连接，关闭其旧连接",
                          what, record.deviceId, source);
            return true;
        case Enrolment::kRefused:
            LOG_LINE_ERROR("[%s:%d:%s]拒绝设备%s：deviceId=%u仍由%s的在线连接持有，本次请求来自%s",
                           what, record.deviceId, enrolled.holder.c_str(), source);
            return false;
        case Enrolment::kFull:
            if (full_lines_.pass()) {
                LOG_LINE_ERROR("[%s:%d:%s]设备登记已满%zu台，拒绝新设备%s：deviceId=%u",
                               DeviceRegistry::kMaxDevices, what, record.deviceId);
            }
            return false;
    }
    // Reached only for an outcome outside the four cases. With no default label, a compiler can
    // warn when an enumerator is added but not handled.
    return false;
}

// Runs in a strict order: read, check, store, report, acknowledge. A return or exception before
// the last step leaves the device without an acknowledgement, yet once registerDevice has
// succeeded the device stays enrolled, even if no callback is set.
void Registration::HandleDeviceDiscovery(const MsgContent& msg) {
    const char* data = msg.text();
    // Logged before parsing, so a body that turns out to be malformed still appears in the log.
    LOG_LINE_INFO("[%s:%d:%s]设备注册原始数据：%s", data);
    try {
        comRegData record;
        const json body = sdk_json::parse(msg.data);
        if (body.is_object()) {
            readAddresses(body, record);
            // The object is optional. Without it the type is not tested against the table and the
            // record keeps its initial model and type.
            if (body.contains("machineInfo")) {
                const json& info = body.at("machineInfo");
                // Both refusals in this block come before the registry is touched, so nothing has
                // to be undone.
                if (!info.is_object() || !info.contains("type")) {
                    LOG_LINE_ERROR("[%s:%d:%s]machineInfo结果里面没有type属性，注册处理返回！");
                    return;
                }
                readText(info, "model", record.model);
                record.type = sdk_json::readInteger<int32_t>(info.at("type"));
                if (neverRegisters(record.type)) {
                    LOG_LINE_ERROR(
                        "[%s:%d:%s]外设、显示屏、道闸、立柱、门禁、读卡器不向SDK注册，type=%d",
                        record.type);
                    return;
                }
            }
        }
        // Must come after the model is read, as it is one of the bounded texts, and before the
        // record is stored.
        if (!withinBounds(record)) return;
        // A valid body that is not an object registers the empty record (device 0).
        // Commands go on the link the registration came in on, whatever the body says.
        if (!registerDevice(record, msg, "注册", RegisteredBy::kRegistration)) return;
        const char* source = plainPeerIp(msg.ip.c_str());
        // A difference is only logged; the record and the report keep the address the device gave.
        if (record.deviceIp != source) {
            LOG_LINE_INFO(
                "[%s:%d:%s]设备注册地址与来源地址不同：deviceId=%u, deviceIp=%s, "
                "来源地址=%s，命令发往来源地址",
                record.deviceId, record.deviceIp.c_str(), source);
        }
        const std::string report = registrationReport(record);
        // Loaded once into a local, so the null test and the call use the same pointer even if the
        // application changes its callback in between.
        SDK_TextCallback callback = callbacks_.discovery_callback_.load();
        if (callback == nullptr) return;
        LOG_LINE_INFO(
            "[%s:%d:%s]discovery_callback_->deviceId=%u, session_id=%u---begin  callback_buff:%s",
            record.deviceId, msg.head.session_id, report.c_str());
        // The text belongs to this function and is gone once it returns, so the application must
        // copy what it wants to keep.
        callback(report.c_str(), static_cast<unsigned int>(report.size()));
        LOG_LINE_INFO("[%s:%d:%s]discovery_callback_->deviceId=%u, session_id=%u---end",
                      record.deviceId, msg.head.session_id);
        // Comes after the callback, so the device is acknowledged only once the application has
        // been given the report.
        acks_.ResponseDataIssue(0, msg);
    } catch (...) {
        LOG_LINE_ERROR("[%s:%d:%s]处理设备注册HandleDeviceDiscovery异常！");
    }
}
