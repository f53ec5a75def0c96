#pragma once

// Token-level rewrites shared by the statement adapter (internal to the dialect).

#include <initializer_list>
#include <string_view>

#include "common/db/dialect/tsql_adapter.h"

namespace halvyn::db::tsql {

// @name: a T-SQL variable or procedure parameter.
bool isVariable(const Token& t);
// T-SQL has no variables outside procedures, and SQLite would take @name for a parameter of its
// own (shifting the positional ones): throws SQL Server's error for the first one found.
void refuseVariables(const Tokens& tokens);
// A keyword that may follow a table in a FROM list, so it is no alias.
bool isClauseKeyword(const Token& t);

// Rewrites, in place and everywhere in the statement: [dbo]./dbo. prefixes, table hints,
// getdate(), object_id(), OBJECTPROPERTY(), the syscolumns/sysobjects tables, TOP n and derived
// tables of VALUES with a column list.
void rewriteExpressions(Tokens& tokens, Catalog& catalog, bool& uses_catalog);

// Whether an SQLite statement returns rows (a SELECT, also after WITH; VALUES; a PRAGMA that
// reads). Engines over ODBC must not be asked for the rows of anything else.
bool returnsRows(const Tokens& statement);

// Splits tokens [begin, end) at the commas of the outer level.
std::vector<Tokens> splitAtCommas(const Tokens& tokens, std::size_t begin, std::size_t end);

// Index of the first token in [begin, end) at the outer level that is one of `words`, or `end`.
std::size_t findOuter(const Tokens& tokens, std::size_t begin, std::size_t end,
                      std::initializer_list<std::string_view> words);

}  // namespace halvyn::db::tsql
