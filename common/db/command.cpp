/*
 * Command and StoredProc each hold their connection in a ConnectionSlot, which is either attached
 * to a shared Connection or owns one built from a connection string. Command passes its SQL text
 * through StatementParameters and hands the parsed SQL and bound arguments to Connection::execute.
 * StoredProc fills its Parameters from the database's declarations when the list is empty. It then
 * sends every parameter except @RETURN_VALUE and writes the procedure's integer result back into
 * @RETURN_VALUE.
 */
#include "common/db/command.h"

#include "common/db/database_error.h"
#include "common/db/text_util.h"

namespace halvyn::db {
namespace {

// Every lookup of this name compares it case-insensitively, so "@return_value" as the database
// spells it also matches.
constexpr const char* kReturnValue = "@RETURN_VALUE";

}  // namespace

Command::Command() = default;
Command::Command(Connection& connection) : connection_(connection) {}
Command::~Command() = default;

void Command::setConnection(Connection& connection) { connection_.attach(connection); }

void Command::setConnectionString(const std::string& text) { connection_.own(text); }

Connection& Command::connection() { return connection_.get("command"); }

Parameters& Command::parameters() { return params_.forText(sql_.text()); }

std::int64_t Command::execute() {
  const ParsedSql& parsed = params_.parsed(sql_.text());
  return connection().execute(parsed.sql, params_.arguments());
}

StoredProc::StoredProc() = default;
StoredProc::StoredProc(Connection& connection) : connection_(connection) {}
StoredProc::~StoredProc() = default;

void StoredProc::setConnection(Connection& connection) { connection_.attach(connection); }

void StoredProc::setConnectionString(const std::string& text) { connection_.own(text); }

Connection& StoredProc::connection() { return connection_.get("stored procedure"); }

// "BinChange;1" is group 1 of a numbered procedure, which is the procedure itself.
void StoredProc::setProcedureName(const std::string& name) {
  std::string plain = name;
  // The size check leaves a name that is only ";1" untouched, while "BinChange;1" becomes
  // "BinChange".
  if (plain.size() > 2 && plain.ends_with(";1")) plain.resize(plain.size() - 2);
  // Values are cleared only when the stripped name differs, so setting "X" and then "X;1" keeps
  // the parameters already set.
  if (plain != name_) params_.clear();
  name_ = std::move(plain);
}

void StoredProc::refreshParameters() {
  if (name_.empty()) throw DatabaseError("No procedure name given");
  const auto declared = connection().procedureParameters(name_);
  // The old list is cleared only after the declarations arrive, so a failed fetch leaves the
  // previous list intact.
  params_.clear();
  for (const ProcedureParameter& d : declared) {
    Parameter& p = params_.add(d.name, d.type, d.size);
    // Every direction other than Input is marked output, which includes in-out and return
    // declarations.
    p.output = d.direction != ProcedureParameter::Direction::Input;
  }
}

void StoredProc::execProc() {
  // An empty list triggers a fetch, so a call made without setting any parameter still sends every
  // declared one as NULL.
  if (params_.size() == 0) refreshParameters();
  std::vector<std::pair<std::string, Value>> args;
  for (const Parameter& p : params_)
    if (!detail::equalsNoCase(p.name, kReturnValue)) args.emplace_back(p.name, boundValue(p));
  const int result = connection().callProcedure(name_, args);
  // The entry is added when the list lacks it, so returnValue can always find the result after a
  // call.
  if (Parameter* r = params_.find(kReturnValue))
    r->value = Value(result);
  else
    params_.add(kReturnValue).value = Value(result);
}

int StoredProc::returnValue() const {
  for (const Parameter& p : params_)
    if (detail::equalsNoCase(p.name, kReturnValue)) return static_cast<int>(p.value.asInteger());
  // Gives 0 when the list holds no @RETURN_VALUE entry.
  return 0;
}

}  // namespace halvyn::db
