/*
 * Provides the Qt model behind the hosted Outbox grid and the data module's queries. DatasetModel
 * copies a dataset's rows into strings at load time, so the view never moves the dataset's cursor.
 * TDM sets up each statement's text and parameters once. The Outbox query gets its own connection
 * string later.
 */
#include "interface/DataM.h"

#include "common/db/field_type.h"

namespace halvyn {

void DatasetModel::load(db::Dataset& dataset) {
  beginResetModel();
  columns_.clear();
  rows_.clear();
  if (dataset.active()) {
    for (const std::string& name : dataset.fieldNames()) columns_ << QString::fromStdString(name);
    for (dataset.first(); !dataset.eof(); dataset.next()) {
      QStringList row;
      for (int i = 0; i < dataset.fieldCount(); ++i)
        row << QString::fromStdString(dataset.field(i).asString());
      rows_.push_back(std::move(row));
    }
    // Leaves the cursor on the first row instead of past the end.
    dataset.first();
  }
  endResetModel();
}

void DatasetModel::clear() {
  beginResetModel();
  columns_.clear();
  rows_.clear();
  endResetModel();
}

int DatasetModel::rowCount(const QModelIndex& parent) const {
  // The table is flat: only the root has rows, so any valid parent reports none.
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int DatasetModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(columns_.size());
}

QVariant DatasetModel::data(const QModelIndex& index, int role) const {
  if (role != Qt::DisplayRole || !index.isValid()) return {};
  // A column past the row's end gives an empty QVariant through value().
  return rows_.at(index.row()).value(index.column());
}

QVariant DatasetModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (role != Qt::DisplayRole) return {};
  if (orientation == Qt::Horizontal) return columns_.value(section);
  return {};
}

// qryASPOutbox is not bound to the local connection. It reaches the hosted database only through
// the connection string that is set later.
TDM::TDM(db::Connection& local_connection)
    : qryFindLocalRec(local_connection), qryUpdCompany(local_connection) {
  qryASPOutbox.sql().add("Select Top 50.* from Outbox");
  qryASPOutbox.sql().add("where (Processed = 0) and (ComputerName =  :ComputerName)");
  qryASPOutbox.sql().add("Order By RecordID");
  qryASPOutbox.sql().add("");
  qryASPOutbox.parameters().add("ComputerName", db::FieldType::String, 100);

  qryUpdCompany.sql().add("Update Company");
  qryUpdCompany.sql().add("set ");
  qryUpdCompany.sql().add("ASPDataBaseName = :ASPDataBaseName,");
  qryUpdCompany.sql().add("ASPLoginName =  :ASPLoginName ,");
  qryUpdCompany.sql().add("ASPPassword = :ASPPassword");
  for (const char* name : {"ASPDataBaseName", "ASPLoginName", "ASPPassword"})
    qryUpdCompany.parameters().add(name, db::FieldType::String, 50);
}

void TDM::DataModuleCreate(const std::string& hosted_connection_string) {
  setOutboxConnectionString(hosted_connection_string);
}

void TDM::setOutboxConnectionString(const std::string& text) {
  // An unchanged, non-empty string does nothing. An empty string is always applied, which closes
  // the query and empties the grid.
  if (text == outbox_connection_string_ && !text.empty()) return;
  qryASPOutbox.close();
  DataSource1.clear();
  outbox_connection_string_ = text;
  qryASPOutbox.setConnectionString(text);
}

}  // namespace halvyn
