// The immediate actions of a scenario step (every action but wait and note),
// shared by the scenario runner and the control socket.
#ifndef LANESIM_LANE_ACTIONS_H
#define LANESIM_LANE_ACTIONS_H

#include <string>

#include "lanesim/request_bodies.h"
#include "lanesim/sim_device.h"

namespace lanesim {

/// The integer value of an argument, fallback when it is absent.
int intArg(const Fields& args, const char* key, int fallback);

/// Makes the device do the action now; false when it is not an immediate one.
bool performAction(SimDevice& device, const std::string& action, const Fields& args);

}  // namespace lanesim

#endif  // LANESIM_LANE_ACTIONS_H
