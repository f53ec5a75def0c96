#pragma once

#include <cstddef>
#include <string>

namespace halvyn {

// What one sync cycle needs to know about this site, read once at the start of the cycle and
// handed to the upload and the download as a value, so neither reads the service's fields back.
struct CycleSettings {
  std::string ComputerName;       // this computer as Control, Outbox and Issue name it
  bool synchcurrentcrib = false;  // [Sync] CurrentCrib: only this site's cribs go up
  std::string currentcrib;        // [Station] StationNo as a quoted SQL IN list
  bool EmpExcludeCrib = false;    // [Emp] ExcludeCrib: employee crib lists stay local
  bool IsRightVersion = false;    // hosted sp_HalvynTran takes @ComputerName
  bool IsZelbicVersion = false;   // hosted sp_HalvynTran takes @DiscrepantQty
  bool IsIssueVersion = false;    // hosted Issue has ComputerName
  std::size_t PageSize = 500;     // [Halvyn] PageSize: rows worked per batch in each direction
};

}  // namespace halvyn
