#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace halvyn {

// Renders a statement template of the table catalogue: every "{token}" is replaced by what
// resolve(token) returns; the rest is copied as it stands. The catalogue's texts contain no
// other braces. Tokens in use:
//   row lookups:      {T} the table name, {F2} {F3} the names of local columns 2 and 3,
//                     {q2}..{q6} local column N quoted, {q:Col} local column Col quoted,
//                     {n:Col} local column Col as a checked number, {isn:Col} "= n" or
//                     "is null", {CN} this machine's name quoted;
//   deletion lookups: {T} the hosted table's name, {H2} {H3} hosted columns 2 and 3,
//                     {k1} {k2} {k3} the record's keys quoted, {CN}.
// Whatever resolve throws goes to the caller; an unclosed brace throws std::invalid_argument.
std::string RenderSqlTemplate(std::string_view text,
                              const std::function<std::string(std::string_view)>& resolve);

}  // namespace halvyn
