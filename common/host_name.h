#pragma once

#include <string>

namespace halvyn {

// The machine's own name as the platform reports it (empty when it cannot); computerName()
// builds on it.
std::string hostName();

}  // namespace halvyn
