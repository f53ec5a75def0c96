#pragma once

#include "tests/support/service_fixture.h"

namespace halvyn::testing {

// A synchronised site with rows waiting both ways: one changed item and one RoboMinMax
// deletion record at the crib, two changed employees on the web.
inline void LeaveRowsWaitingBothWays(ServiceSite& site) {
  site.local()->execute("UPDATE Item SET Description = 'x', ASPProcessed = 0 WHERE Code = 'GLV-L'");
  site.local()->execute("DELETE FROM RoboMinMax WHERE Station = '02'");
  site.hosted()->execute("UPDATE Emp SET Name = 'n' WHERE MyNo IN ('E100', 'E200')");
}

}  // namespace halvyn::testing
