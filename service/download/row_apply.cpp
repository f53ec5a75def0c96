// One hosted row written into the local database: found by the table's lookup and updated
// column by column, or inserted. Rows written here carry ASPProcessed = 1 so the upload leaves
// them alone.
#include <algorithm>
#include <cstdint>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/text.h"
#include "service/Main.h"
#include "service/download/download_internal.h"
#include "service/table_catalogue.h"
#include "service/upload/sql_template.h"

namespace halvyn {

using download::LocalStepFailed;
using download::SqlNumber;
using download::TextForm;

namespace {

enum class ValueRule { CopyAsIs, NullSubstitution, TimeOfDayThenNullSubstitution };

// Columns the download leaves alone, and how values are written, for one table.
struct ColumnRules {
  std::vector<std::string> update_skip;
  ValueRule update_rule = ValueRule::TimeOfDayThenNullSubstitution;
  std::vector<std::string> insert_skip;
  ValueRule insert_rule = ValueRule::NullSubstitution;
  bool skip_ignores_case = false;
};

ColumnRules RulesFor(const std::string& upper_table, bool emp_exclude_crib) {
  static const std::vector<std::string> kBinQuantities = {"OnHand", "BurnQty", "OnOrder",
                                                          "DoseOnHand", "DoseBurn"};
  static const std::vector<std::string> kBinAttribQuantities = {"DoseOnHand", "DoseBurn",
                                                                "Quantity", "BurnQty"};
  if (upper_table == "BIN") {
    return {kBinQuantities, ValueRule::NullSubstitution, kBinQuantities,
            ValueRule::NullSubstitution};
  }
  if (upper_table == "BINATTRIB1") {
    return {kBinAttribQuantities, ValueRule::CopyAsIs, kBinAttribQuantities, ValueRule::CopyAsIs};
  }
  if (upper_table == "REPORT") {
    return {{"MyDate", "DateField", "Range1", "Field1", "Size1", "Range2", "Field2", "Size2",
             "Name", "Description", "MyGroup", "RecordID"},
            ValueRule::CopyAsIs,
            {},
            ValueRule::NullSubstitution,
            true};
  }
  if (upper_table == "EMP") {
    std::vector<std::string> skip;
    if (emp_exclude_crib) skip.push_back("Cribs");
    return {skip, ValueRule::CopyAsIs, {}, ValueRule::NullSubstitution};
  }
  if (upper_table == "COMPANY") {
    // The hosted database's credentials and the site's own stamps stay local.
    return {{"ASPDataBaseName", "ASPLoginName", "MasterID", "MasterPin", "ASPPassword", "LastReset",
             "Version", "PoNo"},
            ValueRule::NullSubstitution,
            {},
            ValueRule::NullSubstitution};
  }
  return {};
}

bool Skipped(const std::vector<std::string>& skip, const std::string& name, bool ignore_case) {
  return std::any_of(skip.begin(), skip.end(), [&](const std::string& s) {
    return ignore_case ? equalsNoCase(s, name) : s == name;
  });
}

// What a NULL hosted value writes into a local column of this kind; nothing when the local
// value is kept (update) or the default taken (insert).
std::optional<db::Value> NullStandIn(db::FieldType type) {
  switch (type) {
    case db::FieldType::SmallInt:
    case db::FieldType::Integer:
    case db::FieldType::Float:
    case db::FieldType::Currency:
      return db::Value(0);
    case db::FieldType::String:
      return db::Value(std::string());
    default:
      return std::nullopt;
  }
}

void WriteValue(db::Field& local, const db::Field& hosted, ValueRule rule) {
  if (rule == ValueRule::CopyAsIs) {
    local.setValue(hosted.value());
    return;
  }
  if (rule == ValueRule::TimeOfDayThenNullSubstitution &&
      download::IsTimeOfDayColumn(hosted.name())) {
    // A time of day is kept on day zero, to the whole second.
    local.setValue(hosted.isNull() ? db::Value::null()
                                   : db::Value(hosted.asDateTime().timeOnDayZero()));
    return;
  }
  if (!hosted.isNull()) {
    local.setValue(hosted.value());
  } else if (auto stand_in = NullStandIn(local.type())) {
    local.setValue(*stand_in);
  }
}

// The local column a hosted column goes to, or nullptr.
db::Field* LocalColumn(db::Dataset& local, const std::string& upper_table,
                       const std::string& hosted_name) {
  if (upper_table == "ALIAS") {
    if (equalsNoCase(hosted_name, "Machine")) return local.findField("Mach");
    if (equalsNoCase(hosted_name, "Reason")) return local.findField("Reas");
  }
  return local.findField(hosted_name);
}

// Copies the hosted columns [0, count) into the local row in edit or insert state.
void CopyColumns(db::Dataset& hosted, int count, db::Dataset& local, const std::string& upper_table,
                 const std::vector<std::string>& skip, ValueRule rule, bool skip_ignores_case) {
  for (int i = 0; i < count; ++i) {
    db::Field& from = hosted.field(i);
    if (from.isAutoIncrement()) continue;
    db::Field* to = LocalColumn(local, upper_table, from.name());
    if (!to || Skipped(skip, from.name(), skip_ignores_case)) continue;
    WriteValue(*to, from, rule);
  }
}

void StampProcessed(db::Dataset& local) {
  if (db::Field* flag = local.findField("ASPProcessed")) flag->setValue(true);
}

const std::string& ColumnName(const std::vector<std::string>& columns, std::size_t position) {
  if (position > columns.size()) {
    throw std::out_of_range("the local table has no column " + std::to_string(position));
  }
  return columns[position - 1];
}

// A value the look-up binds: the key values travel as parameters, so the text stays the same
// for every row of a table (its prepared form is reused) and any byte of a key is matched.
struct LookupKey {
  std::string name;
  db::Value value;
  db::FieldType type;
};

// The key as a bound parameter: text as it is, a number checked as the text form would be. A
// whole number is bound as one; any other number keeps its checked literal form.
std::string BindKey(std::vector<LookupKey>& keys, const std::string& value, bool number,
                    const std::string& what) {
  if (number) {
    const std::string checked = SqlNumber(value, what);
    if (checked.find('.') != std::string::npos || checked.size() > 18) return checked;
    keys.push_back({"LookupKey" + std::to_string(keys.size() + 1),
                    db::Value(static_cast<std::int64_t>(std::stoll(checked))),
                    db::FieldType::LargeInt});
  } else {
    keys.push_back(
        {"LookupKey" + std::to_string(keys.size() + 1), db::Value(value), db::FieldType::String});
  }
  return ":" + keys.back().name;
}

// The text that finds the local twin of the hosted row, from the table's catalogue template,
// with the hosted values as parameters in `keys`.
std::string LookupText(const std::string& table, db::Dataset& hosted,
                       const std::vector<std::string>& local_columns,
                       std::vector<LookupKey>& keys) {
  std::string_view text = FindTableRules(table).localLookup;
  if (text.empty()) text = kLocalLookup;
  return RenderSqlTemplate(text, [&](std::string_view token) -> std::string {
    if (token == "T") return table;
    const std::size_t colon = token.find(':');
    if (colon != std::string_view::npos) {
      const std::string column(token.substr(colon + 1));
      return BindKey(keys, TextForm(hosted.fieldByName(column)), token[0] == 'n', column);
    }
    const auto position = static_cast<std::size_t>(token[1] - '0');
    if (token[0] == 'L') return quotedIdentifier(ColumnName(local_columns, position));
    const std::string value = TextForm(hosted.field(static_cast<int>(position) - 1));
    // A number in place of a key keeps the table's name in the reason it is refused.
    return BindKey(keys, value, token[0] == 'n', table + " key");
  });
}

// Opens the local column list and, except for MyTran (always inserted), the lookup.
// Returns false when the row must stay pending.
bool OpenLocalRow(THalvyn& m, db::Dataset& hosted, const std::string& table,
                  const std::string& upper) {
  try {
    m.qryLocalColumns.close();
    m.qryLocalColumns.setCommandText("Select  TOP 0 * from " + table);
    m.qryLocalColumns.open();
    m.toTable1.close();
    if (upper == "MYTRAN") return true;
    m.toTable1.sql().clear();
    std::vector<LookupKey> keys;
    m.toTable1.setCommandText(LookupText(table, hosted, m.qryLocalColumns.fieldNames(), keys));
    for (const LookupKey& key : keys) {
      download::SetParam(m.toTable1.parameters(), key.name, key.value, key.type);
    }
    m.toTable1.open();
    return true;
  } catch (const download::UnsafeValue& e) {
    download::Log(m, "ProcessServertoLocal", table + ": " + e.what() + "; the row waits");
    return false;
  } catch (const std::exception& e) {
    LocalStepFailed(m, "ProcessServertoLocal", table + ": " + e.what());
    return false;
  }
}

void UpdateLocalRow(THalvyn& m, db::Dataset& hosted, const std::string& upper) {
  const ColumnRules rules = RulesFor(upper, m.EmpExcludeCrib);
  m.toTable1.first();
  m.toTable1.edit();
  CopyColumns(hosted, hosted.fieldCount(), m.toTable1, upper, rules.update_skip, rules.update_rule,
              rules.skip_ignores_case);
  StampProcessed(m.toTable1);
  m.toTable1.post();
}

// The bin's quantities after the transaction, recorded in the new MyTran row.
void RecordBinQuantities(THalvyn& m, db::Dataset& hosted) {
  m.FindAccessBin1.close();
  download::SetParam(m.FindAccessBin1.parameters(), "bin", hosted.fieldByName("Bin").asString(),
                     db::FieldType::String, 12);
  download::SetParam(m.FindAccessBin1.parameters(), "crib",
                     hosted.fieldByName("Station").asString(), db::FieldType::String, 4);
  m.FindAccessBin1.open();
  if (!m.FindAccessBin1.isEmpty()) {
    if (db::Field* f = m.qryLocalColumns.findField("CurOnHand2")) {
      f->setValue(m.FindAccessBin1.fieldByName("OnHand").asInteger());
    }
    if (db::Field* f = m.qryLocalColumns.findField("CurBurn2")) {
      f->setValue(m.FindAccessBin1.fieldByName("BurnQty").asInteger());
    }
  }
  m.FindAccessBin1.close();
}

void InsertLocalRow(THalvyn& m, db::Dataset& hosted, const std::string& upper) {
  const ColumnRules rules = RulesFor(upper, m.EmpExcludeCrib);
  m.qryLocalColumns.insert();
  // The last hosted column is not copied on insert.
  CopyColumns(hosted, hosted.fieldCount() - 1, m.qryLocalColumns, upper, rules.insert_skip,
              rules.insert_rule, rules.skip_ignores_case);
  if (upper == "MYTRAN") RecordBinQuantities(m, hosted);
  StampProcessed(m.qryLocalColumns);
  m.qryLocalColumns.post();
}

}  // namespace

namespace download {

bool ApplyHostedRow(THalvyn& m, const std::string& ASPTblName, db::Dataset& hosted) {
  const auto table = TableInList(m.ListBox2, ASPTblName);
  if (!table) {
    Log(m, "ProcessServertoLocal",
        "table name '" + ASPTblName + "' is not a local table; the row waits");
    return false;
  }
  const std::string upper = upperAscii(*table);
  if (!OpenLocalRow(m, hosted, *table, upper)) return false;
  const bool update = upper != "MYTRAN" && !m.toTable1.isEmpty();
  if (!update) {
    if (upper == "MYTRAN" && !m.MakeServertoLocalTrans(hosted)) return false;
    if (upper == "REPORT" || upper == "CUSTOM") {  // never created here
      m.toTable1.close();
      m.qryLocalColumns.close();
      return true;
    }
  }
  try {
    update ? UpdateLocalRow(m, hosted, upper) : InsertLocalRow(m, hosted, upper);
  } catch (const std::exception& e) {
    CancelQuietly(m.toTable1);
    CancelQuietly(m.qryLocalColumns);
    LocalStepFailed(m, "ProcessServertoLocal", *table + ": " + e.what());
    return false;
  }
  m.toTable1.close();
  m.qryLocalColumns.close();
  return true;
}

}  // namespace download

bool THalvyn::ProcessServertoLocal(const std::string& ASPTblName) {
  return download::ApplyHostedRow(*this, ASPTblName, *qryASPFindRec);
}

}  // namespace halvyn
