// The service's connection handling: the hosted-schema flags (first cycle), the hosted working
// objects (every cycle) and the reset after a failed database step.
#include <string>

#include "service/Main.h"
#include "service/declare_param.h"

namespace halvyn {

namespace {

using db::FieldType;

// Lists the parameter names of a procedure or the column names of a table, as SQL Server's
// catalogue holds them ("@ComputerName" for a parameter).
std::string catalogueNamesQuery(const std::string& object) {
  const std::string id = "object_id('" + object + "')";
  return "if exists (select * from syscolumns where id = " + id + ")begin\tselect\t\t  name\t\t" +
         "from syscolumns where id = " + id + "end";
}

// True when the query lists `name` (exact, case-sensitive).
bool listsName(const std::string& connection, const std::string& object, const std::string& name) {
  db::Dataset query;
  query.setConnectionString(connection);
  query.setCommandText(catalogueNamesQuery(object));
  query.open();
  bool found = false;
  for (query.first(); !query.eof() && !found; query.next())
    found = query.fieldByName("name").asString() == name;
  query.close();
  return found;
}

// Both names in one pass over the procedure's parameter list.
void readProcedureFlags(const std::string& connection, bool& right, bool& zelbic) {
  db::Dataset query;
  query.setConnectionString(connection);
  query.setCommandText(catalogueNamesQuery("sp_HalvynTran"));
  query.open();
  right = zelbic = false;
  for (query.first(); !query.eof(); query.next()) {
    const std::string name = query.fieldByName("name").asString();
    right = right || name == "@ComputerName";
    zelbic = zelbic || name == "@DiscrepantQty";
  }
  query.close();
}

template <typename T>
std::unique_ptr<T> hostedObject(const std::string& connection) {
  auto object = std::make_unique<T>();
  object->setConnectionString(connection);
  return object;
}

}  // namespace

void THalvyn::AssignConnection() {
  templateConnection_ = HostedConnectionString;
  if (HostedConnectionString.empty()) return;
  readProcedureFlags(templateConnection_, IsRightVersion, IsZelbicVersion);
  IsIssueVersion = listsName(templateConnection_, "Issue", "ComputerName");
}

void THalvyn::resetado() {
  qryASPOutbox = hostedObject<db::Dataset>(templateConnection_);
  qryASPOutbox->sql().add("Select * from Outbox");
  qryASPOutbox->sql().add("where (Processed = 0) and (ComputerName =  :ComputerName)");
  qryASPOutbox->sql().add("Order By RecordID");
  declareParam(qryASPOutbox->parameters(), "ComputerName", FieldType::String, 100).value =
      ComputerName;
  qryASPOutbox->open();

  qryASPFindRec = hostedObject<db::Dataset>(templateConnection_);
  ASPQuery = hostedObject<db::Dataset>(templateConnection_);
  qryNETEmp = hostedObject<db::Dataset>(templateConnection_);
  qryNETEmp->setCommandText("Select * from Emp");

  FindASPBin = hostedObject<db::Dataset>(templateConnection_);
  FindASPBin->sql().add("Select * from Bin");
  FindASPBin->sql().add("where");
  FindASPBin->sql().add("([MyNo] = :bin) AND");
  FindASPBin->sql().add("(Station = :crib)");
  declareParam(FindASPBin->parameters(), "bin", FieldType::String, 12);
  declareParam(FindASPBin->parameters(), "crib", FieldType::String, 4);

  updASPTran = hostedObject<db::StoredProc>(templateConnection_);
  updASPTran->setProcedureName("sp_HalvynTran");
  updASPTran->refreshParameters();

  updBinChange = hostedObject<db::Command>(templateConnection_);
  updBinChange->setCommandText("EXEC [dbo].[sproc_BinChange] :Station, :MyNo, :NewBin, :Contact");
  for (const char* name : {"Station", "MyNo", "NewBin"})
    declareParam(updBinChange->parameters(), name, FieldType::String, 50);
  declareParam(updBinChange->parameters(), "Contact", FieldType::String, 100);

  updItemChange = hostedObject<db::Command>(templateConnection_);
  updItemChange->setCommandText(
      "EXEC [dbo].[sproc_ItemChange] :OldItem, :NewItem, 1, 1,  :Contact");
  declareParam(updItemChange->parameters(), "OldItem", FieldType::String, 30);
  declareParam(updItemChange->parameters(), "NewItem", FieldType::String, 30);
  declareParam(updItemChange->parameters(), "Contact", FieldType::String, 100);

  qryUpdTime = hostedObject<db::Command>(HostedConnectionString);
  qryUpdTime->setCommandText("Update Company SET LastSyncTime = getdate()");

  insDelHist1 = hostedObject<db::Command>(templateConnection_);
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

void THalvyn::ResetCon() {
  host_.setEnabled(ServiceHost::TimerId::Timer1, false);
  host_.setEnabled(ServiceHost::TimerId::Timer1, true);
  LocalConnection.close();
}

}  // namespace halvyn
