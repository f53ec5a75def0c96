#pragma once

#include "service/Main.h"

namespace halvyn {

// Starts the pass's upload intents (upload_intent.h) and resolves those left by an earlier
// pass, before anything is written upward. False (logged, after the connection reset) when
// they could not be resolved: then nothing may be sent in this pass.
bool SettleUploadIntents(THalvyn& module);

}  // namespace halvyn
