// The JSON documents of `HalvynService --check --json` and `--status --json`.
#include <nlohmann/json.hpp>

#include "service/check_status.h"

namespace halvyn {

namespace {

using nlohmann::json;

const char* outcomeName(CheckResult::Outcome o) {
  switch (o) {
    case CheckResult::Outcome::Ok:
      return "ok";
    case CheckResult::Outcome::Warning:
      return "warning";
    case CheckResult::Outcome::Failed:
      return "failed";
  }
  // Reached only for a value outside the three enumerators.
  return "";
}

// An empty text becomes JSON null; for example, an empty last_sync appears as null.
json textOrNull(const std::string& text) { return text.empty() ? json(nullptr) : json(text); }

// An unreadable side gets its error (null when empty) and null counts. A readable side gets a null
// error, a per-table object of waiting counts and their total.
json side(bool readable, const std::string& error, const std::map<std::string, long>& waiting) {
  json counts = json::object();
  for (const auto& [table, n] : waiting) counts[table] = n;
  return {{"readable", readable},
          {"error", readable ? json(nullptr) : textOrNull(error)},
          {"waiting", readable ? counts : json(nullptr)},
          {"waiting_total", readable ? json(StatusReport::total(waiting)) : json(nullptr)}};
}

// Database texts need not be UTF-8 (a crib's names in a legacy code page): such bytes are
// replaced, never a reason to fail the document.
std::string dump(const json& document) {
  // -1 gives compact output with no indentation, and false leaves non-ASCII characters unescaped.
  return document.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace

std::string checksJson(const std::vector<CheckResult>& results, bool would_sync) {
  json checks = json::array();
  for (const CheckResult& r : results)
    checks.push_back({{"name", r.name}, {"outcome", outcomeName(r.outcome)}, {"detail", r.detail}});
  return dump({{"would_synchronise", would_sync}, {"checks", checks}});
}

std::string statusJson(const StatusReport& r) {
  json hosted = side(r.hosted_readable, r.hosted_error, r.download);
  // Only the hosted side carries last_sync, and it is null whenever that side could not be read.
  hosted["last_sync"] = r.hosted_readable ? textOrNull(r.last_sync) : json(nullptr);
  // Stays null when there is no blockage. Otherwise it is an object whose "keys" is a two-element
  // array of key1 and key2.
  json blocked = nullptr;
  if (r.blockage) {
    const DownloadBlockage& b = *r.blockage;
    blocked = {{"record_id", b.record_id}, {"table", b.table},
               {"type", b.type},           {"id", b.id},
               {"keys", {b.key1, b.key2}}, {"last_error", b.log_line}};
  }
  return dump({{"computer", r.computer},
               {"local", side(r.local_readable, r.local_error, r.upload)},
               {"hosted", hosted},
               {"download_blocked", blocked}});
}

}  // namespace halvyn
