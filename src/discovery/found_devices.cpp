/*
 * Collects the results of one search under a single mutex: a record per device id and, per
 * address, the distinct devices that claimed it. admit() feeds both from one reply, the list
 * getters hand out sorted copies, and restart() empties everything but the limit. That limit
 * applies separately to the devices and to the total of claims over all addresses.
 */
#include "discovery/found_devices.h"

#include <algorithm>
#include <cctype>

namespace {

// Letter case is ignored, but separators must agree. The casts matter because toupper is undefined
// for negative char values other than EOF.
bool sameMac(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) ==
                      std::toupper(static_cast<unsigned char>(y));
           });
}

}  // namespace

std::size_t FoundDevices::restart() {
    std::lock_guard<std::mutex> lock(mutex_);
    devices_.clear();
    claims_.clear();
    claim_count_ = 0;
    const std::size_t dropped = dropped_;
    dropped_ = 0;
    return dropped;
}

// admit() calls this with mutex_ held, so it must not lock again.
bool FoundDevices::claim(const std::string& address, const DevsType& device,
                         AddressConflict& conflict) {
    auto found = claims_.find(address);
    if (found != claims_.end()) {
        for (const AddressClaim& c : found->second) {
            if (c.device_id == device.deviceId && sameMac(c.mac, device.mac)) return false;
        }
    }
    // Bounded like the devices, and a few claims show a conflict as well as
    // many: a flood of made-up claims cannot grow either.
    if (claim_count_ >= limit_) return false;
    if (found != claims_.end() && found->second.size() >= kClaimsPerAddress) return false;
    // The entry is created only past both bounds, so a refused claim leaves no empty one behind.
    std::vector<AddressClaim>& claims = claims_[address];
    claims.push_back(AddressClaim{device.deviceId, device.mac});
    ++claim_count_;
    // A third device at the address returns true again, with all three claims copied out.
    if (claims.size() < 2) return false;
    conflict = AddressConflict{address, claims};
    return true;
}

FoundDevices::Admission FoundDevices::admit(const DevsType& device, const std::string& address) {
    std::lock_guard<std::mutex> lock(mutex_);
    Admission admission;
    // This precedes the id lookup: a second device with a known id but another MAC yields kKnown,
    // yet can still set conflict_grew.
    if (!address.empty()) admission.conflict_grew = claim(address, device, admission.conflict);
    if (devices_.count(device.deviceId) != 0) return admission;
    if (devices_.size() >= limit_) {
        admission.outcome = Outcome::kDropped;
        // The post-increment makes this true only for the first drop since restart().
        admission.first_drop = dropped_++ == 0;
        admission.limit = limit_;
        return admission;
    }
    devices_.emplace(device.deviceId, device);
    admission.outcome = Outcome::kNew;
    return admission;
}

std::vector<DevsType> FoundDevices::devices() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<DevsType> out;
    out.reserve(devices_.size());
    for (const auto& entry : devices_) out.push_back(entry.second);
    std::sort(out.begin(), out.end(),
              [](const DevsType& a, const DevsType& b) { return a.deviceId < b.deviceId; });
    return out;
}

std::vector<AddressConflict> FoundDevices::conflicts() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<AddressConflict> out;
    for (const auto& [address, claims] : claims_) {
        if (claims.size() > 1) out.push_back(AddressConflict{address, claims});
    }
    std::sort(out.begin(), out.end(), [](const AddressConflict& a, const AddressConflict& b) {
        return a.address < b.address;
    });
    return out;
}

std::size_t FoundDevices::dropped() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return dropped_;
}

void FoundDevices::setLimit(std::size_t limit) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Lowering the limit below the current size removes nothing; it only stops further additions.
    limit_ = std::max<std::size_t>(limit, 1);
}

std::size_t FoundDevices::limit() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return limit_;
}
