#pragma once

namespace halvyn {

// What one sync cycle moved, for its summary line in the journal and the unit's status. The
// cycle zeroes it before the upload; the upload and the download add the rows they settled.
struct CycleCounts {
  long rows_up = 0;    // local rows, transactions and deletions marked sent
  long rows_down = 0;  // Outbox rows applied locally
};

}  // namespace halvyn
