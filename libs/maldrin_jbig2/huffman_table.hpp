#pragma once
// Prefix-code tables for Huffman-coded integers: the fifteen standard tables,
// table segments and code tables carried in region headers. A table is built
// once into a binary decision tree; decoding walks it a bit at a time.
#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "maldrin_jbig2/reader.hpp"
#include "maldrin_jbig2/error.hpp"
#include "support/bytes.hpp"

namespace sarnitex::maldrin_jbig2 {

// One line of a table. A prefix length of 0 gives the line no code.
struct TableLine {
  std::int32_t range_low = 0;
  std::uint8_t prefix_length = 0;
  std::uint8_t range_length = 0;  // extra bits after the prefix, at most 32
  bool lower = false;             // value = range low - extra bits
  bool oob = false;               // the line stands for the out-of-band value
};

// One node of the decision tree, 12 bytes: a kind and two words whose
// meaning depends on it. Node 0 is the root and never a child, so a child
// index of 0 means "no child".
struct HuffmanNode {
  enum Kind : std::uint32_t { kBranch = 0, kLeaf = 1, kEmpty = 2 };
  std::uint32_t kind = kEmpty;
  std::uint32_t first = 0;   // branch: child for bit 0; leaf: range low (two's complement)
  std::uint32_t second = 0;  // branch: child for bit 1; leaf: range length, lower flag (bit 8), oob flag (bit 9)

  static constexpr HuffmanNode branch() { return {kBranch, 0, 0}; }
  static constexpr HuffmanNode leaf(const TableLine& line) {
    return {kLeaf, static_cast<std::uint32_t>(line.range_low),
            std::uint32_t{line.range_length} | (std::uint32_t{line.lower} << 8) | (std::uint32_t{line.oob} << 9)};
  }
  constexpr std::uint32_t child(unsigned bit) const { return bit != 0 ? second : first; }
  constexpr std::int32_t range_low() const { return static_cast<std::int32_t>(first); }
  constexpr unsigned range_length() const { return second & 0xFF; }
  constexpr bool lower() const { return (second & 0x100) != 0; }
  constexpr bool oob() const { return (second & 0x200) != 0; }

  friend constexpr bool operator==(const HuffmanNode&, const HuffmanNode&) = default;
};

namespace detail {

// Assigns the canonical prefix codes to `lines` and builds their tree into
// `nodes` (emptied first). Usable at compile time for the standard tables.
constexpr std::optional<Jbig2Error> build_tree(std::span<const TableLine> lines, std::vector<HuffmanNode>& nodes) {
  unsigned max_length = 0;
  for (const TableLine& line : lines)
    max_length = line.prefix_length > max_length ? line.prefix_length : max_length;
  if (max_length > 32) return Jbig2Error::huffman(HuffmanCode::PrefixLengthTooLarge);
  // Extra bits are read into one 32-bit word.
  for (const TableLine& line : lines)
    if (line.range_length > 32) return Jbig2Error::huffman(HuffmanCode::InvalidCode);

  std::array<std::uint64_t, 33> count{};
  for (const TableLine& line : lines) ++count[line.prefix_length];
  count[0] = 0;

  // Lines of one length take consecutive codes in line order.
  std::vector<std::uint32_t> codes(lines.size(), 0);
  std::uint64_t first_code = 0;
  for (unsigned length = 1; length <= max_length; ++length) {
    const std::uint64_t sum = first_code + count[length - 1];
    if (sum >= (std::uint64_t{1} << 31)) return Jbig2Error::huffman(HuffmanCode::InvalidCode);
    first_code = sum * 2;
    std::uint64_t code = first_code;
    if (count[length] == 0) continue;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (lines[i].prefix_length != length) continue;
      if (code >= 0xFFFFFFFFu) return Jbig2Error::huffman(HuffmanCode::InvalidCode);
      codes[i] = static_cast<std::uint32_t>(code++);
    }
  }

  nodes.clear();
  nodes.push_back(HuffmanNode::branch());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const unsigned length = lines[i].prefix_length;
    if (length == 0) continue;
    std::size_t at = 0;
    for (unsigned shift = length; shift-- > 0;) {
      const unsigned bit = (codes[i] >> shift) & 1;
      if (nodes[at].kind == HuffmanNode::kLeaf) return Jbig2Error::huffman(HuffmanCode::ConflictingCodes);
      if (const std::uint32_t next = nodes[at].child(bit); next != 0) {
        at = next;
        continue;
      }
      const auto added = static_cast<std::uint32_t>(nodes.size());
      nodes.push_back(HuffmanNode::branch());
      (bit != 0 ? nodes[at].second : nodes[at].first) = added;
      at = added;
    }
    // A code ending on an existing node takes it over, whatever it held.
    nodes[at] = HuffmanNode::leaf(lines[i]);
  }
  return std::nullopt;
}

}  // namespace detail

class HuffmanTable {
 public:
  HuffmanTable(const HuffmanTable&) = delete;
  HuffmanTable& operator=(const HuffmanTable&) = delete;

  // Builds a table from its lines: "Huffman prefix length too large",
  // "invalid Huffman code" or "conflicting Huffman codes" when it cannot.
  static std::expected<std::shared_ptr<const HuffmanTable>, Jbig2Error> build(std::span<const TableLine> lines);

  // Reads one code and its extra bits: a value, or nothing for the
  // out-of-band value (the caller decides whether that is allowed).
  std::expected<std::optional<std::int32_t>, Jbig2Error> decode(Reader& in) const;

  std::span<const HuffmanNode> nodes() const { return nodes_; }

 private:
  friend std::shared_ptr<const HuffmanTable> standard_table(unsigned n);
  explicit HuffmanTable(std::vector<HuffmanNode> built) : built_(std::move(built)), nodes_(built_) {}
  explicit HuffmanTable(std::span<const HuffmanNode> constant) : nodes_(constant) {}

  std::vector<HuffmanNode> built_;
  std::span<const HuffmanNode> nodes_;
};

// Every standard table fits in this many nodes; unused slots are empty.
inline constexpr std::size_t kStandardTableNodes = 43;

// The lines of standard table B.n, n from 1 to 15.
std::span<const TableLine> standard_table_lines(unsigned n);
// The prebuilt tree of standard table B.n, n from 1 to 15.
const std::array<HuffmanNode, kStandardTableNodes>& standard_table_nodes(unsigned n);
// Standard table B.n, n from 1 to 15, over its prebuilt tree.
std::shared_ptr<const HuffmanTable> standard_table(unsigned n);

// The table of a table segment's data.
std::expected<std::shared_ptr<const HuffmanTable>, Jbig2Error> read_table_segment(support::ByteView data);

}  // namespace sarnitex::maldrin_jbig2
