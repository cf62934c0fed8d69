#pragma once
// UTF-8 helpers shared by every reader: validation and lossy decoding that
// replaces each maximal invalid subpart with U+FFFD.
#include <optional>
#include <string>
#include <string_view>

namespace sarnitex::support {

bool is_valid_utf8(std::string_view bytes);

// Where the first ill-formed sequence starts, how many of its bytes are
// valid as far as they go (its maximal subpart, at least 1), and whether
// the input simply ends inside it.
struct Utf8Error {
  std::size_t index = 0;
  std::size_t length = 0;
  bool incomplete = false;
};
std::optional<Utf8Error> first_utf8_error(std::string_view bytes);

// Valid sequences are copied; each maximal subpart of an ill-formed
// sequence becomes one U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Appends the UTF-8 form of one code point (1 to 4 bytes).
void append_utf8(std::string& out, char32_t c);

}  // namespace sarnitex::support
