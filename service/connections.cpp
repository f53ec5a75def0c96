// The service's connection handling: the hosted-schema flags (first cycle), the hosted working
// objects (every cycle), all on the cycle's one hosted connection, and the reset after a failed
// database step.
#include <string>

#include "service/Main.h"
#include "service/declare_param.h"

namespace halvyn {

namespace {

using db::FieldType;

// Lists the parameter names of a procedure or the column names of a table, as SQL Server's
// catalogue holds them ("@ComputerName" for a parameter).
std::string catalogueNamesQuery(const std::string& object) {
  // The object name is pasted into the text between single quotes, so callers pass fixed plain
  // names; for "Issue" this gives object_id('Issue'). When syscolumns has no row for that id, the
  // select does not run. The tabs and the closing parenthesis are the only separators between
  // keywords, so an edit must keep whitespace or punctuation there.
  const std::string id = "object_id('" + object + "')";
  return "if exists (select * from syscolumns where id = " + id + ")begin\tselect\t\t  name\t\t" +
         "from syscolumns where id = " + id + "end";
}

// True when the query lists `name` (exact, case-sensitive).
bool listsName(db::Connection& connection, const std::string& object, const std::string& name) {
  db::Dataset query(connection);
  query.setCommandText(catalogueNamesQuery(object));
  query.open();
  bool found = false;
  // The !found test stops the scan at the first match. The comparison is exact, so "computername"
  // would not count for "ComputerName".
  for (query.first(); !query.eof() && !found; query.next())
    found = query.fieldByName("name").asString() == name;
  query.close();
  return found;
}

// Both names in one pass over the procedure's parameter list.
void readProcedureFlags(db::Connection& connection, bool& right, bool& zelbic) {
  db::Dataset query(connection);
  query.setCommandText(catalogueNamesQuery("sp_HalvynTran"));
  query.open();
  // Both flags start false, so a procedure that is missing or has neither parameter leaves both
  // false. The || keeps a flag set once its name has been seen.
  right = zelbic = false;
  for (query.first(); !query.eof(); query.next()) {
    const std::string name = query.fieldByName("name").asString();
    right = right || name == "@ComputerName";
    zelbic = zelbic || name == "@DiscrepantQty";
  }
  query.close();
}

// Builds a fresh hosted component bound to the given connection. Assigning it to a member
// unique_ptr destroys the component held from the previous cycle.
template <typename T>
std::unique_ptr<T> hostedObject(db::Connection& connection) {
  return std::make_unique<T>(connection);
}

}  // namespace

void THalvyn::AssignConnection() {
  templateConnection_ = HostedConnectionString;
  // With no hosted connection string nothing is queried, and the three version flags keep whatever
  // values they already had.
  if (HostedConnectionString.empty()) return;
  // The string is set only when it differs, so an unchanged setting leaves the connection as it
  // is.
  if (WebConnection.connectionString() != templateConnection_)
    WebConnection.setConnectionString(templateConnection_);
  readProcedureFlags(WebConnection, IsRightVersion, IsZelbicVersion);
  // The table column has no "@", unlike the procedure parameters read just above.
  IsIssueVersion = listsName(WebConnection, "Issue", "ComputerName");
}

void THalvyn::resetado() {
  qryASPOutbox = hostedObject<db::Dataset>(WebConnection);
  qryASPOutbox->sql().add("Select * from Outbox");
  qryASPOutbox->sql().add("where (Processed = 0) and (ComputerName =  :ComputerName)");
  qryASPOutbox->sql().add("Order By RecordID");
  // The Outbox query opens here with this computer's name, so ComputerName must be set before this
  // call. It returns only unprocessed rows, in RecordID order.
  declareParam(qryASPOutbox->parameters(), "ComputerName", FieldType::String, 100).value =
      ComputerName;
  qryASPOutbox->open();

  qryASPFindRec = hostedObject<db::Dataset>(WebConnection);
  ASPQuery = hostedObject<db::Dataset>(WebConnection);
  qryNETEmp = hostedObject<db::Dataset>(WebConnection);
  qryNETEmp->setCommandText("Select * from Emp");

  FindASPBin = hostedObject<db::Dataset>(WebConnection);
  FindASPBin->sql().add("Select * from Bin");
  FindASPBin->sql().add("where");
  FindASPBin->sql().add("([MyNo] = :bin) AND");
  FindASPBin->sql().add("(Station = :crib)");
  // The two parameters get a type and size but no value; callers bind both before each open.
  declareParam(FindASPBin->parameters(), "bin", FieldType::String, 12);
  declareParam(FindASPBin->parameters(), "crib", FieldType::String, 4);

  updASPTran = hostedObject<db::StoredProc>(WebConnection);
  updASPTran->setProcedureName("sp_HalvynTran");
  // The parameter list is read from the installed hosted procedure, so its shape follows whichever
  // version the flags found.
  updASPTran->refreshParameters();

  updBinChange = hostedObject<db::Command>(WebConnection);
  updBinChange->setCommandText("EXEC [dbo].[sproc_BinChange] :Station, :MyNo, :NewBin, :Contact");
  for (const char* name : {"Station", "MyNo", "NewBin"})
    declareParam(updBinChange->parameters(), name, FieldType::String, 50);
  declareParam(updBinChange->parameters(), "Contact", FieldType::String, 100);

  updItemChange = hostedObject<db::Command>(WebConnection);
  // The two literal 1 arguments are fixed in the text; only OldItem, NewItem and Contact are
  // bound.
  updItemChange->setCommandText(
      "EXEC [dbo].[sproc_ItemChange] :OldItem, :NewItem, 1, 1,  :Contact");
  declareParam(updItemChange->parameters(), "OldItem", FieldType::String, 30);
  declareParam(updItemChange->parameters(), "NewItem", FieldType::String, 30);
  declareParam(updItemChange->parameters(), "Contact", FieldType::String, 100);

  qryUpdTime = hostedObject<db::Command>(WebConnection);
  // With no where clause, this stamps every Company row.
  qryUpdTime->setCommandText("Update Company SET LastSyncTime = getdate()");

  insDelHist1 = hostedObject<db::Command>(WebConnection);
  insDelHist1->sql().add(
      "Insert into DeleteHst (TableName, Key1, Key2, Key3, LastUpdate, ComputerName, "
      "LocalComputerName)");
  insDelHist1->sql().add(
      "Values(:TableName, :Key1, :Key2, :Key3, :LastUpdate, :ComputerName, :LocalComputerName)");
  for (const char* name : {"TableName", "Key1", "Key2", "Key3"})
    declareParam(insDelHist1->parameters(), name, FieldType::String, 50);
  declareParam(insDelHist1->parameters(), "LastUpdate", FieldType::DateTime);
  declareParam(insDelHist1->parameters(), "ComputerName", FieldType::String, 100);
  declareParam(insDelHist1->parameters(), "LocalComputerName", FieldType::String, 100);
}

// Called by download::LocalStepFailed after the local row has been rolled back. It switches Timer1
// off and on again, then closes both connections.
void THalvyn::ResetCon() {
  host_.setEnabled(ServiceHost::TimerId::Timer1, false);
  host_.setEnabled(ServiceHost::TimerId::Timer1, true);
  LocalConnection.close();
  // A failed hosted step may leave a transaction or a broken link: the next use signs in anew.
  WebConnection.close();
}

}  // namespace halvyn
