// Placeholder, written once the SDK reports address conflicts.
#include "outcome.h"
#include "scenarios.h"

namespace site {

int duplicateAddress(Site&) {
    Outcome out("duplicate-address");
    out.check(false, "not written yet");
    return out.finish();
}

}  // namespace site
