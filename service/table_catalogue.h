#pragma once

#include <string>
#include <string_view>

namespace halvyn {

// How the upload treats the columns of one hosted row (the column rules of the row copy).
enum class ColumnPolicy {
  CopyAll,       // every column with a local source is copied
  AdminTran,     // TranNo (any case) is set to 1
  Bin,           // OnHand, BurnQty, OnOrder left alone unless the hosted database is Zelbic
  Emp,           // Items left alone; Cribs too when the employee crib exclusion is on
  BinAttrib,     // DoseOnHand, DoseBurn, Quantity, BurnQty left alone
  ReportCustom,  // twelve definition columns (any case) left alone
  Company,       // an update copies only Version and NextTranNo
  Alias,         // hosted Machine and Reason come from local Mach and Reas
};

// Special treatment of a table, as bits of TableRules::flags.
enum TableFlag : unsigned {
  kNotUploaded = 1u << 0,           // never copied row by row (MyUser, DeleteHst)
  kTransactions = 1u << 1,          // rows go through the hosted transaction procedure
  kNeverInserted = 1u << 2,         // a row without a hosted twin is not written
  kNeverMarked = 1u << 3,           // the row copy never marks the local row as sent
  kProbeUnprocessed = 1u << 4,      // hosted probe selects Processed = 0
  kDeletionIgnored = 1u << 5,       // deletion records are marked sent without hosted work
  kComputerNameOnInsert = 1u << 6,  // hosted ComputerName = this machine on insert
  kComputerNameOnUpdate = 1u << 7,  // hosted ComputerName = this machine on update
  kBatchUpdate = 1u << 8,           // the hosted row is written through a batch update
  kDeletionNeedsKey2 = 1u << 9,     // the two-key deletion applies only when Key2 is not empty
  kMarkedViaPortalLog = 1u << 10,   // crib filter works through the PortalLog rows' cribs
  kDeleteHistory = 1u << 11,        // a deletion also writes a hosted DeleteHst row
};

// One row of the synchronised-table catalogue: everything the upload and the download know about
// a table besides its columns. Texts are templates for RenderSqlTemplate
// (service/upload/sql_template.h); the tokens they use are listed there.
struct TableRules {
  std::string_view name{};        // as the system writes it; matched without regard to case
  std::string_view cribColumn{};  // the column the crib filter tests; empty when none
  // The name in the crib-filtered texts: the upload's pending rows and the download's hosted row.
  // A table with a name here and no crib column is fetched by the download without a filter.
  std::string_view selectName{};
  // What closes the crib-filtered pending-row selection; the download's hosted row is closed
  // the same way, without the ordering.
  std::string_view selectClosing{};
  std::string_view pendingRows{};  // pending-row selection without the crib filter; empty = generic
  std::string_view lookup{};       // the hosted twin lookup of a pending row
  // Used instead when the hosted Issue has ComputerName (IsIssueVersion) and so has this table.
  std::string_view lookupIssueVersion{};
  std::string_view deletion{};  // hosted twin lookup of a deletion record; empty = generic
  std::string_view deletionIssueVersion{};
  std::string_view deletionCribColumn{};  // crib condition added to deletions with the filter on
  std::string_view deletionRecordName{};  // the DeleteHst TableName that stands for this table
  // The download's lookup of the local twin of a hosted row; empty = generic (kLocalLookup).
  // Tables that take no lookup (MyTran, always inserted) leave it empty and are handled apart.
  // Tokens: {T} the local table name, {L1}..{L3} local column N's name in brackets, {q2}..{q6}
  // hosted column N quoted, {n3} hosted column 3 as a checked number, {q:Col} and {n:Col} the
  // hosted column Col quoted or as a checked number.
  std::string_view localLookup{};
  ColumnPolicy columns = ColumnPolicy::CopyAll;
  unsigned flags = 0;

  bool has(TableFlag f) const { return (flags & f) != 0; }
};

// The rules of a table, matched without regard to case; tables the catalogue does not name get
// the rules of "every other table" (generic lookup by local column 2, all columns copied).
const TableRules& FindTableRules(std::string_view table);

// The table a DeleteHst TableName stands for: "Tran" -> "MyTran", "User" -> "MyUser" (without
// regard to case); any other name is returned as it is.
std::string_view TableOfDeletionRecord(std::string_view record_name);

// The crib column of a table ("Station", "StationID", "Crib"), empty when the table has none.
std::string_view CribColumn(std::string_view table);

// The generic lookups, for tables the catalogue does not name.
inline constexpr std::string_view kGenericLookup =
    "Select * from [{T}] as T with (NOLOCK) where T.{F2} = {q2}";
// The download's lookup for tables the catalogue does not name: local column 2.
inline constexpr std::string_view kLocalLookup =
    "Select * from {T} with (NOLOCK) where {L2} = {q2}";
inline constexpr std::string_view kGenericDeletion =
    "Select * from {T} with (NOLOCK) where {H2} = {k1}";

}  // namespace halvyn
