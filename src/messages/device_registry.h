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
#include <string_view>
#include <unordered_map>
#include <vector>

#include "messages/device_record.h"

/// One device in the registry.
struct RegistryEntry {
    comRegData record;
    std::string address;   // where the registration or login came from
    uint16_t link_id = 0;  // the link it came on
};

/// How a device got into the registry.
enum class RegisteredBy { kNone, kRegistration, kLogin };

/// What an operator sees of one lane: the device, its link and its traffic.
struct LaneView {
    uint32_t device_id = 0;
    std::string address;
    RegisteredBy registered_by = RegisteredBy::kNone;
    bool link_open = false;
    int64_t since_ms = 0;         // link opened, closed, or else the device registered
    int64_t last_message_ms = 0;  // 0: no request since it registered
    uint64_t requests = 0;
    uint64_t acknowledgements = 0;
    std::map<int, uint64_t> commands;  // result code -> count
};

class DeviceRegistry {
  public:
    /// The address commands to the device go to; empty when it is unknown.
    std::string commandAddress(int32_t key);
    std::optional<RegistryEntry> find(int32_t key);

    /// Stores the record as coming from address (an earlier record of the id
    /// is replaced whole), unless the id is held by another address that still
    /// has an open link: then nothing changes and that address is returned.
    /// The device's traffic counts survive a new record of the same id.
    std::optional<std::string> update(const comRegData& record, const std::string& address,
                                      uint16_t link_id, RegisteredBy how = RegisteredBy::kNone);

    /// Traffic of a registered device; ids not in the registry are ignored,
    /// so that unknown senders cannot grow it.
    void noteRequest(int32_t key, int64_t now_ms);
    void noteAcknowledgement(int32_t key);
    void noteCommandResult(int32_t key, int result);
    /// Every device in id order, with its link state and counts.
    std::vector<LaneView> lanes();

    /// Open and close of a device link of an address.
    void linkOpened(const std::string& address);
    void linkClosed(const std::string& address);
    int openLinks(const std::string& address);
    /// Forgets every open link (the link library is not running).
    void clearOpenLinks();

    std::size_t size();
    void clear();

    /// Milliseconds since the epoch, the clock of since_ms and last_message_ms.
    static int64_t nowMs();

  private:
    /// A device as kept: the numbers, and every text packed into one buffer
    /// (each text as its 4-byte length and its bytes), so that a device costs
    /// one allocation, not one per text.
    /// Counts and times of one device, kept across its new records.
    struct Activity {
        RegisteredBy registered_by = RegisteredBy::kNone;
        int64_t registered_ms = 0;
        int64_t link_closed_ms = 0;  // 0: no link of its address closed since it registered
        int64_t last_message_ms = 0;
        uint64_t requests = 0;
        uint64_t acknowledgements = 0;
        // Result code and count, in code order: a device sees few codes, and
        // a vector of them costs one small allocation, not a tree node each.
        std::vector<std::pair<int32_t, uint64_t>> commands;
    };
    struct OpenLinks {
        int count = 0;
        int64_t opened_ms = 0;  // when the first of them opened
    };
    struct StoredDevice {
        uint32_t device_id = 0;
        int32_t parent_id = 0;
        int32_t type = 0;
        uint16_t link_id = 0;
        std::string texts;  // deviceIp, netMask, gatewayIp, masterIp, cpuId, model, address
        Activity activity;
    };
    enum Text { kDeviceIp, kNetMask, kGatewayIp, kMasterIp, kCpuId, kModel, kAddress };

    static StoredDevice pack(const comRegData& record, const std::string& address,
                             uint16_t link_id);
    static RegistryEntry unpack(const StoredDevice& stored);
    static std::string textOf(const StoredDevice& stored, Text which);
    static std::string_view textView(const StoredDevice& stored, Text which);

    std::mutex mutex_;
    std::map<int32_t, StoredDevice> devices_;
    std::unordered_map<std::string, OpenLinks> open_links_;
};

#endif  // VIVAVEVADAZID_MESSAGES_DEVICE_REGISTRY_H
