#pragma once

#include <memory>
#include <string>

#include "common/db/connection.h"
#include "common/db/connection_slot.h"
#include "common/db/parameters.h"
#include "common/db/sql_lines.h"
#include "common/db/statement_parameters.h"

namespace halvyn::db {

// A statement that returns no rows, run once per execute().
class Command {
 public:
  Command();
  explicit Command(Connection& connection);
  ~Command();
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;

  void setConnection(Connection& connection);
  void setConnectionString(const std::string& text);
  Connection& connection();

  SqlLines& sql() { return sql_; }
  void setCommandText(const std::string& text) { sql_.setText(text); }
  std::string commandText() const { return sql_.text(); }
  Parameters& parameters();
  Parameter& paramByName(const std::string& name) { return parameters().byName(name); }

  // Returns the number of rows changed. Throws DatabaseError.
  std::int64_t execute();

 private:
  ConnectionSlot connection_;
  SqlLines sql_;
  StatementParameters params_;
};

// A stored procedure called by name; its parameter list comes from the database.
class StoredProc {
 public:
  StoredProc();
  explicit StoredProc(Connection& connection);
  ~StoredProc();
  StoredProc(const StoredProc&) = delete;
  StoredProc& operator=(const StoredProc&) = delete;

  void setConnection(Connection& connection);
  void setConnectionString(const std::string& text);
  Connection& connection();

  // "sp_HalvynTran"; a ";1" suffix (numbered procedure) is accepted and ignored where the
  // database has no numbered procedures.
  void setProcedureName(const std::string& name);
  const std::string& procedureName() const { return name_; }
  // Fetches the declarations ("@RETURN_VALUE" first, then "@Name" ...) from the database; all
  // values start NULL.
  void refreshParameters();
  Parameters& parameters() { return params_; }
  // Throws DatabaseError naming the parameter when the procedure does not declare it.
  Parameter& paramByName(const std::string& name) { return params_.byName(name); }

  // Calls the procedure with every declared parameter (those never set as NULL) and stores the
  // return value in "@RETURN_VALUE". Throws DatabaseError.
  void execProc();
  int returnValue() const;

 private:
  ConnectionSlot connection_;
  std::string name_;
  Parameters params_;
};

}  // namespace halvyn::db
