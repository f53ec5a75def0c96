-- The hosted database: what differs from the local copy. The builder runs
-- synchronised_tables.sql first, then this file, then gives every synchronised table its flag
-- Processed (1 = applied by the client that the Outbox row addressed), and finally, unless
-- asked not to, the triggers through which this database plays the web product's part.

CREATE TABLE halvyn_procedures (
  name TEXT PRIMARY KEY COLLATE NOCASE,
  parameters TEXT NOT NULL,
  body TEXT NOT NULL
);

-- What each client computer still has to apply. Type 'C' rename, 'D' delete, anything else
-- insert-or-update; TableName 'AC' an employee's item list.
CREATE TABLE Outbox (
  RecordID INTEGER PRIMARY KEY AUTOINCREMENT,
  ComputerName varchar(100) COLLATE NOCASE,
  TableName varchar(50) COLLATE NOCASE,
  Type varchar(1) COLLATE NOCASE,
  ID int,
  Key1 varchar(150) COLLATE NOCASE,
  Key2 varchar(150) COLLATE NOCASE,
  Key3 varchar(150) COLLATE NOCASE,
  Processed bit NOT NULL DEFAULT 0
);

-- The client computers that synchronise with this database; each gets its own Outbox rows.
CREATE TABLE Control (
  RecordID INTEGER PRIMARY KEY AUTOINCREMENT,
  ComputerName varchar(100) COLLATE NOCASE,
  LastSyncTime datetime
);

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
  ClientSyncTime datetime,
  Processed bit NOT NULL DEFAULT 0
);

-- Bins deleted at a site, as the upload records them.
CREATE TABLE DeleteHst (
  RecordID INTEGER PRIMARY KEY AUTOINCREMENT,
  TableName varchar(50) COLLATE NOCASE,
  Key1 varchar(50) COLLATE NOCASE,
  Key2 varchar(50) COLLATE NOCASE,
  Key3 varchar(50) COLLATE NOCASE,
  LastUpdate datetime,
  ComputerName varchar(100) COLLATE NOCASE,
  LocalComputerName varchar(100) COLLATE NOCASE,
  Processed bit NOT NULL DEFAULT 0
);

-- The computer whose upload last wrote the row.
ALTER TABLE Bin ADD ComputerName varchar(60) COLLATE NOCASE;
ALTER TABLE Issue ADD ComputerName varchar(60) COLLATE NOCASE;
ALTER TABLE Item ADD ComputerName varchar(60) COLLATE NOCASE;

CREATE TABLE ALIAS (
  RecordID INTEGER PRIMARY KEY AUTOINCREMENT,
  Alias varchar(30) COLLATE NOCASE,
  Item varchar(30) COLLATE NOCASE,
  Machine varchar(12) COLLATE NOCASE,
  Reason varchar(12) COLLATE NOCASE,
  Processed bit NOT NULL DEFAULT 0
);

CREATE TABLE Schedules (
  RecordID INTEGER PRIMARY KEY AUTOINCREMENT,
  ScheduleID varchar(20) COLLATE NOCASE,
  ScheduleName varchar(60) COLLATE NOCASE,
  Station varchar(12) COLLATE NOCASE,
  StartTime datetime,
  EndTime datetime,
  Processed bit NOT NULL DEFAULT 0
);

CREATE VIEW vw_BinStock AS
  SELECT Station, MyNo, Item, OnHand, BurnQty, OnOrder FROM Bin;
