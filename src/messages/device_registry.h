// Registry of known devices: what each reported, the address its registration
// or login came from (where its commands go), and how many links each address
// has open now.
#ifndef VIVAVEVADAZID_MESSAGES_DEVICE_REGISTRY_H
#define VIVAVEVADAZID_MESSAGES_DEVICE_REGISTRY_H

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "messages/device_record.h"

/// One device in the registry.
struct RegistryEntry {
    comRegData record;
    std::string address;   // where the registration or login came from
    uint16_t link_id = 0;  // the link it came on
};

class DeviceRegistry {
  public:
    /// The address commands to the device go to; empty when it is unknown.
    std::string commandAddress(int32_t key);
    std::optional<RegistryEntry> find(int32_t key);

    /// Stores the record as coming from address (an earlier record of the id
    /// is replaced whole), unless the id is held by another address that still
    /// has an open link: then nothing changes and that address is returned.
    std::optional<std::string> update(const comRegData& record, const std::string& address,
                                      uint16_t link_id);

    /// Open and close of a device link of an address.
    void linkOpened(const std::string& address);
    void linkClosed(const std::string& address);
    int openLinks(const std::string& address);
    /// Forgets every open link (the link library is not running).
    void clearOpenLinks();

    std::size_t size();
    void clear();

  private:
    /// A device as kept: the numbers, and every text packed into one buffer
    /// (each text as its 4-byte length and its bytes), so that a device costs
    /// one allocation, not one per text.
    struct StoredDevice {
        uint32_t device_id = 0;
        int32_t parent_id = 0;
        int32_t type = 0;
        uint16_t link_id = 0;
        std::string texts;  // deviceIp, netMask, gatewayIp, masterIp, cpuId, model, address
    };
    enum Text { kDeviceIp, kNetMask, kGatewayIp, kMasterIp, kCpuId, kModel, kAddress };

    static StoredDevice pack(const comRegData& record, const std::string& address,
                             uint16_t link_id);
    static RegistryEntry unpack(const StoredDevice& stored);
    static std::string textOf(const StoredDevice& stored, Text which);

    std::mutex mutex_;
    std::map<int32_t, StoredDevice> devices_;
    std::unordered_map<std::string, int> open_links_;
};

#endif  // VIVAVEVADAZID_MESSAGES_DEVICE_REGISTRY_H
