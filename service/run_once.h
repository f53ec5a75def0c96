#pragma once

#include "service/Main.h"
#include "service/service_platform.h"

namespace halvyn {

// --once: the start-up pass and one cycle at once; the exit status tells how it went.
inline int runOnce(THalvyn& module) {
  module.SetupExcMagic();
  if (!module.Timer2Timer()) return module.idle() ? kExitIdle : module.exitCode();
  module.Timer1Timer();
  return module.lastCycleSynced() ? 0 : kExitNotSynced;
}

}  // namespace halvyn
