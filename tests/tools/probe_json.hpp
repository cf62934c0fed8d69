#pragma once
// JSON text pieces shared by the pdfprobe readers that write their JSON by
// hand.
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace sarnitex::probe {

// A JSON string (the bytes are UTF-8 or passed through as they are).
inline std::string json_string(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) out += fmt::format("\\u{:04x}", c);
        else out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

}  // namespace sarnitex::probe
