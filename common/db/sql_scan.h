#pragma once

#include <cstddef>
#include <string>

namespace halvyn::db {

// Small scanning steps shared by the layer's SQL text walkers (named parameters, statement
// splitting), so quotes and comments are skipped the same way everywhere.

// Index just past the span that starts at `i` (its opening character) and ends with `close`.
// With `doubled_close_escapes`, a doubled closing character stays inside the span ('it''s',
// [a]]b], "x""y"); SQLite's [brackets] have no such escape. An unclosed span runs to the end.
std::size_t skipQuoted(const std::string& text, std::size_t i, char close,
                       bool doubled_close_escapes = true);

// Index just past the comment that starts at `i` ("--" up to, not including, its line break;
// "/* */" including its end), or `i` when no comment starts there.
std::size_t skipComment(const std::string& text, std::size_t i);

}  // namespace halvyn::db
