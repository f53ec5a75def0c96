/*
 * Holds the synchronisation rules for each table as one constant array of TableRules. Each entry
 * gives the SQL templates for finding a row on the hosted side, on the local side and for
 * deletions, plus the crib column, column policy and behaviour flags. Placeholders in braces
 * inside the templates are filled in elsewhere. FindTableRules picks an entry by case-insensitive
 * name and falls back to kOtherTable. TableOfDeletionRecord maps a deletion record's name back to
 * its table, and CribColumn reads one field of the matching entry. Every search is linear in
 * catalogue order, so the first matching entry wins.
 */
#include "service/table_catalogue.h"

#include <array>

#include "common/text.h"

namespace halvyn {
namespace {

// Lookups shared by several tables.
constexpr std::string_view kByColumns23 =
    "Select * from [{T}] as T with (NOLOCK) where (T.{F2} = {q2}) AND (T.{F3} = {q3})";
// Finds no row without naming a column or scanning the table: transactions and admin records
// are always new on the hosted side.
constexpr std::string_view kNeverMatches = "Select Top 0 * from [{T}] with (NOLOCK) ";
// Used as the lookup of Issue and ISSUEATTRIB1, matching on TranNo and MyLineNo only. The variant
// below, which adds ComputerName = {CN}, sits beside it in lookupIssueVersion, and which of the
// two applies is decided outside this file.
constexpr std::string_view kIssueLookup =
    "Select * from {T} with (NOLOCK) where (TranNo = {q2}) AND (MyLineNo = {q3})";
constexpr std::string_view kIssueLookupWithComputer =
    "Select * from {T} with (NOLOCK) where (TranNo = {q2}) AND (MyLineNo = {q3}) AND "
    "(ComputerName = {CN})";
// Matches whatever first row the server returns, with no filter or ordering. Company and
// SysParameters use it, and Safety writes out the same query with its name bracketed.
constexpr std::string_view kFirstRow = "Select   TOP 1 * from {T} with (NOLOCK)";
// ClassImage and EmpImage are keyed by MyNo, and ItemImage and ITEMATTRIB1 by Code (next line).
// None of the three image tables has a localLookup.
constexpr std::string_view kByMyNo =
    "Select * from [{T}] as T with (NOLOCK) where T.MyNo = {q:MyNo}";
constexpr std::string_view kByCode =
    "Select * from [{T}] as T with (NOLOCK) where T.Code = {q:Code}";
// REPORT and CUSTOM match a row on MyGroup and Name together. Both also carry kNeverInserted and
// the ReportCustom column policy.
constexpr std::string_view kByName =
    "Select * from {T} with (NOLOCK) where MyGroup = {q:MyGroup} AND [Name] = {q:Name}";

// Local lookups of the download shared by several tables.
constexpr std::string_view kLocalByColumns23 =
    "Select * from {T} with (NOLOCK) where ( {L2} = {q2} ) AND ( {L3} = {q3} )";
// The local first-row lookup of Company and SysParameters. Safety's local lookup selects every row
// instead.
constexpr std::string_view kLocalFirstRow = "Select TOP 1 * from {T} with (NOLOCK)";
constexpr std::string_view kLocalByName =
    "Select * from {T} with (NOLOCK) where MyGroup = {q:MyGroup} AND [Name] = {q:Name}";

// Deletion lookups shared by several tables.
constexpr std::string_view kDeleteByColumns23 =
    "Select * from {T} with (NOLOCK) where ( {H2} = {k1} ) AND ( {H3} = {k2} )";

// The three image tables take both bits at once, so a test for either kProbeUnprocessed or
// kDeletionIgnored holds for each of them.
constexpr unsigned kImage = kProbeUnprocessed | kDeletionIgnored;

// The synchronised-table catalogue. A table missing here is uploaded by local column 2 with all
// its columns copied, and its deletions are keyed by hosted column 2.
const std::array kCatalogue = {
    TableRules{
        .name = "MyTran",
        .cribColumn = "Station",
        .selectName = "MyTran",
        .selectClosing = ")) Order By ServerDateTime",
        .pendingRows =
            "Select * from MyTran with (NOLOCK) Where ASPProcessed = 0 Order By ServerDateTime",
        .lookup = kNeverMatches,
        .deletionRecordName = "Tran",
        .flags = kTransactions | kNeverMarked},
    TableRules{.name = "MyTranExt1",
               .lookup = "Select * from MyTranExt1 with (NOLOCK) where (TranNo {isn:TranNo}) and "
                         "(ComputerName = {CN})",
               .localLookup = "Select * from MyTranExt1 with (NOLOCK) where (TranNo = {n:TranNo}) "
                              "and (ComputerName = {q:ComputerName})",
               .flags = kComputerNameOnInsert | kComputerNameOnUpdate},
    TableRules{.name = "AdminTran",
               .cribColumn = "Station",
               .selectName = "AdminTran",
               .selectClosing = "))",
               .lookup = kNeverMatches,
               .columns = ColumnPolicy::AdminTran},
    TableRules{.name = "Bin",
               .cribColumn = "Station",
               .selectName = "Bin",
               .selectClosing = "))",
               .lookup = kByColumns23,
               .deletion = kDeleteByColumns23,
               .deletionCribColumn = "Station",
               .localLookup = kLocalByColumns23,
               .columns = ColumnPolicy::Bin,
               .flags = kComputerNameOnInsert | kComputerNameOnUpdate | kDeleteHistory},
    TableRules{.name = "Binhst",
               .cribColumn = "Station",
               .selectName = "Binhst",
               .selectClosing = "))",
               .lookup = kByColumns23,
               .deletion = kDeleteByColumns23,
               .deletionCribColumn = "Station",
               .localLookup = kLocalByColumns23},
    TableRules{.name = "Serial",
               .cribColumn = "Station",
               .selectName = "Serial",
               .selectClosing = "))",
               .lookup = kByColumns23,
               .deletion = kDeleteByColumns23,
               .localLookup = kLocalByColumns23},
    TableRules{.name = "KIT",
               .lookup = kByColumns23,
               .deletion = kDeleteByColumns23,
               .localLookup = kLocalByColumns23},
    TableRules{.name = "TERMINAL",
               .lookup = kByColumns23,
               .deletion = kDeleteByColumns23,
               .localLookup = kLocalByColumns23},
    TableRules{.name = "JOBITEMS",
               .lookup = kByColumns23,
               .deletion = kDeleteByColumns23,
               .localLookup = kLocalByColumns23},
    TableRules{.name = "TYPEITEM",
               .lookup = kByColumns23,
               .deletion = kDeleteByColumns23,
               .localLookup = kLocalByColumns23},
    TableRules{.name = "FAMILYTYPE",
               .lookup = kByColumns23,
               .deletion = kDeleteByColumns23,
               .localLookup = kLocalByColumns23},
    TableRules{.name = "CATEGORYFAMILY",
               .lookup = kByColumns23,
               .deletion = kDeleteByColumns23,
               .localLookup = kLocalByColumns23},
    TableRules{.name = "CONFIGSTACKS",
               .lookup = kByColumns23,
               .deletion = kDeleteByColumns23,
               .localLookup = kLocalByColumns23},
    TableRules{
        .name = "BINATTRIB1",
        .lookup = "Select * from [BINATTRIB1] as T with (NOLOCK) where (T.Station = {q2}) "
                  "AND (T.Bin = {q3}) AND (T.Container = {q4}) AND (T.Lot = {q5}) AND "
                  "(T.ExpirDt = {q6})",
        .localLookup =
            "Select * from BINATTRIB1 with (NOLOCK) where ( [Station] = {q2} ) AND ( [Bin] = {q3} "
            ") AND ( [Container] = {q4} ) AND ( [Lot] = {q5} ) AND ( [ExpirDt] = {q6})",
        .columns = ColumnPolicy::BinAttrib},
    TableRules{.name = "Issue",
               .cribColumn = "Crib",
               .selectName = "Issue",
               .selectClosing = "))",
               .lookup = kIssueLookup,
               .lookupIssueVersion = kIssueLookupWithComputer,
               .deletion = "Select * from Issue with (NOLOCK) where (TranNo = {k1}) AND "
                           "(MyLineNo = {k2})",
               .deletionIssueVersion = "Select * from Issue with (NOLOCK) where (TranNo = {k1}) "
                                       "AND (MyLineNo = {k2}) AND (ComputerName = {CN})",
               .deletionCribColumn = "Crib",
               .localLookup = kLocalByColumns23,
               .flags = kComputerNameOnInsert},
    TableRules{.name = "ISSUEATTRIB1",
               .lookup = kIssueLookup,
               .lookupIssueVersion = kIssueLookupWithComputer,
               .localLookup = kLocalByColumns23,
               // Rows it inserts carry this machine, so the lookup above finds them again.
               .flags = kComputerNameOnInsert},
    TableRules{.name = "StockOuts",
               .cribColumn = "Crib",
               .selectName = "StockOuts",
               .selectClosing = ")) ",
               .lookup = "Select * from {T} with (NOLOCK) where BoNo = {q:BoNo}",
               .localLookup = "Select * from [STOCKOUTS]  with (NOLOCK) where [BoNo] = {q:BoNo}"},
    TableRules{.name = "RoboMinMax",
               .cribColumn = "Station",
               .selectName = "RoboMinMax",
               .selectClosing = "))",
               .lookup = "Select * from ROBOMINMAX with (NOLOCK) where (Station = {q:Station} ) "
                         "AND ( [Item] = {q:Item} ) AND ( PkgQty = {n:PkgQty} )",
               .deletion = "Select * from ROBOMINMAX with (NOLOCK) where ( Station = {k1} ) AND "
                           "( Item = {k2} ) AND (PkgQty = {k3} )",
               .deletionCribColumn = "Station",
               .localLookup = "Select * from ROBOMINMAX with (NOLOCK) where (Station = {q:Station} "
                              ") AND ( [Item] = {q:Item} ) AND ( PkgQty = {n:PkgQty} )"},
    TableRules{
        .name = "Regrind",
        .cribColumn = "Station",
        .selectName = "Regrind",
        .selectClosing = "))",
        .lookup = "Select * from [Regrind] with (NOLOCK) where RegrindID = {q:RegrindID}",
        .deletion = "Select * from REGRIND  with (NOLOCK) where [REGRINDID] = {k1}",
        .deletionCribColumn = "Station",
        .localLookup = "Select * from [REGRIND]  with (NOLOCK) where [RegrindID] = {q:RegrindID}"},
    TableRules{
        .name = "CalHistory",
        .cribColumn = "Station",
        .selectName = "Calhistory",
        .selectClosing = "))",
        .lookup = "Select * from [CalHistory] with (NOLOCK) where CalibrateID = "
                  "{q:CalibrateID}",
        .deletion = "Select * from CalHistory  with (NOLOCK) where [CalibrateID] = {k1}",
        .deletionCribColumn = "Station",
        .localLookup =
            "Select * from [CalHistory]  with (NOLOCK) where [CalibrateID] = {q:CalibrateID}"},
    TableRules{
        .name = "Release",
        .cribColumn = "StationID",
        .selectName = "Release",
        .selectClosing = "))",
        .lookup = "Select * from RELEASE with (NOLOCK) where ( PoNo = {q2}) AND ( [Line] = "
                  "{q3})",
        .deletion = kDeleteByColumns23,
        .deletionCribColumn = "StationID",
        .localLookup = "Select * from {T} with (NOLOCK) where ( {L2} = {q2} ) AND ( {L3} = {n3} )",
        .flags = kDeletionNeedsKey2},
    TableRules{.name = "Poll",
               .cribColumn = "Station",
               .selectName = "Poll",
               .selectClosing = "))",
               .lookup = "Select Top 0 * from Poll with (NOLOCK) ",
               .localLookup = "Select Top 0 * from Poll with (NOLOCK)"},
    TableRules{.name = "PortalLog",
               .cribColumn = "Crib",
               .selectName = "PortalLog",
               .selectClosing = "))",
               .lookup = "Select Top 0 * from PortalLog with (NOLOCK) ",
               .localLookup = "Select Top 0 * from PortalLog with (NOLOCK)"},
    TableRules{.name = "PortalPhotos",
               .selectName = "PortalPhotos",
               .lookup = "Select Top 0 * from PortalPhotos with (NOLOCK) ",
               .localLookup = "Select Top 0 * from PortalPhotos with (NOLOCK)",
               .flags = kMarkedViaPortalLog},
    TableRules{.name = "DailyInventory",
               .lookup = "Select Top 0 * from DailyInventory with (NOLOCK) ",
               .localLookup = "Select Top 0 * from DailyInventory with (NOLOCK)"},
    TableRules{.name = "Motion",
               .cribColumn = "Crib",
               .selectName = "Motion",
               .selectClosing = "))",
               .lookup = kGenericLookup},
    TableRules{.name = "ItemRF",
               .cribColumn = "Crib",
               .selectName = "ItemRF",
               .selectClosing = "))",
               .lookup = kGenericLookup},
    TableRules{.name = "ItemDemand",
               .cribColumn = "Crib",
               .selectName = "ItemDemand",
               .selectClosing = "))",
               .lookup = kGenericLookup},
    TableRules{.name = "Company",
               .lookup = kFirstRow,
               .localLookup = kLocalFirstRow,
               .columns = ColumnPolicy::Company,
               .flags = kBatchUpdate},
    TableRules{.name = "SysParameters", .lookup = kFirstRow, .localLookup = kLocalFirstRow},
    TableRules{.name = "Safety",
               .lookup = "Select TOP 1 * from [Safety] with (NOLOCK)",
               .localLookup = "Select * from Safety with (NOLOCK)"},
    TableRules{.name = "ClassImage", .lookup = kByMyNo, .flags = kImage},
    TableRules{.name = "EmpImage", .lookup = kByMyNo, .flags = kImage},
    TableRules{.name = "ItemImage", .lookup = kByCode, .flags = kImage},
    TableRules{.name = "ITEMATTRIB1",
               .lookup = kByCode,
               .localLookup = "Select * from ITEMATTRIB1 with (NOLOCK) where Code={q:Code}"},
    TableRules{.name = "DEPTMACH",
               .lookup = "Select * from [{T}] as T with (NOLOCK) where (T.Dept = {q:Dept}) AND "
                         "(T.Mach = {q:Mach})",
               .localLookup = kLocalByColumns23},
    TableRules{.name = "MACHJOB",
               .lookup = "Select * from [{T}] as T with (NOLOCK) where (T.Mach = {q:Mach}) AND "
                         "(T.Job = {q:Job})",
               .localLookup = kLocalByColumns23},
    TableRules{.name = "REPORT",
               .lookup = kByName,
               .localLookup = kLocalByName,
               .columns = ColumnPolicy::ReportCustom,
               .flags = kNeverInserted},
    TableRules{.name = "CUSTOM",
               .lookup = kByName,
               .localLookup = kLocalByName,
               .columns = ColumnPolicy::ReportCustom,
               .flags = kNeverInserted},
    TableRules{
        .name = "RFReader",
        .lookup = "Select * from RFReader with (NOLOCK) where IPAddress = {q:IPAddress}",
        .localLookup = "Select * from RFReader with (NOLOCK) where IPAddress = {q:IPAddress}"},
    TableRules{.name = "LASTPOLL",
               .lookup = "Select * from LASTPOLL with (NOLOCK) where Station = {q:Station} and "
                         "ComputerName = {q:ComputerName}",
               .flags = kNeverMarked},
    TableRules{.name = "GroupInfo",
               .lookup = "Select * from GroupInfo with (NOLOCK) where GroupId = {q:GroupId} and "
                         "Permission = {n:Permission}",
               .localLookup = "Select * from GroupInfo with (NOLOCK) where (GroupId = {q:GroupId}) "
                              "and (Permission = {n:Permission})"},
    TableRules{
        .name = "TRANSFER2",
        .lookup = "Select * from [TRANSFER2] as T with (NOLOCK) where T.TransferID = "
                  "{n:TransferID}",
        .localLookup =
            "Select * from [TRANSFER2] as T with (NOLOCK) where T.TransferID = {n:TransferID}"},
    TableRules{.name = "ALIAS",
               .lookup = kGenericLookup,
               .localLookup = "Select * from [ALIAS] with (NOLOCK)",
               .columns = ColumnPolicy::Alias},
    TableRules{.name = "Emp", .lookup = kGenericLookup, .columns = ColumnPolicy::Emp},
    TableRules{.name = "Item", .lookup = kGenericLookup, .flags = kComputerNameOnUpdate},
    TableRules{.name = "Schedules",
               .lookup = kGenericLookup,
               .localLookup = "Select * from [Schedules]with (NOLOCK) where ( {L1} = {q2} )"},
    TableRules{.name = "MyUser", .deletionRecordName = "User", .flags = kNotUploaded},
    TableRules{.name = "DeleteHst", .flags = kNotUploaded},
};

// Returned for any name not in the catalogue. Only lookup is set, to kGenericLookup, and every
// other field keeps the default TableRules gives it. Motion, ItemRF, ItemDemand, ALIAS, Emp, Item
// and Schedules also use kGenericLookup but add a crib column, local lookup, column policy or
// flags.
const TableRules kOtherTable{.lookup = kGenericLookup};

}  // namespace

const TableRules& FindTableRules(std::string_view table) {
  // Copied to std::string for equalsNoCase. For example, "bin", "BIN" and "Bin" all return the Bin
  // entry.
  const std::string name(table);
  for (const TableRules& rules : kCatalogue) {
    if (equalsNoCase(std::string(rules.name), name)) return rules;
  }
  // Unknown names get a reference to this static fallback, never a missing result. Like catalogue
  // entries, it lives for the whole program.
  return kOtherTable;
}

std::string_view TableOfDeletionRecord(std::string_view record_name) {
  const std::string name(record_name);
  for (const TableRules& rules : kCatalogue) {
    // Entries without a deletionRecordName are skipped. For example, "tran" gives "MyTran" and
    // "User" gives "MyUser".
    if (!rules.deletionRecordName.empty() &&
        equalsNoCase(std::string(rules.deletionRecordName), name)) {
      return rules.name;
    }
  }
  // Any other name comes back as given, so the returned view then points into the caller's string
  // and is valid only as long as that string is.
  return record_name;
}

// Tables without a cribColumn, unknown tables included, get the field's default.
std::string_view CribColumn(std::string_view table) { return FindTableRules(table).cribColumn; }

}  // namespace halvyn
