@TranNo int, @MyDate datetime, @MyTime datetime, @Station varchar(12), @Bin varchar(12),
@Type varchar(2), @Item varchar(30), @ItemType int, @Quantity int, @PackQty int,
@IssueCost money, @UnitPrice money, @UnitCost money, @Emp varchar(100),
@Department varchar(12), @Job varchar(40), @Machine varchar(12), @Reason varchar(12),
@Operation varchar(12), @Supplier varchar(12), @PoNo varchar(10), @TagNo varchar(10),
@Comment varchar(255), @Red bit, @Compleat bit, @BurnQty int, @Lot varchar(20),
@SpotTranCode int, @Serial varchar(20), @CurOnHand int, @CurBurn int,
@PickTicketNo varchar(10), @PSlip varchar(50), @CurOnHand2 int, @CurBurn2 int,
@MAvgPrice money, @MAvgCost money, @AdjQty int,
@ComputerName varchar(60) = null, @ExternalPO varchar(20) = null
AS
-- Records one crib transaction. A bin transaction moves the bin's quantities by its deltas
-- unless the web itself made it (employee WEB: the web has already moved its bins). The type
-- codes compare exactly. A null quantity moves nothing, so a bin never loses its count.
UPDATE Bin
   SET OnHand = OnHand + coalesce(CASE WHEN @Type = 'GI' THEN abs(@Quantity) ELSE @Quantity END, 0),
       BurnQty = BurnQty + coalesce(CASE WHEN @Type = 'GI' THEN abs(@BurnQty) ELSE @BurnQty END, 0)
 WHERE MyNo = @Bin AND Station = @Station
   AND upper(@Emp) <> 'WEB'
   AND @Type IN ('A', 'AB', 'B', 'I', 'P', 'R', 'T', 'RG', 'GI', 'GO', 'RR', 'S');

-- No bin count stays below zero, in any bin.
UPDATE Bin SET OnHand = 0
 WHERE OnHand < 0
   AND upper(@Emp) <> 'WEB'
   AND @Type IN ('A', 'AB', 'B', 'I', 'P', 'R', 'T', 'RG', 'GI', 'GO', 'RR', 'S')
   AND EXISTS (SELECT 1 FROM Bin b WHERE b.MyNo = @Bin AND b.Station = @Station);

UPDATE Bin SET BurnQty = 0
 WHERE BurnQty < 0
   AND upper(@Emp) <> 'WEB'
   AND @Type IN ('A', 'AB', 'B', 'I', 'P', 'R', 'T', 'RG', 'GI', 'GO', 'RR', 'S')
   AND EXISTS (SELECT 1 FROM Bin b WHERE b.MyNo = @Bin AND b.Station = @Station);

-- The transaction itself, with the bin's counts as they now stand (the values passed when the
-- bin does not exist). GI quantities are stored as moved, that is positive.
INSERT INTO MyTran (TranNo, MyDate, MyTime, Station, Bin, Type, Item, ItemType, Quantity,
                    PackQty, IssueCost, UnitPrice, UnitCost, Emp, Department, Job, Machine,
                    Reason, Operation, Supplier, PoNo, TagNo, Comment, Red, Compleat, BurnQty,
                    Lot, SpotTranCode, Serial, CurOnHand, CurBurn, CurOnHand2, CurBurn2,
                    PickTicketNo, PSlip, MAvgPrice, MAvgCost, ExternalPO, Processed)
SELECT @TranNo, @MyDate, @MyTime, @Station, @Bin, @Type, @Item, @ItemType,
       CASE WHEN @Type = 'GI' AND upper(@Emp) <> 'WEB' AND bin.found
            THEN abs(@Quantity) ELSE @Quantity END,
       @PackQty, @IssueCost, @UnitPrice, @UnitCost, @Emp, @Department, @Job, @Machine,
       @Reason, @Operation, @Supplier, @PoNo, @TagNo, @Comment, @Red, @Compleat,
       CASE WHEN @Type = 'GI' AND upper(@Emp) <> 'WEB' AND bin.found
            THEN abs(@BurnQty) ELSE @BurnQty END,
       @Lot, @SpotTranCode, @Serial, @CurOnHand, @CurBurn,
       CASE WHEN bin.found THEN bin.OnHand ELSE @CurOnHand2 END,
       CASE WHEN bin.found THEN bin.BurnQty ELSE @CurBurn2 END,
       @PickTicketNo, @PSlip, @MAvgPrice, @MAvgCost, @ExternalPO, 1
  FROM (SELECT count(*) > 0 AS found, max(OnHand) AS OnHand, max(BurnQty) AS BurnQty
          FROM (SELECT OnHand, BurnQty FROM Bin WHERE MyNo = @Bin AND Station = @Station
                 ORDER BY RecordID LIMIT 1)) AS bin;

SELECT 0
