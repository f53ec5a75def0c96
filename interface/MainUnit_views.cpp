// The pending-row views: the hosted Outbox rows waiting for this computer, and per table the
// local rows not yet uploaded.
#include <QCoreApplication>
#include <QPushButton>
#include <QTableWidget>
#include <algorithm>

#include "common/text.h"
#include "interface/Dialogs.h"
#include "interface/MainUnit.h"

namespace halvyn {
namespace {

constexpr const char* kPendingFlag = "ASPProcessed";

// Re-enables the refresh button however the refresh ends.
struct EnableOnExit {
  QPushButton* button;
  ~EnableOnExit() { button->setEnabled(true); }
};

QString cellText(const QTableWidget* grid, int row, int column) {
  const QTableWidgetItem* item = grid->item(row, column);
  return item ? item->text() : QString();
}

}  // namespace

void TForm1::btnWebRefreshClick() {
  db::Dataset& outbox = DM->qryASPOutbox;
  outbox.close();
  DM->DataSource1.clear();
  outbox.paramByName("ComputerName").value = ComputerName;
  outbox.open();
  DM->DataSource1.load(outbox);
}

// The window keeps processing its messages between tables (one thread, as the rest of the
// program); the lists are walked as copies, as a Save pressed meanwhile rebuilds them.
void TForm1::btnClientRefreshClick() {
  btnClientRefresh->setEnabled(false);
  EnableOnExit enable{btnClientRefresh};
  WaitCursor hourglass;
  ClearGrid();
  AdvStringGrid1->setRowCount(1);
  const std::vector<std::string> hosted = ListBox1;
  const std::vector<std::string> local = ListBox2;
  for (const std::string& hosted_name : hosted) {
    for (const std::string& local_name : local) {
      QCoreApplication::processEvents();
      if (hosted_name.find("vw_") != std::string::npos) break;
      if (upperAscii(hosted_name) != upperAscii(local_name)) continue;
      LBRestructure = LocalConnection.columnNames(local_name);
      const bool flagged =
          std::any_of(LBRestructure.begin(), LBRestructure.end(),
                      [](const std::string& column) { return equalsNoCase(column, kPendingFlag); });
      if (!flagged) break;
      countPending(hosted_name);
    }
    QCoreApplication::processEvents();
    repaint();
  }
  sortGridByCount();
}

// The hosted name reaches the statement only once it matched a name of the local table list,
// and quoted as an identifier.
void TForm1::countPending(const std::string& hosted_name) {
  db::Dataset& query = DM->qryFindLocalRec;
  query.close();
  query.setCommandText("Select * from " + quotedIdentifier(hosted_name) + " where  " +
                       kPendingFlag + "= 0");
  query.open();
  appendGridRow(hosted_name, query.recordCount());
}

void TForm1::appendGridRow(const std::string& name, std::size_t count) {
  const int last = AdvStringGrid1->rowCount() - 1;
  AdvStringGrid1->setItem(last, 0, new QTableWidgetItem(QString::fromStdString(name)));
  AdvStringGrid1->setItem(last, 1, new QTableWidgetItem(QString::number(count)));
  AdvStringGrid1->setRowCount(last + 2);
}

// Largest count first; the trailing empty row stays last.
void TForm1::sortGridByCount() {
  struct Row {
    QString name, count;
    long long key;
  };
  std::vector<Row> rows;
  for (int r = 0; r < AdvStringGrid1->rowCount(); ++r) {
    Row row{cellText(AdvStringGrid1, r, 0), cellText(AdvStringGrid1, r, 1), -1};
    bool number = false;
    const long long value = row.count.toLongLong(&number);
    if (number) row.key = value;
    rows.push_back(row);
  }
  std::stable_sort(rows.begin(), rows.end(),
                   [](const Row& a, const Row& b) { return a.key > b.key; });
  for (int r = 0; r < static_cast<int>(rows.size()); ++r) {
    AdvStringGrid1->setItem(r, 0, new QTableWidgetItem(rows[r].name));
    AdvStringGrid1->setItem(r, 1, new QTableWidgetItem(rows[r].count));
  }
}

void TForm1::ClearGrid() {
  for (int r = 0; r < AdvStringGrid1->rowCount(); ++r)
    for (int c = 0; c < AdvStringGrid1->columnCount(); ++c)
      AdvStringGrid1->setItem(r, c, new QTableWidgetItem(QString()));
  AdvStringGrid1->setRowCount(1);
}

}  // namespace halvyn
