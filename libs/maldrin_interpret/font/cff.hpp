#pragma once
// Bare CFF font programs (Type1C and CIDFontType0C streams, the 'CFF '
// table of OpenType faces): opening, glyph names through the charset, the
// built-in encoding, and outlines from Type 2 charstrings at 1000 units per
// em with the font matrix applied.
#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "maldrin_interpret/font/outline.hpp"
#include "support/bytes.hpp"

namespace sarnitex::maldrin_interpret {

// An INDEX of a CFF program: a count of items and their byte ranges.
struct CffIndex {
  support::ByteView data;  // the whole INDEX
  std::uint32_t count = 0;
  std::uint8_t off_size = 0;
  std::size_t size = 0;  // bytes the INDEX takes
  std::optional<support::ByteView> item(std::uint32_t i) const;
};
std::optional<CffIndex> read_cff_index(support::ByteView data, std::size_t offset);

using FontMatrix = std::array<double, 6>;

struct CffSubfont {
  bool usable = false;
  CffIndex local_subrs;
  double default_width = 0;
  double nominal_width = 0;
  FontMatrix matrix{0.001, 0, 0, 0.001, 0, 0};  // the top matrix, times the FDArray entry's
};

// A glyph's outline with the advance its charstring gives (1000 units per em).
struct CffGlyph {
  OutlinePath path;
  double advance = 0;
  bool complete = false;  // false when the charstring failed part-way
};

// Limits of one charstring run.
inline constexpr int kCffMaxSubrDepth = 10;
inline constexpr int kCffMaxStack = 48;
inline constexpr std::uint32_t kCffMaxOperators = 65536;

class CffProgram {
 public:
  // Opens the bytes as a bare CFF program; nothing when the header, the
  // first INDEXes or the top dictionary are unusable, or no subfont is.
  static std::shared_ptr<const CffProgram> open(support::SharedBytes bytes);
  // The same over bytes that outlive the program (built-in data), uncopied.
  static std::shared_ptr<const CffProgram> open_unowned(support::ByteView bytes);

  std::uint32_t glyph_count() const { return charstrings_.count; }
  bool cid_keyed() const { return cid_keyed_; }
  const std::vector<CffSubfont>& subfonts() const { return subfonts_; }

  // The outline of a glyph; empty for a glyph without charstring or subfont.
  CffGlyph glyph(std::uint32_t gid) const;
  // The charset's string id (name-keyed) or CID (CID-keyed) of a glyph.
  std::optional<std::uint16_t> charset_id(std::uint32_t gid) const;
  // The glyph's name (name-keyed programs), from the standard strings or
  // the String INDEX; none for an unknown string or one that is not UTF-8.
  std::optional<std::string_view> glyph_name(std::uint32_t gid) const;
  // The first glyph in charset order with this name (the map is built once).
  std::optional<std::uint32_t> glyph_by_name(std::string_view name) const;
  // The glyph a code gives through the program's own encoding.
  std::optional<std::uint32_t> glyph_for_code(std::uint8_t code) const;
  // The glyph whose CID (CID-keyed) or glyph id (name-keyed) is `cid`.
  std::optional<std::uint32_t> glyph_for_cid(std::uint32_t cid) const;
  const support::SharedBytes& bytes() const { return bytes_; }

 private:
  static std::shared_ptr<CffProgram> parse(support::ByteView bytes);
  std::optional<std::string_view> string_for(std::uint16_t sid) const;
  std::optional<std::uint32_t> glyph_for_sid(std::uint16_t sid) const;
  int subfont_of(std::uint32_t gid) const;

  support::SharedBytes bytes_;
  CffIndex strings_;
  CffIndex global_subrs_;
  CffIndex charstrings_;
  bool cid_keyed_ = false;
  std::vector<CffSubfont> subfonts_;
  std::vector<std::uint16_t> charset_;       // by glyph id
  std::vector<std::uint8_t> fd_select_;      // by glyph id (CID-keyed)
  std::array<std::uint16_t, 256> encoding_{};  // code to glyph id + 1 (0: none)
  bool has_encoding_ = false;
  // Built on first use under the lock, then only read.
  mutable std::mutex lookup_mutex_;
  mutable bool names_built_ = false;
  mutable std::unordered_map<std::string_view, std::uint32_t> names_;
  mutable bool cids_built_ = false;
  mutable std::unordered_map<std::uint16_t, std::uint32_t> cids_;
};

}  // namespace sarnitex::maldrin_interpret
