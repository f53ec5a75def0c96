/*
 * Turns the embedded .sql procedure files into rows of halvyn_procedures. Each file is split into
 * lines: the lines before the first lone AS line become a one-line parameter list, and the lines
 * after it become the body. For installs without the web part, the statements that call
 * host_name() are removed before the row is stored through SqliteFile::run. embeddedText looks up
 * one embedded file by its exact path.
 */
#include "schema/procedures.h"

#include <stdexcept>
#include <vector>

#include "schema/embedded_sql.h"
#include "schema/sqlite_file.h"

namespace halvyn::schema {
namespace {

// An all-blank input gives an empty view; otherwise the span runs from the first to the last
// non-blank character, so "  AS\r" gives "AS" and lines with Windows line ends still match.
std::string_view trim(std::string_view s) {
  const char* blanks = " \t\r\n";
  size_t first = s.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(blanks) - first + 1);
}

std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  // The <= keeps the text after the last newline as a line even when it is empty: "a\nb\n" gives
  // "a", "b" and "", and empty text gives one empty line.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// Joins the lines with single blanks / newlines and drops the surrounding white space.
std::string join(const std::vector<std::string_view>& lines, const char* separator) {
  std::string out;
  for (std::string_view line : lines) {
    if (!out.empty()) out += separator;
    out += line;
  }
  return std::string(trim(out));
}

}  // namespace

ProcedureText parseProcedureFile(std::string name, std::string_view text) {
  std::vector<std::string_view> declarations, body;
  bool in_body = false;
  for (std::string_view line : splitLines(text)) {
    std::string_view t = trim(line);
    // Only the first lone AS switches to the body; a later AS line stays as body text. Declaration
    // lines are trimmed and blank ones dropped, so join turns them into one list separated by
    // spaces.
    if (!in_body && t == "AS") {
      in_body = true;
    } else if (!in_body) {
      if (!t.empty()) declarations.push_back(t);
    } else if (t.substr(0, 2) != "--") {
      body.push_back(line);
    }
  }
  if (!in_body) throw std::runtime_error("procedure " + name + " has no AS line");
  return ProcedureText{std::move(name), join(declarations, " "), join(body, "\n")};
}

std::string withoutHostName(const std::string& body) {
  std::string out;
  size_t start = 0;
  // Every ';' ends a piece, and each piece is trimmed. Empty pieces, such as the one after a final
  // ';', are skipped. Kept statements are rejoined with ";\n\n", so the result ends without a ';'.
  while (start < body.size()) {
    size_t end = body.find(';', start);
    if (end == std::string::npos) end = body.size();
    std::string_view statement = trim(std::string_view(body).substr(start, end - start));
    if (!statement.empty() && statement.find("host_name(") == std::string_view::npos) {
      out += (out.empty() ? "" : ";\n\n") + std::string(statement);
    }
    start = end + 1;
  }
  return out;
}

void installProcedures(SqliteFile& db, std::string_view folder, bool web_part) {
  for (const EmbeddedFile& file : embeddedFiles()) {
    std::string_view path = file.path;
    // A file is taken only when its path starts with folder and ends in .sql. The name is the rest
    // of the path without the 4 characters of ".sql": "procedures/local/" and
    // "procedures/local/sproc_BinChange.sql" give "sproc_BinChange".
    if (path.substr(0, folder.size()) != folder || !path.ends_with(".sql")) continue;
    std::string name(path.substr(folder.size(), path.size() - folder.size() - 4));
    ProcedureText proc = parseProcedureFile(name, file.text);
    if (!web_part) proc.body = withoutHostName(proc.body);
    // The insert runs inside the SqliteFile's open transaction, so a file that throws while
    // parsing leaves no stored rows once that SqliteFile is destroyed without commit.
    db.run("INSERT INTO halvyn_procedures (name, parameters, body) VALUES (?, ?, ?)",
           {proc.name, proc.parameters, proc.body}, "store procedure " + proc.name);
  }
}

std::string embeddedText(std::string_view path) {
  for (const EmbeddedFile& file : embeddedFiles()) {
    // Compares the whole path exactly; the first match wins.
    if (path == file.path) return file.text;
  }
  throw std::runtime_error("no embedded schema file " + std::string(path));
}

}  // namespace halvyn::schema
