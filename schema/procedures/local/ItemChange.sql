@Item varchar(50), @NewItem varchar(50), @Change bit
AS
-- Renumbers an item and the rows that refer to it: bins, min/max levels, kits, job and type
-- lists, images. @Change = 1 carries the new code into the recorded transactions too; the
-- sync passes 0. Item attributes and employee item lists are the caller's to change.
-- ASPProcessed is left as it was (see BinChange). Refused, doing nothing, when the new code is
-- empty or taken by another item.
UPDATE Bin SET Item = @NewItem
 WHERE Item = @Item AND coalesce(@NewItem, '') <> ''
   AND NOT EXISTS (SELECT 1 FROM Item n WHERE n.Code = @NewItem AND n.Code <> @Item);

UPDATE Binhst SET Item = @NewItem
 WHERE Item = @Item AND coalesce(@NewItem, '') <> ''
   AND NOT EXISTS (SELECT 1 FROM Item n WHERE n.Code = @NewItem AND n.Code <> @Item);

UPDATE RoboMinMax SET Item = @NewItem
 WHERE Item = @Item AND coalesce(@NewItem, '') <> ''
   AND NOT EXISTS (SELECT 1 FROM Item n WHERE n.Code = @NewItem AND n.Code <> @Item);

UPDATE KIT SET Item = @NewItem
 WHERE Item = @Item AND coalesce(@NewItem, '') <> ''
   AND NOT EXISTS (SELECT 1 FROM Item n WHERE n.Code = @NewItem AND n.Code <> @Item);

UPDATE JOBITEMS SET Item = @NewItem
 WHERE Item = @Item AND coalesce(@NewItem, '') <> ''
   AND NOT EXISTS (SELECT 1 FROM Item n WHERE n.Code = @NewItem AND n.Code <> @Item);

UPDATE TYPEITEM SET Item = @NewItem
 WHERE Item = @Item AND coalesce(@NewItem, '') <> ''
   AND NOT EXISTS (SELECT 1 FROM Item n WHERE n.Code = @NewItem AND n.Code <> @Item);

UPDATE ItemImage SET Code = @NewItem
 WHERE Code = @Item AND coalesce(@NewItem, '') <> ''
   AND NOT EXISTS (SELECT 1 FROM Item n WHERE n.Code = @NewItem AND n.Code <> @Item);

UPDATE MyTran SET Item = @NewItem
 WHERE Item = @Item AND @Change = 1 AND coalesce(@NewItem, '') <> ''
   AND NOT EXISTS (SELECT 1 FROM Item n WHERE n.Code = @NewItem AND n.Code <> @Item);

UPDATE Item SET Code = @NewItem
 WHERE Code = @Item AND coalesce(@NewItem, '') <> ''
   AND NOT EXISTS (SELECT 1 FROM Item n WHERE n.Code = @NewItem AND n.Code <> @Item);

SELECT 0
