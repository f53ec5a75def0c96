/*
 * Expands each "{token}" of a statement template by passing the text between the braces to
 * resolve, copying everything else unchanged in one left-to-right scan.
 */
#include "service/upload/sql_template.h"

#include <stdexcept>

namespace halvyn {

std::string RenderSqlTemplate(std::string_view text,
                              const std::function<std::string(std::string_view)>& resolve) {
  std::string out;
  out.reserve(text.size() + 64);
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t open = text.find('{', pos);
    if (open == std::string_view::npos) {
      out.append(text.substr(pos));
      break;
    }
    // The token ends at the first closing brace; e.g. "a{T}b" with T resolving to X yields "aXb".
    const std::size_t close = text.find('}', open);
    if (close == std::string_view::npos) {
      throw std::invalid_argument("unclosed token in statement template");
    }
    out.append(text.substr(pos, open - pos));
    out.append(resolve(text.substr(open + 1, close - open - 1)));
    pos = close + 1;
  }
  return out;
}

}  // namespace halvyn
