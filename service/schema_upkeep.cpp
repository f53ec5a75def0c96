// Local schema upkeep at start-up: DeleteHst.Key3, the procedure sp_LocalSyncOutBox and the
// delete trigger DelRoboMinMax that record deleted rows for the deletion upload.
//
// A SQL Server database gets the T-SQL below as it stands. A SQLite database (embedded, or
// SQLite behind ODBC) takes the Key3 batch and the drop batch through the dialect, but cannot
// run CREATE PROCEDURE or a trigger that EXECs one: it gets the embedded form kept beside each
// T-SQL text, which does the same thing.
#include <string>
#include <vector>

#include "common/db/dataset.h"
#include "service/Main.h"

namespace halvyn {

namespace {

const std::vector<std::string> kAddKey3 = {
    " if not exists (select * from dbo.syscolumns where id = object_id(N'[dbo].[DeleteHst]') "
    "and name = 'Key3') ",
    "  ALTER TABLE [dbo].[DeleteHst] ADD [Key3]  [varchar] (50)  NULL",
};

const std::vector<std::string> kDropTriggerAndProcedure = {
    "if exists (select * from dbo.sysobjects where id = object_id(N'[dbo].[DelRoboMinMax]') and "
    "OBJECTPROPERTY(id, N'IsTrigger') = 1)",
    "drop trigger [dbo].[DelRoboMinMax]",
    "",
    "if exists (select * from dbo.sysobjects where id = object_id(N'[dbo].[sp_LocalSyncOutBox]') "
    "and OBJECTPROPERTY(id, N'IsProcedure') = 1)",
    "drop procedure [dbo].[sp_LocalSyncOutBox]",
    "",
    "",
};

// SQL Server form of the procedure.
const std::vector<std::string> kProcedure = {
    "CREATE PROCEDURE [dbo].[sp_LocalSyncOutBox]",
    "",
    "@TableName  varchar(50),",
    "@RecordID int,",
    "@Key1  varchar(150),",
    "@Key2  varchar(150),",
    "@Key3  varchar(150) = null",
    "AS",
    "SET TRANSACTION ISOLATION LEVEL READ UNCOMMITTED",
    "",
    "DECLARE",
    "@CompID int,",
    "@CompName varchar(50),",
    "@Server bit",
    "IF @RecordID is not null",
    "BEGIN",
    "IF @Key1 = '' SET @Key1 = null",
    "IF @Key2 = '' SET @Key2 = null",
    "IF @Key3 = '' SET @Key3 = null",
    "",
    "SELECT @Server = Server FROM Company",
    "",
    "IF @Server = 1",
    "BEGIN",
    " SELECT @CompID = MIN(RecordID)",
    " FROM Control",
    "",
    " WHILE @CompID IS NOT NULL",
    " BEGIN",
    "   Select @CompName = ComputerName",
    "   FROM Control",
    "   WHERE RecordID = @CompID",
    "",
    "   INSERT INTO LocalSyncOutBox (ComputerName, TableName, RecID, Key1, Key2)",
    "   VALUES (@CompName, @TableName, @RecordID, @Key1, @Key2)",
    "",
    "   SELECT @CompID = MIN(RecordID)",
    "   FROM Control",
    "   WHERE RecordID > @CompID",
    " END",
    "END",
    "ELSE",
    "BEGIN",
    "   INSERT INTO LocalSyncOutBox (ComputerName, TableName, RecID, Key1, Key2)",
    "   VALUES ('CLIENT', @TableName, @RecordID, @Key1, @Key2)",
    "   IF (@Key1 is not null) or (@Key2 is not null)",
    "   INSERT INTO DeleteHst (TableName,  Key1, Key2, Key3, LastUpdate)",
    "   VALUES (@TableName,  @Key1, @Key2, @Key3, getdate())",
    "END",
    "END",
};

// SQL Server form of the trigger. It walks every deleted row: one DELETE that removes several
// rows must record each of them, or those deletions never reach the hosted database.
const std::vector<std::string> kTrigger = {
    "CREATE TRIGGER [DelRoboMinMax] ON dbo.RoboMinMax",
    "FOR DELETE",
    "AS",
    "declare",
    "@RecordID  int,",
    "@Station varchar(50),",
    "@Item varchar(50),",
    "@PkgQty int",
    "declare DeletedRows cursor local fast_forward for",
    "  select recordID, Station, Item, PkgQty",
    "  from Deleted",
    "  where LocalSyncProcessed = 0",
    "open DeletedRows",
    "fetch next from DeletedRows into @RecordID, @Station, @Item, @PkgQty",
    "while @@FETCH_STATUS = 0",
    "begin",
    " EXEC [dbo].[sp_LocalSyncOutBox] \"ROBOMINMAX\", @RecordID, @Station, @Item , @PkgQty",
    " fetch next from DeletedRows into @RecordID, @Station, @Item, @PkgQty",
    "end",
    "close DeletedRows",
    "deallocate DeletedRows",
};

// ---- Embedded (SQLite) form ----------------------------------------------------------------
// The procedure as a row of halvyn_procedures. @Name parameters; the statements run in one
// savepoint. A key that compares equal to '' in T-SQL (trailing blanks ignored) becomes NULL.
// "SELECT @Server = Server FROM Company" keeps the value of the last row; no row leaves NULL,
// which takes the ELSE branch.
const char* const kEmbeddedProcedureName = "sp_LocalSyncOutBox";
const char* const kEmbeddedProcedureParameters =
    "@TableName varchar(50), @RecordID int, @Key1 varchar(150), @Key2 varchar(150), "
    "@Key3 varchar(150) = null";

std::string nullIfEmpty(const std::string& key) {
  return "(CASE WHEN rtrim(" + key + ", ' ') = '' THEN NULL ELSE " + key + " END)";
}

// The inserts the local delete procedure and the RoboMinMax delete trigger share: the deleted
// row queued for upload (under this computer's name on the server, as 'CLIENT' elsewhere) and,
// off the server, its DeleteHst record. `when` opens each WHERE clause.
std::string deletionInserts(const std::string& table, const std::string& record_id,
                            const std::string& k1, const std::string& k2, const std::string& k3,
                            const std::string& when) {
  const std::string server = "(SELECT Server FROM Company ORDER BY rowid DESC LIMIT 1)";
  return "INSERT INTO LocalSyncOutBox (ComputerName, TableName, RecID, Key1, Key2) "
         "SELECT ComputerName, " +
         table + ", " + record_id + ", " + k1 + ", " + k2 + " FROM Control WHERE " + when + server +
         " = 1 ORDER BY RecordID;\n"
         "INSERT INTO LocalSyncOutBox (ComputerName, TableName, RecID, Key1, Key2) "
         "SELECT 'CLIENT', " +
         table + ", " + record_id + ", " + k1 + ", " + k2 + " WHERE " + when + server +
         " IS NOT 1;\n"
         "INSERT INTO DeleteHst (TableName, Key1, Key2, Key3, LastUpdate) "
         "SELECT " +
         table + ", " + k1 + ", " + k2 + ", " + k3 +
         ", strftime('%Y-%m-%dT%H:%M:%S', 'now', 'localtime') WHERE " + when + server +
         " IS NOT 1 AND (" + k1 + " IS NOT NULL OR " + k2 + " IS NOT NULL)";
}

std::string embeddedProcedureBody() {
  return deletionInserts("@TableName", "@RecordID", nullIfEmpty("@Key1"), nullIfEmpty("@Key2"),
                         nullIfEmpty("@Key3"), "@RecordID IS NOT NULL AND ");
}

// The trigger cannot EXEC the procedure, so it holds the same inserts, with the deleted row's
// RecordID, Station (Key1), Item (Key2) and PkgQty (Key3). It runs for each deleted row, so a
// delete of several rows records every one of them.
std::string embeddedTrigger() {
  auto nullIfEmptyText = [](const std::string& column) {
    return nullIfEmpty("CAST(" + column + " AS TEXT)");
  };
  return "CREATE TRIGGER DelRoboMinMax AFTER DELETE ON RoboMinMax FOR EACH ROW "
         "WHEN OLD.LocalSyncProcessed = 0 AND OLD.RecordID IS NOT NULL BEGIN\n" +
         deletionInserts("'ROBOMINMAX'", "OLD.RecordID", nullIfEmptyText("OLD.Station"),
                         nullIfEmptyText("OLD.Item"), nullIfEmptyText("OLD.PkgQty"), "") +
         ";\nEND";
}

bool isSqlite(db::Connection& connection) {
  return connection.engine().dbmsName().find("SQLite") != std::string::npos;
}

void runLines(db::Connection& connection, const std::vector<std::string>& lines) {
  db::Dataset query(connection);
  for (const std::string& line : lines) query.sql().add(line);
  query.execSQL();
}

}  // namespace

void THalvyn::UpgradeLocalSchema() {
  db::Dataset check(LocalConnection);
  check.sql().add("Select * from DeleteHst");
  check.sql().add("where  ASPProcessed= 0");
  check.open();
  const bool has_key3 = check.findField("Key3") != nullptr;
  check.close();
  if (has_key3) return;
  qryUpdDeleteHst();
  DropTrigersVwStproc();
  updatestoredproc();
}

void THalvyn::qryUpdDeleteHst() { runLines(LocalConnection, kAddKey3); }

void THalvyn::DropTrigersVwStproc() { runLines(LocalConnection, kDropTriggerAndProcedure); }

void THalvyn::updatestoredproc() {
  if (!isSqlite(LocalConnection)) {
    runLines(LocalConnection, kProcedure);
    runLines(LocalConnection, kTrigger);
    return;
  }
  db::Engine& engine = LocalConnection.engine();
  engine.execute(
      "CREATE TABLE IF NOT EXISTS halvyn_procedures (name TEXT PRIMARY KEY COLLATE NOCASE, "
      "parameters TEXT NOT NULL, body TEXT NOT NULL)",
      {});
  engine.execute("DELETE FROM halvyn_procedures WHERE name = ?", {kEmbeddedProcedureName});
  engine.execute("INSERT INTO halvyn_procedures (name, parameters, body) VALUES (?, ?, ?)",
                 {kEmbeddedProcedureName, kEmbeddedProcedureParameters, embeddedProcedureBody()});
  engine.execute(embeddedTrigger(), {});
}

}  // namespace halvyn
