/*
 * Maps an action name and its arguments to a call on a simulated device. Most actions pass
 * sendBuilt a request code and a function that builds the body from the device's state and, where
 * needed, a sequence number. The others add a fault or drop the link.
 */
#include "lanesim/lane_actions.h"

#include <cstdlib>

#include "lanesim/device_model.h"
#include "lanesim/fault.h"
#include "lanesim/protocol.h"

namespace lanesim {

namespace {

// Works on its own copy, so the caller's arguments keep the key.
Fields without(Fields args, const char* key) {
    args.erase(key);
    return args;
}

}  // namespace

// atoi reads decimal only and gives 0 for text that does not start with a number; the fallback is
// for an absent key alone.
int intArg(const Fields& args, const char* key, int fallback) {
    const auto it = args.find(key);
    return it == args.end() ? fallback : std::atoi(it->second.c_str());
}

bool performAction(SimDevice& d, const std::string& action, const Fields& a) {
    if (action == "register") {
        d.sendBuilt(req::kRegister,
                    [](DeviceState& s, int) { return registrationBody(s.identity); });
    } else if (action == "login") {
        d.sendBuilt(req::kLogin, [](DeviceState& s, int) { return loginBody(s.identity); });
    } else if (action == "status") {
        d.sendBuilt(req::kStatus, [a](DeviceState& s, int) { return statusBody(s, a); });
    } else if (action == "entry" || action == "exit") {
        const bool entry = action == "entry";
        const int count = intArg(a, "count", 0);
        // The count travels as a parameter of its own, so it is taken out of the fields handed to
        // recordBody. The builders capture their arguments by copy and so do not depend on the
        // caller's map.
        d.sendBuilt(entry ? req::kInRecord : req::kOutRecord,
                    [entry, count, f = without(a, "count")](DeviceState& s, int seq) {
                        return recordBody(s, entry, f, count, seq);
                    });
    } else if (action == "pay") {
        d.sendBuilt(req::kCharge, [a](DeviceState& s, int seq) { return paymentBody(s, a, seq); });
    } else if (action == "event") {
        d.sendBuilt(req::kEvent, [a](DeviceState& s, int seq) { return eventBody(s, a, seq); });
    } else if (action == "auth") {
        d.sendBuilt(req::kAuth, [a](DeviceState& s, int seq) { return authBody(s, a, seq); });
    } else if (action == "time") {
        d.sendBuilt(req::kTime, [](DeviceState& s, int) { return timeRequestBody(s); });
    } else if (action == "fault") {
        std::string rule;
        // Puts the arguments back into rule text, such as "cmd=1909,mode=late", so that the parser
        // for command line rules serves here too.
        for (const auto& [k, v] : a) rule += (rule.empty() ? "" : ",") + k + "=" + v;
        FaultRule parsed;
        std::string error;
        if (parseFaultRule(rule, parsed, error)) d.addFault(parsed.fault);
    } else if (action == "disconnect") {
        d.dropLink(intArg(a, "pause", 1000));
    } else {
        // Also the result for wait and note, which the scenario runner handles itself.
        return false;
    }
    return true;
}

}  // namespace lanesim
