#pragma once

#include <string>

namespace halvyn {

// The program's home folder: holds paths.ini and the exception log. It is --home DIR when given,
// else HALVYN_HOME, else the folder of the running executable.
std::string homeFolder();
void setHomeFolderOverride(const std::string& dir);  // from --home
std::string executableFolder();
std::string pathsIniPath();  // homeFolder() + "/paths.ini"

// This computer's name: HALVYN_COMPUTERNAME, else the host name up to the first '.', at most
// 260 characters.
std::string computerName();

}  // namespace halvyn
