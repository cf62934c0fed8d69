#pragma once
// The built-in data of the fourteen standard fonts, made at build time:
// their faces (bare CFF programs), the core-14 glyph widths and the
// built-in encodings of Symbol and ZapfDingbats.
#include <cstddef>

#include "support/bytes.hpp"

namespace sarnitex::maldrin_interpret::font_tables {

struct StandardWidth {
  const char* name;
  float width;
};
// Sorted by the names' bytes.
struct StandardWidthTable {
  const StandardWidth* entries;
  std::size_t size;
};
// In the order of StandardFont.
extern const StandardWidthTable kStandardWidths[14];
extern const char* const kSymbolEncoding[256];
extern const char* const kZapfDingbatsEncoding[256];

// The face program of a standard font (empty past 13).
support::ByteView standard_face_bytes(unsigned index);

}  // namespace sarnitex::maldrin_interpret::font_tables
