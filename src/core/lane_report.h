// The operator's view of the lanes and of the SDK itself, as JSON text.
#ifndef VIVAVEVADAZID_CORE_LANE_REPORT_H
#define VIVAVEVADAZID_CORE_LANE_REPORT_H

#include <cstdint>
#include <string>
#include <vector>

#include "discovery/address_conflict.h"
#include "link/inbound.h"
#include "link/pending_request.h"
#include "link/transport.h"
#include "messages/device_registry.h"

/// What the SDK and the link library hold at one moment.
struct SdkState {
    uint64_t inbound_queue = 0;  // device requests waiting for the worker
    uint64_t commands_in_flight = 0;
    uint64_t links_open = 0;
    uint64_t links_refused = 0;
    uint64_t protocol_violations = 0;
    uint64_t frames_timed_out = 0;
    uint64_t datagrams_dropped = 0;
    uint64_t address_conflicts = 0;  // addresses claimed by several devices in the last search
};

/// What the inbound queue, the pending requests and the link library hold now.
SdkState currentState(Inbound& inbound, PendingRequests& pending, const Transport& transport);

/// A JSON array with one object per lane, in the order given; a lane whose
/// device is among the claimants of a conflict names that conflict.
std::string lanesJson(const std::vector<LaneView>& lanes,
                      const std::vector<AddressConflict>& conflicts = {});
/// A JSON object of the state.
std::string stateJson(const SdkState& state);

#endif  // VIVAVEVADAZID_CORE_LANE_REPORT_H
