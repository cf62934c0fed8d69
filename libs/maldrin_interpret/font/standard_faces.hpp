#pragma once
// The built-in data of the fourteen standard fonts, made at build time:
// their faces (bare CFF programs), the core-14 glyph widths and the
// built-in encodings of Symbol and ZapfDingbats.
#include <cstddef>

#include "maldrin_interpret/font/tables.hpp"
#include "support/bytes.hpp"

namespace sarnitex::maldrin_interpret::font_tables {

// The names of the width and encoding tables below, as kNamePool is for the
// other tables.
extern const char kStandardNamePool[];

struct StandardWidth {
  std::uint32_t name_offset;
  float width;
  const char* name() const { return kStandardNamePool + name_offset; }
};
// Sorted by the names' bytes.
struct StandardWidthTable {
  const StandardWidth* entries;
  std::size_t size;
};
// In the order of StandardFont.
extern const StandardWidthTable kStandardWidths[14];
extern const NameTable<256, kStandardNamePool> kSymbolEncoding;
extern const NameTable<256, kStandardNamePool> kZapfDingbatsEncoding;

// The face program of a standard font (empty past 13).
support::ByteView standard_face_bytes(unsigned index);

}  // namespace sarnitex::maldrin_interpret::font_tables
