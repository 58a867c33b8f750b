// The site's scenarios, each run against a site built for it; each returns
// the exit status of its outcome (0 when every check held).
#ifndef SITE_HOST_SCENARIOS_H
#define SITE_HOST_SCENARIOS_H

#include "site.h"

namespace site {

int lanSearch(Site& site);
int addressChange(Site& site);
int duplicateAddress(Site& site);
int powerLoss(Site& site);
int idleLanes(Site& site);
int cableCut(Site& site);
int switchReboot(Site& site);
int lossyLink(Site& site);

}  // namespace site

#endif  // SITE_HOST_SCENARIOS_H
