@OldItem varchar(30), @NewItem varchar(30), @ChangeReferences bit = 1,
@ChangeHistory bit = 1, @Contact varchar(100) = null
AS
-- Renumbers an item. @ChangeReferences carries the new code into the bins, min/max levels,
-- kits and other rows that refer to the item; @ChangeHistory into the recorded transactions.
-- Employee item lists are rewritten by the caller. Refused, doing nothing, when the new code
-- is empty or taken by another item. The other computers learn of it through a 'C' row,
-- queued before the changed rows so that they rename before they apply those.
INSERT INTO Outbox (ComputerName, TableName, Type, ID, Key1, Key2, Processed)
SELECT c.ComputerName, 'Item', 'C', i.RecordID, i.Code, @NewItem, 0
  FROM Item i, Control c
 WHERE i.Code = @OldItem
   AND c.ComputerName <> coalesce(host_name(), '')
   AND coalesce(@NewItem, '') <> ''
   AND NOT EXISTS (SELECT 1 FROM Item n WHERE n.Code = @NewItem AND n.Code <> @OldItem)
 ORDER BY i.RecordID, c.RecordID;

UPDATE Bin SET Item = @NewItem
 WHERE Item = @OldItem AND @ChangeReferences = 1 AND coalesce(@NewItem, '') <> ''
   AND NOT EXISTS (SELECT 1 FROM Item n WHERE n.Code = @NewItem AND n.Code <> @OldItem);

UPDATE Binhst SET Item = @NewItem
 WHERE Item = @OldItem AND @ChangeReferences = 1 AND coalesce(@NewItem, '') <> ''
   AND NOT EXISTS (SELECT 1 FROM Item n WHERE n.Code = @NewItem AND n.Code <> @OldItem);

UPDATE RoboMinMax SET Item = @NewItem
 WHERE Item = @OldItem AND @ChangeReferences = 1 AND coalesce(@NewItem, '') <> ''
   AND NOT EXISTS (SELECT 1 FROM Item n WHERE n.Code = @NewItem AND n.Code <> @OldItem);

UPDATE KIT SET Item = @NewItem
 WHERE Item = @OldItem AND @ChangeReferences = 1 AND coalesce(@NewItem, '') <> ''
   AND NOT EXISTS (SELECT 1 FROM Item n WHERE n.Code = @NewItem AND n.Code <> @OldItem);

UPDATE JOBITEMS SET Item = @NewItem
 WHERE Item = @OldItem AND @ChangeReferences = 1 AND coalesce(@NewItem, '') <> ''
   AND NOT EXISTS (SELECT 1 FROM Item n WHERE n.Code = @NewItem AND n.Code <> @OldItem);

UPDATE TYPEITEM SET Item = @NewItem
 WHERE Item = @OldItem AND @ChangeReferences = 1 AND coalesce(@NewItem, '') <> ''
   AND NOT EXISTS (SELECT 1 FROM Item n WHERE n.Code = @NewItem AND n.Code <> @OldItem);

UPDATE ItemImage SET Code = @NewItem
 WHERE Code = @OldItem AND @ChangeReferences = 1 AND coalesce(@NewItem, '') <> ''
   AND NOT EXISTS (SELECT 1 FROM Item n WHERE n.Code = @NewItem AND n.Code <> @OldItem);

UPDATE MyTran SET Item = @NewItem
 WHERE Item = @OldItem AND @ChangeHistory = 1 AND coalesce(@NewItem, '') <> ''
   AND NOT EXISTS (SELECT 1 FROM Item n WHERE n.Code = @NewItem AND n.Code <> @OldItem);

UPDATE Item SET Code = @NewItem
 WHERE Code = @OldItem AND coalesce(@NewItem, '') <> ''
   AND NOT EXISTS (SELECT 1 FROM Item n WHERE n.Code = @NewItem AND n.Code <> @OldItem);

SELECT 0
