// The devices reported by the current LAN search, one entry per device id,
// and the addresses that more than one device answered it for.
#ifndef VIVAVEVADAZID_DISCOVERY_FOUND_DEVICES_H
#define VIVAVEVADAZID_DISCOVERY_FOUND_DEVICES_H

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "discovery/address_conflict.h"
#include "discovery/devs_type.h"

/// Keyed by device id, so each reply is checked in constant time; bounded per
/// search, so a flood of distinct ids cannot grow it without end. Each record
/// is bounded in bytes too: its MAC is at most kMaxMacText long (the reply
/// handling refuses a longer one).
class FoundDevices {
  public:
    static constexpr std::size_t kDefaultLimit = 65536;
    /// Devices recorded for one address; more claims of it are not recorded.
    static constexpr std::size_t kClaimsPerAddress = 8;

    enum class Outcome {
        kNew,      // recorded: report it
        kKnown,    // already reported in this search
        kDropped,  // the search has its limit of devices
    };
    struct Admission {
        Outcome outcome = Outcome::kKnown;
        bool first_drop = false;     // the first reply this search dropped
        std::size_t limit = 0;       // the limit it reached
        bool conflict_grew = false;  // this reply made or enlarged a conflict
        AddressConflict conflict;    // the conflict it is part of, when it grew
    };

    /// Starts a new search: every device is reported again. Returns how many
    /// replies the search that ends here dropped.
    std::size_t restart();

    /// Records the device unless its id is known or the search is full; the
    /// check and the insertion are one step. A reply naming its own address
    /// also records the device's claim to it, known id or not (one physical
    /// device can copy another's id too), within the search's limit of claims.
    Admission admit(const DevsType& device, const std::string& address = std::string());

    /// The addresses of this search that more than one device claimed.
    std::vector<AddressConflict> conflicts() const;

    std::vector<DevsType> devices() const;
    std::size_t dropped() const;
    /// The number of devices one search records (at least 1).
    void setLimit(std::size_t limit);
    std::size_t limit() const;

  private:
    mutable std::mutex mutex_;
    /// Adds the claim unless it is there; true when the address then has
    /// more than one claim.
    bool claim(const std::string& address, const DevsType& device, AddressConflict& conflict);

    std::unordered_map<int32_t, DevsType> devices_;
    std::unordered_map<std::string, std::vector<AddressClaim>> claims_;
    std::size_t claim_count_ = 0;
    std::size_t limit_ = kDefaultLimit;
    std::size_t dropped_ = 0;
};

#endif  // VIVAVEVADAZID_DISCOVERY_FOUND_DEVICES_H
