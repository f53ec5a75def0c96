#pragma once

#include <QAbstractTableModel>
#include <QStringList>
#include <string>
#include <vector>

#include "common/db/connection.h"
#include "common/db/dataset.h"

namespace halvyn {

// A read-only table model over the rows of an open dataset: every column of the result, the
// column names as titles. It holds a copy taken by load(), as the result sets are static.
class DatasetModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  using QAbstractTableModel::QAbstractTableModel;

  // Copies the columns and rows of the dataset (an inactive dataset gives an empty model).
  void load(db::Dataset& dataset);
  void clear();

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation,
                      int role = Qt::DisplayRole) const override;

 private:
  QStringList columns_;
  std::vector<QStringList> rows_;
};

// The data module: the hosted Outbox view and its model, the local pending-row query and the
// statement that stores the hosted credentials.
class TDM {
 public:
  // qryFindLocalRec and qryUpdCompany run on the main window's local connection (not owned).
  explicit TDM(db::Connection& local_connection);

  // Gives qryASPOutbox the hosted connection string as its own connection string.
  void DataModuleCreate(const std::string& hosted_connection_string);
  // Gives qryASPOutbox a connection string; a changed string closes it first.
  void setOutboxConnectionString(const std::string& text);

  // The hosted grid's source: a copy of qryASPOutbox taken whenever it is (re)opened.
  DatasetModel DataSource1;
  // Pending-row counts; its text is set for each table.
  db::Dataset qryFindLocalRec;
  // This computer's first 50 unprocessed Outbox rows. Parameter ComputerName stays null (no
  // row matches) until the first refresh sets it.
  db::Dataset qryASPOutbox;
  // Rewrites the hosted credentials of every Company row.
  db::Dataset qryUpdCompany;

 private:
  std::string outbox_connection_string_;
};

}  // namespace halvyn
