#pragma once
// Colour operands of "scn" and "SCN" (numbers and an optional pattern name)
// and the PDFDocEncoding form of a text (for password candidates).
#include <optional>
#include <span>
#include <string_view>

#include "maldrin_syntax/object.hpp"
#include "maldrin_syntax/small_vec.hpp"
#include "support/bytes.hpp"
#include "support/secret.hpp"

namespace sarnitex::maldrin_syntax {

struct ColorOperands {
  SmallVec<SyntaxNumber, 10> components;
  const SyntaxName* pattern = nullptr;  // refers into the operands, which must outlive this
};

// Numbers become components in order; the last name is the pattern; any
// other kind of operand makes the whole result nothing.
std::optional<ColorOperands> maldrin_color_operands(std::span<const SyntaxObject> operands);

// One byte per character, or nothing at the first character that
// PDFDocEncoding lacks (and for text that is not valid UTF-8). The bytes are
// kept in wiped storage: the text is a password.
std::optional<support::SecretBytes> maldrin_pdfdoc_encode(std::string_view utf8);

}  // namespace sarnitex::maldrin_syntax
