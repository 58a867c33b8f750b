/*
 * Keeps two tables under one mutex: devices by id, and link slots indexed by link id, each listing
 * the devices bound to it. Enrolment writes both sides, a closing link clears both, and command
 * routing reads only the device side. Each device's texts are packed into one buffer, which is
 * unpacked into copies before the lock is released, so callers hold no pointer into the registry.
 * Methods ending in Locked expect the caller to hold the mutex, which is not recursive. A link
 * must be reported open before an enrolment can bind a device to it.
 */
#include "messages/device_registry.h"

#include "common/device_id.h"
#include "sdk_api_export.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace {

// A text's length: one byte below 255 (the protocol's texts are at most 64
// bytes), else 255 and the length in four bytes.
constexpr unsigned char kLongText = 255;

// Must agree with putLength, since pack sizes its buffer from this: a length of 254 takes 1 byte,
// 255 takes 5.
std::size_t lengthBytes(std::size_t len) {
    return len < kLongText ? 1 : 1 + sizeof(uint32_t);
}

char* putLength(char* at, std::size_t len) {
    if (len < kLongText) {
        *at = static_cast<char>(static_cast<unsigned char>(len));
        return at + 1;
    }
    *at++ = static_cast<char>(kLongText);
    // Four bytes hold the length in the machine's own byte order, which is enough as the buffer
    // never leaves memory.
    const auto long_len = static_cast<uint32_t>(len);
    std::memcpy(at, &long_len, sizeof long_len);
    return at + sizeof long_len;
}

// Returns the position of the text itself, just behind its length. The bytes are copied out with
// memcpy because a length can start at an unaligned address.
const char* takeLength(const char* at, std::size_t& len) {
    const auto first = static_cast<unsigned char>(*at++);
    if (first != kLongText) {
        len = first;
        return at;
    }
    uint32_t long_len = 0;
    std::memcpy(&long_len, at, sizeof long_len);
    len = long_len;
    return at + sizeof long_len;
}

}  // namespace

bool DeviceRegistry::OpenLink::holds(int32_t key) const {
    if (has_first && first == key) return true;
    return more && std::find(more->begin(), more->end(), key) != more->end();
}

// Adding a key twice has no effect, so a device may enrol repeatedly on one link. The vector is
// allocated only for a second device.
void DeviceRegistry::OpenLink::add(int32_t key) {
    if (holds(key)) return;
    if (!has_first) {
        first = key;
        has_first = true;
        return;
    }
    if (!more) more = std::make_unique<std::vector<int32_t>>();
    more->push_back(key);
}

// Refills the place of first from the vector, so that add can rely on has_first being false only
// when nothing is bound. With first 7 and more {8, 9}, removing 7 leaves first 8 and more {9}.
void DeviceRegistry::OpenLink::remove(int32_t key) {
    if (more) more->erase(std::remove(more->begin(), more->end(), key), more->end());
    if (has_first && first == key) {
        has_first = false;
        if (more && !more->empty()) {
            first = more->front();
            has_first = true;
            more->erase(more->begin());
        }
    }
}

// The pointer is good only while the lock is held: linkOpened may resize the vector and move its
// entries.
DeviceRegistry::OpenLink* DeviceRegistry::openLinkLocked(uint16_t link_id) {
    if (link_id >= open_links_.size() || !open_links_[link_id].open) return nullptr;
    return &open_links_[link_id];
}

DeviceRegistry::StoredDevice DeviceRegistry::pack(const comRegData& record,
                                                  const std::string& address, uint16_t link_id) {
    StoredDevice stored;
    stored.device_id = record.deviceId;
    stored.parent_id = record.parentId;
    stored.type = record.type;
    stored.link_id = link_id;
    // This order must match the Text enum, because textView finds a text by counting. A new text
    // has to be added to both at the same position.
    const std::string* const texts[] = {&record.deviceIp, &record.netMask, &record.gatewayIp,
                                        &record.masterIp, &record.cpuId,   &record.model,
                                        &address};
    std::size_t size = 0;
    // An empty text still takes its length byte, so the walk in textView never loses count.
    for (const std::string* text : texts) size += lengthBytes(text->size()) + text->size();
    stored.texts.reset(new char[size]);
    char* at = stored.texts.get();
    for (const std::string* text : texts) {
        at = putLength(at, text->size());
        std::memcpy(at, text->data(), text->size());
        at += text->size();
    }
    return stored;
}

// Walks the texts from the start, skipping each by its length; the loop has no other end than
// reaching the wanted index. The view points into the record's buffer and dies when the record is
// replaced or erased.
std::string_view DeviceRegistry::textView(const StoredDevice& stored, Text which) {
    const char* at = stored.texts.get();
    for (int i = 0;; ++i) {
        std::size_t len = 0;
        at = takeLength(at, len);
        if (i == which) return std::string_view(at, len);
        at += len;
    }
}

std::string DeviceRegistry::textOf(const StoredDevice& stored, Text which) {
    return std::string(textView(stored, which));
}

RegistryEntry DeviceRegistry::unpack(const StoredDevice& stored) {
    RegistryEntry entry;
    comRegData& r = entry.record;
    r.deviceId = stored.device_id;
    r.parentId = stored.parent_id;
    r.type = stored.type;
    r.deviceIp = textOf(stored, kDeviceIp);
    r.netMask = textOf(stored, kNetMask);
    r.gatewayIp = textOf(stored, kGatewayIp);
    r.masterIp = textOf(stored, kMasterIp);
    r.cpuId = textOf(stored, kCpuId);
    r.model = textOf(stored, kModel);
    entry.address = textOf(stored, kAddress);
    entry.link_id = stored.link_id;
    return entry;
}

std::string DeviceRegistry::getIp(const char* device_id) {
    if (device_id == nullptr) return std::string();
    const int32_t key = deviceKeyFromText(device_id);
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = devices_.find(key);
    // This is the address the enrolment came from, not the deviceIp the device reported.
    return it != devices_.end() ? textOf(it->second, kAddress) : std::string();
}

bool DeviceRegistry::route(const char* device_id, DeviceRoute& route) {
    // Emptied first, so a failed lookup leaves no earlier route behind.
    route = DeviceRoute{};
    if (device_id == nullptr) return false;
    const int32_t key = deviceKeyFromText(device_id);
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = devices_.find(key);
    if (it == devices_.end()) return false;
    route.link = it->second.link_id;
    route.ip = textOf(it->second, kAddress);
    return true;
}

int DeviceRegistry::RunJudgement(const char* device_id, DeviceRoute& route) {
    if (!run_.initialised()) return SDK_ERR_NOT_INITIALISED;
    // The parameter hides the method of the same name, hence the explicit this.
    return this->route(device_id, route) ? SDK_OK : SDK_ERR_UNKNOWN_DEVICE;
}

std::optional<RegistryEntry> DeviceRegistry::find(int32_t key) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = devices_.find(key);
    if (it == devices_.end()) return std::nullopt;
    return unpack(it->second);
}

void DeviceRegistry::unbindLocked(int32_t key, uint16_t link_id) {
    if (OpenLink* link = openLinkLocked(link_id)) link->remove(key);
}

// Decides in this order: a conflict with the id's present link, then the registry's limit, then
// the storing and binding. Both refusals return before any change. For example, a device held on
// link 3 that enrols from the same address on open link 5 ends up bound to 5, with 3 reported as
// old_link.
Enrolment DeviceRegistry::enrol(const comRegData& record, const std::string& address,
                                uint16_t link_id, RegisteredBy how) {
    const auto key = static_cast<int32_t>(record.deviceId);
    // Built before the lock: packing allocates.
    StoredDevice stored = pack(record, address, link_id);
    stored.registered_by = how;
    stored.activity.registered_ms = nowMs();
    Enrolment result;
    std::lock_guard<std::mutex> lock(mutex_);
    // A link that closed before its request was handled binds nothing: its id
    // may already be another device's.
    OpenLink* link = openLinkLocked(link_id);
    if (link == nullptr) stored.link_id = kNoLink;
    auto it = devices_.find(key);
    if (it != devices_.end()) {
        StoredDevice& held = it->second;
        // Enrolling again on the same link, or after the old link closed, is no conflict and skips
        // the address check.
        if (held.link_id != kNoLink && held.link_id != link_id) {
            // Its link is still open (a closed one is unbound at once).
            if (textView(held, kAddress) != address) {
                result.outcome = Enrolment::kRefused;
                result.holder = textOf(held, kAddress);
                return result;
            }
            if (link_id == kNoLink) {
                // A datagram from the device leaves it on its link.
                stored.link_id = held.link_id;
                // The add at the end then finds the key already bound and changes nothing.
                link = openLinkLocked(held.link_id);
            } else {
                // The device restarted before its old link timed out.
                result.outcome = Enrolment::kTakenOver;
                result.old_link = held.link_id;
                // Only the binding is removed; closing the old link is left to the caller, who
                // learns its id from the result.
                unbindLocked(key, held.link_id);
            }
        }
        // Traffic carries over, but registered_ms and link_closed_ms do not: both describe the new
        // enrolment.
        Activity& kept = stored.activity;
        Activity& old = held.activity;
        kept.last_message_ms = old.last_message_ms;
        kept.requests = old.requests;
        kept.acknowledgements = old.acknowledgements;
        // The counts must be moved out before the next line overwrites the old record together
        // with its buffer.
        kept.commands = std::move(old.commands);
        held = std::move(stored);
    } else {
        // The limit applies to new ids only, so known devices can still enrol when the registry is
        // full.
        if (devices_.size() >= kMaxDevices) {
            result.outcome = Enrolment::kFull;
            return result;
        }
        it = devices_.emplace(key, std::move(stored)).first;
    }
    if (it->second.link_id != kNoLink && link != nullptr) link->add(key);
    return result;
}

// Adds the request and the acknowledgements sent for it under a single lock.
void DeviceRegistry::noteRequest(int32_t key, int64_t now_ms, unsigned acknowledgements) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = devices_.find(key);
    if (it == devices_.end()) return;
    ++it->second.activity.requests;
    it->second.activity.acknowledgements += acknowledgements;
    it->second.activity.last_message_ms = now_ms;
}

void DeviceRegistry::noteAcknowledgement(int32_t key) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = devices_.find(key);
    if (it != devices_.end()) ++it->second.activity.acknowledgements;
}

void DeviceRegistry::noteCommandResult(int32_t key, int result) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = devices_.find(key);
    if (it == devices_.end()) return;
    auto& commands = it->second.activity.commands;
    if (!commands) commands = std::make_unique<CommandCounts>();
    CommandCounts& counts = *commands;
    // Finds the first code not below the result, which keeps the list sorted. With codes 0 and 18
    // stored, a result of 16 is inserted between them, while a second 18 raises its count.
    const auto at = std::lower_bound(
        counts.begin(), counts.end(), result,
        [](const std::pair<int32_t, uint64_t>& c, int code) { return c.first < code; });
    if (at != counts.end() && at->first == result) {
        ++at->second;
    } else {
        counts.insert(at, {result, 1});
    }
}

// Copies everything under one lock, so the lanes agree with each other; other registry calls wait
// meanwhile.
std::vector<LaneView> DeviceRegistry::lanes() {
    std::vector<LaneView> out;
    std::lock_guard<std::mutex> lock(mutex_);
    out.reserve(devices_.size());
    for (const auto& [key, stored] : devices_) {
        LaneView lane;
        const Activity& a = stored.activity;
        lane.device_id = stored.device_id;
        lane.address = textOf(stored, kAddress);
        lane.registered_by = stored.registered_by;
        const OpenLink* open = stored.link_id != kNoLink ? openLinkLocked(stored.link_id) : nullptr;
        lane.link_open = open != nullptr;
        if (lane.link_open) {
            lane.since_ms = open->opened_ms;
        } else {
            // A close time of 0 means no close since the last enrolment, so the enrolment time
            // stands in.
            lane.since_ms = a.link_closed_ms != 0 ? a.link_closed_ms : a.registered_ms;
        }
        lane.last_message_ms = a.last_message_ms;
        lane.requests = a.requests;
        lane.acknowledgements = a.acknowledgements;
        if (a.commands) lane.commands.insert(a.commands->begin(), a.commands->end());
        out.push_back(std::move(lane));
    }
    return out;
}

void DeviceRegistry::linkOpened(uint16_t link_id) {
    const int64_t now = nowMs();
    std::lock_guard<std::mutex> lock(mutex_);
    // The id is the index: opening link 9 first makes ten slots, of which the other nine stay
    // marked as not open.
    if (link_id >= open_links_.size()) open_links_.resize(static_cast<std::size_t>(link_id) + 1);
    OpenLink& link = open_links_[link_id];
    // Drops bindings left from an earlier use of this id.
    link = OpenLink{};
    link.opened_ms = now;
    link.open = true;
}

void DeviceRegistry::linkClosed(uint16_t link_id) {
    const int64_t now = nowMs();
    std::lock_guard<std::mutex> lock(mutex_);
    OpenLink* link = openLinkLocked(link_id);
    // A close for a link that is not open, such as a repeated one, changes nothing.
    if (link == nullptr) return;
    // Its devices have no link until they register or log in again; their id
    // is never sent to, as the link library gives it to another link later.
    link->forEach([&](int32_t key) {
        auto it = devices_.find(key);
        if (it == devices_.end() || it->second.link_id != link_id) return;
        it->second.link_id = kNoLink;
        it->second.activity.link_closed_ms = now;
    });
    *link = OpenLink{};
}

bool DeviceRegistry::linkOpen(uint16_t link_id) {
    std::lock_guard<std::mutex> lock(mutex_);
    return openLinkLocked(link_id) != nullptr;
}

void DeviceRegistry::clearOpenLinks() {
    std::lock_guard<std::mutex> lock(mutex_);
    // The swap releases the vector's memory, which clear() would keep.
    std::vector<OpenLink>().swap(open_links_);
    for (auto& entry : devices_) entry.second.link_id = kNoLink;
}

std::size_t DeviceRegistry::size() {
    std::lock_guard<std::mutex> lock(mutex_);
    return devices_.size();
}

// Links stay open with their opening times, and only their bindings go, so devices can enrol again
// on the same connections.
void DeviceRegistry::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    devices_.clear();
    for (OpenLink& link : open_links_) {
        link.has_first = false;
        link.more.reset();
    }
}

int64_t DeviceRegistry::nowMs() {
    using namespace std::chrono;
    // This is wall-clock time and can jump when the system clock is set, so differences between
    // two values are not exact durations.
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}
