-- Local sample rows that differ from the hosted copy. The hosted credentials of Company are
-- written scrambled by the builder.
INSERT INTO Company (CompanyName, Version, NextTranNo, Server) VALUES
  ('Demo Tooling Works', '5.2', 1003, 0);

INSERT INTO ALIAS (Alias, Item, Mach, Reas) VALUES ('QUARTER DRILL', 'DRL-0250', 'M12', 'WEAR');

INSERT INTO Schedules (ScheduleID, ScheduleName, Station, StartTime, EndTime) VALUES
  ('S1', 'Day shift', '01', '1899-12-30T06:00:00', '1899-12-30T14:30:00');
