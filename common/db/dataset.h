#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/db/connection.h"
#include "common/db/field_type.h"
#include "common/db/parameters.h"
#include "common/db/sql_lines.h"
#include "common/db/value.h"

namespace halvyn::db {

class Dataset;

// A value as a field of the type stores it (what Field::setValue writes): converted to the
// column's kind; an empty text is NULL for a column that is not text. Throws DatabaseError when
// the value does not convert.
Value convertForColumn(FieldType type, const Value& v);

// One column of an open dataset, seen at the current row. Writes go to the current row's edit
// buffer and reach the database on post().
class Field {
 public:
  const std::string& name() const { return info_.name; }
  FieldType type() const { return info_.type; }
  bool isAutoIncrement() const { return info_.auto_increment; }
  const ColumnInfo& info() const { return info_; }
  int index() const { return index_; }

  const Value& value() const;
  bool isNull() const { return value().isNull(); }
  std::string asString() const { return value().asString(); }  // NULL -> ""
  std::int64_t asInteger() const { return value().asInteger(); }
  bool asBoolean() const { return value().asBoolean(); }
  DateTime asDateTime() const { return value().asDateTime(); }
  double asFloat() const { return value().asFloat(); }

  // Needs the dataset in edit or insert state (throws DatabaseError otherwise). The value is
  // converted to the column's type where it can be; a text that is not a date for a date-time
  // column throws.
  void setValue(const Value& v);
  void clear() { setValue(Value::null()); }

 private:
  friend class Dataset;
  Field(Dataset* owner, ColumnInfo info, int index)
      : owner_(owner), info_(std::move(info)), index_(index) {}
  Dataset* owner_;
  ColumnInfo info_;
  int index_;
};

// A query with a static result: open() runs the statement and reads the whole result; first(),
// next() and eof() walk it. Rows can be edited, inserted and deleted through it; the change is
// written to the table the statement selected from, the row identified by its identity or
// primary-key column (or, when the table has neither, by all its original values).
//
// The dataset runs on an attached Connection (not owned) or on its own connection made from a
// connection string. A closed connection is opened on use.
class Dataset {
 public:
  enum class State { Inactive, Browse, Edit, Insert };
  enum class LockType { Optimistic, BatchOptimistic };

  Dataset();
  explicit Dataset(Connection& connection);
  ~Dataset();
  Dataset(const Dataset&) = delete;
  Dataset& operator=(const Dataset&) = delete;

  void setConnection(Connection& connection);
  void setConnectionString(const std::string& text);
  Connection& connection();

  // The statement: as lines (sql().add(...)) or as one command text. Parameters are parsed from
  // the text when the dataset opens or executes; values set before are kept by name.
  SqlLines& sql() { return sql_; }
  void setCommandText(const std::string& text) { sql_.setText(text); }
  std::string commandText() const { return sql_.text(); }
  Parameters& parameters();
  Parameter& paramByName(const std::string& name) { return parameters().byName(name); }

  // Runs the statement and reads its whole result. Throws DatabaseError on any SQL error (the
  // dataset stays closed). Opening an open dataset does nothing unless its statement changed,
  // in which case it is closed and run again.
  void open();
  // Closes; pending edits are discarded. Closing a closed dataset does nothing.
  void close() noexcept;
  bool active() const { return state_ != State::Inactive; }
  State state() const { return state_; }
  // Runs a statement that returns no rows; returns the rows it changed.
  std::int64_t execSQL();

  void first();
  void next();
  bool eof() const;
  bool isEmpty() const;
  std::size_t recordCount() const;

  int fieldCount() const;
  Field& field(int index);
  Field& fieldByName(const std::string& name);  // throws DatabaseError naming the field
  Field* findField(const std::string& name);    // nullptr when absent; names without case
  std::vector<std::string> fieldNames() const;

  // Moves to the first row whose field equals the text exactly (case-sensitive).
  bool locate(const std::string& field_name, const std::string& value);
  // Moves to the row at `position` (0 = the first) of the result; false when there is none.
  bool moveTo(std::size_t position);

  void insert();  // appends a new empty row (defaults: NULL) and enters Insert state
  void edit();    // enters Edit state on the current row
  // Writes the current row at once; under BatchOptimistic it is held until updateBatch().
  void post();
  void remove();  // deletes the current row from the table (the ADO Delete)
  void cancel();  // discards the pending edit or insert
  void setLockType(LockType t) { lock_type_ = t; }
  LockType lockType() const { return lock_type_; }
  void updateBatch();  // sends every held change

 private:
  friend class Field;
  struct Impl;
  void checkActive() const;
  void postPending();
  void postInsert();
  void postEdit();
  void holdRemoval(std::size_t at);
  std::vector<ColumnInfo> columns() const;
  const Value& currentValue(int index) const;
  void setCurrentValue(int index, const Value& v);

  std::unique_ptr<Impl> impl_;
  SqlLines sql_;
  State state_ = State::Inactive;
  LockType lock_type_ = LockType::Optimistic;
};

}  // namespace halvyn::db
