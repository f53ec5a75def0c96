/*
 * Runs the parsed statement once in open() and keeps the whole result in memory, where the cursor
 * walks the rows and edits go through a one-row buffer that post() writes back. Under Optimistic
 * locking each post and remove goes straight to the table through a RowWriter built lazily from
 * the result's columns and statement text. Under BatchOptimistic the same changes are recorded as
 * Pending entries against the in-memory rows and sent in order by updateBatch(). Moving the cursor
 * while editing posts first, and close() drops the rows, buffer, held changes and writer together.
 */
#include "common/db/dataset.h"

#include <algorithm>
#include <unordered_map>

#include "common/db/connection_slot.h"
#include "common/db/database_error.h"
#include "common/db/row_writer.h"
#include "common/db/statement_parameters.h"
#include "common/db/text_util.h"

namespace halvyn::db {
namespace {

using Row = std::vector<Value>;

// A change held under batch-optimistic locking until updateBatch(). Inserted and updated rows
// stay in the result (at `index`); `original` is the row as the database holds it.
struct Pending {
  enum class Kind { Insert, Update, Delete };
  Kind kind;
  std::size_t index = 0;  // Insert and Update
  // For an Update this is the row before its first edit since the last send; a Delete keeps it
  // because the row itself has already left the result.
  Row original;           // Update and Delete
};

const Value& nullValue() {
  static const Value v;
  return v;
}

bool isTextType(FieldType t) {
  return t == FieldType::String || t == FieldType::Memo || t == FieldType::Unknown ||
         t == FieldType::Blob;
}

// Inserts and updates read the live row at send time, so edits made after the change was held go
// out with it.
void sendPending(RowWriter& writer, std::vector<Row>& rows, Pending& p) {
  switch (p.kind) {
    case Pending::Kind::Insert:
      return writer.insert(rows[p.index]);
    case Pending::Kind::Update:
      return writer.update(p.original, rows[p.index]);
    case Pending::Kind::Delete:
      return writer.remove(p.original);
  }
}

}  // namespace

Value convertForColumn(FieldType type, const Value& v) {
  if (v.isNull()) return v;
  // An empty text for a non-text column becomes NULL: "" for Integer gives NULL, while "" for
  // String stays "".
  if (v.kind() == Value::Kind::Text && v.asString().empty() && !isTextType(type))
    return Value::null();
  switch (type) {
    case FieldType::Boolean: {
      // Text must be true, false, 1 or 0, ignoring case and surrounding blanks, so " TRUE " is
      // true and "yes" throws.
      if (v.kind() != Value::Kind::Text) return Value(v.asBoolean());
      const std::string t = detail::lowerAscii(detail::trim(v.asString()));
      if (t == "true" || t == "1") return Value(true);
      if (t == "false" || t == "0") return Value(false);
      throw DatabaseError("'" + v.asString() + "' is not a valid boolean value");
    }
    case FieldType::SmallInt:
    case FieldType::Integer:
    case FieldType::LargeInt:
    case FieldType::AutoInc:
      return Value(v.asInteger());
    case FieldType::Float:
      return Value(v.asFloat());
    case FieldType::Currency:
      return Value(v.asMoney());
    case FieldType::Decimal:
      // The text is only checked; the value itself is returned unchanged, so a decimal keeps the
      // digits it was given.
      if (v.kind() == Value::Kind::Text) v.asFloat();  // throws when not a number
      return v;
    case FieldType::DateTime:
      return Value(v.asDateTime());
    case FieldType::String:
    case FieldType::Memo:
      return Value(v.asString());
    default:
      return v;
  }
}

struct Dataset::Impl {
  ConnectionSlot connection;
  StatementParameters params;
  std::vector<Field> fields;
  std::unordered_map<std::string, int> field_index;  // lower-cased name -> first such column
  std::vector<Row> rows;
  std::size_t cursor = 0;
  bool eof = true;
  std::vector<Value> buffer;  // the edit or insert in progress
  std::vector<Pending> pending;
  // Built on first write from the result's columns and the opened statement text, and kept until
  // close(), which also runs whenever the statement or connection changes.
  std::unique_ptr<RowWriter> writer;
  std::string opened_text;

  Row* current() { return rows.empty() ? nullptr : &rows[cursor]; }
  // The held insert or update of the row at `index`, if any.
  Pending* pendingFor(std::size_t index) {
    for (Pending& p : pending)
      if (p.kind != Pending::Kind::Delete && p.index == index) return &p;
    return nullptr;
  }
  RowWriter& rowWriter(const std::vector<ColumnInfo>& columns) {
    if (!writer)
      writer = std::make_unique<RowWriter>(connection.get("dataset"), columns, opened_text);
    return *writer;
  }
};

Dataset::Dataset() : impl_(std::make_unique<Impl>()) {}

Dataset::Dataset(Connection& connection) : Dataset() { impl_->connection.attach(connection); }

Dataset::~Dataset() { close(); }

void Dataset::setConnection(Connection& connection) {
  close();
  impl_->connection.attach(connection);
}

void Dataset::setConnectionString(const std::string& text) {
  close();
  impl_->connection.own(text);
}

Connection& Dataset::connection() { return impl_->connection.get("dataset"); }

Parameters& Dataset::parameters() { return impl_->params.forText(sql_.text()); }

void Dataset::open() {
  const std::string text = sql_.text();
  // Changing the statement of an open dataset closes it, as the edit controls expect.
  if (active() && text == impl_->opened_text) return;
  close();
  const ParsedSql& parsed = impl_->params.parsed(text);
  // close() has already run, so if the query throws the dataset stays Inactive with no fields.
  ResultSet rs = connection().query(parsed.sql, impl_->params.arguments());
  Impl& d = *impl_;
  d.opened_text = text;
  d.fields.clear();
  d.field_index.clear();
  d.fields.reserve(rs.columns.size());
  for (std::size_t i = 0; i < rs.columns.size(); ++i) {
    d.fields.push_back(Field(this, rs.columns[i], static_cast<int>(i)));
    d.field_index.emplace(detail::lowerAscii(rs.columns[i].name), static_cast<int>(i));
  }
  d.rows = std::move(rs.rows);
  d.cursor = 0;
  // An empty result still opens in Browse, with eof already true.
  d.eof = d.rows.empty();
  state_ = State::Browse;
}

void Dataset::close() noexcept {
  Impl& d = *impl_;
  d.fields.clear();
  d.field_index.clear();
  d.rows.clear();
  d.buffer.clear();
  d.pending.clear();
  d.writer.reset();
  d.cursor = 0;
  d.eof = true;
  state_ = State::Inactive;
}

std::int64_t Dataset::execSQL() {
  const ParsedSql& parsed = impl_->params.parsed(sql_.text());
  return connection().execute(parsed.sql, impl_->params.arguments());
}

void Dataset::checkActive() const {
  if (!active()) throw DatabaseError("Cannot perform this operation on a closed dataset");
}

// Moving off a row that is being edited writes it first, as the edit controls expect.
void Dataset::postPending() {
  if (state_ == State::Edit || state_ == State::Insert) post();
}

void Dataset::first() {
  checkActive();
  postPending();
  impl_->cursor = 0;
  impl_->eof = impl_->rows.empty();
}

void Dataset::next() {
  checkActive();
  postPending();
  Impl& d = *impl_;
  // On the last row next() only sets eof and leaves the last row current: with 3 rows, next() from
  // index 2 keeps the cursor at 2.
  if (d.cursor + 1 < d.rows.size())
    ++d.cursor;
  else
    d.eof = true;
}

// While inserting, the new row counts as current, so neither eof() nor isEmpty() reports true.
bool Dataset::eof() const { return state_ != State::Insert && impl_->eof; }

bool Dataset::isEmpty() const { return impl_->rows.empty() && state_ != State::Insert; }

std::size_t Dataset::recordCount() const { return impl_->rows.size(); }

int Dataset::fieldCount() const { return static_cast<int>(impl_->fields.size()); }

Field& Dataset::field(int index) {
  if (index < 0 || index >= fieldCount())
    throw DatabaseError("Field index " + std::to_string(index) + " out of range");
  return impl_->fields[index];
}

Field* Dataset::findField(const std::string& name) {
  const auto it = impl_->field_index.find(detail::lowerAscii(name));
  return it == impl_->field_index.end() ? nullptr : &impl_->fields[it->second];
}

Field& Dataset::fieldByName(const std::string& name) {
  if (Field* f = findField(name)) return *f;
  throw DatabaseError("Field '" + name + "' not found");
}

std::vector<std::string> Dataset::fieldNames() const {
  std::vector<std::string> names;
  for (const Field& f : impl_->fields) names.push_back(f.name());
  return names;
}

bool Dataset::locate(const std::string& field_name, const std::string& value) {
  checkActive();
  postPending();
  const int index = fieldByName(field_name).index();
  Impl& d = *impl_;
  for (std::size_t i = 0; i < d.rows.size(); ++i) {
    // asString turns NULL into "", so locating "" also matches NULL values.
    if (d.rows[i][index].asString() != value) continue;
    d.cursor = i;
    d.eof = false;
    return true;
  }
  return false;
}

bool Dataset::moveTo(std::size_t position) {
  checkActive();
  postPending();
  Impl& d = *impl_;
  if (position >= d.rows.size()) return false;
  d.cursor = position;
  d.eof = false;
  return true;
}

const Value& Dataset::currentValue(int index) const {
  const Impl& d = *impl_;
  // While editing or inserting, reads come from the buffer, so a field shows its unposted value.
  if (state_ == State::Edit || state_ == State::Insert) return d.buffer[index];
  // A browse position in an empty result reads as NULL instead of failing.
  if (d.rows.empty()) return nullValue();
  return d.rows[d.cursor][index];
}

void Dataset::setCurrentValue(int index, const Value& v) {
  if (state_ != State::Edit && state_ != State::Insert)
    throw DatabaseError("Dataset not in edit or insert mode");
  // The value is converted before it is stored, so a value that does not convert throws and leaves
  // the buffer unchanged.
  impl_->buffer[index] = convertForColumn(impl_->fields[index].type(), v);
}

void Dataset::insert() {
  checkActive();
  postPending();
  impl_->buffer.assign(impl_->fields.size(), Value());
  state_ = State::Insert;
}

void Dataset::edit() {
  checkActive();
  // A second edit() keeps the buffer already in progress.
  if (state_ == State::Edit || state_ == State::Insert) return;
  Row* row = impl_->current();
  if (!row) throw DatabaseError("Cannot edit: the dataset has no current record");
  impl_->buffer = *row;
  state_ = State::Edit;
}

void Dataset::cancel() {
  if (state_ == State::Edit || state_ == State::Insert) state_ = State::Browse;
  impl_->buffer.clear();
}

std::vector<ColumnInfo> Dataset::columns() const {
  std::vector<ColumnInfo> columns;
  for (const Field& f : impl_->fields) columns.push_back(f.info());
  return columns;
}

void Dataset::post() {
  if (state_ != State::Edit && state_ != State::Insert)
    throw DatabaseError("Dataset not in edit or insert mode");
  if (state_ == State::Insert)
    postInsert();
  else
    postEdit();
  impl_->buffer.clear();
  state_ = State::Browse;
}

void Dataset::postInsert() {
  Impl& d = *impl_;
  if (lock_type_ == LockType::BatchOptimistic)
    d.pending.push_back(Pending{Pending::Kind::Insert, d.rows.size(), {}});
  else
    d.rowWriter(columns()).insert(d.buffer);
  d.rows.push_back(d.buffer);
  d.cursor = d.rows.size() - 1;
  d.eof = false;
}

void Dataset::postEdit() {
  Impl& d = *impl_;
  Row& row = d.rows[d.cursor];
  if (lock_type_ == LockType::BatchOptimistic) {
    // A row already held as an insert or update needs nothing more, since its send reads the live
    // row; otherwise the original is moved out before the row is overwritten, so it keeps the
    // pre-edit values.
    if (!d.pendingFor(d.cursor))
      d.pending.push_back(Pending{Pending::Kind::Update, d.cursor, std::move(row)});
  } else {
    d.rowWriter(columns()).update(row, d.buffer);
  }
  row = d.buffer;
}

void Dataset::remove() {
  checkActive();
  if (state_ == State::Insert) {  // deleting a row not yet posted only drops it
    cancel();
    return;
  }
  // An unposted edit is thrown away first, so the row removed is the one as last posted.
  cancel();
  Impl& d = *impl_;
  if (d.rows.empty()) throw DatabaseError("Cannot delete: the dataset has no current record");
  const std::size_t at = d.cursor;
  if (lock_type_ == LockType::BatchOptimistic) {
    holdRemoval(at);
  } else {
    d.rowWriter(columns()).remove(d.rows[at]);
  }
  d.rows.erase(d.rows.begin() + static_cast<std::ptrdiff_t>(at));
  // Removing the last row moves the cursor onto the new last row (or 0 when none remain) and sets
  // eof.
  if (d.cursor >= d.rows.size()) {
    d.eof = true;
    d.cursor = d.rows.empty() ? 0 : d.rows.size() - 1;
  }
}

// Under batch locking: the row at `at` leaves the result; an insert never sent is only dropped.
void Dataset::holdRemoval(std::size_t at) {
  Impl& d = *impl_;
  Pending* held = d.pendingFor(at);
  if (!held) {
    d.pending.push_back(Pending{Pending::Kind::Delete, 0, std::move(d.rows[at])});
  } else if (held->kind == Pending::Kind::Update) {
    // The Delete keeps the update's original, which holds the values the database still has; a
    // held insert is simply erased, because it was never sent.
    held->kind = Pending::Kind::Delete;
  } else {
    d.pending.erase(d.pending.begin() + (held - d.pending.data()));
  }
  // Held inserts and updates of rows after `at` move down one index; for example, a held update at
  // 4 becomes 3 when row 2 is removed. Deletes carry no index.
  for (Pending& p : d.pending)
    if (p.kind != Pending::Kind::Delete && p.index > at) --p.index;
}

// Sends the held changes in the order they were made. A change that fails stays held with
// every later one, so nothing is lost and a second updateBatch() retries them.
void Dataset::updateBatch() {
  checkActive();
  postPending();
  Impl& d = *impl_;
  if (d.pending.empty()) return;
  RowWriter& writer = d.rowWriter(columns());
  std::size_t sent = 0;
  try {
    for (; sent < d.pending.size(); ++sent) sendPending(writer, d.rows, d.pending[sent]);
  } catch (...) {
    // Only the changes that succeeded are dropped; the failing one at `sent` and all later ones
    // stay held.
    d.pending.erase(d.pending.begin(), d.pending.begin() + static_cast<std::ptrdiff_t>(sent));
    throw;
  }
  d.pending.clear();
}

const Value& Field::value() const { return owner_->currentValue(index_); }

void Field::setValue(const Value& v) { owner_->setCurrentValue(index_, v); }

}  // namespace halvyn::db
