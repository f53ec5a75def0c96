-- Hosted sample rows that differ from the local copy. The client computers of Control are
-- written by the builder.
INSERT INTO Company (CompanyName, Version, NextTranNo) VALUES ('Demo Tooling Works', '5.2', 1003);

INSERT INTO ALIAS (Alias, Item, Machine, Reason) VALUES ('QUARTER DRILL', 'DRL-0250', 'M12', 'WEAR');

INSERT INTO Schedules (ScheduleID, ScheduleName, Station, StartTime, EndTime) VALUES
  ('S1', 'Day shift', '01', '1899-12-30T06:00:00', '1899-12-30T14:30:00');
