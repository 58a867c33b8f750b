// A device's state and counters as JSON, for the control socket's report.
#ifndef LANESIM_DEVICE_REPORT_H
#define LANESIM_DEVICE_REPORT_H

#include <nlohmann/json.hpp>

#include "lanesim/sim_device.h"

namespace lanesim {

/// The members a test reads to see what a lane did: identity, link state,
/// requests and acknowledgements, commands by code, barrier and LAN replies.
nlohmann::json deviceReport(const DeviceSnapshot& snapshot);

}  // namespace lanesim

#endif  // LANESIM_DEVICE_REPORT_H
