-- The local crib database: what differs from the hosted copy. The builder runs
-- synchronised_tables.sql first, then this file, then gives every synchronised table its
-- pending flag ASPProcessed (0 = still to upload; rows written by the download carry 1).

-- Stored procedures, kept as data for the embedded engine: parameters is the T-SQL declaration
-- list, body SQLite statements separated by ';' naming the parameters as @Name.
CREATE TABLE halvyn_procedures (
  name TEXT PRIMARY KEY COLLATE NOCASE,
  parameters TEXT NOT NULL,
  body TEXT NOT NULL
);

-- Server = 1: this crib database is the site's server and fans deletions out to the computers
-- of Control; otherwise deletions are recorded in DeleteHst for the upload.
CREATE TABLE Company (
  RecordID INTEGER PRIMARY KEY AUTOINCREMENT,
  CompanyName varchar(60) COLLATE NOCASE,
  Version varchar(20) COLLATE NOCASE,
  NextTranNo int,
  ASPDataBaseName varchar(50) COLLATE NOCASE,
  ASPLoginName varchar(50) COLLATE NOCASE,
  ASPPassword varchar(50) COLLATE NOCASE,
  MasterID varchar(20) COLLATE NOCASE,
  MasterPin varchar(20) COLLATE NOCASE,
  LastReset datetime,
  PoNo varchar(10) COLLATE NOCASE,
  LastSyncTime datetime,
  Server bit NOT NULL DEFAULT 0,
  ASPProcessed bit NOT NULL DEFAULT 0
);

-- The computers that synchronise with this crib database; the service registers itself.
CREATE TABLE Control (
  RecordID INTEGER PRIMARY KEY AUTOINCREMENT,
  ComputerName varchar(60) COLLATE NOCASE,
  Synch bit NOT NULL DEFAULT 0,
  Port int
);

-- Deleted rows waiting for the upload. Key3 is missing on purpose: the service adds it (and
-- the objects that fill it) the first time it starts against this database.
CREATE TABLE DeleteHst (
  RecordID INTEGER PRIMARY KEY AUTOINCREMENT,
  TableName varchar(50) COLLATE NOCASE,
  Key1 varchar(150) COLLATE NOCASE,
  Key2 varchar(150) COLLATE NOCASE,
  LastUpdate datetime,
  ComputerName varchar(60) COLLATE NOCASE,
  ASPProcessed bit NOT NULL DEFAULT 0
);

CREATE TABLE LocalSyncOutBox (
  RecordID INTEGER PRIMARY KEY AUTOINCREMENT,
  ComputerName varchar(50) COLLATE NOCASE,
  TableName varchar(50) COLLATE NOCASE,
  RecID int,
  Key1 varchar(150) COLLATE NOCASE,
  Key2 varchar(150) COLLATE NOCASE
);

-- Read from a deleted row by the service's DelRoboMinMax trigger: 0 = the deletion is to be
-- recorded for the other side.
ALTER TABLE RoboMinMax ADD LocalSyncProcessed bit NOT NULL DEFAULT 0;

-- The crib application names these two columns Mach and Reas; the hosted copy spells them out.
CREATE TABLE ALIAS (
  RecordID INTEGER PRIMARY KEY AUTOINCREMENT,
  Alias varchar(30) COLLATE NOCASE,
  Item varchar(30) COLLATE NOCASE,
  Mach varchar(12) COLLATE NOCASE,
  Reas varchar(12) COLLATE NOCASE,
  ASPProcessed bit NOT NULL DEFAULT 0
);

-- No identity here: the schedule's own number comes first and is the local key (the download
-- matches it against the hosted column 2).
CREATE TABLE Schedules (
  ScheduleID varchar(20) PRIMARY KEY COLLATE NOCASE,
  ScheduleName varchar(60) COLLATE NOCASE,
  Station varchar(12) COLLATE NOCASE,
  StartTime datetime,
  EndTime datetime,
  ASPProcessed bit NOT NULL DEFAULT 0
);

-- Working tables of the crib application that never synchronise (the service leaves them out
-- by name even though they carry ASPProcessed).
CREATE TABLE Outbox (
  RecordID INTEGER PRIMARY KEY AUTOINCREMENT,
  ComputerName varchar(100) COLLATE NOCASE,
  TableName varchar(50) COLLATE NOCASE,
  Type varchar(1) COLLATE NOCASE,
  ID int,
  Key1 varchar(150) COLLATE NOCASE,
  Key2 varchar(150) COLLATE NOCASE,
  Key3 varchar(150) COLLATE NOCASE,
  Processed bit NOT NULL DEFAULT 0,
  ASPProcessed bit NOT NULL DEFAULT 0
);

CREATE TABLE TempHst (
  RecordID INTEGER PRIMARY KEY AUTOINCREMENT,
  Station varchar(12) COLLATE NOCASE,
  Bin varchar(12) COLLATE NOCASE,
  Item varchar(30) COLLATE NOCASE,
  Quantity int,
  ASPProcessed bit NOT NULL DEFAULT 0
);

CREATE VIEW vw_BinStock AS
  SELECT Station, MyNo, Item, OnHand, BurnQty, OnOrder FROM Bin;
