// Placeholders until the download lands; each is deleted as its real definition is written.
#include "service/Main.h"

namespace halvyn {

void THalvyn::ServerToLocal() {}
std::string THalvyn::MakeServerQuery(const std::string&, const std::string&) { return {}; }
bool THalvyn::ProcessServertoLocal(const std::string&) { return false; }
bool THalvyn::chekforTime(const std::string&) { return false; }
bool THalvyn::MakeServertoLocalTrans(db::Dataset&) { return false; }
bool THalvyn::DeleteLocalRecord(const std::string&, const std::string&, const std::string&,
                                const std::string&) {
  return false;
}
bool THalvyn::ApplyBinChange(const std::string&, const std::string&, const std::string&) {
  return false;
}
bool THalvyn::ApplyItemChange(const std::string&, const std::string&) { return false; }
bool THalvyn::checkempitems(const std::string&, const std::string&) { return false; }

}  // namespace halvyn
