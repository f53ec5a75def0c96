#pragma once

#include <string>
#include <vector>

namespace halvyn::db {

// A statement held as lines, as the system builds many of its statements; the text sent is the
// lines joined by CR LF.
class SqlLines {
 public:
  void clear() { lines_.clear(); }
  void add(std::string line) { lines_.push_back(std::move(line)); }
  void setText(const std::string& text);  // split at CR LF, CR or LF
  std::string text() const;
  bool empty() const { return lines_.empty(); }
  const std::vector<std::string>& lines() const { return lines_; }

 private:
  std::vector<std::string> lines_;
};

}  // namespace halvyn::db
