#include "maldrin_syntax/color.hpp"

#include <array>
#include <utility>

#include "support/pdfdoc.hpp"
#include "support/secret.hpp"
#include "support/utf8.hpp"

namespace sarnitex::maldrin_syntax {

std::optional<ColorOperands> maldrin_color_operands(std::span<const SyntaxObject> operands) {
  ColorOperands out;
  for (const SyntaxObject& op : operands) {
    if (const auto* n = op.get_if<SyntaxNumber>())
      out.components.push_back(*n);
    else if (const auto* name = op.get_if<SyntaxName>())
      out.pattern = name;
    else
      return std::nullopt;
  }
  return out;
}

namespace {

using support::pdfdoc_byte;

}  // namespace

std::optional<support::SecretBytes> maldrin_pdfdoc_encode(std::string_view utf8) {
  if (!support::is_valid_utf8(utf8)) return std::nullopt;
  // The text is usually a password: the bytes live only in wiped storage,
  // also when a character without a code ends the encoding half way.
  support::SecretBytes out;
  out.resize(utf8.size());
  std::size_t written = 0;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto b0 = static_cast<std::uint8_t>(utf8[i]);
    char32_t cp;
    std::size_t n;
    if (b0 < 0x80) {
      cp = b0;
      n = 1;
    } else if (b0 < 0xE0) {
      cp = b0 & 0x1Fu;
      n = 2;
    } else if (b0 < 0xF0) {
      cp = b0 & 0x0Fu;
      n = 3;
    } else {
      cp = b0 & 0x07u;
      n = 4;
    }
    for (std::size_t k = 1; k < n; ++k) cp = cp << 6 | (static_cast<std::uint8_t>(utf8[i + k]) & 0x3Fu);
    i += n;
    auto byte = pdfdoc_byte(cp);
    if (!byte) return std::nullopt;
    out.data()[written++] = *byte;
  }
  out.resize(written);
  return out;
}

}  // namespace sarnitex::maldrin_syntax
