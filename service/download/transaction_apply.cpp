// A downloaded stock transaction applied to the local bin before its MyTran row is inserted.
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "service/Main.h"
#include "service/download/download_internal.h"
#include "service/download/employee_items.h"

namespace halvyn {

using download::SetParam;

namespace {

// The transaction values read from the hosted MyTran row.
struct Transaction {
  std::string Bin, Station, Type, PoNo, Item, Emp;
  // Q and B hold the hosted Quantity and BurnQty as 64-bit integers, so their sums below cannot
  // overflow for values read as integers.
  std::int64_t Q = 0, B = 0;
};

Transaction ReadTransaction(db::Dataset& tran) {
  Transaction t;
  t.Bin = tran.fieldByName("Bin").asString();
  t.Station = tran.fieldByName("Station").asString();
  t.Type = tran.fieldByName("Type").asString();
  t.Q = tran.fieldByName("Quantity").asInteger();
  t.B = tran.fieldByName("BurnQty").asInteger();
  t.PoNo = tran.fieldByName("PoNo").asString();
  t.Item = tran.fieldByName("Item").asString();
  t.Emp = tran.fieldByName("Emp").asString();
  return t;
}

// What a transaction type does to its bin: the three additions, the counters set back to zero
// when they went negative, and whether the employee's item quantity follows.
struct BinChange {
  std::int64_t onhand = 0, burn = 0, onorder = 0;
  // Each command here runs after updAccessBin1, bound to the same bin and crib, so it corrects the
  // counters only after the additions have landed.
  std::vector<db::Command*> clamps;
  bool employee_items = false;
};

bool TypeIn(const std::string& type, std::initializer_list<const char*> types) {
  for (const char* t : types) {
    if (type == t) return true;
  }
  return false;
}

// Types are compared exactly; any other type (lower case included) changes nothing.
std::optional<BinChange> ChangeFor(THalvyn& m, const Transaction& t) {
  // PO and PE add Q + B to the on-order count only: Q = 5 and B = 2 gives on-order +7, with on
  // hand and burn unchanged.
  if (TypeIn(t.Type, {"PO", "PE"})) return BinChange{0, 0, t.Q + t.B, {&m.updAccOnorder1}};
  if (TypeIn(t.Type, {"A", "AB", "P", "R", "RT", "RG", "GI", "GO", "RR", "T"})) {
    return BinChange{t.Q, t.B, 0, {&m.updAccOnHand1, &m.updAccBurn1}};
  }
  if (TypeIn(t.Type, {"B", "I"})) {
    return BinChange{t.Q, t.B, 0, {&m.updAccOnHand1, &m.updAccBurn1}, true};
  }
  if (t.Type == "S") {
    // For S, on hand gains Q and burn gains B. When PoNo is set, on-order drops by the same total:
    // Q = 5, B = 2 gives on-order -7. Without a PoNo, on-order is unchanged.
    return BinChange{t.Q, t.B, t.PoNo.empty() ? 0 : -(t.Q + t.B), {&m.updAccOnorder1}};
  }
  return std::nullopt;
}

void BindBin(db::Parameters& params, const Transaction& t) {
  SetParam(params, "bin", t.Bin, db::FieldType::String, 12);
  SetParam(params, "crib", t.Station, db::FieldType::String, 4);
}

bool BinExists(THalvyn& m, const Transaction& t) {
  m.FindAccessBin1.close();
  BindBin(m.FindAccessBin1.parameters(), t);
  m.FindAccessBin1.open();
  const bool exists = !m.FindAccessBin1.isEmpty();
  m.FindAccessBin1.close();
  return exists;
}

// The three additions are bound as parameters and applied in one update. Only then do the clamp
// commands run, in the order ChangeFor listed them.
void ChangeBinQuantities(THalvyn& m, const Transaction& t, const BinChange& change) {
  db::Parameters& params = m.updAccessBin1.parameters();
  SetParam(params, "onhand", change.onhand, db::FieldType::Integer);
  SetParam(params, "burn", change.burn, db::FieldType::Integer);
  SetParam(params, "onorder", change.onorder, db::FieldType::Integer);
  BindBin(params, t);
  m.updAccessBin1.execute();
  for (db::Command* clamp : change.clamps) {
    BindBin(clamp->parameters(), t);
    clamp->execute();
  }
}

// At a station that limits access, the employee's line for the item follows the issue.
void UpdateEmployeeItem(THalvyn& m, const Transaction& t) {
  m.qryFindStation.close();
  SetParam(m.qryFindStation.parameters(), "crib", t.Station, db::FieldType::String, 4);
  m.qryFindStation.open();
  // A station missing from the local list counts as not limited, so no employee line changes.
  const bool limited =
      !m.qryFindStation.isEmpty() && m.qryFindStation.fieldByName("LimitAccess").asBoolean();
  m.qryFindStation.close();
  if (!limited) return;

  m.qryFindEmp.close();
  SetParam(m.qryFindEmp.parameters(), "emp", t.Emp, db::FieldType::String, 12);
  m.qryFindEmp.open();
  if (m.qryFindEmp.isEmpty()) {
    m.qryFindEmp.close();
    return;
  }
  // FindItem and ChangeCurrentQty work on ItemsMemo, so the employee's list must be loaded here
  // first. SaveItemsText then writes the edited list back through qryUpdEmp.
  m.ItemsMemo = LoadItemsText(m.qryFindEmp.fieldByName("Items").asString());
  m.qryFindEmp.close();
  if (!m.FindItem(t.Item)) return;

  // The new quantity is the current one plus the transaction: ItemCurr 3, Q 2 and B 1 give 6.
  m.ChangeCurrentQty(static_cast<int>(m.ItemCurr + t.Q + t.B));
  SetParam(m.qryUpdEmp.parameters(), "Items", SaveItemsText(m.ItemsMemo), db::FieldType::Memo);
  SetParam(m.qryUpdEmp.parameters(), "emp", t.Emp, db::FieldType::String, 12);
  m.qryUpdEmp.execute();
}

}  // namespace

bool THalvyn::MakeServertoLocalTrans(db::Dataset& ASPTran) {
  try {
    const Transaction t = ReadTransaction(ASPTran);
    // A missing bin or an unknown type returns true. The MyTran row is then still inserted, but no
    // bin quantity changes.
    if (!BinExists(*this, t)) return true;
    const auto change = ChangeFor(*this, t);
    if (!change) return true;
    ChangeBinQuantities(*this, t, *change);
    if (change->employee_items) UpdateEmployeeItem(*this, t);
    return true;
  } catch (const std::exception& e) {
    download::LocalStepFailed(*this, "MakeServertoLocalTrans", e.what());
    return false;
  }
}

}  // namespace halvyn
