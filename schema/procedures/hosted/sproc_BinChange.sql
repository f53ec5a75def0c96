@Station varchar(50), @MyNo varchar(50), @NewBin varchar(50), @Contact varchar(100)
AS
-- Renumbers a bin of one crib and the rows that refer to it (not the transactions, which keep
-- the number they were recorded under). Refused, doing nothing, when the new number is empty
-- or taken by another bin of the crib. The other computers learn of it through a 'C' row,
-- queued before the changed rows so that they rename before they apply those.
INSERT INTO Outbox (ComputerName, TableName, Type, ID, Key1, Key2, Processed)
SELECT c.ComputerName, 'Bin', 'C', b.RecordID, b.MyNo, @NewBin, 0
  FROM Bin b, Control c
 WHERE b.Station = @Station AND b.MyNo = @MyNo
   AND c.ComputerName <> coalesce(host_name(), '')
   AND coalesce(@NewBin, '') <> ''
   AND NOT EXISTS (SELECT 1 FROM Bin n
                    WHERE n.Station = @Station AND n.MyNo = @NewBin AND n.MyNo <> @MyNo)
 ORDER BY b.RecordID, c.RecordID;

UPDATE Binhst SET Bin = @NewBin
 WHERE Station = @Station AND Bin = @MyNo
   AND coalesce(@NewBin, '') <> ''
   AND NOT EXISTS (SELECT 1 FROM Bin n
                    WHERE n.Station = @Station AND n.MyNo = @NewBin AND n.MyNo <> @MyNo);

UPDATE BINATTRIB1 SET Bin = @NewBin
 WHERE Station = @Station AND Bin = @MyNo
   AND coalesce(@NewBin, '') <> ''
   AND NOT EXISTS (SELECT 1 FROM Bin n
                    WHERE n.Station = @Station AND n.MyNo = @NewBin AND n.MyNo <> @MyNo);

UPDATE Serial SET Bin = @NewBin
 WHERE Station = @Station AND Bin = @MyNo
   AND coalesce(@NewBin, '') <> ''
   AND NOT EXISTS (SELECT 1 FROM Bin n
                    WHERE n.Station = @Station AND n.MyNo = @NewBin AND n.MyNo <> @MyNo);

UPDATE Bin SET MyNo = @NewBin
 WHERE Station = @Station AND MyNo = @MyNo
   AND coalesce(@NewBin, '') <> ''
   AND NOT EXISTS (SELECT 1 FROM Bin n
                    WHERE n.Station = @Station AND n.MyNo = @NewBin AND n.MyNo <> @MyNo);

SELECT 0
