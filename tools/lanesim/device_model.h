// What a simulated lane controller is: its identity, its loopback address and
// MAC, its parameter document, and the bodies of the requests it sends.
#ifndef LANESIM_DEVICE_MODEL_H
#define LANESIM_DEVICE_MODEL_H

#include <cstddef>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace lanesim {

/// Largest device index deviceAddress accepts (the last host of 127.0.0.0/8).
inline constexpr std::size_t kMaxDevices = 256u * 256u * 254u - 2u;

/// Loopback address of device number index (0-based): 127.0.0.2 upwards,
/// then 127.0.1.1 and on, never a .0 or .255 host. Throws std::out_of_range
/// past kMaxDevices.
std::string deviceAddress(std::size_t index);

/// A locally administered MAC derived from the index, "02:5A:xx:xx:xx:xx".
std::string deviceMac(std::size_t index);

/// The fixed facts of one simulated device.
struct DeviceIdentity {
    std::size_t index = 0;  // position in the simulator, 0-based; lane = index + 1
    uint32_t id = 0;
    std::string ip;
    std::string mac;
    std::string model = "LC-3000";
    int type = 5;  // device type code; never one of the peripheral codes
    std::string cpu_id;
    std::string net_mask = "255.0.0.0";
    std::string gateway_ip = "127.0.0.1";
    std::string master_ip = "127.0.0.1";
    int parent_id = 0;
};

/// The identity of device number index with the given first id.
DeviceIdentity makeIdentity(std::size_t index, uint32_t first_id);

/// A realistic parameter document of a lane controller: every section and
/// member the SDK's setters read, already holding the values they force, so a
/// write changes only what the application asked for.
nlohmann::json defaultDocument(const DeviceIdentity& id);

/// Body of the registration request (1797).
std::string registrationBody(const DeviceIdentity& id);
/// Body of the login request (1956).
std::string loginBody(const DeviceIdentity& id);
/// The "data" member of a LAN search reply (1793).
nlohmann::json searchData(const DeviceIdentity& id, const std::string& master_ip);

/// Local time of a clock that runs offset_s seconds ahead of the host, as
/// "%Y-%m-%d %H:%M:%S".
std::string clockText(long long offset_s);
/// Parses "%Y-%m-%d %H:%M:%S" as local time into seconds since the epoch.
bool parseClockText(const std::string& text, long long& epoch_s);

}  // namespace lanesim

#endif  // LANESIM_DEVICE_MODEL_H
