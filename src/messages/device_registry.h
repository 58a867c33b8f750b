// Registry of known devices: what each reported, the link its registration or
// login came in on (where its commands go), the address that link came from,
// and which device links are open now.
#ifndef VIVAVEVADAZID_MESSAGES_DEVICE_REGISTRY_H
#define VIVAVEVADAZID_MESSAGES_DEVICE_REGISTRY_H

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/run_state.h"
#include "link/outbound.h"
#include "messages/device_record.h"

/// One device in the registry.
struct RegistryEntry {
    comRegData record;
    std::string address;         // where the registration or login came from
    uint16_t link_id = kNoLink;  // the link it came on; kNoLink once that link closed
};

/// How a device got into the registry.
enum class RegisteredBy : uint8_t { kNone, kRegistration, kLogin };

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

/// What became of a registration or login.
struct Enrolment {
    enum Outcome {
        kStored,     // the device is bound to the link it came on
        kTakenOver,  // the same, and old_link (from the same address) is to be closed
        kRefused,    // another address holds the id on a link still open: nothing changed
        kFull,       // a new id, and the registry holds kMaxDevices: nothing changed
    };
    Outcome outcome = kStored;
    std::string holder;           // kRefused: the address holding the id
    uint16_t old_link = kNoLink;  // kTakenOver: the device's earlier link
};

class DeviceRegistry {
  public:
    /// Most devices the registry holds: a site has a few hundred, and every
    /// record is bounded in bytes by the protocol's field lengths.
    static constexpr std::size_t kMaxDevices = 65536;

    explicit DeviceRegistry(const RunState& run) : run_(run) {}

    /// The address the device registered from; empty when it is unknown.
    std::string getIp(const char* device_id);
    /// Admission of a command: 16 before SDK_Init (route unchanged), 18 for
    /// an id no device registered under (route emptied), else 0 with the
    /// device's route (its link is kNoLink while it has none).
    int RunJudgement(const char* device_id, DeviceRoute& route);
    /// The route of the device with this id text; false when no device
    /// registered under it.
    bool route(const char* device_id, DeviceRoute& route);
    std::optional<RegistryEntry> find(int32_t key);

    /// Binds the device to the link its registration or login came in on and
    /// stores the record (an earlier record of the id is replaced whole), unless
    /// the id's link is still open and came from another address. A new link
    /// from the same address takes the device over. The device's traffic
    /// counts survive a new record of the same id.
    Enrolment enrol(const comRegData& record, const std::string& address, uint16_t link_id,
                    RegisteredBy how);

    /// Traffic of a registered device; ids not in the registry are ignored,
    /// so that unknown senders cannot grow it.
    void noteRequest(int32_t key, int64_t now_ms, unsigned acknowledgements = 0);
    void noteAcknowledgement(int32_t key);
    void noteCommandResult(int32_t key, int result);
    /// Every device in id order, with its link state and counts.
    std::vector<LaneView> lanes();

    /// Open and close of a device link.
    void linkOpened(uint16_t link_id);
    void linkClosed(uint16_t link_id);
    bool linkOpen(uint16_t link_id);
    /// Forgets every open link (the link library is not running).
    void clearOpenLinks();

    std::size_t size();
    void clear();

    /// Milliseconds since the epoch, the clock of since_ms and last_message_ms.
    static int64_t nowMs();

  private:
    using CommandCounts = std::vector<std::pair<int32_t, uint64_t>>;
    /// Counts and times of one device, kept across its new records.
    struct Activity {
        int64_t registered_ms = 0;
        int64_t link_closed_ms = 0;  // 0: its link did not close since it registered
        int64_t last_message_ms = 0;
        uint64_t requests = 0;
        uint64_t acknowledgements = 0;
        // Result code and count, in code order, made with the first result: a
        // device sees few codes, and most devices none.
        std::unique_ptr<CommandCounts> commands;
    };
    /// A device as kept: the numbers, and every text packed into one buffer
    /// (each text as its length, mostly one byte, and its bytes), so that a
    /// device costs one small allocation besides its node.
    struct StoredDevice {
        uint32_t device_id = 0;
        int32_t parent_id = 0;
        int32_t type = 0;
        uint16_t link_id = kNoLink;
        RegisteredBy registered_by = RegisteredBy::kNone;
        std::unique_ptr<char[]>
            texts;  // deviceIp, netMask, gatewayIp, masterIp, cpuId, model, address
        Activity activity;
    };
    /// An open device link: since when, and the devices bound to it (mostly
    /// one, kept in place; the others beside it).
    struct OpenLink {
        int64_t opened_ms = 0;
        bool open = false;
        int32_t first = 0;
        bool has_first = false;
        std::unique_ptr<std::vector<int32_t>> more;

        bool holds(int32_t key) const;
        void add(int32_t key);
        void remove(int32_t key);
        template <typename F>
        void forEach(F&& f) const {
            if (has_first) f(first);
            if (more) {
                for (int32_t key : *more) f(key);
            }
        }
    };
    enum Text { kDeviceIp, kNetMask, kGatewayIp, kMasterIp, kCpuId, kModel, kAddress };

    static StoredDevice pack(const comRegData& record, const std::string& address,
                             uint16_t link_id);
    static RegistryEntry unpack(const StoredDevice& stored);
    static std::string textOf(const StoredDevice& stored, Text which);
    static std::string_view textView(const StoredDevice& stored, Text which);
    void unbindLocked(int32_t key, uint16_t link_id);
    /// The open link with this id, or null.
    OpenLink* openLinkLocked(uint16_t link_id);

    const RunState& run_;
    std::mutex mutex_;
    std::map<int32_t, StoredDevice> devices_;
    // By link id: link ids are given in turn, so this grows with the most
    // links open at once, an entry each.
    std::vector<OpenLink> open_links_;
};

#endif  // VIVAVEVADAZID_MESSAGES_DEVICE_REGISTRY_H
