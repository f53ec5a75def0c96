-- Tables that the local crib database and the hosted database share, column for column.
-- Declared types are SQL Server's spelling; the data-access layer maps them to field types.
-- Identity RecordID first, then the key columns: the sync code finds rows by column position
-- (columns 2 and 3, BINATTRIB1 columns 2 to 6), so both copies keep their keys in the same
-- places. The builder appends the pending flag last: ASPProcessed locally, Processed hosted.
-- Text compares without regard to case, as under SQL Server's default collation.

CREATE TABLE MyTran (
  RecordID INTEGER PRIMARY KEY AUTOINCREMENT,
  TranNo int,
  MyDate datetime,
  MyTime datetime,
  Station varchar(12) COLLATE NOCASE,
  Bin varchar(12) COLLATE NOCASE,
  Type varchar(2) COLLATE NOCASE,
  Item varchar(30) COLLATE NOCASE,
  ItemType int,
  Quantity int,
  PackQty int,
  IssueCost money,
  UnitPrice money,
  UnitCost money,
  Emp varchar(100) COLLATE NOCASE,
  Department varchar(12) COLLATE NOCASE,
  Job varchar(40) COLLATE NOCASE,
  Machine varchar(12) COLLATE NOCASE,
  Reason varchar(12) COLLATE NOCASE,
  Operation varchar(12) COLLATE NOCASE,
  Supplier varchar(12) COLLATE NOCASE,
  PoNo varchar(10) COLLATE NOCASE,
  TagNo varchar(10) COLLATE NOCASE,
  Comment varchar(255) COLLATE NOCASE,
  Red bit DEFAULT 0,
  Compleat bit DEFAULT 0,
  BurnQty int,
  Lot varchar(20) COLLATE NOCASE,
  SpotTranCode int,
  Serial varchar(20) COLLATE NOCASE,
  CurOnHand int,
  CurBurn int,
  PickTicketNo varchar(10) COLLATE NOCASE,
  PSlip varchar(50) COLLATE NOCASE,
  CurOnHand2 int,
  CurBurn2 int,
  MAvgPrice money,
  MAvgCost money,
  AdjQty int,
  DiscrepantQty int,
  OGTranNo int,
  ExternalPO varchar(20) COLLATE NOCASE,
  ServerDateTime datetime DEFAULT (strftime('%Y-%m-%dT%H:%M:%S', 'now', 'localtime'))
);

CREATE TABLE MyTranExt1 (
  RecordID INTEGER PRIMARY KEY AUTOINCREMENT,
  TranNo int,
  ComputerName varchar(60) COLLATE NOCASE,
  WorkOrder varchar(30) COLLATE NOCASE,
  Notes varchar(255) COLLATE NOCASE
);

CREATE TABLE AdminTran (
  RecordID INTEGER PRIMARY KEY AUTOINCREMENT,
  TranNo int,
  Station varchar(12) COLLATE NOCASE,
  MyDate datetime,
  Emp varchar(100) COLLATE NOCASE,
  Action varchar(50) COLLATE NOCASE,
  Comment varchar(255) COLLATE NOCASE
);

-- The quantity columns are never null: the transaction statements add to them.
CREATE TABLE Bin (
  RecordID INTEGER PRIMARY KEY AUTOINCREMENT,
  Station varchar(12) COLLATE NOCASE,
  MyNo varchar(12) COLLATE NOCASE,
  Item varchar(30) COLLATE NOCASE,
  OnHand int NOT NULL DEFAULT 0,
  BurnQty int NOT NULL DEFAULT 0,
  OnOrder int NOT NULL DEFAULT 0,
  DoseOnHand int NOT NULL DEFAULT 0,
  DoseBurn int NOT NULL DEFAULT 0,
  MinQty int,
  MaxQty int,
  LastCount datetime
);

CREATE TABLE Binhst (
  RecordID INTEGER PRIMARY KEY AUTOINCREMENT,
  Station varchar(12) COLLATE NOCASE,
  Bin varchar(12) COLLATE NOCASE,
  Item varchar(30) COLLATE NOCASE,
  IssuedQty int,
  ReturnedQty int,
  LastIssue datetime
);

CREATE TABLE Serial (
  RecordID INTEGER PRIMARY KEY AUTOINCREMENT,
  Station varchar(12) COLLATE NOCASE,
  SerialNo varchar(20) COLLATE NOCASE,
  Item varchar(30) COLLATE NOCASE,
  Bin varchar(12) COLLATE NOCASE,
  Status varchar(12) COLLATE NOCASE
);

CREATE TABLE KIT (
  RecordID INTEGER PRIMARY KEY AUTOINCREMENT,
  KitNo varchar(30) COLLATE NOCASE,
  Item varchar(30) COLLATE NOCASE,
  Quantity int
);

CREATE TABLE TERMINAL (
  RecordID INTEGER PRIMARY KEY AUTOINCREMENT,
  Station varchar(12) COLLATE NOCASE,
  TerminalNo varchar(12) COLLATE NOCASE,
  Description varchar(60) COLLATE NOCASE
);

CREATE TABLE JOBITEMS (
  RecordID INTEGER PRIMARY KEY AUTOINCREMENT,
  Job varchar(40) COLLATE NOCASE,
  Item varchar(30) COLLATE NOCASE,
  Quantity int
);

CREATE TABLE TYPEITEM (
  RecordID INTEGER PRIMARY KEY AUTOINCREMENT,
  ItemType varchar(12) COLLATE NOCASE,
  Item varchar(30) COLLATE NOCASE
);

CREATE TABLE FAMILYTYPE (
  RecordID INTEGER PRIMARY KEY AUTOINCREMENT,
  Family varchar(20) COLLATE NOCASE,
  ItemType varchar(12) COLLATE NOCASE
);

CREATE TABLE CATEGORYFAMILY (
  RecordID INTEGER PRIMARY KEY AUTOINCREMENT,
  Category varchar(20) COLLATE NOCASE,
  Family varchar(20) COLLATE NOCASE
);

CREATE TABLE CONFIGSTACKS (
  RecordID INTEGER PRIMARY KEY AUTOINCREMENT,
  Station varchar(12) COLLATE NOCASE,
  StackNo varchar(12) COLLATE NOCASE,
  Levels int
);

-- Keyed by columns 2 to 6 (Station, Bin, Container, Lot, ExpirDt).
CREATE TABLE BINATTRIB1 (
  RecordID INTEGER PRIMARY KEY AUTOINCREMENT,
  Station varchar(12) COLLATE NOCASE,
  Bin varchar(12) COLLATE NOCASE,
  Container varchar(20) COLLATE NOCASE,
  Lot varchar(20) COLLATE NOCASE,
  ExpirDt datetime,
  DoseOnHand int,
  DoseBurn int,
  Quantity int,
  BurnQty int,
  Note varchar(60) COLLATE NOCASE
);

CREATE TABLE Issue (
  RecordID INTEGER PRIMARY KEY AUTOINCREMENT,
  TranNo int,
  MyLineNo int,
  Crib varchar(12) COLLATE NOCASE,
  Item varchar(30) COLLATE NOCASE,
  Quantity int,
  Emp varchar(100) COLLATE NOCASE,
  MyDate datetime,
  Status varchar(12) COLLATE NOCASE
);

CREATE TABLE ISSUEATTRIB1 (
  RecordID INTEGER PRIMARY KEY AUTOINCREMENT,
  TranNo int,
  MyLineNo int,
  AttrName varchar(30) COLLATE NOCASE,
  AttrValue varchar(60) COLLATE NOCASE
);

CREATE TABLE StockOuts (
  RecordID INTEGER PRIMARY KEY AUTOINCREMENT,
  BoNo varchar(20) COLLATE NOCASE,
  Crib varchar(12) COLLATE NOCASE,
  Item varchar(30) COLLATE NOCASE,
  Quantity int,
  MyDate datetime
);

CREATE TABLE RoboMinMax (
  RecordID INTEGER PRIMARY KEY AUTOINCREMENT,
  Station varchar(12) COLLATE NOCASE,
  Item varchar(30) COLLATE NOCASE,
  PkgQty int,
  MinQty int,
  MaxQty int
);

CREATE TABLE Regrind (
  RecordID INTEGER PRIMARY KEY AUTOINCREMENT,
  RegrindID varchar(20) COLLATE NOCASE,
  Station varchar(12) COLLATE NOCASE,
  Item varchar(30) COLLATE NOCASE,
  Quantity int,
  Vendor varchar(12) COLLATE NOCASE,
  SentDate datetime
);

CREATE TABLE CalHistory (
  RecordID INTEGER PRIMARY KEY AUTOINCREMENT,
  CalibrateID varchar(20) COLLATE NOCASE,
  Station varchar(12) COLLATE NOCASE,
  Item varchar(30) COLLATE NOCASE,
  SerialNo varchar(20) COLLATE NOCASE,
  CalDate datetime,
  Result varchar(12) COLLATE NOCASE
);

-- Line is compared unquoted by the download, so it is a number.
CREATE TABLE Release (
  RecordID INTEGER PRIMARY KEY AUTOINCREMENT,
  PoNo varchar(10) COLLATE NOCASE,
  Line int,
  StationID varchar(12) COLLATE NOCASE,
  Item varchar(30) COLLATE NOCASE,
  Quantity int,
  DueDate datetime
);

CREATE TABLE Poll (
  RecordID INTEGER PRIMARY KEY AUTOINCREMENT,
  Station varchar(12) COLLATE NOCASE,
  PollTime datetime,
  Status varchar(20) COLLATE NOCASE
);

CREATE TABLE PortalLog (
  RecordID INTEGER PRIMARY KEY AUTOINCREMENT,
  PhotoID varchar(20) COLLATE NOCASE,
  Crib varchar(12) COLLATE NOCASE,
  Emp varchar(100) COLLATE NOCASE,
  MyDate datetime,
  Event varchar(30) COLLATE NOCASE
);

CREATE TABLE PortalPhotos (
  RecordID INTEGER PRIMARY KEY AUTOINCREMENT,
  PhotoID varchar(20) COLLATE NOCASE,
  TakenAt datetime,
  PhotoFile varchar(255) COLLATE NOCASE
);

CREATE TABLE DailyInventory (
  RecordID INTEGER PRIMARY KEY AUTOINCREMENT,
  Station varchar(12) COLLATE NOCASE,
  Item varchar(30) COLLATE NOCASE,
  InvDate datetime,
  OnHand int
);

CREATE TABLE Motion (
  RecordID INTEGER PRIMARY KEY AUTOINCREMENT,
  MotionID varchar(20) COLLATE NOCASE,
  Crib varchar(12) COLLATE NOCASE,
  Item varchar(30) COLLATE NOCASE,
  Quantity int,
  MyDate datetime
);

CREATE TABLE ItemRF (
  RecordID INTEGER PRIMARY KEY AUTOINCREMENT,
  Tag varchar(30) COLLATE NOCASE,
  Crib varchar(12) COLLATE NOCASE,
  Item varchar(30) COLLATE NOCASE
);

CREATE TABLE ItemDemand (
  RecordID INTEGER PRIMARY KEY AUTOINCREMENT,
  DemandID varchar(20) COLLATE NOCASE,
  Crib varchar(12) COLLATE NOCASE,
  Item varchar(30) COLLATE NOCASE,
  Quantity int
);

-- One-row tables.
CREATE TABLE SysParameters (
  RecordID INTEGER PRIMARY KEY AUTOINCREMENT,
  ParamSet varchar(20) COLLATE NOCASE,
  DefaultCrib varchar(12) COLLATE NOCASE,
  ReorderDays int,
  AllowNegative bit DEFAULT 0
);

CREATE TABLE Safety (
  RecordID INTEGER PRIMARY KEY AUTOINCREMENT,
  Policy varchar(20) COLLATE NOCASE,
  GlovesRequired bit DEFAULT 0,
  InspectDays int
);

CREATE TABLE ItemImage (
  RecordID INTEGER PRIMARY KEY AUTOINCREMENT,
  Code varchar(30) COLLATE NOCASE,
  ImageFile varchar(255) COLLATE NOCASE
);

CREATE TABLE ClassImage (
  RecordID INTEGER PRIMARY KEY AUTOINCREMENT,
  MyNo varchar(12) COLLATE NOCASE,
  ImageFile varchar(255) COLLATE NOCASE
);

CREATE TABLE EmpImage (
  RecordID INTEGER PRIMARY KEY AUTOINCREMENT,
  MyNo varchar(12) COLLATE NOCASE,
  ImageFile varchar(255) COLLATE NOCASE
);

CREATE TABLE ITEMATTRIB1 (
  RecordID INTEGER PRIMARY KEY AUTOINCREMENT,
  Code varchar(30) COLLATE NOCASE,
  Coating varchar(30) COLLATE NOCASE,
  Grade varchar(30) COLLATE NOCASE
);

CREATE TABLE DEPTMACH (
  RecordID INTEGER PRIMARY KEY AUTOINCREMENT,
  Dept varchar(12) COLLATE NOCASE,
  Mach varchar(12) COLLATE NOCASE,
  Description varchar(60) COLLATE NOCASE
);

CREATE TABLE MACHJOB (
  RecordID INTEGER PRIMARY KEY AUTOINCREMENT,
  Mach varchar(12) COLLATE NOCASE,
  Job varchar(40) COLLATE NOCASE,
  Description varchar(60) COLLATE NOCASE
);

-- Report definitions: the sync leaves the definition columns to each side.
CREATE TABLE REPORT (
  RecordID INTEGER PRIMARY KEY AUTOINCREMENT,
  MyGroup varchar(30) COLLATE NOCASE,
  Name varchar(60) COLLATE NOCASE,
  Description varchar(255) COLLATE NOCASE,
  MyDate datetime,
  DateField varchar(30) COLLATE NOCASE,
  Range1 varchar(30) COLLATE NOCASE,
  Field1 varchar(30) COLLATE NOCASE,
  Size1 int,
  Range2 varchar(30) COLLATE NOCASE,
  Field2 varchar(30) COLLATE NOCASE,
  Size2 int,
  Printer varchar(60) COLLATE NOCASE,
  Copies int
);

CREATE TABLE CUSTOM (
  RecordID INTEGER PRIMARY KEY AUTOINCREMENT,
  MyGroup varchar(30) COLLATE NOCASE,
  Name varchar(60) COLLATE NOCASE,
  Description varchar(255) COLLATE NOCASE,
  MyDate datetime,
  DateField varchar(30) COLLATE NOCASE,
  Range1 varchar(30) COLLATE NOCASE,
  Field1 varchar(30) COLLATE NOCASE,
  Size1 int,
  Range2 varchar(30) COLLATE NOCASE,
  Field2 varchar(30) COLLATE NOCASE,
  Size2 int,
  StartTime datetime,
  Printer varchar(60) COLLATE NOCASE
);

CREATE TABLE RFReader (
  RecordID INTEGER PRIMARY KEY AUTOINCREMENT,
  IPAddress varchar(40) COLLATE NOCASE,
  Station varchar(12) COLLATE NOCASE,
  Port int,
  Description varchar(60) COLLATE NOCASE
);

CREATE TABLE LASTPOLL (
  RecordID INTEGER PRIMARY KEY AUTOINCREMENT,
  Station varchar(12) COLLATE NOCASE,
  ComputerName varchar(60) COLLATE NOCASE,
  LastPoll datetime
);

-- Permission is compared unquoted, so it is a number.
CREATE TABLE GroupInfo (
  RecordID INTEGER PRIMARY KEY AUTOINCREMENT,
  GroupId varchar(20) COLLATE NOCASE,
  Permission int,
  Allowed bit DEFAULT 0
);

CREATE TABLE TRANSFER2 (
  RecordID INTEGER PRIMARY KEY AUTOINCREMENT,
  TransferID int,
  FromStation varchar(12) COLLATE NOCASE,
  ToStation varchar(12) COLLATE NOCASE,
  Item varchar(30) COLLATE NOCASE,
  Quantity int,
  MyDate datetime
);

-- Items: the employee's item list, one line per item (see the sample data for the format).
CREATE TABLE Emp (
  RecordID INTEGER PRIMARY KEY AUTOINCREMENT,
  MyNo varchar(12) COLLATE NOCASE,
  Name varchar(60) COLLATE NOCASE,
  Department varchar(12) COLLATE NOCASE,
  Cribs varchar(255) COLLATE NOCASE,
  Items text COLLATE NOCASE,
  Active bit DEFAULT 1
);

CREATE TABLE Item (
  RecordID INTEGER PRIMARY KEY AUTOINCREMENT,
  Code varchar(30) COLLATE NOCASE,
  Description varchar(100) COLLATE NOCASE,
  ItemType int,
  UnitPrice money,
  UnitCost money,
  PackQty int
);

CREATE TABLE MyUser (
  RecordID INTEGER PRIMARY KEY AUTOINCREMENT,
  UserName varchar(30) COLLATE NOCASE,
  FullName varchar(60) COLLATE NOCASE,
  AccessLevel int
);

CREATE TABLE Station (
  RecordID INTEGER PRIMARY KEY AUTOINCREMENT,
  MyNo varchar(12) COLLATE NOCASE,
  Description varchar(60) COLLATE NOCASE,
  LimitAccess bit NOT NULL DEFAULT 0
);
