#pragma once

namespace halvyn {

// HalvynService's exit statuses (also in --help, the README and the man page).
inline constexpr int kExitSynced = 0;
inline constexpr int kExitStartupFailed = 1;  // a database could not be opened or upgraded
inline constexpr int kExitUsage = 2;
inline constexpr int kExitIdle = 3;       // --once: no hosted address or port, nothing to do
inline constexpr int kExitNotSynced = 4;  // --once: the cycle could not reach a database
// A setting is missing (SERVER, the hosted credentials): a restart cannot mend it, so the unit
// does not restart on it (RestartPreventExitStatus). 78 is EX_CONFIG of sysexits.h.
inline constexpr int kExitConfiguration = 78;

}  // namespace halvyn
