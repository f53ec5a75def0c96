/*
 * Generates SQLite trigger SQL that feeds the Outbox table of the hosted database.
 * createWebTriggers walks the table list and skips Outbox, DeleteHst, LASTPOLL and any table
 * lacking a Processed or RecordID column. For each remaining table it runs, in one exec call, an
 * insert trigger, update triggers (none for MyTran) and a delete trigger. Every trigger body is
 * the INSERT ... SELECT over Control built by queueSelect, which writes one Outbox row for each
 * other computer. outboxDeleteKeys picks which OLD columns a delete row carries as Key1, Key2 and
 * so on.
 */
#include "schema/web_triggers.h"

#include <algorithm>
#include <set>

#include "schema/sqlite_file.h"

namespace halvyn::schema {
namespace {

bool sameName(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // Folds only ASCII a to z to upper case; every other byte must match exactly, so "emp"
           // equals "EMP".
           auto fold = [](char c) { return (c >= 'a' && c <= 'z') ? char(c - 32) : c; };
           return fold(x) == fold(y);
         });
}

bool nameIn(const std::string& name, std::initializer_list<const char*> names) {
  return std::any_of(names.begin(), names.end(), [&](const char* n) { return sameName(name, n); });
}

bool hasColumn(const std::vector<std::string>& columns, const char* name) {
  return std::any_of(columns.begin(), columns.end(),
                     [&](const std::string& c) { return sameName(c, name); });
}

std::string quoted(const std::string& text) {
  std::string out = "'";
  // Doubles each single quote, SQL's escape inside a literal: it's becomes 'it''s'.
  for (char c : text) out += (c == '\'') ? std::string("''") : std::string(1, c);
  return out + "'";
}

// Quotes a name as an SQL identifier, so table and column names that are keywords still work in
// the trigger text.
std::string ident(const std::string& name) { return "\"" + name + "\""; }

// The rows to queue for: every registered computer but the one making the change, once each.
std::string queueSelect(const std::string& table_name, const std::string& type,
                        const std::string& row, const std::vector<std::string>& keys) {
  // row is NEW or OLD, so each Outbox row copies that row's RecordID and key columns. For example,
  // the RoboMinMax delete keys give the columns ..., ID, Key1, Key2, Key3 with the values
  // OLD.RecordID, OLD."Station", OLD."Item", OLD."PkgQty".
  std::string values = quoted(table_name) + ", " + quoted(type) + ", " + row + ".RecordID";
  for (const std::string& key : keys) values += ", " + row + "." + ident(key);
  std::string columns = "ComputerName, TableName, Type, ID";
  for (size_t i = 0; i < keys.size(); ++i) columns += ", Key" + std::to_string(i + 1);
  // Control rows with a null or blank ComputerName are skipped, and so is the row matching the
  // connection's own host_name(); a null host_name() becomes '', which the first filter has
  // already excluded. GROUP BY keeps one Outbox row per computer even when Control lists it twice,
  // and the rows are ordered by each computer's first RecordID.
  return "INSERT INTO Outbox (" + columns + ") SELECT ComputerName, " + values +
         " FROM Control WHERE coalesce(ComputerName, '') <> ''"
         " AND ComputerName <> coalesce(host_name(), '')"
         " GROUP BY ComputerName ORDER BY min(RecordID);";
}

// True when any of the columns changed, letter case included.
std::string changedAny(const std::vector<std::string>& columns) {
  std::string out;
  for (const std::string& c : columns) {
    if (!out.empty()) out += " OR ";
    // IS NOT treats NULL as a value, so null to 'x' counts as a change and null to null does not.
    // COLLATE BINARY makes 'abc' to 'ABC' a change even on a column declared NOCASE.
    out += "OLD." + ident(c) + " IS NOT NEW." + ident(c) + " COLLATE BINARY";
  }
  return "(" + out + ")";
}

std::string columnList(const std::vector<std::string>& columns) {
  std::string out;
  for (const std::string& c : columns) out += (out.empty() ? "" : ", ") + ident(c);
  return out;
}

// The columns whose change the clients are told about.
std::vector<std::string> watchedColumns(const std::string& table,
                                        const std::vector<std::string>& columns) {
  std::vector<std::string> watched;
  for (const std::string& c : columns) {
    // Processed and RecordID are left out on every table; the two sync stamps are left out only on
    // Company.
    if (sameName(c, "Processed") || sameName(c, "RecordID")) continue;
    if (sameName(table, "Company") && nameIn(c, {"LastSyncTime", "ClientSyncTime"})) continue;
    watched.push_back(c);
  }
  return watched;
}

std::string trigger(const std::string& table, const char* suffix, const std::string& event,
                    const std::string& when, const std::string& action) {
  std::string name = ident("Outbox_" + table + "_" + suffix);
  return "CREATE TRIGGER " + name + " AFTER " + event + " ON " + ident(table) +
         (when.empty() ? "" : " WHEN " + when) + " BEGIN " + action + " END;\n";
}

std::string updateTriggers(const std::string& table, const std::vector<std::string>& watched) {
  // The split applies only to Emp, and only when Items is among its watched columns. Every other
  // table gets a single trigger that fires when any watched column changes.
  if (!sameName(table, "Emp") || !hasColumn(watched, "Items")) {
    return trigger(table, "upd", "UPDATE OF " + columnList(watched), changedAny(watched),
                   queueSelect(table, "U", "NEW", {}));
  }
  std::vector<std::string> others;
  std::copy_if(watched.begin(), watched.end(), std::back_inserter(others),
               [](const std::string& c) { return !sameName(c, "Items"); });
  std::string items = changedAny({"Items"});
  // Both triggers fire on the same UPDATE OF list, but their WHEN conditions exclude each other. A
  // change touching any other column queues an Emp row, whether or not Items changed too. A change
  // of Items alone queues a row under the table name AC, carrying the Emp row's RecordID.
  return trigger(table, "upd", "UPDATE OF " + columnList(watched), changedAny(others),
                 queueSelect(table, "U", "NEW", {})) +
         trigger(table, "items", "UPDATE OF " + columnList(watched),
                 items + " AND NOT " + changedAny(others), queueSelect("AC", "U", "NEW", {}));
}

std::string tableTriggers(const std::string& table, const std::vector<std::string>& columns) {
  // Insert and delete triggers have no WHEN, so every insert and delete queues a row. Inserts and
  // updates go out as type U, deletes as type D with their key columns.
  std::string sql = trigger(table, "ins", "INSERT", "", queueSelect(table, "U", "NEW", {}));
  if (!sameName(table, "MyTran")) sql += updateTriggers(table, watchedColumns(table, columns));
  sql += trigger(table, "del", "DELETE", "",
                 queueSelect(table, "D", "OLD", outboxDeleteKeys(table, columns)));
  return sql;
}

}  // namespace

std::vector<std::string> outboxDeleteKeys(const std::string& table,
                                          const std::vector<std::string>& columns) {
  // Takes columns by position from index 1, so the first column is skipped, and stops at the
  // table's end. With columns RecordID, A, B, C, positional(2) gives A and B; on a two-column
  // table it gives only the second column.
  auto positional = [&](size_t count) {
    std::vector<std::string> keys;
    for (size_t i = 1; i <= count && i < columns.size(); ++i) keys.push_back(columns[i]);
    return keys;
  };
  // Named keys are returned as written, without checking that the table has those columns.
  if (sameName(table, "Issue")) return {"TranNo", "MyLineNo", "ComputerName"};
  if (sameName(table, "RoboMinMax")) return {"Station", "Item", "PkgQty"};
  if (sameName(table, "Regrind")) return {"RegrindID"};
  if (sameName(table, "CalHistory")) return {"CalibrateID"};
  // The local copy has no identity: its column 2, which the local delete keys on, is the
  // hosted column 3.
  if (sameName(table, "Schedules")) return {"ScheduleName"};
  if (sameName(table, "BINATTRIB1")) return positional(3);
  if (nameIn(table,
             {"Bin", "Binhst", "Serial", "KIT", "TERMINAL", "JOBITEMS", "TYPEITEM", "FAMILYTYPE",
              "CATEGORYFAMILY", "CONFIGSTACKS", "Release", "ISSUEATTRIB1", "DEPTMACH", "MACHJOB",
              "REPORT", "CUSTOM", "LASTPOLL", "GroupInfo", "MyTranExt1"})) {
    return positional(2);
  }
  // Every other table keys on its second column alone.
  return positional(1);
}

void createWebTriggers(SqliteFile& db) {
  for (const std::string& table : db.tableNames()) {
    // LASTPOLL rows are each computer's own poll stamps, sent every cycle: another computer
    // has no use for them, and would take them for its own (its download matches on Station).
    if (nameIn(table, {"Outbox", "DeleteHst", "LASTPOLL"})) continue;
    std::vector<std::string> columns = db.columnNames(table);
    // RecordID fills Outbox.ID in every trigger, so a table without it gets no triggers.
    if (!hasColumn(columns, "Processed") || !hasColumn(columns, "RecordID")) continue;
    // All of a table's triggers go through one exec, so a failure names that table and leaves the
    // loop by throwing.
    db.exec(tableTriggers(table, columns), "create the Outbox triggers of " + table);
  }
}

}  // namespace halvyn::schema
