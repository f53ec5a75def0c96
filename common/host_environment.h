#pragma once

#include <string>

namespace halvyn {

// The program's home folder: holds paths.ini and the exception log. It is --home DIR when given,
// else HALVYN_HOME, else the folder of the running executable.
std::string homeFolder();
// The home folder of a program in `executable_folder` when nothing names one: the folder
// itself, or kPackagedHomeFolder for the installed programs in /usr/bin.
inline constexpr const char* kPackagedHomeFolder = "/var/lib/halvyn";
std::string defaultHomeFor(const std::string& executable_folder);
void setHomeFolderOverride(const std::string& dir);  // from --home
std::string executableFolder();
std::string pathsIniPath();  // homeFolder() + "/paths.ini"

// This computer's name: HALVYN_COMPUTERNAME, else the host name up to the first '.', at most
// 260 characters.
std::string computerName();

}  // namespace halvyn
