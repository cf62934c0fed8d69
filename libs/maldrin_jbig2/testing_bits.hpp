#pragma once
// Test-only pieces shared by the stream writers: bits written most
// significant first, and the canonical prefix codes of a table's lines.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <vector>

#include "maldrin_jbig2/huffman_table.hpp"
#include "support/bytes.hpp"

namespace sarnitex::maldrin_jbig2::testing {

// Bits most significant first; `align` pads with zeros.
struct BitWriter {
  support::Bytes out;
  unsigned used = 0;  // bits used in the last byte, 0 when aligned

  void put(std::uint64_t value, unsigned count) {
    while (count-- > 0) {
      if (used == 0) out.push_back(0);
      if (((value >> count) & 1) != 0) out.back() |= static_cast<std::uint8_t>(0x80u >> used);
      used = (used + 1) % 8;
    }
  }
  void align() { used = 0; }
  // Whole bytes at the next byte boundary.
  void bytes(support::ByteView b) {
    align();
    out.insert(out.end(), b.begin(), b.end());
  }
};

// The codes of a table, assigned from its lines' prefix lengths in line
// order (lines of one length take consecutive codes), and the encoding of a
// value with the first line that covers it.
class CodeBook {
 public:
  explicit CodeBook(std::span<const TableLine> lines) : lines_(lines.begin(), lines.end()), codes_(lines_.size(), 0) {
    std::array<std::uint64_t, 34> count{};
    unsigned max_length = 0;
    for (const TableLine& l : lines_) {
      ++count[l.prefix_length];
      max_length = std::max<unsigned>(max_length, l.prefix_length);
    }
    count[0] = 0;
    std::uint64_t first = 0;
    for (unsigned length = 1; length <= max_length; ++length) {
      first = (first + count[length - 1]) * 2;
      std::uint64_t code = first;
      for (std::size_t i = 0; i < lines_.size(); ++i)
        if (lines_[i].prefix_length == length) codes_[i] = code++;
    }
  }
  // Standard table B.n.
  static CodeBook standard(unsigned n) { return CodeBook(standard_table_lines(n)); }

  // Writes `value` (nothing: the out-of-band value); throws when no line covers it.
  void put(BitWriter& w, std::optional<std::int64_t> value) const {
    for (std::size_t i = 0; i < lines_.size(); ++i) {
      const TableLine& l = lines_[i];
      if (l.prefix_length == 0 || l.oob != !value) continue;
      if (!value) {
        w.put(codes_[i], l.prefix_length);
        return;
      }
      const std::int64_t span = (std::int64_t{1} << l.range_length) - 1;
      const std::int64_t low = l.range_low;
      if (l.lower ? (*value <= low && *value >= low - span) : (*value >= low && *value <= low + span)) {
        w.put(codes_[i], l.prefix_length);
        w.put(static_cast<std::uint64_t>(l.lower ? low - *value : *value - low), l.range_length);
        return;
      }
    }
    throw std::out_of_range("no table line covers the value");
  }

 private:
  std::vector<TableLine> lines_;
  std::vector<std::uint64_t> codes_;
};

}  // namespace sarnitex::maldrin_jbig2::testing
