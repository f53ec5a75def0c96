#pragma once

#include <string>
#include <vector>

namespace halvyn::schema {

class SqliteFile;

// The columns whose values a delete row of the Outbox carries as Key1..Key3 for `table`, given
// the table's columns in order: what the client's local delete keys on (columns 2 to 4 by
// position for ordinary tables, only as many as make the key; named columns for Issue,
// RoboMinMax, Regrind, CalHistory and Schedules).
std::vector<std::string> outboxDeleteKeys(const std::string& table,
                                          const std::vector<std::string>& columns);

// Creates, on every synchronised hosted table (those with a Processed column, apart from
// Outbox, DeleteHst and the per-computer LASTPOLL), the triggers through which the hosted
// database plays the web product: each insert, change or delete queues one Outbox row for
// every computer of Control except the one whose connection made it (host_name()). Changes to
// Processed alone, or to the sync stamps of Company, queue nothing, or the clients would answer
// each other's marks forever. A change of Emp that touches only Items queues an item-list row
// ('AC'). MyTran rows are queued when inserted: a transaction is never edited, and a client
// would record an update as a second transaction.
void createWebTriggers(SqliteFile& db);

}  // namespace halvyn::schema
