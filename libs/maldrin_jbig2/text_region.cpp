// Text region set-up: the data header with its symbol-ID code table, the
// choice of Huffman tables, and the coding state the instance procedure
// reads from.
#include "maldrin_jbig2/text_region.hpp"

#include <bit>
#include <utility>

namespace sarnitex::maldrin_jbig2 {
namespace {

constexpr Jbig2Error kInvalidCode = Jbig2Error::huffman(HuffmanCode::InvalidCode);

// The symbol-ID code table: 35 run-code lengths of 4 bits, the run-code
// table built from them, the symbols' code lengths coded with it (values 32
// to 34 repeat the previous length or write runs of zeros), then the move to
// the next byte boundary.
std::expected<std::shared_ptr<const HuffmanTable>, Jbig2Error> read_symbol_id_table(Reader& reader,
                                                                                   std::uint32_t sbnumsyms) {
  std::array<TableLine, 35> run_lines{};
  for (std::size_t i = 0; i < run_lines.size(); ++i) {
    const std::optional<std::uint32_t> length = reader.read_bits(4);
    if (!length) return std::unexpected(kInvalidCode);
    run_lines[i].range_low = static_cast<std::int32_t>(i);
    run_lines[i].prefix_length = static_cast<std::uint8_t>(*length);
  }
  auto run_table = HuffmanTable::build(run_lines);
  if (!run_table) return std::unexpected(run_table.error());

  std::vector<TableLine> lines;
  lines.reserve(sbnumsyms);
  auto append = [&](std::uint32_t count, std::uint8_t length) -> std::expected<void, Jbig2Error> {
    if (count > sbnumsyms - lines.size()) return std::unexpected(kInvalidCode);
    for (std::uint32_t i = 0; i < count; ++i) {
      TableLine line;
      line.range_low = static_cast<std::int32_t>(lines.size());
      line.prefix_length = length;
      lines.push_back(line);
    }
    return {};
  };
  while (lines.size() < sbnumsyms) {
    auto code = (*run_table)->decode(reader);
    if (!code) return std::unexpected(code.error());
    if (!*code) return std::unexpected(Jbig2Error::huffman(HuffmanCode::UnexpectedOutOfBand));
    const std::int32_t value = **code;
    std::expected<void, Jbig2Error> ok;
    if (value >= 0 && value < 32) {
      ok = append(1, static_cast<std::uint8_t>(value));
    } else if (value == 32) {
      if (lines.empty()) return std::unexpected(kInvalidCode);
      const std::optional<std::uint32_t> extra = reader.read_bits(2);
      if (!extra) return std::unexpected(kInvalidCode);
      ok = append(3 + *extra, lines.back().prefix_length);
    } else if (value == 33 || value == 34) {
      const std::optional<std::uint32_t> extra = reader.read_bits(value == 33 ? 3 : 7);
      if (!extra) return std::unexpected(kInvalidCode);
      ok = append((value == 33 ? 3 : 11) + *extra, 0);
    } else {
      return std::unexpected(kInvalidCode);
    }
    if (!ok) return std::unexpected(ok.error());
  }
  reader.align();
  return HuffmanTable::build(lines);
}

}  // namespace

std::expected<TextRegionParams, Jbig2Error> parse_text_region(Reader& reader, std::uint32_t sbnumsyms) {
  TextRegionParams p;
  auto region = read_region_segment_info(reader);
  if (!region) return std::unexpected(region.error());
  p.region = *region;

  auto flags = reader.read_u16();
  if (!flags) return std::unexpected(flags.error());
  const unsigned f = *flags;
  p.sbhuff = (f & 1) != 0;
  p.sbrefine = ((f >> 1) & 1) != 0;
  p.logsbstrips = static_cast<std::uint8_t>((f >> 2) & 3);
  p.refcorner = static_cast<ReferenceCorner>((f >> 4) & 3);
  p.transposed = ((f >> 6) & 1) != 0;
  p.sbcombop = static_cast<CombinationOperator>((f >> 7) & 3);
  p.sbdefpixel = static_cast<std::uint8_t>((f >> 9) & 1);
  // A 5-bit two's-complement field.
  const unsigned offset = (f >> 10) & 0x1F;
  p.sbdsoffset = static_cast<std::int8_t>(offset >= 16 ? static_cast<int>(offset) - 32 : static_cast<int>(offset));
  p.sbrtemplate = static_cast<std::uint8_t>((f >> 15) & 1);

  if (p.sbhuff) {
    auto huffman = reader.read_u16();
    if (!huffman) return std::unexpected(huffman.error());
    const unsigned h = *huffman;
    TextRegionHuffmanFlags hf;
    hf.sbhufffs = static_cast<std::uint8_t>(h & 3);
    hf.sbhuffds = static_cast<std::uint8_t>((h >> 2) & 3);
    hf.sbhuffdt = static_cast<std::uint8_t>((h >> 4) & 3);
    hf.sbhuffrdw = static_cast<std::uint8_t>((h >> 6) & 3);
    hf.sbhuffrdh = static_cast<std::uint8_t>((h >> 8) & 3);
    hf.sbhuffrdx = static_cast<std::uint8_t>((h >> 10) & 3);
    hf.sbhuffrdy = static_cast<std::uint8_t>((h >> 12) & 3);
    hf.sbhuffrsize = static_cast<std::uint8_t>((h >> 14) & 1);
    p.huffman_flags = hf;
  }

  if (p.sbrefine && p.sbrtemplate == 0) {
    for (AdaptivePixel& at : p.refinement_adaptive_pixels) {
      auto x = reader.read_i8();
      if (!x) return std::unexpected(x.error());
      auto y = reader.read_i8();
      if (!y) return std::unexpected(y.error());
      at = {*x, *y};
    }
  }

  auto instances = reader.read_u32();
  if (!instances) return std::unexpected(instances.error());
  p.sbnuminstances = *instances;

  if (p.sbhuff) {
    auto table = read_symbol_id_table(reader, sbnumsyms);
    if (!table) return std::unexpected(table.error());
    p.symbol_id_table = std::move(*table);
  }
  p.data = reader.rest();
  return p;
}

std::expected<TextRegionTables, Jbig2Error> select_text_region_tables(const TextRegionParams& params,
                                                                      std::span<const HuffmanTable* const> user_tables,
                                                                      StandardTables& standard_tables) {
  constexpr Jbig2Error kInvalidSelection = Jbig2Error::huffman(HuffmanCode::InvalidTableSelection);
  constexpr Jbig2Error kMissingTables = Jbig2Error::huffman(HuffmanCode::MissingTables);
  if (!params.huffman_flags) return std::unexpected(kInvalidSelection);
  const TextRegionHuffmanFlags& f = *params.huffman_flags;

  std::size_t next_user = 0;
  // Standard table B.n for a positive n, the next user table for 0, and no
  // table (an invalid selection) for -1.
  auto choose = [&](int n) -> std::expected<const HuffmanTable*, Jbig2Error> {
    if (n < 0) return std::unexpected(kInvalidSelection);
    if (n == 0) {
      if (next_user >= user_tables.size()) return std::unexpected(kMissingTables);
      return user_tables[next_user++];
    }
    auto& slot = standard_tables[static_cast<std::size_t>(n) - 1];
    if (!slot) slot = standard_table(static_cast<unsigned>(n));
    return slot.get();
  };
  static constexpr std::array<int, 4> kFs{6, 7, -1, 0};
  static constexpr std::array<int, 4> kDs{8, 9, 10, 0};
  static constexpr std::array<int, 4> kDt{11, 12, 13, 0};
  static constexpr std::array<int, 4> kRefinement{14, 15, -1, 0};
  static constexpr std::array<int, 2> kRsize{1, 0};

  TextRegionTables t;
  const std::array<std::pair<const HuffmanTable**, int>, 8> picks{{
      {&t.fs, kFs[f.sbhufffs & 3]},
      {&t.ds, kDs[f.sbhuffds & 3]},
      {&t.dt, kDt[f.sbhuffdt & 3]},
      {&t.rdw, kRefinement[f.sbhuffrdw & 3]},
      {&t.rdh, kRefinement[f.sbhuffrdh & 3]},
      {&t.rdx, kRefinement[f.sbhuffrdx & 3]},
      {&t.rdy, kRefinement[f.sbhuffrdy & 3]},
      {&t.rsize, kRsize[f.sbhuffrsize & 1]},
  }};
  for (const auto& [slot, n] : picks) {
    auto table = choose(n);
    if (!table) return std::unexpected(table.error());
    *slot = *table;
  }
  if (!params.symbol_id_table) return std::unexpected(kMissingTables);
  t.symbol_id = params.symbol_id_table.get();
  return t;
}

std::expected<void, Jbig2Error> decode_text_region_into(const TextRegionParams& params, const SymbolList& symbols,
                                                        std::span<const HuffmanTable* const> user_tables,
                                                        StandardTables& standard_tables, Bitmap& target,
                                                        std::vector<Context>& context_list, std::uint64_t& budget) {
  if (params.sbhuff) {
    Reader reader(params.data);
    auto tables = select_text_region_tables(params, user_tables, standard_tables);
    if (!tables) return std::unexpected(tables.error());
    TextRegionCoding coding{HuffmanTextCoding{reader, *tables}};
    return decode_text_instances(coding, symbols, params, target, budget);
  }
  ArithmeticDecoder decoder(params.data);
  const std::uint32_t count = symbols.size();
  const unsigned code_length = count < 2 ? 0 : static_cast<unsigned>(std::bit_width(count - 1));
  TextRegionDecoders decoders(code_length);
  context_list.assign(kRefinementContextCount[params.sbrtemplate & 1], 0);
  TextRegionCoding coding{ArithmeticTextCoding{decoder, decoders, context_list}};
  return decode_text_instances(coding, symbols, params, target, budget);
}

std::expected<TextRegion, Jbig2Error> decode_text_region(const TextRegionParams& params, const SymbolList& symbols,
                                                         std::span<const HuffmanTable* const> user_tables,
                                                         StandardTables& standard_tables,
                                                         std::vector<Context>& context_list, std::uint64_t& budget) {
  const RegionSegmentInfo& r = params.region;
  auto bitmap = Bitmap::new_filled(r.width, r.height, r.x, r.y, params.sbdefpixel);
  if (!bitmap) return std::unexpected(bitmap.error());
  if (auto ok = decode_text_region_into(params, symbols, user_tables, standard_tables, *bitmap, context_list, budget);
      !ok)
    return std::unexpected(ok.error());
  return TextRegion{std::move(*bitmap), r.combination_operator};
}

}  // namespace sarnitex::maldrin_jbig2
