/*
 * Parses, quotes and redacts ADO-style connection strings. entries() is the single scanner behind
 * all of it: it splits the text into key/value entries and records where each value sits in the
 * original text. parse() fills the lower-cased key map from those entries, and redact() uses the
 * recorded spans to splice "****" over the secret values while leaving every other character as
 * written.
 */
#include "common/db/connection_string.h"

#include <vector>

#include "common/db/text_util.h"

namespace halvyn::db {
namespace {

// One "key=value" entry as written: where its value starts and ends in the text.
struct Entry {
  std::string key;
  std::string value;
  // For a quoted value the span includes its quotes; for a plain one it runs up to the ';', so
  // redact() also covers the blanks before it.
  std::size_t value_begin = 0, value_end = 0;
};

// Reads a quoted value starting at `i` (on the quote); returns the index after it.
std::size_t readQuoted(const std::string& text, std::size_t i, std::string& value) {
  const char quote = text[i];
  for (++i; i < text.size(); ++i) {
    if (text[i] != quote) {
      value += text[i];
      continue;
    }
    // A doubled quote is one literal quote, so 'it''s' reads as it's.
    if (i + 1 < text.size() && text[i + 1] == quote) {
      value += quote;
      ++i;
      continue;
    }
    return i + 1;
  }
  // An unterminated quote takes the rest of the text as the value.
  return text.size();
}

std::vector<Entry> entries(const std::string& text) {
  std::vector<Entry> out;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto eq = text.find('=', i);
    const auto semi = text.find(';', i);
    // A ';' before the next '=' means that piece has no '=' and is dropped; when no '=' remains at
    // all, the scan stops.
    if (eq == std::string::npos || (semi != std::string::npos && semi < eq)) {
      if (semi == std::string::npos) break;
      i = semi + 1;  // an entry without '=' is skipped
      continue;
    }
    Entry e;
    e.key = detail::lowerAscii(detail::trim(std::string_view(text).substr(i, eq - i)));
    i = eq + 1;
    while (i < text.size() && detail::isBlank(text[i])) ++i;
    e.value_begin = i;
    if (i < text.size() && (text[i] == '"' || text[i] == '\'')) {
      i = readQuoted(text, i, e.value);
      e.value_end = i;
      // Text between the closing quote and the next ';' is discarded, so Pwd='a;b' x;Server=s
      // keeps a;b.
      const auto end = text.find(';', i);
      i = end == std::string::npos ? text.size() : end + 1;
    } else {
      const auto end = text.find(';', i);
      e.value_end = end == std::string::npos ? text.size() : end;
      e.value = std::string(detail::trim(std::string_view(text).substr(i, e.value_end - i)));
      i = end == std::string::npos ? text.size() : end + 1;
    }
    if (!e.key.empty()) out.push_back(std::move(e));
  }
  return out;
}

bool isSecretKey(const std::string& lower_key) {
  return lower_key == "password" || lower_key == "pwd";
}

}  // namespace

ConnectionString ConnectionString::parse(const std::string& text) {
  ConnectionString cs;
  // A key given twice keeps its last value.
  for (Entry& e : entries(text)) cs.values_[e.key] = std::move(e.value);
  return cs;
}

std::optional<std::string> ConnectionString::get(const std::string& key) const {
  const auto it = values_.find(detail::lowerAscii(key));
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

std::string ConnectionString::getOr(const std::string& key, const std::string& fallback) const {
  return get(key).value_or(fallback);
}

void ConnectionString::set(const std::string& key, const std::string& value) {
  values_[detail::lowerAscii(key)] = value;
}

std::string ConnectionString::quote(const std::string& value) {
  const bool plain =
      value.find_first_of(";=\"'") == std::string::npos &&
      (value.empty() || (!detail::isBlank(value.front()) && !detail::isBlank(value.back())));
  if (plain) return value;
  // Double quotes are preferred, then single; only a value holding both gets its double quotes
  // doubled, e.g. a"b'c becomes "a""b'c".
  if (value.find('"') == std::string::npos) return "\"" + value + "\"";
  if (value.find('\'') == std::string::npos) return "'" + value + "'";
  std::string out = "\"";
  for (char c : value) {
    out += c;
    if (c == '"') out += '"';
  }
  return out + "\"";
}

std::string ConnectionString::redact(const std::string& text) {
  std::string out;
  std::size_t copied = 0;
  for (const Entry& e : entries(text)) {
    if (!isSecretKey(e.key)) continue;
    // Copies everything since the previous secret up to this value, so the other entries stay
    // exactly as written.
    out.append(text, copied, e.value_begin - copied);
    out += "****";
    copied = e.value_end;
  }
  out.append(text, copied, std::string::npos);
  return out;
}

}  // namespace halvyn::db
