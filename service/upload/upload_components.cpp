/*
 * Binds the five datasets to the local connection. updTranProc1 gets an update that marks one
 * MyTran row sent by an integer :RecordID parameter. DeleteHst1 gets a select of the DeleteHst
 * rows not yet processed.
 */
#include "service/declare_param.h"
#include "service/upload/UploadComponents.h"

namespace halvyn {

UploadComponents::UploadComponents(db::Connection& local)
    : AccessQry1(local),
      QryProcess(local),
      updTranProc1(local),
      DeleteHst1(local),
      UploadIntents(local) {
  for (const char* line :
       {"Update Mytran", "SET ", "ASPProcessed = 1", "where", "RecordID = :RecordID "}) {
    updTranProc1.sql().add(line);
  }
  declareParam(updTranProc1.parameters(), "RecordID", db::FieldType::Integer);
  DeleteHst1.sql().add("Select * from DeleteHst");
  DeleteHst1.sql().add("where  ASPProcessed= 0");
}

}  // namespace halvyn
