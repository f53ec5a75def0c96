// Upload intents left by an interrupted pass are resolved before anything else goes up.
#include "service/upload/intent_recovery.h"

#include "service/download/applied_outbox.h"
#include "service/upload/insert_intents.h"
#include "service/upload/transaction_upload.h"
#include "service/upload/upload_failure.h"

namespace halvyn {

bool SettleUploadIntents(THalvyn& m) {
  try {
    m.UploadIntents.Begin(AppliedOutbox::SourceOf(m.HostedConnectionString));
    m.TransactionComputer = HostedTransactionComputer(m);
    SettleTransactionIntents(m);
    SettleInsertIntents(m);
    return true;
  } catch (...) {
    UploadFailed(m, "intents left by an earlier pass", CurrentErrorMessage());
    return false;
  }
}

}  // namespace halvyn
