#include "maldrin_jbig2/huffman_table.hpp"

#include <algorithm>
#include <limits>

namespace sarnitex::maldrin_jbig2 {
namespace {

constexpr TableLine lower(std::int32_t low, std::uint8_t prefix) { return {low, prefix, 32, true, false}; }
constexpr TableLine upper(std::int32_t low, std::uint8_t prefix) { return {low, prefix, 32, false, false}; }
constexpr TableLine oob(std::uint8_t prefix) { return {0, prefix, 0, false, true}; }

// The standard tables, lines in the standard's order (which decides the codes).
constexpr TableLine kTableB1[] = {{0, 1, 4}, {16, 2, 8}, {272, 3, 16}, upper(65808, 3)};
constexpr TableLine kTableB2[] = {{0, 1, 0}, {1, 2, 0}, {2, 3, 0}, {3, 4, 3}, {11, 5, 6}, upper(75, 6), oob(6)};
constexpr TableLine kTableB3[] = {{-256, 8, 8}, {0, 1, 0}, {1, 2, 0},      {2, 3, 0},      {3, 4, 3},
                                  {11, 5, 6},   lower(-257, 8), upper(75, 7), oob(6)};
constexpr TableLine kTableB4[] = {{1, 1, 0}, {2, 2, 0}, {3, 3, 0}, {4, 4, 3}, {12, 5, 6}, upper(76, 5)};
constexpr TableLine kTableB5[] = {{-255, 7, 8}, {1, 1, 0},  {2, 2, 0},      {3, 3, 0},
                                  {4, 4, 3},    {12, 5, 6}, lower(-256, 7), upper(76, 6)};
constexpr TableLine kTableB6[] = {{-2048, 5, 10}, {-1024, 4, 9}, {-512, 4, 8}, {-256, 4, 7},    {-128, 5, 6},
                                  {-64, 5, 5},    {-32, 4, 5},   {0, 2, 7},    {128, 3, 7},     {256, 3, 8},
                                  {512, 4, 9},    {1024, 4, 10}, lower(-2049, 6), upper(2048, 6)};
constexpr TableLine kTableB7[] = {{-1024, 4, 9}, {-512, 3, 8}, {-256, 4, 7}, {-128, 5, 6},    {-64, 5, 5},
                                  {-32, 4, 5},   {0, 4, 5},    {32, 5, 5},   {64, 5, 6},      {128, 4, 7},
                                  {256, 3, 8},   {512, 3, 9},  {1024, 3, 10}, lower(-1025, 5), upper(2048, 5)};
constexpr TableLine kTableB8[] = {{-15, 8, 3},  {-7, 9, 1},   {-5, 8, 1},   {-3, 9, 0},   {-2, 7, 0},   {-1, 4, 0},
                                  {0, 2, 1},    {2, 5, 0},    {3, 6, 0},    {4, 3, 4},    {20, 6, 1},   {22, 4, 4},
                                  {38, 4, 5},   {70, 5, 6},   {134, 5, 7},  {262, 6, 7},  {390, 7, 8},  {646, 6, 10},
                                  lower(-16, 9), upper(1670, 9), oob(2)};
constexpr TableLine kTableB9[] = {{-31, 8, 4},  {-15, 9, 2},  {-11, 8, 2},   {-7, 9, 1},   {-5, 7, 1},   {-3, 4, 1},
                                  {-1, 3, 1},   {1, 3, 1},    {3, 5, 1},     {5, 6, 1},    {7, 3, 5},    {39, 6, 2},
                                  {43, 4, 5},   {75, 4, 6},   {139, 5, 7},   {267, 5, 8},  {523, 6, 8},  {779, 7, 9},
                                  {1291, 6, 11}, lower(-32, 9), upper(3339, 9), oob(2)};
constexpr TableLine kTableB10[] = {{-21, 7, 4},   {-5, 8, 0},   {-4, 7, 0},    {-3, 5, 0},   {-2, 2, 2},   {2, 5, 0},
                                   {3, 6, 0},     {4, 7, 0},    {5, 8, 0},     {6, 2, 6},    {70, 5, 5},   {102, 6, 5},
                                   {134, 6, 6},   {198, 6, 7},  {326, 6, 8},   {582, 6, 9},  {1094, 6, 10}, {2118, 7, 11},
                                   lower(-22, 8), upper(4166, 8), oob(2)};
constexpr TableLine kTableB11[] = {{1, 1, 0},  {2, 2, 1},  {4, 4, 0},  {5, 4, 1},  {7, 5, 1},  {9, 5, 2},     {13, 6, 2},
                                   {17, 7, 2}, {21, 7, 3}, {29, 7, 4}, {45, 7, 5}, {77, 7, 6}, upper(141, 7)};
constexpr TableLine kTableB12[] = {{1, 1, 0},  {2, 2, 0},  {3, 3, 1},  {5, 5, 0},  {6, 5, 1},  {8, 6, 1},    {10, 7, 0},
                                   {11, 7, 1}, {13, 7, 2}, {17, 7, 3}, {25, 7, 4}, {41, 8, 5}, upper(73, 8)};
constexpr TableLine kTableB13[] = {{1, 1, 0},  {2, 3, 0},  {3, 4, 0},  {4, 5, 0},  {5, 4, 1},  {7, 3, 3},     {15, 6, 1},
                                   {17, 6, 2}, {21, 6, 3}, {29, 6, 4}, {45, 6, 5}, {77, 7, 6}, upper(141, 7)};
constexpr TableLine kTableB14[] = {{-2, 3, 0}, {-1, 3, 0}, {0, 1, 0}, {1, 3, 0}, {2, 3, 0}};
constexpr TableLine kTableB15[] = {{-24, 7, 4}, {-8, 6, 2}, {-4, 5, 1}, {-2, 4, 0},     {-1, 3, 0},
                                   {0, 1, 0},   {1, 3, 0},  {2, 4, 0},  {3, 5, 1},      {5, 6, 2},
                                   {9, 7, 4},   lower(-25, 7), upper(25, 7)};

using StandardNodes = std::array<HuffmanNode, kStandardTableNodes>;

// The tree of one standard table, built by the same routine as any table,
// at compile time; a table that fails to build or outgrows the array stops
// the compilation.
template <const auto& Lines>
consteval StandardNodes prebuilt() {
  std::vector<HuffmanNode> nodes;
  if (detail::build_tree(Lines, nodes) || nodes.size() > kStandardTableNodes) throw "standard table does not build";
  StandardNodes out{};
  std::ranges::copy(nodes, out.begin());
  return out;
}

constexpr std::array<std::span<const TableLine>, 15> kStandardLines{
    kTableB1, kTableB2, kTableB3,  kTableB4,  kTableB5,  kTableB6,  kTableB7, kTableB8,
    kTableB9, kTableB10, kTableB11, kTableB12, kTableB13, kTableB14, kTableB15};

constexpr std::array<StandardNodes, 15> kStandardNodes{
    prebuilt<kTableB1>(),  prebuilt<kTableB2>(),  prebuilt<kTableB3>(),  prebuilt<kTableB4>(),
    prebuilt<kTableB5>(),  prebuilt<kTableB6>(),  prebuilt<kTableB7>(),  prebuilt<kTableB8>(),
    prebuilt<kTableB9>(),  prebuilt<kTableB10>(), prebuilt<kTableB11>(), prebuilt<kTableB12>(),
    prebuilt<kTableB13>(), prebuilt<kTableB14>(), prebuilt<kTableB15>()};

constexpr Jbig2Error kInvalidCode = Jbig2Error::huffman(HuffmanCode::InvalidCode);

}  // namespace

std::expected<std::shared_ptr<const HuffmanTable>, Jbig2Error> HuffmanTable::build(std::span<const TableLine> lines) {
  std::vector<HuffmanNode> nodes;
  if (auto error = detail::build_tree(lines, nodes)) return std::unexpected(*error);
  return std::shared_ptr<const HuffmanTable>(new HuffmanTable(std::move(nodes)));
}

std::expected<std::optional<std::int32_t>, Jbig2Error> HuffmanTable::decode(Reader& in) const {
  const HuffmanNode* node = &nodes_[0];
  while (node->kind == HuffmanNode::kBranch) {
    if (in.at_end()) return std::unexpected(Jbig2Error::unexpected_end());
    const std::uint32_t next = node->child(in.read_bit());
    if (next == 0) return std::unexpected(kInvalidCode);
    node = &nodes_[next];
  }
  if (node->kind != HuffmanNode::kLeaf) return std::unexpected(kInvalidCode);
  if (node->oob()) return std::optional<std::int32_t>{};
  const std::optional<std::uint32_t> extra = in.read_bits(node->range_length());
  if (!extra) return std::unexpected(kInvalidCode);
  const auto low = static_cast<std::uint32_t>(node->range_low());
  return std::optional<std::int32_t>{static_cast<std::int32_t>(node->lower() ? low - *extra : low + *extra)};
}

std::span<const TableLine> standard_table_lines(unsigned n) { return kStandardLines.at(n - 1); }

const std::array<HuffmanNode, kStandardTableNodes>& standard_table_nodes(unsigned n) {
  return kStandardNodes.at(n - 1);
}

std::shared_ptr<const HuffmanTable> standard_table(unsigned n) {
  return std::shared_ptr<const HuffmanTable>(new HuffmanTable(std::span<const HuffmanNode>(standard_table_nodes(n))));
}

std::expected<std::shared_ptr<const HuffmanTable>, Jbig2Error> read_table_segment(support::ByteView data) {
  if (data.size() < 9) return std::unexpected(Jbig2Error::unexpected_end());
  auto be32 = [&](std::size_t at) {
    return static_cast<std::int32_t>((std::uint32_t{data[at]} << 24) | (std::uint32_t{data[at + 1]} << 16) |
                                     (std::uint32_t{data[at + 2]} << 8) | data[at + 3]);
  };
  const unsigned flags = data[0];
  const bool has_oob = (flags & 1) != 0;
  const unsigned prefix_bits = ((flags >> 1) & 7) + 1;
  const unsigned range_bits = ((flags >> 4) & 7) + 1;
  const std::int32_t low = be32(1);
  const std::int32_t high = be32(5);
  Reader in(data, 9 * 8);

  std::vector<TableLine> lines;
  std::int64_t current = low;
  while (current < high) {
    if (lines.size() == 65536) return std::unexpected(kInvalidCode);
    const auto prefix = in.read_bits(prefix_bits);
    const auto range = in.read_bits(range_bits);
    if (!prefix || !range) return std::unexpected(kInvalidCode);
    lines.push_back({static_cast<std::int32_t>(current), static_cast<std::uint8_t>(*prefix),
                     static_cast<std::uint8_t>(*range)});
    if (*range >= 64) return std::unexpected(kInvalidCode);
    current += std::int64_t{1} << *range;
    if (current > std::numeric_limits<std::int32_t>::max()) return std::unexpected(kInvalidCode);
  }
  if (low == std::numeric_limits<std::int32_t>::min()) return std::unexpected(kInvalidCode);
  const auto lower_prefix = in.read_bits(prefix_bits);
  const auto upper_prefix = in.read_bits(prefix_bits);
  if (!lower_prefix || !upper_prefix) return std::unexpected(kInvalidCode);
  lines.push_back(lower(low - 1, static_cast<std::uint8_t>(*lower_prefix)));
  lines.push_back(upper(static_cast<std::int32_t>(current), static_cast<std::uint8_t>(*upper_prefix)));
  if (has_oob) {
    const auto oob_prefix = in.read_bits(prefix_bits);
    if (!oob_prefix) return std::unexpected(kInvalidCode);
    lines.push_back(oob(static_cast<std::uint8_t>(*oob_prefix)));
  }
  return HuffmanTable::build(lines);
}

}  // namespace sarnitex::maldrin_jbig2
