#pragma once
// The font code's constant tables, made at build time: the glyph list with
// its perfect hash, the reverse glyph list, the standard encodings, the CFF
// standard strings, charsets and encodings, and the Macintosh glyph names.
#include <cstddef>
#include <cstdint>

namespace sarnitex::maldrin_interpret::font_tables {

// Every name of these tables once, each ended by a zero byte. The tables
// hold offsets into it, so they are plain constants: nothing in them is
// relocated when the program starts. Offset 0 is the empty name that
// stands for "none".
extern const char kNamePool[];

// A table of names by index: the name, or nullptr where there is none.
template <std::size_t N, const char* Pool = kNamePool>
struct NameTable {
  std::uint32_t offsets[N];
  const char* operator[](std::size_t i) const { return offsets[i] ? Pool + offsets[i] : nullptr; }
};

struct GlyphListEntry {
  std::uint32_t name_offset;
  std::uint8_t count;  // code points of the text, 1..4
  char32_t text[4];
  const char* name() const { return kNamePool + name_offset; }
};
extern const GlyphListEntry kGlyphList[];
extern const std::size_t kGlyphListSize;
extern const std::uint32_t kGlyphListSeeds[];
extern const std::size_t kGlyphListSeedCount;
extern const std::uint16_t kGlyphListSlots[];  // entry index, 0xFFFF free
extern const std::size_t kGlyphListSlotCount;

struct ReverseEntry {
  char32_t code_point;
  std::uint16_t entry;  // index into kGlyphList
};
extern const ReverseEntry kReverseList[];
extern const std::uint32_t kReverseSeeds[];
extern const std::size_t kReverseSeedCount;
extern const std::uint16_t kReverseSlots[];
extern const std::size_t kReverseSlotCount;

extern const NameTable<256> kStandardEncoding;
extern const NameTable<256> kMacRomanEncoding;
extern const NameTable<256> kMacRomanAdditions;
extern const NameTable<256> kWinAnsiEncoding;

extern const NameTable<391> kCffStandardStrings;
extern const std::uint16_t kCffIsoAdobeCharset[];
extern const std::uint16_t kCffExpertCharset[];
extern const std::uint16_t kCffExpertSubsetCharset[];
extern const std::size_t kCffIsoAdobeCharsetSize;
extern const std::size_t kCffExpertCharsetSize;
extern const std::size_t kCffExpertSubsetCharsetSize;
extern const std::uint16_t kCffStandardEncoding[256];  // code to string id
extern const std::uint16_t kCffExpertEncoding[256];

extern const NameTable<258> kMacGlyphNames;

// The hash both perfect hashes use.
constexpr std::uint32_t table_hash(const unsigned char* data, std::size_t size, std::uint32_t seed) {
  std::uint32_t h = 2166136261u ^ seed;
  for (std::size_t i = 0; i < size; ++i) {
    h ^= data[i];
    h *= 16777619u;
  }
  return h;
}

}  // namespace sarnitex::maldrin_interpret::font_tables
