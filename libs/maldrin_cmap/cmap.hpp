#pragma once
// CMaps: character codes of shown strings (one to four bytes) to CIDs, and
// codes to Unicode text. One model serves a Type0 font's encoding CMap, a
// ToUnicode map and the built-in UCS2 maps of the CJK collections. A CMap
// is built complete by the text parser, the compact binary reader or
// `identity_cmap`, and never changes afterwards, so any number of threads
// may read it at once.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "support/bytes.hpp"

namespace sarnitex::maldrin_postscript {
class PsScanner;
}

namespace sarnitex::maldrin_cmap {

using support::ByteView;
using support::Bytes;

struct CodespaceRange {
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  std::uint8_t byte_length = 1;
  bool operator==(const CodespaceRange&) const = default;
};

struct CidRange {
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  std::uint32_t cid = 0;  // the CID of the code `start`
  bool operator==(const CidRange&) const = default;
};

// A Unicode mapping; its destination units live in the owning CMap's
// `units` pool (`CMap::destination`).
struct BfRange {
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  std::uint32_t units_offset = 0;
  std::uint16_t units_count = 0;
  std::uint8_t code_length = 0;  // 1..4, or 0: codes of any length
};

// One Unicode scalar value, or a text of several characters.
using UnicodeMapping = std::variant<char32_t, std::u32string>;

enum class CharacterCollection : std::uint8_t { AdobeJapan1, AdobeGB1, AdobeCNS1, AdobeKorea1, AdobeIdentity, Custom };

struct CidSystemInfo {
  CharacterCollection collection = CharacterCollection::Custom;
  Bytes registry;  // Custom only
  Bytes ordering;  // Custom only
  std::int32_t supplement = 0;
  bool operator==(const CidSystemInfo&) const = default;
};

enum class WritingMode : std::uint8_t { Horizontal = 0, Vertical = 1 };

// The 65 predefined CMap names, in byte order; a name's number is its index.
inline constexpr std::size_t kPredefinedCount = 65;
extern const std::array<std::string_view, kPredefinedCount> kPredefinedCMapNames;
inline constexpr std::uint8_t kOtherCMap = 65;

// The name of a CMap: a predefined number 0..64, or `kOtherCMap` with the
// name's bytes.
struct CMapId {
  std::uint8_t number = kOtherCMap;
  Bytes other;
  bool is_predefined() const { return number < kPredefinedCount; }
  bool operator==(const CMapId&) const = default;
};

// Answers a named CMap with its bytes (text or binary form), or nothing.
using CMapResolverFn = std::function<std::optional<support::SharedBytes>(const CMapId&)>;
using CMapResolver = std::shared_ptr<const CMapResolverFn>;

inline constexpr std::size_t kMinIndexedList = 16;

struct CMap {
  std::vector<CodespaceRange> codespace_ranges;     // reading order
  std::array<std::vector<CidRange>, 4> cid_ranges;  // by code length 1..4, sorted by start
  std::array<std::vector<CidRange>, 4> notdef_ranges;
  std::vector<BfRange> bf_ranges;  // sorted by start
  std::vector<std::uint16_t> units;  // destination units of `bf_ranges`
  std::optional<Bytes> name;
  std::optional<CidSystemInfo> cid_system_info;
  std::optional<WritingMode> writing_mode;  // this CMap's own; never inherited
  std::shared_ptr<const CMap> base;  // the CMap named by usecmap
  // Search windows of the CID lists of at least `kMinIndexedList`
  // entries: for each value of a code's first byte, the position of the
  // first entry starting at or above it (257 entries; empty for shorter
  // lists). Built by `sort_ranges`.
  std::array<std::vector<std::uint32_t>, 4> cid_index;

  std::span<const std::uint16_t> destination(const BfRange& r) const {
    return std::span<const std::uint16_t>(units).subspan(r.units_offset, r.units_count);
  }
  // Appends a Unicode mapping, copying its destination into the pool.
  void add_bf_range(std::uint32_t start, std::uint32_t end, std::span<const std::uint16_t> destination,
                    std::uint8_t code_length);
  // Stable sort of every range list by start (codespace ranges stay as
  // read), then the search windows.
  void sort_ranges();
  // The search windows alone, for lists already sorted by start.
  void index_ranges();
};

std::optional<std::uint32_t> lookup_cid(const CMap& cmap, std::uint32_t code, std::uint8_t code_length);
std::optional<UnicodeMapping> lookup_unicode(const CMap& cmap, std::uint32_t code, bool follow_base);

// The CID of a code of unknown length: lengths 1 to 4 in turn, else 0.
std::uint32_t lookup_cid_any_length(const CMap& cmap, std::uint32_t code);

// The next code of a shown string at `pos` and its length in bytes; a
// string position that no length maps gives code 0 of one byte.
struct CodeCut {
  std::uint32_t code = 0;
  std::uint8_t length = 1;
};
CodeCut cut_code(const CMap& cmap, ByteView text, std::size_t pos);

CMapId cmap_name_from_bytes(ByteView name);
CMap identity_cmap(WritingMode mode, ByteView name);
CidSystemInfo make_cid_system_info(ByteView registry, ByteView ordering, std::int32_t supplement);

// Operand readers of the text form.
std::optional<WritingMode> read_writing_mode_operand(maldrin_postscript::PsScanner& scanner);
std::optional<Bytes> read_string_operand(maldrin_postscript::PsScanner& scanner);
// A bfchar or bfrange destination string as UTF-16 units (an odd first byte
// forms a unit of its own).
std::vector<std::uint16_t> destination_units(ByteView bytes);
void destination_units(ByteView bytes, std::vector<std::uint16_t>& out);

// A CID operand of the text form: an integer as it is, a real truncated
// and saturated to 32 bits (NaN is 0).
std::int32_t number_to_int(bool is_integer, std::int32_t integer, float real);

}  // namespace sarnitex::maldrin_cmap
