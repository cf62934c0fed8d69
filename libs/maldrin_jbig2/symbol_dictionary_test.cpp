// Symbol dictionaries: the header, new symbols in every coding (generic,
// collective bitmaps stored or MMR-coded, refinement, aggregation), export
// flags, kept contexts, the page walk's branch, limits and damaged data.
// jbig2dec checks the test writer's streams through a text region that
// draws every exported symbol.
#include "maldrin_jbig2/symbol_dictionary.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "filters/jbig2_symbols.hpp"
#include "filters/jbig2_test_util.hpp"
#include "maldrin_jbig2/page.hpp"
#include "maldrin_jbig2/testing_symbols.hpp"

namespace sarnitex::maldrin_jbig2 {
namespace {

using filters::Jbig2ByteBitmap;
using support::Bytes;
using support::ByteView;
using namespace testing;  // NOLINT: the test writer
namespace jt = filters::jbig2_test;

constexpr std::uint64_t kBigBudget = std::uint64_t{1} << 40;

std::vector<Jbig2ByteBitmap> glyph_set(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<Jbig2ByteBitmap> out;
  for (std::size_t i = 0; i < n; ++i) out.push_back(jt::glyph(rng));
  std::ranges::stable_sort(out, [](const Jbig2ByteBitmap& a, const Jbig2ByteBitmap& b) {
    return a.height != b.height ? a.height < b.height : a.width < b.width;
  });
  return out;
}

std::vector<NewSymbol> plain(const std::vector<Jbig2ByteBitmap>& glyphs) {
  std::vector<NewSymbol> out;
  for (const auto& g : glyphs) out.push_back({g, {}, {}});
  return out;
}

Bitmap to_bitmap(const Jbig2ByteBitmap& b) {
  Bitmap out = *Bitmap::new_zeroed(b.width, b.height);
  for (std::uint32_t y = 0; y < b.height; ++y)
    for (std::uint32_t x = 0; x < b.width; ++x) out.set_pixel(x, y, b.pixels[std::size_t{y} * b.width + x]);
  return out;
}

// Same size and pixels, padding bits 0.
::testing::AssertionResult same(const Bitmap& got, const Jbig2ByteBitmap& want) {
  if (got.width() != want.width || got.height() != want.height)
    return ::testing::AssertionFailure() << "size " << got.width() << "x" << got.height() << ", want " << want.width
                                         << "x" << want.height;
  const Bitmap w = to_bitmap(want);
  if (!std::ranges::equal(got.words(), w.words())) return ::testing::AssertionFailure() << "pixels differ";
  return ::testing::AssertionSuccess();
}

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::string text_of(const Jbig2Error& e) { return std::string(e.text()); }

struct Decoded {
  std::expected<SymbolDictionary, Jbig2Error> result = std::unexpected(Jbig2Error::unexpected_end());
  std::uint64_t budget_used = 0;
};

// Parses and decodes one dictionary's segment data.
Decoded decode(const Bytes& data, std::span<const Bitmap* const> inputs = {},
               std::span<const HuffmanTable* const> user_tables = {}, const RetainedContexts* reusable = nullptr,
               std::uint64_t allowance = kRetainedWordsLimit, std::uint64_t budget = kBigBudget) {
  Reader reader{ByteView(data)};
  auto params = parse_symbol_dictionary(reader);
  Decoded out;
  if (!params) {
    out.result = std::unexpected(params.error());
    return out;
  }
  StandardTables tables;
  const std::uint64_t start = budget;
  out.result = decode_symbol_dictionary(*params, inputs, user_tables, tables, reusable, allowance, budget);
  out.budget_used = start - budget;
  return out;
}

// A page stream: page information, `before` (tables, dictionaries), then
// one text region drawing symbols 0 to `count` - 1 of the dictionaries
// `referred` side by side; also the page it must give.
struct TextPage {
  Bytes stream;
  jt::Image expected;
};

TextPage text_page(const Bytes& before, std::vector<std::uint32_t> referred, std::uint32_t region_number,
                   const std::vector<Jbig2ByteBitmap>& symbols) {
  std::uint32_t width = 4, height = 1;
  for (const auto& s : symbols) width += s.width + 2, height = std::max(height, s.height);
  TextPage page;
  page.expected = jt::white(width, height + 2);
  std::vector<filters::TextInstance> instances;
  std::uint32_t x = 2;
  for (std::uint32_t id = 0; id < symbols.size(); ++id) {
    instances.push_back({id, x, height, symbols[id].width, symbols[id].height});
    page.expected.stamp(symbols[id], x, height + 1 - symbols[id].height);
    x += symbols[id].width + 2;
  }
  filters::write_jbig2_segment(page.stream, 1, 0, filters::kJbig2PageInformation, {}, false, [&] {
    Bytes info;
    filters::write_page_info(info, width, height + 2);
    return info;
  }());
  page.stream.insert(page.stream.end(), before.begin(), before.end());
  auto region = filters::encode_text_region(instances, static_cast<std::uint32_t>(symbols.size()), width, 1,
                                            height + 1, 0);
  std::vector<filters::Jbig2Reference> refs;
  for (std::uint32_t r : referred) refs.push_back({r, false});
  filters::write_jbig2_segment(page.stream, 1, region_number, filters::kJbig2ImmediateTextRegion, refs, false,
                               *region);
  return page;
}

Bytes segment(std::uint32_t number, std::uint8_t type, const Bytes& data, std::vector<std::uint32_t> referred = {}) {
  Bytes out;
  std::vector<filters::Jbig2Reference> refs;
  for (std::uint32_t r : referred) refs.push_back({r, false});
  filters::write_jbig2_segment(out, 1, number, type, refs, false, data);
  return out;
}

// jbig2dec's page equals the expected one (skipped without the tool).
void expect_jbig2dec_agrees(const TextPage& page, const std::string& label) {
  if (!jt::have_jbig2dec()) return;
  std::string log;
  auto got = jt::jbig2dec(page.stream, nullptr, &log);
  ASSERT_TRUE(got) << label << ": " << log;
  EXPECT_EQ(got->rows, page.expected.rows) << label << ": " << log;
}

// ---------------------------------------------------------------- decoding

// Every coding of new symbols gives the written glyphs back, and jbig2dec
// reads the same symbols from the same stream.
TEST(SymbolDictionary, EveryCodingGivesTheGlyphsBack) {
  const auto glyphs = glyph_set(12, 7);
  const auto inputs = glyph_set(3, 8);
  std::vector<Bitmap> input_bitmaps;
  for (const auto& g : inputs) input_bitmaps.push_back(to_bitmap(g));
  std::vector<const Bitmap*> input_refs;
  for (const auto& b : input_bitmaps) input_refs.push_back(&b);
  std::vector<const Jbig2ByteBitmap*> input_ptrs;
  for (const auto& g : inputs) input_ptrs.push_back(&g);

  // Refinement dictionaries: refinements of input symbols and of an earlier
  // new symbol, and an aggregate of an input symbol and a refined new one.
  // Heights rise from class to class; widths rise within a class.
  auto refagg_symbols = [&](bool with_aggregate) {
    std::mt19937 rng(11);
    auto noise = [&](std::uint32_t w, std::uint32_t h) {
      Jbig2ByteBitmap b{w, h, std::vector<std::uint8_t>(std::size_t{w} * h)};
      for (auto& px : b.pixels) px = rng() % 3 == 0;
      return b;
    };
    std::vector<NewSymbol> out;
    const Jbig2ByteBitmap s0 = noise(8, 10), s1 = noise(9, 12), s2 = noise(10, 12);
    out.push_back({s0, {{.id = 0, .refined = s0}}, {}});
    out.push_back({s1, {{.id = 1, .refined = s1, .rdx = 1, .rdy = -1}}, {}});
    out.push_back({s2, {{.id = 4, .refined = s2, .rdx = -2, .rdy = 1}}, {}});
    const Jbig2ByteBitmap& p = inputs[2];
    Jbig2ByteBitmap q = s0;
    q.pixels[1] ^= 1;
    Jbig2ByteBitmap agg;
    agg.width = p.width + q.width + 3;
    agg.height = std::max({p.height, q.height + 2, 13u});
    agg.pixels.assign(std::size_t{agg.width} * agg.height, 0);
    auto stamp = [&](const Jbig2ByteBitmap& g, std::uint32_t x0, std::uint32_t y0) {
      for (std::uint32_t y = 0; y < g.height; ++y)
        for (std::uint32_t x = 0; x < g.width; ++x)
          agg.pixels[std::size_t{y0 + y} * agg.width + x0 + x] |= g.pixels[std::size_t{y} * g.width + x];
    };
    stamp(p, 0, 0);
    stamp(q, p.width + 3, 2);
    out.push_back({agg,
                   {{.id = 2, .x = 0, .y = 0},
                    {.id = 3, .x = static_cast<std::int32_t>(p.width + 3), .y = 2, .refined = q}},
                   {}});
    if (!with_aggregate) out.pop_back();
    return out;
  };

  enum Symbols { kPlain, kRefined, kWithAggregate };
  struct Case {
    const char* name;
    DictionarySpec spec;
    Symbols symbols = kPlain;
    // jbig2dec decodes aggregates with refinement template 0 and Huffman
    // refined symbols otherwise than the written glyphs; those cases are
    // checked against the written glyphs alone.
    bool jbig2dec = true;
  };
  DictionarySpec arithmetic;
  DictionarySpec huffman{.huffman = true};
  DictionarySpec mmr{.huffman = true, .mmr = true};
  UserTable heights{.low = -8, .lines = {{2, 3}, {1, 4}, {3, 5}}, .lower_prefix = 4, .upper_prefix = 4};
  UserTable widths{.low = -4, .lines = {{3, 2}, {2, 3}, {2, 4}, {3, 5}}, .lower_prefix = 4, .upper_prefix = 4,
                   .oob_prefix = 4};
  UserTable sizes{.low = 0, .lines = {{1, 4}, {2, 12}}, .lower_prefix = 3, .upper_prefix = 3};
  DictionarySpec user{.huffman = true, .mmr = true, .dh = heights, .dw = widths, .bmsize = sizes};
  DictionarySpec refagg_a{.refagg = true, .rat = {{{-1, -1}, {1, -2}}}, .input_symbols = 3, .inputs = input_ptrs};
  DictionarySpec refagg_a1 = refagg_a;
  refagg_a1.rtemplate = 1;
  DictionarySpec refagg_h = refagg_a;
  refagg_h.huffman = true;
  UserTable counts{.low = 1, .lines = {{1, 1}, {2, 3}}, .lower_prefix = 3, .upper_prefix = 3};
  DictionarySpec refagg_hu = refagg_h;
  refagg_hu.agginst = counts;
  const std::vector<Case> cases{
      {"arithmetic", arithmetic},
      {"Huffman, stored collective bitmaps", huffman},
      {"Huffman, MMR collective bitmaps", mmr},
      {"Huffman, user tables", user},
      {"refined, arithmetic", refagg_a, kRefined},
      {"refined and aggregate, arithmetic, template 1", refagg_a1, kWithAggregate},
      {"refined and aggregate, arithmetic, template 0", refagg_a, kWithAggregate, false},
      {"refined and aggregate, Huffman", refagg_h, kWithAggregate, false},
      {"refined and aggregate, Huffman, user table", refagg_hu, kWithAggregate, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool refagg_set = c.symbols != kPlain;
    const std::vector<NewSymbol> symbols = refagg_set ? refagg_symbols(c.symbols == kWithAggregate) : plain(glyphs);
    const Bytes data = symbol_dictionary_data(c.spec, symbols);
    std::vector<std::shared_ptr<const HuffmanTable>> tables;
    for (const auto* t : {&c.spec.dh, &c.spec.dw, &c.spec.bmsize, &c.spec.agginst})
      if (*t) tables.push_back(*read_table_segment((*t)->segment_data()));
    std::vector<const HuffmanTable*> table_refs;
    for (const auto& t : tables) table_refs.push_back(t.get());
    const auto got = decode(data, refagg_set ? std::span<const Bitmap* const>(input_refs) : std::span<const Bitmap* const>{},
                            table_refs);
    ASSERT_TRUE(got.result) << text_of(got.result.error());
    ASSERT_EQ(got.result->exported.size(), symbols.size());
    for (std::size_t i = 0; i < symbols.size(); ++i) EXPECT_TRUE(same(got.result->exported[i], symbols[i].bitmap)) << i;
    EXPECT_FALSE(got.result->retained_contexts);

    // jbig2dec: tables, an input dictionary when refining, this dictionary.
    Bytes before;
    std::vector<std::uint32_t> refs;
    std::uint32_t number = 1;
    if (refagg_set) {
      before = before + segment(number, 0, symbol_dictionary_data({}, plain(inputs)));
      refs.push_back(number++);
    }
    for (const auto* t : {&c.spec.dh, &c.spec.dw, &c.spec.bmsize, &c.spec.agginst})
      if (*t) {
        before = before + segment(number, 53, (*t)->segment_data());
        refs.push_back(number++);
      }
    before = before + segment(number, 0, data, refs);
    std::vector<Jbig2ByteBitmap> shown;
    for (const auto& s : symbols) shown.push_back(s.bitmap);
    if (c.jbig2dec) expect_jbig2dec_agrees(text_page(before, {number}, number + 1, shown), c.name);
  }
}

}  // namespace
}  // namespace sarnitex::maldrin_jbig2
