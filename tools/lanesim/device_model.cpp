/*
 * Derives everything a simulated controller says about itself from its index and a first id.
 * makeIdentity() fills the identity, and the body builders turn that identity into JSON for
 * registration, login, LAN search and the parameter document. The two clock functions convert
 * between local time text and seconds, so a device clock can be kept as an offset from the host's.
 * Nothing here holds state between calls.
 */
#include "lanesim/device_model.h"

#include <cstdio>
#include <ctime>
#include <stdexcept>

namespace lanesim {

namespace {

using nlohmann::json;

// One entry that holds the value from 00:00 to 23:59 on all seven days.
json periodEntry(int value) {
    return {{"operateValue", value},
            {"period", {{"end", "23:59"}, {"start", "00:00"}}},
            {"week",
             {{"day0", true},
              {"day1", true},
              {"day2", true},
              {"day3", true},
              {"day4", true},
              {"day5", true},
              {"day6", true}}}};
}

// The id goes in as text here, while the request bodies below carry it as a number. json::array()
// is spelled out because bare braces around a single json value can be taken as a copy of it
// instead of a list.
json periodSetting(const DeviceIdentity& id, int value) {
    return {{"deviceId", std::to_string(id.id)},
            {"periodWorks", json::array({periodEntry(value)})}};
}

}  // namespace

std::string deviceAddress(std::size_t index) {
    if (index > kMaxDevices) throw std::out_of_range("device index beyond 127.0.0.0/8");
    // Position 0 would be 127.0.0.1, the SDK's own address.
    const std::size_t position = index + 1;
    const std::size_t block = position / 254;
    const std::size_t host = position % 254 + 1;
    return "127." + std::to_string(block / 256) + "." + std::to_string(block % 256) + "." +
           std::to_string(host);
}

std::string deviceMac(std::size_t index) {
    // 17 characters and the terminator. Index 258 (0x102) gives 02:5A:00:00:01:02.
    char text[18];
    std::snprintf(text, sizeof text, "02:5A:%02X:%02X:%02X:%02X",
                  static_cast<unsigned>((index >> 24) & 0xFF),
                  static_cast<unsigned>((index >> 16) & 0xFF),
                  static_cast<unsigned>((index >> 8) & 0xFF), static_cast<unsigned>(index & 0xFF));
    return text;
}

// Throws std::out_of_range through deviceAddress() when the index is too large. The id is unsigned
// and wraps past 32 bits.
DeviceIdentity makeIdentity(std::size_t index, uint32_t first_id) {
    DeviceIdentity d;
    d.index = index;
    d.id = first_id + static_cast<uint32_t>(index);
    d.ip = deviceAddress(index);
    d.mac = deviceMac(index);
    char cpu[32];
    // Twelve hex digits counted from 1: index 9 gives SIM00000000000A.
    std::snprintf(cpu, sizeof cpu, "SIM%012zX", index + 1);
    d.cpu_id = cpu;
    return d;
}

json defaultDocument(const DeviceIdentity& id) {
    json single = {
        {"brightLampBrightSet", {{"deviceId", 0}, {"periodWorks", json::array()}}},
        {"emptyDisplayData",
         {{"line1", "欢迎光临"}, {"line2", "一车一杆"}, {"line3", "减速慢行"}, {"line4", ""}}},
        {"hightimeSet", periodSetting(id, 0)},
        {"lcdBrightSet", periodSetting(id, 9)},
        {"ledBrightSet", periodSetting(id, 9)},
        {"openModelSet", json::array({{{"openBarrierMode", 1}, {"sealId", 54}}})},
        {"qrcode", ""},
        {"volumeSet", periodSetting(id, 5)},
    };
    // JSON names are case-sensitive, so EnableNoPlate and enableNoPlate are two separate members.
    json all = {
        {"EnableNoPlate", 2},    {"citycardType", 1},        {"enableNoPlate", 2},
        {"noPlateScanTime", 30}, {"triggerSysEventTime", 0}, {"withholdMode", 2},
    };
    json box = {{"model", id.model}, {"serial", id.cpu_id}, {"version", "3.2.7"}};
    return {{"syscfgAll", all}, {"syscfgBox", box}, {"syscfgSingle", single}};
}

std::string registrationBody(const DeviceIdentity& id) {
    json body = {
        {"deviceIp", id.ip},
        {"netMask", id.net_mask},
        {"gatewayIp", id.gateway_ip},
        {"masterIp", id.master_ip},
        {"parentId", id.parent_id},
        {"deviceId", id.id},
        {"cpuId", id.cpu_id},
        {"machineInfo", {{"model", id.model}, {"type", id.type}, {"mac", id.mac}}},
    };
    return body.dump();
}

std::string loginBody(const DeviceIdentity& id) {
    return json{{"deviceId", id.id}}.dump();
}

// The master address is a parameter because a LAN command can change it after the identity was
// made.
json searchData(const DeviceIdentity& id, const std::string& master_ip) {
    return {{"deviceId", id.id},
            {"deviceIp", id.ip},
            {"masterIp", master_ip},
            {"registerId", id.id},
            {"netMask", id.net_mask},
            {"gatewayIp", id.gateway_ip},
            {"machineInfo", {{"mac", id.mac}, {"type", id.type}, {"model", id.model}}}};
}

std::string clockText(long long offset_s) {
    const std::time_t t = std::time(nullptr) + static_cast<std::time_t>(offset_s);
    std::tm tm{};
    localtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
    return text;
}

bool parseClockText(const std::string& text, long long& epoch_s) {
    std::tm tm{};
    int consumed = 0;
    // %n stores how many characters were read, so text after the seconds is refused. It is looked
    // at only once all six fields were read.
    if (std::sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%n", &tm.tm_year, &tm.tm_mon, &tm.tm_mday,
                    &tm.tm_hour, &tm.tm_min, &tm.tm_sec, &consumed) != 6 ||
        static_cast<std::size_t>(consumed) != text.size()) {
        return false;
    }
    // std::tm counts years from 1900 and months from 0. A tm_isdst of -1 lets mktime() work out
    // whether summer time applies.
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    tm.tm_isdst = -1;
    const std::time_t t = std::mktime(&tm);
    // -1 is mktime()'s error value, so the second just before the epoch is refused too. epoch_s is
    // written only on success.
    if (t == static_cast<std::time_t>(-1)) return false;
    epoch_s = static_cast<long long>(t);
    return true;
}

}  // namespace lanesim
