#pragma once

#include <string>
#include <vector>

namespace halvyn {

// Local tables that never take part in the sync (29 names, in order).
const std::vector<std::string>& excludedTables();

// Removes every excluded name from the list, names compared without regard to case (first
// match of each name only).
void removetablenames(std::vector<std::string>& list);

}  // namespace halvyn
