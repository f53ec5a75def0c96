@Station varchar(50), @MyNo varchar(50), @NewBin varchar(50), @Change bit
AS
-- Renumbers a bin of one crib and the rows that refer to it. @Change = 1 carries the new
-- number into the recorded transactions too; the sync passes 0, history keeping the number
-- it was recorded under. ASPProcessed is left as it was: a renamed row that was already sent
-- is not sent back, and one with a local change still waiting keeps it. Refused, doing
-- nothing, when the new number is empty or taken by another bin of the crib.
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

UPDATE MyTran SET Bin = @NewBin
 WHERE Station = @Station AND Bin = @MyNo AND @Change = 1
   AND coalesce(@NewBin, '') <> ''
   AND NOT EXISTS (SELECT 1 FROM Bin n
                    WHERE n.Station = @Station AND n.MyNo = @NewBin AND n.MyNo <> @MyNo);

UPDATE Bin SET MyNo = @NewBin
 WHERE Station = @Station AND MyNo = @MyNo
   AND coalesce(@NewBin, '') <> ''
   AND NOT EXISTS (SELECT 1 FROM Bin n
                    WHERE n.Station = @Station AND n.MyNo = @NewBin AND n.MyNo <> @MyNo);

SELECT 0
