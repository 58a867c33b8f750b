#include "discovery/found_devices.h"

#include <algorithm>

std::size_t FoundDevices::restart() {
    std::lock_guard<std::mutex> lock(mutex_);
    devices_.clear();
    const std::size_t dropped = dropped_;
    dropped_ = 0;
    return dropped;
}

FoundDevices::Admission FoundDevices::admit(const DevsType& device) {
    std::lock_guard<std::mutex> lock(mutex_);
    Admission admission;
    if (devices_.count(device.deviceId) != 0) return admission;
    if (devices_.size() >= limit_) {
        admission.outcome = Outcome::kDropped;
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

std::size_t FoundDevices::dropped() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return dropped_;
}

void FoundDevices::setLimit(std::size_t limit) {
    std::lock_guard<std::mutex> lock(mutex_);
    limit_ = std::max<std::size_t>(limit, 1);
}

std::size_t FoundDevices::limit() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return limit_;
}
