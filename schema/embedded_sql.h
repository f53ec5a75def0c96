#pragma once

#include <span>
#include <string>
#include <string_view>

namespace halvyn::schema {

// One SQL file of schema/, carried inside the library (generated at build time).
struct EmbeddedFile {
  const char* path;  // relative to schema/, e.g. "local.sql", "procedures/local/BinChange.sql"
  const char* text;
};

std::span<const EmbeddedFile> embeddedFiles();

// Text of the embedded file `path`; throws std::runtime_error when there is none.
std::string embeddedText(std::string_view path);

}  // namespace halvyn::schema
