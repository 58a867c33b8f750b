// Bodies of the reports and requests a lane controller sends while it runs.
#ifndef LANESIM_REQUEST_BODIES_H
#define LANESIM_REQUEST_BODIES_H

#include <map>
#include <string>

#include "lanesim/device_state.h"

namespace lanesim {

/// Extra members given by a scenario line or a test: key to value text. A value
/// that reads as an integer is written as a JSON number, any other as a text.
using Fields = std::map<std::string, std::string>;

/// Status report (1908).
std::string statusBody(const DeviceState& s, const Fields& extra);
/// Entry or exit record (2112, 2113): one object, or an array of count objects
/// when count >= 1.
std::string recordBody(const DeviceState& s, bool entry, const Fields& extra, int count,
                       int sequence);
/// Payment report (2171).
std::string paymentBody(const DeviceState& s, const Fields& extra, int sequence);
/// Business event (1928).
std::string eventBody(const DeviceState& s, const Fields& extra, int sequence);
/// Pass-authorisation request (2175).
std::string authBody(const DeviceState& s, const Fields& extra, int sequence);
/// Time request (1832).
std::string timeRequestBody(const DeviceState& s);

}  // namespace lanesim

#endif  // LANESIM_REQUEST_BODIES_H
