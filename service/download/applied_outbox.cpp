#include "service/download/applied_outbox.h"

#include <algorithm>

#include "common/db/connection_string.h"
#include "common/text.h"

namespace halvyn {
namespace {

// The column types read the same on SQL Server and on the embedded engine.
constexpr const char* kCreateTable =
    "CREATE TABLE HalvynAppliedOutbox (HostedSource varchar(300) NOT NULL, "
    "OutboxRecordID int NOT NULL, AppliedAt datetime NULL, "
    "PRIMARY KEY (HostedSource, OutboxRecordID))";
constexpr const char* kSelectEntries =
    "Select OutboxRecordID from HalvynAppliedOutbox where HostedSource = ?";
constexpr const char* kDeleteAll = "Delete from HalvynAppliedOutbox where HostedSource = ?";
constexpr const char* kDeleteBelow =
    "Delete from HalvynAppliedOutbox where HostedSource = ? and OutboxRecordID < ?";
constexpr const char* kDeleteOne =
    "Delete from HalvynAppliedOutbox where HostedSource = ? and OutboxRecordID = ?";
constexpr const char* kInsert =
    "Insert into HalvynAppliedOutbox (HostedSource, OutboxRecordID, AppliedAt) values (?, ?, ?)";

constexpr std::size_t kSourceLength = 300;

}  // namespace

std::string AppliedOutbox::SourceOf(const std::string& connection_string) {
  auto cs = db::ConnectionString::parse(connection_string);
  std::string source = cs.getOr("Data Source", "") + "/" + cs.getOr("Initial Catalog", "");
  // Long folder paths keep their distinctive end.
  if (source.size() > kSourceLength) source = source.substr(source.size() - kSourceLength);
  return source;
}

void AppliedOutbox::EnsureTable() {
  if (table_checked_) return;
  const auto names = local_.tableNames();
  bool present = std::any_of(names.begin(), names.end(), [](const std::string& name) {
    return equalsNoCase(name, kTableName);
  });
  if (!present) local_.execute(kCreateTable);
  table_checked_ = true;
}

void AppliedOutbox::Load(const std::string& source, const std::vector<std::int64_t>& pending) {
  source_ = source;
  applied_.clear();
  EnsureTable();
  for (const auto& row : local_.query(kSelectEntries, {source_}).rows) {
    applied_.insert(row.at(0).asInteger());
  }
  RemoveSettled(pending);
}

void AppliedOutbox::RemoveSettled(const std::vector<std::int64_t>& pending) {
  if (applied_.empty()) return;
  if (pending.empty()) {
    local_.execute(kDeleteAll, {source_});
    applied_.clear();
    return;
  }
  const std::set<std::int64_t> still(pending.begin(), pending.end());
  const std::int64_t lowest = *still.begin();
  if (*applied_.begin() < lowest) local_.execute(kDeleteBelow, {source_, lowest});
  for (auto it = applied_.begin(); it != applied_.end();) {
    if (still.count(*it)) {
      ++it;
      continue;
    }
    if (*it >= lowest) local_.execute(kDeleteOne, {source_, *it});
    it = applied_.erase(it);
  }
}

void AppliedOutbox::Add(std::int64_t record_id, const db::DateTime& applied_at) {
  local_.execute(kInsert, {source_, record_id, applied_at});
  applied_.insert(record_id);
}

}  // namespace halvyn
