-- Sample crib data, the same on both sides: two cribs, a few items and bins with stock,
-- employees with item lists, a little history. The builder marks every row as in step
-- (ASPProcessed = 1 locally, Processed = 1 hosted), so nothing is pending at the start.

INSERT INTO Station (MyNo, Description, LimitAccess) VALUES
  ('01', 'Main crib', 1),
  ('02', 'Maintenance crib', 0);

INSERT INTO Item (Code, Description, ItemType, UnitPrice, UnitCost, PackQty) VALUES
  ('DRL-0250', 'Drill 6.35 mm cobalt', 1, 14.5, 9.75, 1),
  ('EM-0500', 'End mill 12 mm carbide', 1, 62.0, 41.2, 1),
  ('GLV-L', 'Cut-resistant gloves, large', 3, 4.25, 2.9, 12),
  ('INS-CNMG', 'Turning insert CNMG 432', 2, 8.8, 5.6, 10),
  ('TAP-M6', 'Tap M6x1.0 spiral point', 1, 11.0, 7.1, 1);

INSERT INTO Bin (Station, MyNo, Item, OnHand, BurnQty, OnOrder, MinQty, MaxQty) VALUES
  ('01', 'A1', 'DRL-0250', 20, 0, 0, 5, 30),
  ('01', 'A2', 'EM-0500', 12, 1, 6, 4, 16),
  ('01', 'A3', 'INS-CNMG', 50, 0, 0, 20, 100),
  ('02', 'B1', 'DRL-0250', 8, 0, 0, 2, 10),
  ('02', 'B2', 'TAP-M6', 15, 2, 0, 5, 20),
  ('02', 'B3', 'GLV-L', 40, 0, 24, 24, 96);

-- Item lists: one line per item, sorted by code; fields separated by TAB: code, description,
-- limit, period, quantity now held, and a TAB after the quantity; CR LF after every line.
INSERT INTO Emp (MyNo, Name, Department, Cribs, Items, Active) VALUES
  ('E100', 'Ana Varga', 'MACH', '01,02',
   replace(replace('DRL-0250|Drill 6.35 mm cobalt|5|W|2|~EM-0500|End mill 12 mm carbide|2|M|1|~INS-CNMG|Turning insert CNMG 432|20|W|10|~',
                   '|', char(9)), '~', char(13) || char(10)), 1),
  ('E200', 'Bram Okafor', 'MAINT', '02',
   replace(replace('GLV-L|Cut-resistant gloves, large|4|M|2|~TAP-M6|Tap M6x1.0 spiral point|3|M|0|~',
                   '|', char(9)), '~', char(13) || char(10)), 1),
  ('E300', 'Chen Liu', 'QA', '01', NULL, 1);

INSERT INTO MyTran (TranNo, MyDate, MyTime, Station, Bin, Type, Item, ItemType, Quantity,
                    PackQty, IssueCost, UnitPrice, UnitCost, Emp, Department, Job, Machine,
                    Reason, BurnQty, CurOnHand, CurBurn, CurOnHand2, CurBurn2,
                    ServerDateTime) VALUES
  (1001, '2026-12-01T00:00:00', '1899-12-30T08:15:00', '01', 'A1', 'I', 'DRL-0250', 1, -2,
   1, 29.0, 14.5, 9.75, 'E100', 'MACH', 'J-4471', 'M12', 'WEAR', 0, 22, 0, 20, 0,
   '2026-12-01T08:15:00'),
  (1002, '2026-12-02T00:00:00', '1899-12-30T13:40:00', '02', 'B2', 'R', 'TAP-M6', 1, 3,
   1, 0, 11.0, 7.1, 'E200', 'MAINT', NULL, NULL, NULL, 0, 12, 2, 15, 2,
   '2026-12-02T13:40:00');

INSERT INTO Issue (TranNo, MyLineNo, Crib, Item, Quantity, Emp, MyDate, Status) VALUES
  (1001, 1, '01', 'DRL-0250', 2, 'E100', '2026-12-01T08:15:00', 'OPEN');

INSERT INTO RoboMinMax (Station, Item, PkgQty, MinQty, MaxQty) VALUES
  ('01', 'INS-CNMG', 10, 20, 100),
  ('02', 'GLV-L', 12, 24, 96);

INSERT INTO BINATTRIB1 (Station, Bin, Container, Lot, ExpirDt, DoseOnHand, DoseBurn, Quantity,
                        BurnQty, Note) VALUES
  ('02', 'B3', 'BOX-1', 'L2611', '2027-06-30T00:00:00', 0, 0, 24, 0, 'first box');

INSERT INTO Release (PoNo, Line, StationID, Item, Quantity, DueDate) VALUES
  ('PO7731', 1, '01', 'EM-0500', 6, '2026-12-20T00:00:00');

INSERT INTO Regrind (RegrindID, Station, Item, Quantity, Vendor, SentDate) VALUES
  ('RG-0042', '01', 'EM-0500', 3, 'SHARPCO', '2026-11-28T00:00:00');

INSERT INTO CalHistory (CalibrateID, Station, Item, SerialNo, CalDate, Result) VALUES
  ('CAL-0007', '02', 'TAP-M6', 'TW-118', '2026-11-15T00:00:00', 'PASS');

INSERT INTO SysParameters (ParamSet, DefaultCrib, ReorderDays, AllowNegative) VALUES
  ('DEFAULT', '01', 14, 0);

INSERT INTO Safety (Policy, GlovesRequired, InspectDays) VALUES ('STANDARD', 1, 30);

INSERT INTO ITEMATTRIB1 (Code, Coating, Grade) VALUES ('EM-0500', 'TiAlN', 'K20');

INSERT INTO DEPTMACH (Dept, Mach, Description) VALUES
  ('MACH', 'M12', 'Vertical mill 12'),
  ('MAINT', 'PRESS3', 'Press 3');

INSERT INTO GroupInfo (GroupId, Permission, Allowed) VALUES ('CRIBADMIN', 7, 1);

INSERT INTO MyUser (UserName, FullName, AccessLevel) VALUES ('ADMIN', 'Crib administrator', 9);

INSERT INTO REPORT (MyGroup, Name, Description, DateField, Printer, Copies) VALUES
  ('STOCK', 'Low stock', 'Bins below their minimum', 'MyDate', 'CRIB-LASER', 1);
