// Symbol dictionaries: the header, new symbols in every coding (generic,
// collective bitmaps stored or MMR-coded, refinement, aggregation), export
// flags, kept contexts, the page walk's branch, limits and damaged data.
// jbig2dec checks the test writer's streams through a text region that
// draws every exported symbol.
#include "maldrin_jbig2/symbol_dictionary.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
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

// A writer specification with the fields `set` changes.
DictionarySpec spec(const std::function<void(DictionarySpec&)>& set) {
  DictionarySpec d;
  set(d);
  return d;
}

AggregatePart part(std::uint32_t id, std::int32_t x, std::int32_t y, std::optional<Jbig2ByteBitmap> refined = {}) {
  AggregatePart p;
  p.id = id;
  p.x = x;
  p.y = y;
  p.refined = std::move(refined);
  return p;
}

// A refined symbol: `bitmap` from symbol `id` placed at (rdx, rdy).
NewSymbol refined(const Jbig2ByteBitmap& bitmap, std::uint32_t id, std::int32_t rdx = 0, std::int32_t rdy = 0) {
  AggregatePart p = part(id, 0, 0, bitmap);
  p.rdx = rdx;
  p.rdy = rdy;
  return {bitmap, {p}, {}};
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

struct PageRun {
  std::expected<void, Jbig2Error> result;
  DecoderState state;
};

PageRun decode_page(const Bytes& stream, const Bytes* globals = nullptr) {
  PageRun run;
  auto parsed = globals != nullptr ? jbig2_parse(ByteView(stream), ByteView(*globals))
                                   : jbig2_parse(ByteView(stream), std::nullopt);
  if (!parsed) {
    run.result = std::unexpected(parsed.error());
    return run;
  }
  std::uint64_t budget = std::uint64_t{1} << 30;
  run.result = jbig2_decode_page(parsed->segments, false, 0, run.state, budget);
  return run;
}

::testing::AssertionResult page_is(const PageRun& run, const jt::Image& want) {
  if (!run.result) return ::testing::AssertionFailure() << text_of(run.result.error());
  const Bitmap& page = *run.state.page;
  if (page.width() != want.width || page.height() != want.height)
    return ::testing::AssertionFailure() << "page size " << page.width() << "x" << page.height();
  for (std::uint32_t y = 0; y < want.height; ++y)
    for (std::uint32_t x = 0; x < want.width; ++x)
      if (page.get_pixel(x, y) != (want.black(x, y) ? 1u : 0u))
        return ::testing::AssertionFailure() << "pixel " << x << "," << y;
  return ::testing::AssertionSuccess();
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
    out.push_back(refined(s0, 0));
    out.push_back(refined(s1, 1, 1, -1));
    out.push_back(refined(s2, 4, -2, 1));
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
    out.push_back({agg, {part(2, 0, 0), part(3, static_cast<std::int32_t>(p.width + 3), 2, q)}, {}});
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
  const DictionarySpec arithmetic;
  const DictionarySpec huffman = spec([](DictionarySpec& d) { d.huffman = true; });
  const DictionarySpec mmr = spec([](DictionarySpec& d) { d.huffman = d.mmr = true; });
  // User tables: {low, {prefix length, range length}..., lower, upper, out-of-band}.
  const UserTable heights{-8, {{2, 3}, {1, 4}, {3, 5}}, 4, 4, std::nullopt};
  const UserTable widths{-4, {{3, 2}, {2, 3}, {2, 4}, {3, 5}}, 4, 4, 4};
  const UserTable sizes{0, {{1, 4}, {2, 12}}, 3, 3, std::nullopt};
  const UserTable counts{1, {{1, 1}, {2, 3}}, 3, 3, std::nullopt};
  const DictionarySpec user = spec([&](DictionarySpec& d) {
    d.huffman = d.mmr = true;
    d.dh = heights;
    d.dw = widths;
    d.bmsize = sizes;
  });
  const DictionarySpec refagg_a = spec([&](DictionarySpec& d) {
    d.refagg = true;
    d.rat = {{{-1, -1}, {1, -2}}};
    d.input_symbols = 3;
    d.inputs = input_ptrs;
  });
  DictionarySpec refagg_a1 = refagg_a;
  refagg_a1.rtemplate = 1;
  DictionarySpec refagg_h = refagg_a;
  refagg_h.huffman = true;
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
    const TextPage page = text_page(before, {number}, number + 1, shown);
    EXPECT_TRUE(page_is(decode_page(page.stream), page.expected));
    if (c.jbig2dec) expect_jbig2dec_agrees(page, c.name);
  }
}

// ---------------------------------------------------------------- crafted streams

constexpr std::uint16_t kHuff = 1, kRefAgg = 2, kDhB5 = 1 << 2, kContextUsed = 1 << 8, kContextRetained = 1 << 9;
const Bytes kNominalAt{3, 0xFF, 0xFD, 0xFF, 2, 0xFE, 0xFE, 0xFE};

// Segment data: flags, the adaptive pixels given, the two counts, then `coded`.
Bytes dictionary(std::uint16_t flags, std::uint32_t exported, std::uint32_t news, const Bytes& coded,
                 const Bytes& at = {}) {
  Bytes out{static_cast<std::uint8_t>(flags >> 8), static_cast<std::uint8_t>(flags)};
  out = out + at;
  put_u32_be(out, exported);
  put_u32_be(out, news);
  return out + coded;
}

const CodeBook& table(unsigned n) {
  static const std::vector<CodeBook> all = [] {
    std::vector<CodeBook> v;
    for (unsigned i = 1; i <= 15; ++i) v.push_back(CodeBook::standard(i));
    return v;
  }();
  return all.at(n - 1);
}

// Export runs with table B.1.
void put_runs(BitWriter& bits, const std::vector<std::int64_t>& runs) {
  for (std::int64_t r : runs) table(1).put(bits, r);
}

// Input symbols of distinct sizes, so that each is known by its size.
struct Inputs {
  explicit Inputs(std::uint32_t n) {
    for (std::uint32_t i = 0; i < n; ++i) bitmaps.push_back(*Bitmap::new_zeroed(i + 1, 2));
    for (const Bitmap& b : bitmaps) refs.push_back(&b);
  }
  std::vector<Bitmap> bitmaps;
  std::vector<const Bitmap*> refs;
};

TEST(SymbolDictionary, ExportFlagsPickRunsOfSymbols) {
  struct Case {
    const char* name;
    std::uint32_t inputs;
    std::vector<std::int64_t> runs;
    std::uint32_t exported;
    std::vector<std::uint32_t> want;  // widths of the exported symbols (input i is i + 1 wide)
    const char* error;
  };
  std::vector<std::int64_t> flips(1026, 0);
  flips.push_back(1);
  const std::vector<Case> cases{
      {"all, after an empty first run", 3, {0, 3}, 3, {1, 2, 3}, nullptr},
      {"the middle one", 3, {1, 1, 1}, 1, {2}, nullptr},
      {"runs of length 0 only flip", 3, {0, 1, 0, 0, 1, 1}, 2, {1, 3}, nullptr},
      {"nothing in, nothing out", 0, {}, 0, {}, nullptr},
      {"nothing in, one asked for", 0, {}, 1, {}, "no symbols available"},
      {"first run past the end", 3, {4}, 0, {}, "symbol ID out of range"},
      {"fewer than declared", 3, {0, 2, 1}, 3, {}, "no symbols available"},
      {"more than declared", 3, {0, 3}, 2, {}, "no symbols available"},
      {"1,026 flips then the last run", 1, flips, 0, {}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Inputs in(c.inputs);
    BitWriter bits;
    put_runs(bits, c.runs);
    const auto got = decode(dictionary(kHuff, c.exported, 0, bits.out), in.refs);
    if (c.error != nullptr) {
      ASSERT_FALSE(got.result);
      EXPECT_EQ(text_of(got.result.error()), c.error);
      continue;
    }
    ASSERT_TRUE(got.result) << text_of(got.result.error());
    std::vector<std::uint32_t> widths;
    for (const Bitmap& b : got.result->exported) widths.push_back(b.width());
    EXPECT_EQ(widths, c.want);
    // Copies, not the input bitmaps themselves.
    for (const Bitmap& b : got.result->exported)
      for (const Bitmap& i : in.bitmaps) EXPECT_NE(&b, &i);
    EXPECT_EQ(got.budget_used, 38 * c.runs.size());
  }

  // Arithmetic export runs: out-of-band and negative lengths are refused
  // with the Huffman texts.
  for (auto [value, text] : {std::pair<std::optional<std::int32_t>, const char*>{std::nullopt, "unexpected out-of-band value"},
                             {-1, "invalid Huffman code"}}) {
    filters::MqEncoder enc;
    filters::Jbig2IntegerContexts iaex;
    filters::encode_jbig2_integer(iaex, enc, value);
    Inputs in(2);
    const auto got = decode(dictionary(0, 0, 0, enc.flush(), kNominalAt), in.refs);
    ASSERT_FALSE(got.result);
    EXPECT_EQ(text_of(got.result.error()), text);
    EXPECT_EQ(got.result.error().category, ErrorCategory::HuffmanError);
  }
}

// A Huffman dictionary of `classes` classes written by hand: each class is
// {height delta, widths...}, stored collective bitmaps of all-black rows.
Bytes hand_dictionary(std::uint16_t flags, std::uint32_t exported, std::uint32_t news,
                      const std::vector<std::vector<std::int64_t>>& classes, const std::vector<std::int64_t>& runs,
                      bool dh_b5 = false) {
  BitWriter bits;
  std::int64_t height = 0;
  for (const auto& c : classes) {
    table(dh_b5 ? 5 : 4).put(bits, c[0]);
    height += c[0];
    std::int64_t width = 0, total = 0;
    for (std::size_t i = 1; i < c.size(); ++i) {
      table(2).put(bits, c[i]);
      width += c[i];
      total += width;
    }
    table(2).put(bits, std::nullopt);
    table(1).put(bits, 0);
    bits.align();
    Bytes rows(static_cast<std::size_t>((total + 7) / 8 * height), 0xFF);
    if (c.size() > 1) bits.bytes(rows);
  }
  put_runs(bits, runs);
  return dictionary(flags | kHuff | (dh_b5 ? kDhB5 : 0), exported, news, bits.out);
}

TEST(SymbolDictionary, LimitsAtTheirValueAndOnePast) {
  struct Case {
    const char* name;
    std::function<Decoded()> run;
    const char* error;  // nothing: accepted
  };
  auto header_only = [](std::uint32_t exported, std::uint32_t news) {
    Bytes data = dictionary(kHuff, exported, news, {});
    Reader reader{ByteView(data)};
    Decoded d;
    auto p = parse_symbol_dictionary(reader);
    if (p)
      d.result = SymbolDictionary{};
    else
      d.result = std::unexpected(p.error());
    return d;
  };
  auto empty_classes = [](unsigned count) {
    std::vector<std::vector<std::int64_t>> classes(count, std::vector<std::int64_t>{0});
    classes.push_back({1, 1});
    return decode(hand_dictionary(0, 1, 1, classes, {0, 1}, true));
  };
  auto flips = [](std::size_t zeros) {
    Inputs in(1);
    std::vector<std::int64_t> runs(zeros, 0);
    runs.push_back(1);
    BitWriter bits;
    put_runs(bits, runs);
    return decode(dictionary(kHuff, 0, 0, bits.out), in.refs);
  };
  auto gathered = [](std::size_t times) {
    SymbolDictionaries kept(1);
    kept[0].first = 5;
    kept[0].second.exported.assign(65536, *Bitmap::new_zeroed(0, 0));
    std::vector<std::uint32_t> refs(times, 5);
    Decoded d;
    auto list = gather_referred_symbols(kept, refs);
    if (list) {
      EXPECT_EQ(list->size(), times * 65536);
      d.result = SymbolDictionary{};
    } else {
      d.result = std::unexpected(list.error());
    }
    return d;
  };
  // Two symbols 11 and 40 wide, 3 high: 3 + 12 and 6 + 12 words held.
  const Bytes two = hand_dictionary(0, 2, 2, {{3, 11, 29}}, {0, 2});
  const std::uint64_t two_words = (3 + 12) + (6 + 12);
  // Work: 38 for the class, 3 x (11 + 4) + 38 and 3 x (40 + 4) + 38 for the
  // symbols, 38 for each of the two runs.
  const std::uint64_t two_work = 38 + (3 * 15 + 38) + (3 * 44 + 38) + 2 * 38;
  auto huge = [] {
    // 16,384 x 16,384 twice: the first fills the area to the limit, the
    // second is refused before it is charged.
    BitWriter bits;
    table(4).put(bits, 16384);
    table(2).put(bits, 16384);
    table(2).put(bits, 0);
    return decode(dictionary(kHuff, 0, 2, bits.out));
  };
  const std::vector<Case> cases{
      {"65,535 symbols declared", [&] { return header_only(65535, 0); }, nullptr},
      {"65,536 symbols declared", [&] { return header_only(65535, 1); }, "too many symbols in a dictionary or referred to"},
      {"a declared sum overflowing", [&] { return header_only(0xFFFFFFFF, 1); },
       "too many symbols in a dictionary or referred to"},
      {"2^20 symbols gathered", [&] { return gathered(16); }, nullptr},
      {"2^20 + 65,536 symbols gathered", [&] { return gathered(17); },
       "too many symbols in a dictionary or referred to"},
      {"1,025 height classes", [&] { return empty_classes(1024); }, nullptr},
      {"1,026 height classes", [&] { return empty_classes(1025); }, "invalid symbol encountered"},
      {"2 x 1 + 1,025 export runs", [&] { return flips(1026); }, nullptr},
      {"2 x 1 + 1,026 export runs", [&] { return flips(1027); }, "invalid symbol encountered"},
      {"as many new symbols as declared", [&] { return decode(hand_dictionary(0, 2, 2, {{3, 11, 29}}, {0, 2})); },
       nullptr},
      {"one new symbol more than declared", [&] { return decode(hand_dictionary(0, 1, 1, {{3, 11, 29}}, {0, 1})); },
       "symbol dictionary contains too many symbols"},
      {"held words at the allowance", [&] { return decode(two, {}, {}, nullptr, two_words); }, nullptr},
      {"held words one past the allowance", [&] { return decode(two, {}, {}, nullptr, two_words - 1); },
       "the segments retain too many bitmaps"},
      {"work at the budget", [&] { return decode(two, {}, {}, nullptr, kRetainedWordsLimit, two_work); }, nullptr},
      {"work one past the budget", [&] { return decode(two, {}, {}, nullptr, kRetainedWordsLimit, two_work - 1); },
       "a stream asks for too much decoding work"},
      {"area past 2^28 pixels", huge, "a bitmap is larger than the decoder holds"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Decoded got = c.run();
    if (c.error == nullptr) {
      EXPECT_TRUE(got.result) << text_of(got.result.error());
    } else {
      ASSERT_FALSE(got.result);
      EXPECT_EQ(text_of(got.result.error()), c.error);
    }
  }
  // The area limit: the first huge symbol was accepted and charged, the
  // second refused before its charge.
  EXPECT_EQ(huge().budget_used, 38 + (16384ull * (16384 + 4) + 38));
  EXPECT_EQ(decode(two).budget_used, two_work);
}

TEST(SymbolDictionary, DamagedDataIsRefused) {
  auto arithmetic_dictionary = [](std::uint16_t flags, std::uint32_t news, auto&& code, const Bytes& extra = {}) {
    filters::MqEncoder enc;
    code(enc);
    return dictionary(flags, news, news, enc.flush(), kNominalAt + extra);
  };
  filters::Jbig2IntegerContexts iadh;
  const Bytes oob_height = arithmetic_dictionary(0, 1, [&](filters::MqEncoder& e) {
    filters::encode_jbig2_integer(iadh, e, std::nullopt);
  });
  // Refinement/aggregate coding: height 2, width 2, REFAGGNINST as given.
  auto refagg = [](std::optional<std::int32_t> instances, std::uint32_t id) {
    filters::MqEncoder e;
    filters::Jbig2IntegerContexts dh, dw, ai, rdx, rdy;
    filters::Jbig2SymbolIdContexts iaid(1);
    filters::encode_jbig2_integer(dh, e, 2);
    filters::encode_jbig2_integer(dw, e, 2);
    filters::encode_jbig2_integer(ai, e, instances);
    filters::encode_jbig2_symbol_id(iaid, e, id);
    filters::encode_jbig2_integer(rdx, e, 0);
    filters::encode_jbig2_integer(rdy, e, 0);
    return dictionary(kRefAgg | (1 << 12), 1, 1, e.flush(), kNominalAt);
  };
  // A Huffman refined symbol whose refinement data is cut short.
  BitWriter cut;
  table(4).put(cut, 2);
  table(2).put(cut, 2);
  table(1).put(cut, 1);   // REFAGGNINST
  cut.put(0, 1);          // ID (one bit for one symbol)
  table(15).put(cut, 0);  // RDX
  table(15).put(cut, 0);  // RDY
  table(1).put(cut, 40);  // BMSIZE
  cut.bytes(Bytes(10, 0));
  // A stored collective bitmap of 10 x 2 needs 4 bytes; 3 are there.
  BitWriter short_rows;
  table(4).put(short_rows, 2);
  table(2).put(short_rows, 10);
  table(2).put(short_rows, std::nullopt);
  table(1).put(short_rows, 0);
  short_rows.bytes(Bytes(3, 0xFF));
  // An empty class skipping 5 bytes where 2 are left.
  BitWriter short_skip;
  table(4).put(short_skip, 2);
  table(2).put(short_skip, std::nullopt);
  table(1).put(short_skip, 5);
  short_skip.bytes(Bytes(2, 0));
  // Height 1 then -2: below 0.
  BitWriter negative;
  table(5).put(negative, 1);
  table(2).put(negative, std::nullopt);
  table(1).put(negative, 0);
  negative.align();
  table(5).put(negative, -2);
  // MMR data that is not MMR.
  BitWriter bad_mmr;
  table(4).put(bad_mmr, 2);
  table(2).put(bad_mmr, 8);
  table(2).put(bad_mmr, std::nullopt);
  table(1).put(bad_mmr, 2);
  bad_mmr.bytes(Bytes{0x00, 0x00});

  struct Case {
    const char* name;
    Bytes data;
    const char* error;
    std::optional<ErrorCategory> category = std::nullopt;
    std::uint32_t inputs = 0;
  };
  const std::vector<Case> cases{
      {"flags cut short", Bytes{0x00}, "unexpected end of input"},
      {"adaptive pixels cut short", Bytes{0x00, 0x00, 3, 0xFF, 0xFD}, "unexpected end of input"},
      {"counts cut short", Bytes{0x00, 0x01, 0, 0, 0, 1, 0, 0}, "unexpected end of input"},
      {"refinement pixels cut short", Bytes{0x00, 0x03, 0xFF}, "unexpected end of input"},
      {"height table 2", dictionary(2 << 2, 0, 0, {}, kNominalAt), "invalid Huffman table selection"},
      {"width table 2 in Huffman coding", dictionary(kHuff | 2 << 4, 0, 0, {}), "invalid Huffman table selection"},
      {"a user width table with none referred", dictionary(3 << 4, 0, 0, {}, kNominalAt),
       "not enough referred Huffman tables"},
      {"adaptive pixel on the current one", dictionary(0, 0, 0, {}, Bytes{0, 0, 0xFD, 0xFF, 2, 0xFE, 0xFE, 0xFE}),
       "invalid adaptive template pixel location"},
      {"template 2 adaptive pixel to the right", dictionary(2 << 10, 0, 0, {}, Bytes{1, 0}),
       "invalid adaptive template pixel location"},
      {"contexts used with none kept", dictionary(kContextUsed, 0, 0, {}, kNominalAt), "invalid symbol encountered"},
      {"height delta out-of-band", oob_height, "unexpected out-of-band value", ErrorCategory::SymbolError},
      {"height below 0", dictionary(kHuff | kDhB5, 0, 2, negative.out),
       "overflow in bitmap dimension computation"},
      {"no instances", refagg(0, 0), "invalid symbol encountered"},
      {"instance count out-of-band", refagg(std::nullopt, 0), "unexpected out-of-band value",
       ErrorCategory::SymbolError},
      {"a symbol refining itself", refagg(1, 0), "symbol ID out of range"},
      {"refinement bytes missing", dictionary(kHuff | kRefAgg | (1 << 12), 1, 1, cut.out),
       "unexpected end of input", std::nullopt, 1},
      {"stored rows missing", dictionary(kHuff, 1, 1, short_rows.out), "unexpected end of input"},
      {"skipped bytes missing", dictionary(kHuff, 1, 1, short_skip.out), "unexpected end of input"},
      {"damaged MMR bitmap", dictionary(kHuff, 1, 1, bad_mmr.out), "invalid MMR-encoded data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Inputs in(c.inputs);
    const Decoded got = decode(c.data, in.refs);
    ASSERT_FALSE(got.result);
    EXPECT_EQ(text_of(got.result.error()), c.error);
    if (c.category) {
      EXPECT_EQ(got.result.error().category, *c.category);
    }
  }
}

// ---------------------------------------------------------------- pages

// A dictionary that keeps its contexts and one that starts from them, as the
// writer, this decoder and jbig2dec read them.
TEST(SymbolDictionary, KeptContextsCarryOn) {
  const auto first = glyph_set(6, 21), second = glyph_set(5, 22);
  CarriedContexts carry;
  const DictionarySpec a = spec([](DictionarySpec& d) { d.context_retained = true; });
  const Bytes data_a = symbol_dictionary_data(a, plain(first), &carry);
  const DictionarySpec b = spec([](DictionarySpec& d) {
    d.context_used = true;
    d.input_symbols = 6;
  });
  const Bytes data_b = symbol_dictionary_data(b, plain(second), &carry);

  const auto got_a = decode(data_a);
  ASSERT_TRUE(got_a.result);
  ASSERT_TRUE(got_a.result->retained_contexts);
  EXPECT_EQ(got_a.result->retained_contexts->generic.size(), 65536u);
  EXPECT_EQ(got_a.result->retained_contexts->refinement.size(), 8192u);
  std::vector<const Bitmap*> inputs;
  for (const Bitmap& g : got_a.result->exported) inputs.push_back(&g);
  const auto got_b = decode(data_b, inputs, {}, &*got_a.result->retained_contexts);
  ASSERT_TRUE(got_b.result) << text_of(got_b.result.error());
  ASSERT_EQ(got_b.result->exported.size(), second.size());
  for (std::size_t i = 0; i < second.size(); ++i) EXPECT_TRUE(same(got_b.result->exported[i], second[i])) << i;
  EXPECT_FALSE(got_b.result->retained_contexts);

  // Fresh contexts do not decode what was coded with the kept ones, and
  // kept lists of another template's size are refused like none.
  const auto fresh = decode(data_b, inputs, {}, nullptr);
  ASSERT_FALSE(fresh.result);
  EXPECT_EQ(text_of(fresh.result.error()), "invalid symbol encountered");
  RetainedContexts small{std::vector<Context>(8192), std::vector<Context>(8192)};
  RetainedContexts long_refinement{std::vector<Context>(65536), std::vector<Context>(8193)};
  for (const RetainedContexts* wrong : {&small, &long_refinement}) {
    const auto refused = decode(data_b, inputs, {}, wrong);
    ASSERT_FALSE(refused.result);
    EXPECT_EQ(text_of(refused.result.error()), "invalid symbol encountered");
  }

  // The page: both dictionaries, one text region drawing all their symbols.
  std::vector<Jbig2ByteBitmap> shown = first;
  shown.insert(shown.end(), second.begin(), second.end());
  const TextPage page = text_page(segment(1, 0, data_a) + segment(2, 0, data_b, {1}), {1, 2}, 3, shown);
  const PageRun run = decode_page(page.stream);
  EXPECT_TRUE(page_is(run, page.expected));
  // jbig2dec does not carry contexts from one dictionary to the next, so
  // the writer and this decoder stand alone here.
  // Without the reference to the first dictionary there are no contexts to use.
  const PageRun orphan = decode_page(text_page(segment(1, 0, data_a) + segment(2, 0, data_b), {1, 2}, 3, shown).stream);
  ASSERT_FALSE(orphan.result);
  EXPECT_EQ(text_of(orphan.result.error()), "invalid symbol encountered");
}

// The page walk keeps every dictionary under its number, charges what it
// retains, and finds the later of two dictionaries numbered alike.
TEST(SymbolDictionary, PageWalkKeepsDictionaries) {
  const auto glyphs = glyph_set(4, 31), others = glyph_set(3, 32);
  const Bytes data = symbol_dictionary_data(spec([](DictionarySpec& d) { d.context_retained = true; }), plain(glyphs));
  const Bytes other = symbol_dictionary_data({}, plain(others));
  Bytes info;
  filters::write_page_info(info, 16, 16);
  const Bytes page = segment(0, 48, info) + segment(1, 0, data) + segment(2, 0, other);
  const PageRun run = decode_page(page);
  ASSERT_TRUE(run.result) << text_of(run.result.error());
  ASSERT_EQ(run.state.symbol_dictionaries.size(), 2u);
  std::uint64_t cost = 0;
  for (const auto& g : glyphs) cost += (g.width + 31) / 32 * g.height + 12;
  cost += (65536 + 8192) / 4 + 32;
  for (const auto& g : others) cost += (g.width + 31) / 32 * g.height + 12;
  cost += 32;
  EXPECT_EQ(run.state.retained_words, cost);
  const SymbolDictionary* two = run.state.symbol_dictionary(2);
  ASSERT_NE(two, nullptr);
  for (std::size_t i = 0; i < others.size(); ++i) EXPECT_TRUE(same(two->exported[i], others[i]));
  EXPECT_EQ(run.state.symbol_dictionary(3), nullptr);

  // A global dictionary and a page dictionary both numbered 1: the page's is found.
  const Bytes globals = segment(1, 0, other);
  const PageRun both = decode_page(segment(0, 48, info) + segment(1, 0, data), &globals);
  ASSERT_TRUE(both.result) << text_of(both.result.error());
  ASSERT_EQ(both.state.symbol_dictionaries.size(), 2u);
  EXPECT_EQ(both.state.symbol_dictionary(1)->exported.size(), glyphs.size());
}

// Pages coded by the project's encoders, alone and sharing one dictionary
// in a globals stream, decode to their images as jbig2dec decodes them.
TEST(SymbolDictionary, EncodedTextPagesRoundTrip) {
  std::mt19937 rng(41);
  std::vector<Jbig2ByteBitmap> alphabet;
  for (int i = 0; i < 20; ++i) alphabet.push_back(jt::glyph(rng));
  std::vector<jt::Image> images;
  for (int i = 0; i < 3; ++i) images.push_back(jt::text_page(360, 200, alphabet, rng));

  const auto single = filters::encode_jbig2(images[0].rows, images[0].width, images[0].height);
  ASSERT_TRUE(single);
  EXPECT_TRUE(page_is(decode_page(*single), images[0]));

  std::vector<filters::Jbig2Image> inputs;
  for (const auto& img : images) inputs.push_back({img.rows, img.width, img.height});
  const auto shared = filters::encode_jbig2_shared(inputs);
  ASSERT_TRUE(shared);
  ASSERT_TRUE(*shared);
  for (std::size_t i = 0; i < images.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE((*shared)->pages[i]);
    const Bytes& stream = *(*shared)->pages[i];
    EXPECT_TRUE(page_is(decode_page(stream, &(*shared)->globals), images[i]));
    if (jt::have_jbig2dec()) {
      auto theirs = jt::jbig2dec(stream, &(*shared)->globals);
      ASSERT_TRUE(theirs);
      EXPECT_EQ(theirs->rows, images[i].rows);
    }
  }
}

// A height class without symbols still has its collective bitmap size
// read, and that many bytes are passed over.
TEST(SymbolDictionary, EmptyHeightClassSkipsItsBytes) {
  BitWriter bits;
  table(4).put(bits, 2);
  table(2).put(bits, std::nullopt);
  table(1).put(bits, 3);
  bits.bytes(Bytes{0xAA, 0xBB, 0xCC});
  table(4).put(bits, 1);  // height 3
  table(2).put(bits, 10);
  table(2).put(bits, std::nullopt);
  table(1).put(bits, 0);
  bits.bytes(Bytes{0xFF, 0xC0, 0x80, 0x40, 0x00, 0x00});  // 10 x 3 stored: 2 bytes a row
  put_runs(bits, {0, 1});
  const auto got = decode(dictionary(kHuff, 1, 1, bits.out));
  ASSERT_TRUE(got.result) << text_of(got.result.error());
  ASSERT_EQ(got.result->exported.size(), 1u);
  const Bitmap& b = got.result->exported[0];
  ASSERT_EQ(b.width(), 10u);
  ASSERT_EQ(b.height(), 3u);
  EXPECT_EQ(b.word(0), 0xFFC00000u);
  EXPECT_EQ(b.word(1), 0x80400000u);
  EXPECT_EQ(b.word(2), 0u);

  Jbig2ByteBitmap glyph{10, 3, std::vector<std::uint8_t>(30, 0)};
  for (std::uint32_t x = 0; x < 10; ++x) glyph.pixels[x] = 1;
  glyph.pixels[10] = glyph.pixels[19] = 1;
  const TextPage page = text_page(segment(1, 0, dictionary(kHuff, 1, 1, bits.out)), {1}, 2, {glyph});
  // jbig2dec refuses this stream: it makes a collective bitmap for the empty
  // class and fails on its zero width. The class is valid and decodes here.
  EXPECT_TRUE(page_is(decode_page(page.stream), page.expected));
}

// The header reads the adaptive pixels its codings use and no others, and
// maps the table choices.
TEST(SymbolDictionary, HeaderReadsWhatItsCodingsUse) {
  struct Case {
    const char* name;
    std::uint16_t flags;
    std::size_t pixel_bytes;  // adaptive and refinement pixel bytes read
    std::array<std::uint8_t, 4> tables;
  };
  const std::vector<Case> cases{
      {"arithmetic, template 0", 0, 8, {4, 2, 1, 1}},
      {"arithmetic, template 2", 2 << 10, 2, {4, 2, 1, 1}},
      {"Huffman, B.5 and B.3", kHuff | 1 << 2 | 1 << 4, 0, {5, 3, 1, 1}},
      {"Huffman, user tables everywhere", kHuff | 3 << 2 | 3 << 4 | 0xC0, 0, {0, 0, 0, 0}},
      {"refinement template 0", kHuff | kRefAgg, 4, {4, 2, 1, 1}},
      {"refinement template 1", kHuff | kRefAgg | 1 << 12, 0, {4, 2, 1, 1}},
      {"no refinement, template 0", kHuff, 0, {4, 2, 1, 1}},
      {"reserved bits", kHuff | 0xE000, 0, {4, 2, 1, 1}},
  };
  const Bytes pixels{0xFF, 0xFF, 0xFD, 0xFF, 2, 0xFE, 0xFE, 0xFE};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes data = dictionary(c.flags, 7, 9, Bytes{0xAB, 0xCD}, Bytes(pixels.begin(), pixels.begin() + c.pixel_bytes));
    Reader reader{ByteView(data)};
    auto p = parse_symbol_dictionary(reader);
    ASSERT_TRUE(p) << text_of(p.error());
    EXPECT_EQ(p->sdnumexsyms, 7u);
    EXPECT_EQ(p->sdnumnewsyms, 9u);
    EXPECT_TRUE(std::ranges::equal(p->data, Bytes{0xAB, 0xCD}));
    EXPECT_EQ((std::array<std::uint8_t, 4>{p->sdhuffdh, p->sdhuffdw, p->sdhuffbmsize, p->sdhuffagginst}), c.tables);
    if (c.pixel_bytes == 8) {
      EXPECT_EQ(p->sdat[0], (AdaptivePixel{-1, -1}));
      EXPECT_EQ(p->sdat[3], (AdaptivePixel{-2, -2}));
    }
    if (c.pixel_bytes == 4) {
      EXPECT_EQ(p->sdrat[0], (AdaptivePixel{-1, -1}));
      EXPECT_EQ(p->sdrat[1], (AdaptivePixel{-3, -1}));
    }
  }
}

}  // namespace
}  // namespace sarnitex::maldrin_jbig2
