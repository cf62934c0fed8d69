#pragma once
// UTF-8 helpers shared by every reader: validation and lossy decoding that
// replaces each maximal invalid subpart with U+FFFD.
#include <string>
#include <string_view>

namespace sarnitex::support {

bool is_valid_utf8(std::string_view bytes);

// Valid sequences are copied; each maximal subpart of an ill-formed
// sequence becomes one U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace sarnitex::support
