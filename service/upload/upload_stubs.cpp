// Placeholders until the upload lands; each is deleted as its real definition is written.
#include "service/Main.h"

namespace halvyn {

// Each body returns at once without touching either database; those returning a string give an
// empty one, and those returning bool give false.
void THalvyn::LocalToServer() {}
std::string THalvyn::MakeLocalQuery(const std::string&) { return {}; }
void THalvyn::ProcessLocalToServer(db::Dataset&, const std::string&) {}
std::string THalvyn::SetUpQuery(const std::string&, const std::string&, const std::string&,
                                db::Dataset&) {
  return {};
}
bool THalvyn::CheckForBinTransact(const std::string&, const std::string&) { return false; }
bool THalvyn::MakeLocaltoServerTrans(db::Dataset&, bool& exception) {
  // The out flag is cleared too, so a caller never reads a value left from before the call.
  exception = false;
  return false;
}
void THalvyn::LocalToServerDelete() {}
bool THalvyn::DeleteServerRecord(const std::string&, const std::string&, const std::string&,
                                 const std::string&, const std::string&) {
  return false;
}
bool THalvyn::Netcheckempitems(const std::string&, const std::string&) { return false; }

}  // namespace halvyn
