#include "maldrin_jbig2/symbol_dictionary.hpp"

#include <algorithm>
#include <bit>
#include <limits>

#include "maldrin_jbig2/integer_decoder.hpp"
#include "maldrin_jbig2/kept.hpp"
#include "maldrin_jbig2/mmr.hpp"
#include "maldrin_jbig2/page.hpp"
#include "maldrin_jbig2/text_region.hpp"
#include "support/numeric.hpp"

namespace sarnitex::maldrin_jbig2 {
namespace {

using support::saturating_add;
using support::saturating_mul;

constexpr std::uint32_t kU32Max = std::numeric_limits<std::uint32_t>::max();

const Jbig2Error kDimensionOverflow = Jbig2Error::limit(LimitCode::BitmapDimensionOverflow);
const Jbig2Error kTooLarge = Jbig2Error::limit(LimitCode::BitmapTooLarge);
const Jbig2Error kRetainTooMuch = Jbig2Error::limit(LimitCode::TooManyRetainedBitmaps);
const Jbig2Error kInvalidSymbol = Jbig2Error::symbol(SymbolCode::InvalidSymbol);
const Jbig2Error kSymbolOob = Jbig2Error::symbol(SymbolCode::UnexpectedOutOfBand);
const Jbig2Error kHuffmanOob = Jbig2Error::huffman(HuffmanCode::UnexpectedOutOfBand);

// Bits of a symbol number among `total` symbols: the ceiling of log2, 0 for one.
unsigned symbol_code_length(std::uint64_t total) {
  unsigned length = 0;
  while ((std::uint64_t{1} << length) < total) ++length;
  return length;
}

const HuffmanTable& standard(StandardTables& tables, unsigned n) {
  auto& slot = tables[n - 1];
  if (!slot) slot = standard_table(n);
  return *slot;
}

// Copies columns x to x + width - 1 of `source` into `target`, which has
// `source`'s height and `width` columns.
void copy_columns(const Bitmap& source, std::uint64_t x, Bitmap& target) {
  const std::uint32_t stride = target.stride();
  if (stride == 0) return;
  const std::uint32_t source_stride = source.stride();
  const auto from = source.words();
  auto to = target.words();
  const std::size_t first_word = static_cast<std::size_t>(x / 32);
  const unsigned shift = static_cast<unsigned>(x % 32);
  const std::uint32_t tail = target.width() % 32;
  const std::uint32_t last_mask = tail == 0 ? 0xFFFFFFFFu : ~(0xFFFFFFFFu >> tail);
  for (std::uint32_t row = 0; row < target.height(); ++row) {
    const std::size_t in = std::size_t{row} * source_stride + first_word;
    const std::size_t row_end = std::size_t{row + 1} * source_stride;
    const std::size_t out = std::size_t{row} * stride;
    for (std::uint32_t k = 0; k < stride; ++k) {
      const std::uint32_t w0 = in + k < row_end ? from[in + k] : 0;
      const std::uint32_t w1 = in + k + 1 < row_end ? from[in + k + 1] : 0;
      to[out + k] = shift == 0 ? w0 : (w0 << shift) | (w1 >> (32 - shift));
    }
    to[out + stride - 1] &= last_mask;
  }
}

// The working state of one dictionary's decoding.
class SymbolDictionaryDecoder {
 public:
  SymbolDictionaryDecoder(const SymbolDictionaryParams& params, std::span<const Bitmap* const> input_symbols,
                          StandardTables& standard_tables, std::uint64_t retention_allowance, std::uint64_t& budget)
      : params_(params),
        input_(input_symbols),
        standard_tables_(standard_tables),
        allowance_(retention_allowance),
        budget_(budget),
        arithmetic_(params.data),
        bits_(params.data) {}

  std::expected<SymbolDictionary, Jbig2Error> run(std::span<const HuffmanTable* const> user_tables,
                                                 const RetainedContexts* reusable) {
    if (params_.context_used) {
      // Contexts are taken over only when both lists are exactly as long as
      // this dictionary's templates need; anything else is refused like none.
      if (reusable == nullptr ||
          reusable->generic.size() != std::size_t{1} << kGenericContextBits[params_.sdtemplate & 3] ||
          reusable->refinement.size() != kRefinementContextCount[params_.sdrtemplate & 1])
        return std::unexpected(kInvalidSymbol);
      generic_ = reusable->generic;
      refinement_ = reusable->refinement;
    } else {
      generic_.assign(std::size_t{1} << kGenericContextBits[params_.sdtemplate & 3], 0);
      refinement_.assign(kRefinementContextCount[params_.sdrtemplate & 1], 0);
    }

    const std::array<std::uint8_t, 4> choices{params_.sdhuffdh, params_.sdhuffdw, params_.sdhuffbmsize,
                                              params_.sdhuffagginst};
    if (static_cast<std::size_t>(std::ranges::count(choices, kUserTable)) > user_tables.size())
      return std::unexpected(Jbig2Error::huffman(HuffmanCode::MissingTables));
    std::array<const HuffmanTable*, 4> tables{};
    std::size_t next_user = 0;
    for (std::size_t i = 0; i < choices.size(); ++i)
      tables[i] = choices[i] == kUserTable ? user_tables[next_user++] : &standard(standard_tables_, choices[i]);
    dh_ = tables[0];
    dw_ = tables[1];
    bmsize_ = tables[2];
    agginst_ = tables[3];
    (void)standard(standard_tables_, 1);

    if (params_.sdnumnewsyms > 0)
      if (auto ok = decode_height_classes(); !ok) return std::unexpected(ok.error());

    auto exported = select_exported_symbols();
    if (!exported) return std::unexpected(exported.error());
    SymbolDictionary out;
    out.exported = std::move(*exported);
    if (params_.context_retained) out.retained_contexts = RetainedContexts{std::move(generic_), std::move(refinement_)};
    return out;
  }

 private:
  using Value = std::expected<std::optional<std::int32_t>, Jbig2Error>;

  // A value from `table` in Huffman coding, or from `decoder` in arithmetic coding.
  Value read_value(const HuffmanTable& table, IntegerDecoder& decoder) {
    if (params_.sdhuff) return table.decode(bits_);
    return decoder.decode(arithmetic_);
  }

  std::uint32_t total_symbols() const { return static_cast<std::uint32_t>(input_.size()) + params_.sdnumnewsyms; }

  std::expected<void, Jbig2Error> decode_height_classes() {
    new_symbols_.reserve(params_.sdnumnewsyms);
    if (params_.sdhuff && !params_.sdrefagg) widths_.reserve(params_.sdnumnewsyms);
    std::uint64_t classes_left = std::uint64_t{params_.sdnumnewsyms} + kExtraHeightClasses;
    for (;;) {
      if (auto ok = charge_work(budget_, 38); !ok) return ok;
      auto hcdh = read_value(*dh_, iadh_);
      if (!hcdh) return std::unexpected(hcdh.error());
      if (!*hcdh) return std::unexpected(kSymbolOob);
      const std::int64_t height = std::int64_t{hcheight_} + **hcdh;
      if (height < 0 || height > kU32Max) return std::unexpected(kDimensionOverflow);
      hcheight_ = static_cast<std::uint32_t>(height);
      --classes_left;
      symwidth_ = 0;
      totwidth_ = 0;
      hcfirstsym_ = nsymsdecoded_;

      for (;;) {
        auto dw = read_value(*dw_, iadw_);
        if (!dw) return std::unexpected(dw.error());
        if (!*dw) break;
        if (nsymsdecoded_ >= params_.sdnumnewsyms)
          return std::unexpected(Jbig2Error::symbol(SymbolCode::TooManyNewSymbols));
        const std::int64_t width = std::int64_t{symwidth_} + **dw;
        if (width < 0 || width > kU32Max) return std::unexpected(kDimensionOverflow);
        symwidth_ = static_cast<std::uint32_t>(width);
        const std::uint64_t total_width = std::uint64_t{totwidth_} + symwidth_;
        if (total_width > kU32Max) return std::unexpected(kDimensionOverflow);
        totwidth_ = static_cast<std::uint32_t>(total_width);
        area_ = saturating_add<std::uint64_t>(area_, std::uint64_t{symwidth_} * hcheight_);
        if (area_ > kMaxBitmapPixels) return std::unexpected(kTooLarge);
        const std::uint64_t cost = saturating_add<std::uint64_t>(
            saturating_mul<std::uint64_t>(hcheight_, std::uint64_t{symwidth_} + 4), params_.sdrefagg ? 190 : 38);
        if (auto ok = charge_work(budget_, cost); !ok) return ok;
        held_ = saturating_add<std::uint64_t>(
            held_, saturating_add<std::uint64_t>((std::uint64_t{symwidth_} + 31) / 32 * hcheight_, 12));
        if (held_ > allowance_) return std::unexpected(kRetainTooMuch);

        if (params_.sdhuff && !params_.sdrefagg) {
          widths_.push_back(symwidth_);
        } else if (!params_.sdrefagg) {
          auto bitmap = Bitmap::new_zeroed(symwidth_, hcheight_);
          if (!bitmap) return std::unexpected(bitmap.error());
          decode_generic_arithmetic(*bitmap, arithmetic_, generic_, params_.sdtemplate, false, params_.sdat);
          new_symbols_.push_back(std::move(*bitmap));
        } else {
          auto instances = read_value(*agginst_, iaai_);
          if (!instances) return std::unexpected(instances.error());
          if (!*instances) return std::unexpected(kSymbolOob);
          if (**instances <= 0) return std::unexpected(kInvalidSymbol);
          auto bitmap = **instances == 1 ? decode_refined_symbol()
                                         : decode_aggregate_symbol(static_cast<std::uint32_t>(**instances));
          if (!bitmap) return std::unexpected(bitmap.error());
          new_symbols_.push_back(std::move(*bitmap));
        }
        ++nsymsdecoded_;
      }

      if (params_.sdhuff && !params_.sdrefagg)
        if (auto ok = decode_collective_bitmap(); !ok) return ok;
      if (nsymsdecoded_ >= params_.sdnumnewsyms) return {};
      if (classes_left == 0) return std::unexpected(kInvalidSymbol);
    }
  }

  // The symbols of one height class of a Huffman dictionary, cut from the
  // class's bitmap, stored as it is or MMR-coded.
  std::expected<void, Jbig2Error> decode_collective_bitmap() {
    auto size = bmsize_->decode(bits_);
    if (!size) return std::unexpected(size.error());
    if (!*size) return std::unexpected(kHuffmanOob);
    if (**size < 0) return std::unexpected(kDimensionOverflow);
    const auto bmsize = static_cast<std::uint32_t>(**size);
    bits_.align();
    if (hcfirstsym_ == nsymsdecoded_) {
      if (bmsize > bits_.bytes_left()) return std::unexpected(Jbig2Error::unexpected_end());
      bits_.seek_byte(bits_.byte_position() + bmsize);
      return {};
    }

    std::expected<Bitmap, Jbig2Error> collective = std::unexpected(kTooLarge);
    if (bmsize == 0) {
      collective = Bitmap::new_zeroed(totwidth_, hcheight_);
      if (!collective) return std::unexpected(collective.error());
      const std::size_t row_bytes = (std::size_t{totwidth_} + 7) / 8;
      if (row_bytes * hcheight_ > bits_.bytes_left()) return std::unexpected(Jbig2Error::unexpected_end());
      const support::ByteView rows = bits_.rest();
      bits_.seek_byte(bits_.byte_position() + row_bytes * hcheight_);
      auto words = collective->words();
      const std::uint32_t stride = collective->stride();
      const std::uint32_t tail = totwidth_ % 32;
      for (std::uint32_t y = 0; y < hcheight_; ++y) {
        const std::uint8_t* row = rows.data() + std::size_t{y} * row_bytes;
        for (std::size_t b = 0; b < row_bytes; ++b)
          words[std::size_t{y} * stride + b / 4] |= std::uint32_t{row[b]} << (24 - 8 * (b % 4));
        if (tail != 0) words[std::size_t{y} * stride + stride - 1] &= ~(0xFFFFFFFFu >> tail);
      }
    } else {
      auto mmr_data = bits_.read_bytes(bmsize);
      if (!mmr_data) return std::unexpected(mmr_data.error());
      collective = Bitmap::new_zeroed(totwidth_, hcheight_);
      if (!collective) return std::unexpected(collective.error());
      if (auto read = decode_mmr(*collective, *mmr_data); !read) return std::unexpected(read.error());
    }

    std::uint64_t x = 0;
    for (std::uint32_t i = hcfirstsym_; i < nsymsdecoded_; ++i) {
      auto symbol = Bitmap::new_zeroed(widths_[i], hcheight_);
      if (!symbol) return std::unexpected(symbol.error());
      copy_columns(*collective, x, *symbol);
      new_symbols_.push_back(std::move(*symbol));
      x += widths_[i];
    }
    return {};
  }

  TextRegionDecoders& text_decoders() {
    if (!text_decoders_) text_decoders_.emplace(symbol_code_length(total_symbols()));
    return *text_decoders_;
  }

  // A new symbol refined from one earlier symbol.
  std::expected<Bitmap, Jbig2Error> decode_refined_symbol() {
    std::uint32_t id = 0;
    std::int32_t rdx = 0;
    std::int32_t rdy = 0;
    if (params_.sdhuff) {
      const auto bits = bits_.read_bits(std::max(symbol_code_length(total_symbols()), 1u));
      if (!bits) return std::unexpected(Jbig2Error::unexpected_end());
      id = *bits;
      const HuffmanTable& b15 = standard(standard_tables_, 15);
      for (std::int32_t* out : {&rdx, &rdy}) {
        auto value = b15.decode(bits_);
        if (!value) return std::unexpected(value.error());
        if (!*value) return std::unexpected(kHuffmanOob);
        *out = **value;
      }
    } else {
      TextRegionDecoders& decoders = text_decoders();
      id = decoders.iaid.decode(arithmetic_);
      const auto x = decoders.iardx.decode(arithmetic_);
      if (!x) return std::unexpected(kSymbolOob);
      const auto y = decoders.iardy.decode(arithmetic_);
      if (!y) return std::unexpected(kSymbolOob);
      rdx = *x;
      rdy = *y;
    }

    const Bitmap* reference = nullptr;
    if (id < input_.size())
      reference = input_[id];
    else if (id - input_.size() < nsymsdecoded_)
      reference = &new_symbols_[id - input_.size()];
    else
      return std::unexpected(Jbig2Error::symbol(SymbolCode::SymbolIdOutOfRange));

    auto bitmap = Bitmap::new_zeroed(symwidth_, hcheight_);
    if (!bitmap) return std::unexpected(bitmap.error());
    if (params_.sdhuff) {
      auto size = standard(standard_tables_, 1).decode(bits_);
      if (!size) return std::unexpected(size.error());
      if (!*size || **size < 0) return std::unexpected(Jbig2Error::unexpected_end());
      auto coded = bits_.read_bytes(static_cast<std::uint32_t>(**size));
      if (!coded) return std::unexpected(coded.error());
      ArithmeticDecoder decoder(*coded);
      decode_generic_refinement(decoder, refinement_, *bitmap, *reference, rdx, rdy, params_.sdrtemplate,
                                params_.sdrat, false);
    } else {
      decode_generic_refinement(arithmetic_, refinement_, *bitmap, *reference, rdx, rdy, params_.sdrtemplate,
                                params_.sdrat, false);
    }
    return bitmap;
  }

  // A new symbol drawn as a small text region of earlier symbols.
  std::expected<Bitmap, Jbig2Error> decode_aggregate_symbol(std::uint32_t instances) {
    const std::uint32_t total = total_symbols();
    if (auto ok = charge_work(budget_, std::uint64_t{total} * 10); !ok) return std::unexpected(ok.error());
    const SymbolList symbols{input_, std::span<const Bitmap>(new_symbols_.data(), nsymsdecoded_)};
    const unsigned code_length = symbol_code_length(total);

    TextRegionParams region;
    region.region.width = symwidth_;
    region.region.height = hcheight_;
    region.sbhuff = params_.sdhuff;
    region.sbrefine = true;
    region.refcorner = ReferenceCorner::TopLeft;
    region.sbrtemplate = params_.sdrtemplate;
    region.refinement_adaptive_pixels = params_.sdrat;
    region.sbnuminstances = instances;

    std::optional<TextRegionCoding> coding;
    if (params_.sdhuff) {
      // Every symbol's code is its number in code_length bits; the table
      // depends only on the dictionary, so the first aggregate builds it.
      if (!aggregate_ids_) {
        std::vector<TableLine> lines(total);
        for (std::uint32_t i = 0; i < total; ++i)
          lines[i] = {static_cast<std::int32_t>(i), static_cast<std::uint8_t>(code_length), 0, false, false};
        auto table = HuffmanTable::build(lines);
        if (!table) return std::unexpected(table.error());
        aggregate_ids_ = std::move(*table);
      }
      region.huffman_flags = TextRegionHuffmanFlags{.sbhuffrdw = 1, .sbhuffrdh = 1, .sbhuffrdx = 1, .sbhuffrdy = 1};
      region.symbol_id_table = aggregate_ids_;
      auto tables = select_text_region_tables(region, {}, standard_tables_);
      if (!tables) return std::unexpected(tables.error());
      coding.emplace(HuffmanTextCoding{bits_, *tables});
    } else {
      coding.emplace(ArithmeticTextCoding{arithmetic_, text_decoders(), refinement_});
    }

    auto bitmap = Bitmap::new_zeroed(symwidth_, hcheight_);
    if (!bitmap) return std::unexpected(bitmap.error());
    if (auto ok = decode_text_instances(*coding, symbols, region, *bitmap, budget_); !ok)
      return std::unexpected(ok.error());
    return bitmap;
  }

  // The export flags: runs of symbols alternately left out and exported,
  // each exported one copied into the result.
  std::expected<std::vector<Bitmap>, Jbig2Error> select_exported_symbols() {
    std::vector<Bitmap> out;
    out.reserve(params_.sdnumexsyms);
    const std::uint32_t total = total_symbols();
    if (total != 0) {
      std::uint32_t index = 0;
      unsigned exporting = 0;
      std::uint64_t runs_left = 2 * std::uint64_t{total} + kExtraExportRuns;
      std::uint64_t held = 0;
      for (;;) {
        if (auto ok = charge_work(budget_, 38); !ok) return std::unexpected(ok.error());
        auto run = read_value(standard(standard_tables_, 1), iaex_);
        if (!run) return std::unexpected(run.error());
        if (!*run) return std::unexpected(kHuffmanOob);
        if (**run < 0) return std::unexpected(Jbig2Error::huffman(HuffmanCode::InvalidCode));
        const std::uint64_t end = std::uint64_t{index} + static_cast<std::uint32_t>(**run);
        if (end > kU32Max) return std::unexpected(Jbig2Error::limit(LimitCode::IndexOverflow));
        if (end > total) return std::unexpected(Jbig2Error::symbol(SymbolCode::SymbolIdOutOfRange));
        if (exporting != 0) {
          for (std::uint64_t i = index; i < end; ++i) {
            const Bitmap& symbol = i < input_.size() ? *input_[i] : new_symbols_[i - input_.size()];
            held = saturating_add<std::uint64_t>(held, std::uint64_t{symbol.words().size()} + 12);
            if (held > allowance_) return std::unexpected(kRetainTooMuch);
            out.push_back(symbol);
          }
        }
        index = static_cast<std::uint32_t>(end);
        if (index >= total) break;
        --runs_left;
        exporting = 1 - exporting;
        if (runs_left == 0) return std::unexpected(kInvalidSymbol);
      }
    }
    if (out.size() != params_.sdnumexsyms) return std::unexpected(Jbig2Error::symbol(SymbolCode::NoSymbols));
    return out;
  }

  const SymbolDictionaryParams& params_;
  std::span<const Bitmap* const> input_;
  StandardTables& standard_tables_;
  std::uint64_t allowance_;
  std::uint64_t& budget_;
  ArithmeticDecoder arithmetic_;
  Reader bits_;
  IntegerDecoder iadh_;
  IntegerDecoder iadw_;
  IntegerDecoder iaex_;
  IntegerDecoder iaai_;
  std::vector<Context> generic_;
  std::vector<Context> refinement_;
  std::optional<TextRegionDecoders> text_decoders_;
  std::shared_ptr<const HuffmanTable> aggregate_ids_;
  const HuffmanTable* dh_ = nullptr;
  const HuffmanTable* dw_ = nullptr;
  const HuffmanTable* bmsize_ = nullptr;
  const HuffmanTable* agginst_ = nullptr;
  std::vector<Bitmap> new_symbols_;  // room for every new symbol made up front: symbol lists point into it
  std::vector<std::uint32_t> widths_;
  std::uint32_t hcheight_ = 0;
  std::uint32_t symwidth_ = 0;
  std::uint32_t totwidth_ = 0;
  std::uint32_t hcfirstsym_ = 0;
  std::uint32_t nsymsdecoded_ = 0;
  std::uint64_t area_ = 0;
  std::uint64_t held_ = 0;
};

}  // namespace

std::uint64_t SymbolDictionary::retained_cost() const {
  std::uint64_t cost = 0;
  for (const Bitmap& b : exported) cost = saturating_add<std::uint64_t>(cost, std::uint64_t{b.words().size()} + 12);
  if (retained_contexts)
    cost = saturating_add<std::uint64_t>(
        cost, (std::uint64_t{retained_contexts->generic.size()} + retained_contexts->refinement.size()) / 4);
  return cost;
}

const SymbolDictionary* find_symbol_dictionary(const SymbolDictionaries& dictionaries, std::uint32_t number) {
  const auto* entry = find_kept(dictionaries, number);
  return entry != nullptr ? &entry->second : nullptr;
}

std::expected<std::vector<const Bitmap*>, Jbig2Error> gather_referred_symbols(const SymbolDictionaries& dictionaries,
                                                              std::span<const std::uint32_t> referred_to) {
  std::uint64_t count = 0;
  for (std::uint32_t number : referred_to)
    if (const SymbolDictionary* d = find_symbol_dictionary(dictionaries, number)) count += d->exported.size();
  if (count > kMaxReferredSymbols) return std::unexpected(Jbig2Error::limit(LimitCode::TooManySymbols));
  std::vector<const Bitmap*> out;
  out.reserve(static_cast<std::size_t>(count));
  for (std::uint32_t number : referred_to)
    if (const SymbolDictionary* d = find_symbol_dictionary(dictionaries, number))
      for (const Bitmap& b : d->exported) out.push_back(&b);
  return out;
}

std::expected<SymbolDictionaryParams, Jbig2Error> parse_symbol_dictionary(Reader& reader) {
  auto flags = reader.read_u16();
  if (!flags) return std::unexpected(flags.error());
  SymbolDictionaryParams p;
  p.sdhuff = (*flags & 1) != 0;
  p.sdrefagg = (*flags & 2) != 0;
  constexpr std::array<std::uint8_t, 4> kHeightTables{4, 5, 0xFF, kUserTable};
  constexpr std::array<std::uint8_t, 4> kWidthTables{2, 3, 0xFF, kUserTable};
  p.sdhuffdh = kHeightTables[(*flags >> 2) & 3];
  p.sdhuffdw = kWidthTables[(*flags >> 4) & 3];
  if (p.sdhuffdh == 0xFF || p.sdhuffdw == 0xFF)
    return std::unexpected(Jbig2Error::huffman(HuffmanCode::InvalidTableSelection));
  p.sdhuffbmsize = (*flags & 0x40) != 0 ? kUserTable : 1;
  p.sdhuffagginst = (*flags & 0x80) != 0 ? kUserTable : 1;
  p.context_used = (*flags & 0x100) != 0;
  p.context_retained = (*flags & 0x200) != 0;
  p.sdtemplate = static_cast<std::uint8_t>((*flags >> 10) & 3);
  p.sdrtemplate = static_cast<std::uint8_t>((*flags >> 12) & 1);

  if (!p.sdhuff) {
    std::size_t position = reader.byte_position();
    auto at = read_adaptive_template_pixels(reader.data(), position, p.sdtemplate);
    if (!at) return std::unexpected(at.error());
    p.sdat = *at;
    reader.seek_byte(position);
  }
  if (p.sdrefagg && p.sdrtemplate == 0) {
    for (AdaptivePixel& pixel : p.sdrat) {
      auto x = reader.read_i8();
      if (!x) return std::unexpected(x.error());
      auto y = reader.read_i8();
      if (!y) return std::unexpected(y.error());
      pixel = {*x, *y};
    }
  }
  auto exported = reader.read_u32();
  if (!exported) return std::unexpected(exported.error());
  auto new_symbols = reader.read_u32();
  if (!new_symbols) return std::unexpected(new_symbols.error());
  p.sdnumexsyms = *exported;
  p.sdnumnewsyms = *new_symbols;
  if (std::uint64_t{*exported} + *new_symbols > kMaxDictionarySymbols)
    return std::unexpected(Jbig2Error::limit(LimitCode::TooManySymbols));
  p.data = reader.rest();
  return p;
}

std::expected<SymbolDictionary, Jbig2Error> decode_symbol_dictionary(
    const SymbolDictionaryParams& params, std::span<const Bitmap* const> input_symbols,
    std::span<const HuffmanTable* const> user_tables, StandardTables& standard_tables,
    const RetainedContexts* reusable, std::uint64_t retention_allowance, std::uint64_t& budget) {
  return SymbolDictionaryDecoder(params, input_symbols, standard_tables, retention_allowance, budget)
      .run(user_tables, reusable);
}

}  // namespace sarnitex::maldrin_jbig2
