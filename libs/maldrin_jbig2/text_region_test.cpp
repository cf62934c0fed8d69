// Text regions: the data header and its symbol-ID code table, the choice of
// Huffman tables, the instance procedure in both codings (corners,
// transposition, strips, S offsets, refined instances) against a plain
// model and jbig2dec, its limits and work charges, and the page walk's text
// region steps.
#include "maldrin_jbig2/text_region.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "filters/jbig2_test_util.hpp"
#include "maldrin_jbig2/page.hpp"
#include "maldrin_jbig2/testing_text.hpp"

namespace sarnitex::maldrin_jbig2 {
namespace {

using filters::Jbig2ByteBitmap;
using support::Bytes;
using namespace testing;
namespace jt = filters::jbig2_test;

constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::string text_of(const Jbig2Error& e) { return std::string(e.text()); }
template <class T>
std::string text_of(const std::expected<T, Jbig2Error>& r) {
  return r ? "ok" : text_of(r.error());
}

// Symbols as the decoder holds them, and the list view over them.
struct Symbols {
  explicit Symbols(std::span<const Jbig2ByteBitmap> glyphs) {
    for (const auto& g : glyphs) bitmaps.push_back(to_bitmap(g));
    for (const auto& b : bitmaps) refs.push_back(&b);
  }
  SymbolList list() const { return {refs, {}}; }
  std::vector<Bitmap> bitmaps;
  std::vector<const Bitmap*> refs;
};

std::vector<Jbig2ByteBitmap> glyphs(unsigned seed, std::size_t count) {
  std::mt19937 rng(seed);
  std::vector<Jbig2ByteBitmap> out;
  for (std::size_t i = 0; i < count; ++i) out.push_back(jt::glyph(rng, 14, 18));
  return out;
}

// ------------------------------------------------------------------ header

Bytes header(std::uint16_t flags, std::optional<std::uint16_t> huffman_flags, const Bytes& at, std::uint32_t instances,
             const Bytes& rest = {}, std::uint8_t region_flags = 0) {
  Bytes out;
  filters::write_region_info(out, 40, 30, 2, 3);
  out[16] = region_flags;
  jt::put_be(out, flags, 2);
  if (huffman_flags) jt::put_be(out, *huffman_flags, 2);
  out.insert(out.end(), at.begin(), at.end());
  jt::put_be(out, instances, 4);
  out.insert(out.end(), rest.begin(), rest.end());
  return out;
}

TEST(TextRegionHeader, FlagsOffsetsAndAdaptivePixels) {
  struct Case {
    const char* name;
    std::uint16_t flags;
    Bytes at;
    int dsoffset;
  };
  const Case cases[] = {
      // SBDSOFFSET 10000: -16; refinement template 0 reads four AT bytes.
      {"offset -16, template 0", 0x4000 | 0x0002, {0xFE, 0xFF, 0x01, 0x02}, -16},
      // 01111: 15; refinement with template 1 reads no AT bytes.
      {"offset 15, template 1", 0x3C00 | 0x8002, {}, 15},
      {"no refinement", 0x7C00, {}, -1},
  };
  for (const Case& c : cases) {
    const Bytes data = header(c.flags, std::nullopt, c.at, 7, {0xAB});
    Reader reader(data);
    auto p = parse_text_region(reader, 3);
    ASSERT_TRUE(p) << c.name << ": " << text_of(p);
    EXPECT_EQ(p->sbdsoffset, c.dsoffset) << c.name;
    EXPECT_EQ(p->sbnuminstances, 7u) << c.name;
    ASSERT_EQ(p->data.size(), 1u) << c.name;
    EXPECT_EQ(p->data[0], 0xAB) << c.name;
    if (c.at.empty()) {
      EXPECT_EQ(p->refinement_adaptive_pixels, (RefinementAdaptivePixels{})) << c.name;
    } else {
      EXPECT_EQ(p->refinement_adaptive_pixels, (RefinementAdaptivePixels{{{-2, -1}, {1, 2}}})) << c.name;
    }
  }

  // Every other field of the flags and the Huffman selectors.
  const std::uint16_t flags = 0x0001 | 0x000C | 0x0010 | 0x0040 | 0x0180 | 0x0200;
  const Bytes data = header(flags, 0x3000 | 0x0800 | 0x0200 | 0x0040 | 0x0020 | 0x0004 | 0x0003, {}, 0,
                            Bytes(18, 0), 0x04);
  Reader reader(data);
  auto p = parse_text_region(reader, 0);
  ASSERT_TRUE(p) << text_of(p);
  EXPECT_TRUE(p->sbhuff);
  EXPECT_FALSE(p->sbrefine);
  EXPECT_EQ(p->logsbstrips, 3);
  EXPECT_EQ(p->refcorner, ReferenceCorner::TopLeft);
  EXPECT_TRUE(p->transposed);
  EXPECT_EQ(p->sbcombop, CombinationOperator::Xnor);
  EXPECT_EQ(p->sbdefpixel, 1);
  EXPECT_EQ(p->region.combination_operator, CombinationOperator::Replace);
  EXPECT_EQ(p->region.x, 2u);
  ASSERT_TRUE(p->huffman_flags);
  const TextRegionHuffmanFlags& h = *p->huffman_flags;
  EXPECT_EQ((std::array<int, 8>{h.sbhufffs, h.sbhuffds, h.sbhuffdt, h.sbhuffrdw, h.sbhuffrdh, h.sbhuffrdx,
                                h.sbhuffrdy, h.sbhuffrsize}),
            (std::array<int, 8>{3, 1, 2, 1, 2, 2, 3, 0}));
  // With no symbols: the 35 run-code lengths (140 bits), the byte boundary,
  // and the coded data right after.
  ASSERT_TRUE(p->symbol_id_table);
  EXPECT_EQ(p->data.size(), 0u);
}

// Symbol-ID code tables: 35 run-code lengths of four bits, then run codes.
// The run-code table here gives every value 0 to 34 six bits (code = value).
Bytes symbol_id_table_bits(const std::function<void(BitWriter&)>& codes) {
  BitWriter w;
  for (int i = 0; i < 35; ++i) w.put(6, 4);
  codes(w);
  w.align();
  return w.out;
}

TEST(TextRegionHeader, SymbolIdCodeTable) {
  // A length, a repeat of it, runs of zeros of both kinds, two lengths.
  const Bytes good = symbol_id_table_bits([](BitWriter& w) {
    w.put(3, 6);   // symbol 0: 3
    w.put(32, 6);  // repeat 3 three times: symbols 1-3
    w.put(0, 2);
    w.put(33, 6);  // three zeros: symbols 4-6
    w.put(0, 3);
    w.put(34, 6);  // eleven zeros: symbols 7-17
    w.put(0, 7);
    w.put(2, 6);  // symbols 18 and 19: 2
    w.put(2, 6);
  });
  {
    const Bytes data = header(0x0001, 0, {}, 0, good + Bytes{0x5A});
    Reader reader(data);
    auto p = parse_text_region(reader, 20);
    ASSERT_TRUE(p) << text_of(p);
    ASSERT_EQ(p->data.size(), 1u);
    EXPECT_EQ(p->data[0], 0x5A);
    // Codes: symbols 18 and 19 "00" and "01", symbols 0-3 "100" to "111";
    // the symbols of length 0 have none.
    const auto decode = [&](std::uint8_t byte) {
      const Bytes b{byte};
      Reader r(b);
      return **p->symbol_id_table->decode(r);
    };
    EXPECT_EQ(decode(0x00), 18);
    EXPECT_EQ(decode(0x40), 19);
    EXPECT_EQ(decode(0x80), 0);
    EXPECT_EQ(decode(0xE0), 3);
  }

  struct Bad {
    const char* name;
    Bytes table;
    std::uint32_t symbols;
    std::string error;
  };
  const Bad bad[] = {
      {"repeat first", symbol_id_table_bits([](BitWriter& w) { w.put(32, 6), w.put(0, 2); }), 4,
       "invalid Huffman code"},
      {"repeat past the end", symbol_id_table_bits([](BitWriter& w) { w.put(5, 6), w.put(32, 6), w.put(1, 2); }), 4,
       "invalid Huffman code"},
      {"zeros past the end", symbol_id_table_bits([](BitWriter& w) { w.put(34, 6), w.put(0, 7); }), 10,
       "invalid Huffman code"},
      {"run-code lengths cut short", Bytes(17, 0x66), 1, "invalid Huffman code"},
      {"extra bits cut short", Bytes(17, 0x66) + Bytes{0x68, 0x80}, 20, "invalid Huffman code"},
      {"a run code cut short", Bytes(17, 0x66) + Bytes{0x60}, 2, "unexpected end of input"},
  };
  for (const Bad& c : bad) {
    const Bytes data = header(0x0001, 0, {}, 0, c.table);
    Reader reader(data);
    EXPECT_EQ(text_of(parse_text_region(reader, c.symbols)), c.error) << c.name;
  }
}

TEST(TextRegionHeader, CutShortOrBadOperator) {
  const Bytes full = header(0x0002, std::nullopt, {1, 2, 3, 4}, 9);
  for (std::size_t n = 0; n < full.size(); ++n) {
    const Bytes cut(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n));
    Reader reader(cut);
    EXPECT_EQ(text_of(parse_text_region(reader, 0)), "unexpected end of input") << n;
  }
  for (std::uint8_t op : {5, 0x10}) {
    const Bytes data = header(0, std::nullopt, {}, 0, {}, op);
    Reader reader(data);
    EXPECT_EQ(text_of(parse_text_region(reader, 0)), "invalid combination operator") << int{op};
  }
}

// ------------------------------------------------------------------ tables

TEST(TextRegionTables, SelectorsAndUserTables) {
  auto user_a = standard_table(2), user_b = standard_table(3);
  const std::vector<const HuffmanTable*> two{user_a.get(), user_b.get()};
  const std::vector<const HuffmanTable*> one{user_a.get()};
  auto id_table = standard_table(1);

  // Selectors FS, DS, DT, RDW, RDH, RDX, RDY, RSIZE.
  struct Case {
    const char* name;
    std::array<std::uint8_t, 8> s;
    bool refine;
    const std::vector<const HuffmanTable*>* users;
    std::string error;
  };
  const std::vector<const HuffmanTable*> none;
  const Case cases[] = {
      {"FS 2", {2, 0, 0, 0, 0, 0, 0, 0}, true, &none, "invalid Huffman table selection"},
      {"RDX 2", {0, 0, 0, 0, 0, 2, 0, 0}, true, &none, "invalid Huffman table selection"},
      {"RDW 2 without refinement", {0, 0, 0, 2, 0, 0, 0, 0}, false, &none, "invalid Huffman table selection"},
      {"FS 3 and DT 3, one user table", {3, 0, 3, 0, 0, 0, 0, 0}, true, &one, "not enough referred Huffman tables"},
      {"RSIZE user, none left", {0, 0, 0, 0, 0, 0, 0, 1}, true, &none, "not enough referred Huffman tables"},
      {"FS 3 and DT 3, two user tables", {3, 0, 3, 0, 0, 0, 0, 0}, true, &two, "ok"},
      {"RDX 3 without refinement", {0, 0, 0, 0, 0, 3, 0, 0}, false, &one, "ok"},
  };
  for (const Case& c : cases) {
    TextRegionParams p;
    p.sbhuff = true;
    p.sbrefine = c.refine;
    p.huffman_flags = TextRegionHuffmanFlags{c.s[0], c.s[1], c.s[2], c.s[3], c.s[4], c.s[5], c.s[6], c.s[7]};
    p.symbol_id_table = id_table;
    StandardTables slots;
    EXPECT_EQ(text_of(select_text_region_tables(p, *c.users, slots)), c.error) << c.name;
  }

  // Which table each selector gives; B.14 for RDX and B.15 for RDY read
  // differently, and user tables go in selector order.
  TextRegionParams p;
  p.sbhuff = true;
  p.huffman_flags = TextRegionHuffmanFlags{3, 2, 1, 1, 0, 0, 1, 1};
  p.symbol_id_table = id_table;
  StandardTables slots;
  const std::vector<const HuffmanTable*> three{user_a.get(), user_b.get(), id_table.get()};
  auto t = select_text_region_tables(p, three, slots);
  ASSERT_TRUE(t) << text_of(t);
  EXPECT_EQ(t->fs, user_a.get());
  EXPECT_EQ(t->ds, slots[9].get());  // B.10
  EXPECT_EQ(t->dt, slots[11].get());
  EXPECT_EQ(t->rdw, slots[14].get());
  EXPECT_EQ(t->rdh, slots[13].get());
  EXPECT_EQ(t->rdx, slots[13].get());
  EXPECT_EQ(t->rdy, slots[14].get());
  EXPECT_EQ(t->rsize, user_b.get());
  EXPECT_EQ(t->symbol_id, id_table.get());
  ASSERT_TRUE(slots[9] && slots[11] && slots[13] && slots[14]);
  EXPECT_FALSE(slots[0]);  // B.1 was not asked for

  // Parameters without selectors, or without a symbol-ID code table.
  TextRegionParams arithmetic;
  EXPECT_EQ(text_of(select_text_region_tables(arithmetic, none, slots)), "invalid Huffman table selection");
  p.symbol_id_table.reset();
  EXPECT_EQ(text_of(select_text_region_tables(p, three, slots)), "not enough referred Huffman tables");
}

// ------------------------------------------------------------------ decoding

// A layout of instances: random symbols at random corners, some reaching
// past the region's edges, every third refined when `refine` (size and
// offsets within -2 to 2, a few pixels changed).
std::vector<InstanceSpec> layout(unsigned seed, std::span<const Jbig2ByteBitmap> symbols, std::uint32_t width,
                                 std::uint32_t height, std::size_t count, bool refine) {
  std::mt19937 rng(seed);
  std::vector<InstanceSpec> out;
  for (std::size_t i = 0; i < count; ++i) {
    InstanceSpec in;
    in.id = static_cast<std::uint32_t>(rng() % symbols.size());
    in.x = static_cast<std::int32_t>(rng() % (width + 10)) - 6;
    in.y = static_cast<std::int32_t>(rng() % (height + 10)) - 6;
    if (refine && i % 3 == 1) {
      const Jbig2ByteBitmap& s = symbols[in.id];
      Refinement r;
      r.rdw = static_cast<std::int32_t>(rng() % 5) - 2;
      r.rdh = static_cast<std::int32_t>(rng() % 5) - 2;
      r.rdx = static_cast<std::int32_t>(rng() % 5) - 2;
      r.rdy = static_cast<std::int32_t>(rng() % 5) - 2;
      r.bitmap.width = static_cast<std::uint32_t>(static_cast<std::int32_t>(s.width) + r.rdw);
      r.bitmap.height = static_cast<std::uint32_t>(static_cast<std::int32_t>(s.height) + r.rdh);
      r.bitmap.pixels.assign(std::size_t{r.bitmap.width} * r.bitmap.height, 0);
      for (std::uint32_t y = 0; y < r.bitmap.height; ++y)
        for (std::uint32_t x = 0; x < r.bitmap.width; ++x)
          r.bitmap.pixels[std::size_t{y} * r.bitmap.width + x] =
              static_cast<std::uint8_t>(byte_pixel(s, x, y) ^ (rng() % 9 == 0 ? 1 : 0));
      in.refinement = std::move(r);
    }
    out.push_back(std::move(in));
  }
  return out;
}

struct Decoding {
  std::expected<TextRegion, Jbig2Error> region;
  std::uint64_t budget;
};

// Decodes the region data straight from a symbol list, as the page walk does
// after gathering.
Decoding decode_direct(const Bytes& data, const Symbols& symbols, const std::vector<TableSpec>& user_specs = {},
                       std::uint64_t budget = 1ull << 40) {
  std::vector<std::shared_ptr<const HuffmanTable>> kept;
  std::vector<const HuffmanTable*> user;
  for (const TableSpec& t : user_specs) {
    kept.push_back(*read_table_segment(t.segment_data()));
    user.push_back(kept.back().get());
  }
  Reader reader(data);
  auto params = parse_text_region(reader, symbols.list().size());
  if (!params) return {std::unexpected(params.error()), budget};
  StandardTables slots;
  std::vector<Context> contexts;
  auto region = decode_text_region(*params, symbols.list(), user, slots, contexts, budget);
  return {std::move(region), budget};
}

// The page the model gives: default pixel, then the region composed with
// its external operator.
jt::Image model_page(const jt::PageSpec& page, const TextSpec& spec, const Jbig2ByteBitmap& region) {
  jt::Image img = jt::white(page.width, page.height);
  for (std::uint32_t y = 0; y < page.height; ++y)
    for (std::uint32_t x = 0; x < page.width; ++x) {
      unsigned d = page.default_pixel;
      if (x >= spec.x && y >= spec.y && x - spec.x < region.width && y - spec.y < region.height) {
        const unsigned s = region.pixels[std::size_t{y - spec.y} * region.width + (x - spec.x)];
        switch (spec.external_operator) {
          case 0: d |= s; break;
          case 1: d &= s; break;
          case 2: d ^= s; break;
          case 3: d = 1 - (d ^ s); break;
          default: d = s; break;
        }
      }
      if (d != 0) img.set_black(x, y);
    }
  return img;
}

// The page our whole decoder gives for a stream, as image rows.
std::expected<jt::Image, Jbig2Error> decode_page(const Bytes& stream, std::uint64_t budget = 1ull << 30) {
  auto parsed = jbig2_parse(stream, std::nullopt);
  if (!parsed) return std::unexpected(parsed.error());
  DecoderState state;
  if (auto ok = jbig2_decode_page(parsed->segments, parsed->has_end_of_stripe, parsed->stripe_height, state, budget);
      !ok)
    return std::unexpected(ok.error());
  const Bitmap& page = *state.page;
  jt::Image img = jt::white(page.width(), page.height());
  for (std::uint32_t y = 0; y < page.height(); ++y)
    for (std::uint32_t x = 0; x < page.width(); ++x)
      if (page.get_pixel(x, y) != 0) img.set_black(x, y);
  return img;
}

std::string first_difference(const jt::Image& a, const jt::Image& b) {
  if (a.width != b.width || a.height != b.height) return "sizes differ";
  for (std::uint32_t y = 0; y < a.height; ++y)
    for (std::uint32_t x = 0; x < a.width; ++x)
      if (a.black(x, y) != b.black(x, y)) return "pixel " + std::to_string(x) + "," + std::to_string(y);
  return "";
}

std::string first_difference(const Jbig2ByteBitmap& a, const Jbig2ByteBitmap& b) {
  if (a.width != b.width || a.height != b.height) return "sizes differ";
  for (std::size_t i = 0; i < a.pixels.size(); ++i)
    if ((a.pixels[i] != 0) != (b.pixels[i] != 0))
      return "pixel " + std::to_string(i % a.width) + "," + std::to_string(i / a.width);
  return "";
}

struct StreamCase {
  std::string name;
  TextSpec spec;
  jt::PageSpec page{64, 48};
  std::uint8_t region_type = kImmediateLosslessTextRegion;
  unsigned seed = 1;
  std::size_t instances = 40;
  // Whether jbig2dec decodes it as we do. It does not for refined instances
  // of Huffman-coded regions: it reads no adaptive pixels for refinement
  // template 0 there, and decodes template 1's BMSIZE bytes to another
  // bitmap than the one written (its arithmetic-coded refinements agree).
  bool oracle = true;
};

// The streams of the writer: every corner with and without transposition
// in both codings, 1 to 8 strips, S offsets from -16 to 15, refinement in
// both codings and templates, every instance operator, table segments,
// run-coded symbol-ID tables, full-page regions on both page colours.
std::vector<StreamCase> stream_cases() {
  std::vector<StreamCase> out;
  const int offsets[] = {-16, -3, 0, 2, 15, -1, 5, -9};
  for (bool huffman : {false, true})
    for (unsigned corner = 0; corner < 4; ++corner)
      for (bool transposed : {false, true}) {
        const unsigned k = corner * 2 + (transposed ? 1 : 0);
        StreamCase c;
        c.name = std::string(huffman ? "huffman" : "arithmetic") + " corner " + std::to_string(corner) +
                 (transposed ? " transposed" : "");
        TextSpec& s = c.spec;
        s.width = 50;
        s.height = 40;
        s.x = 7;
        s.y = 3;
        s.external_operator = k % 5;
        s.huffman = huffman;
        s.refine = k % 2 == 0;
        s.logsbstrips = k % 4;
        s.refcorner = corner;
        s.transposed = transposed;
        s.combination_operator = (k + (huffman ? 1 : 0)) % 4;
        s.default_pixel = k / 4 % 2;
        s.dsoffset = offsets[k];
        s.rtemplate = k / 2 % 2;
        if (k == 4) s.rat = {{{-2, -1}, {1, 1}}};
        if (huffman) s.selectors = {0, static_cast<unsigned>(k % 3), k % 3, 1, 1, 1, 1, 0};
        c.seed = 10 + k + (huffman ? 100 : 0);
        c.oracle = !(huffman && s.refine);
        out.push_back(c);
      }

  // Eight strips with transposition, B.14 for refinement sizes and B.15
  // for offsets.
  StreamCase strips8;
  strips8.name = "huffman 8 strips, B.14 and B.15";
  strips8.spec = {.width = 60, .height = 44, .huffman = true, .refine = true, .logsbstrips = 3, .refcorner = 2,
                  .dsoffset = -5};
  strips8.spec.selectors = {1, 0, 2, 0, 0, 1, 1, 0};
  strips8.page = jt::PageSpec(60, 44);
  strips8.oracle = false;
  out.push_back(strips8);

  // Table segments for FS, DS (with an out-of-band line) and DT, taken in
  // that order; then also for RDX and RSIZE of refined instances. (jbig2dec
  // wants one byte more of a table segment whose lines end exactly at a
  // byte boundary, so these do not; and after the long form of a
  // referred-to count of five it reads no retention byte, taking that byte
  // for the first referred-to number.)
  StreamCase user;
  user.name = "huffman table segments";
  user.spec = {.width = 56, .height = 40, .x = 4, .y = 4, .huffman = true, .logsbstrips = 1,
               .refcorner = 1, .dsoffset = -2};
  user.spec.selectors = {3, 3, 3, 1, 1, 1, 1, 0};
  const TableSpec fs{.htps = 4, .htrs = 5, .htlow = -40, .hthigh = 88, .lines = {{2, 5}, {2, 5}, {3, 5}, {3, 5}},
                     .lower_prefix = 5, .upper_prefix = 5};
  const TableSpec ds{.htps = 3, .htrs = 4, .htlow = -8, .hthigh = 48, .lines = {{2, 3}, {2, 4}, {3, 4}, {4, 4}},
                     .lower_prefix = 5, .upper_prefix = 5, .oob_prefix = 3};
  const TableSpec dt{.htps = 4, .htrs = 3, .htlow = 0, .hthigh = 16, .lines = {{1, 2}, {2, 2}, {3, 3}},
                     .lower_prefix = 4, .upper_prefix = 4};
  const TableSpec rdx{.htps = 3, .htrs = 2, .htlow = -4, .hthigh = 4, .lines = {{2, 1}, {2, 1}, {2, 1}, {3, 1}},
                      .lower_prefix = 4, .upper_prefix = 4};
  const TableSpec rsize{.htps = 5, .htrs = 5, .htlow = 0, .hthigh = 256,
                        .lines = {{2, 5}, {2, 5}, {3, 5}, {3, 5}, {4, 5}, {4, 5}, {5, 5}, {6, 5}},
                        .lower_prefix = 6, .upper_prefix = 6};
  user.spec.user_tables = {fs, ds, dt};
  user.page = jt::PageSpec(64, 48);
  out.push_back(user);
  user.name = "huffman table segments with refinement";
  user.spec.refine = true;
  user.spec.selectors = {3, 3, 3, 1, 1, 3, 1, 1};
  user.spec.user_tables = {fs, ds, dt, rdx, rsize};
  user.oracle = false;
  out.push_back(user);

  // A run-coded symbol-ID table with unused symbols (length 0), repeats and
  // varied lengths; the layout uses only symbols with codes.
  StreamCase runs;
  runs.name = "huffman run-coded symbol IDs";
  runs.spec = {.width = 64, .height = 48, .huffman = true, .logsbstrips = 2, .refcorner = 0, .dsoffset = 3};
  runs.spec.symbol_code_lengths = {2, 3, 3, 3, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 4, 4, 0, 0, 0, 4};
  runs.spec.run_code_lengths.assign(35, 0);
  for (unsigned v : {2u, 3u, 4u, 32u, 33u, 34u}) runs.spec.run_code_lengths[v] = 3;
  out.push_back(runs);

  // Full-page regions: straight onto an untouched page where that is the
  // same, through a region bitmap where it is not (OR on a black page).
  for (unsigned page_default : {0u, 1u})
    for (unsigned op : {0u, 1u, 4u}) {
      StreamCase full;
      full.name = "full page, page " + std::to_string(page_default) + " op " + std::to_string(op);
      full.spec = {.width = 48, .height = 32, .external_operator = op, .refcorner = 1,
                   .combination_operator = page_default == 0 ? 0u : 1u, .default_pixel = page_default};
      full.page = jt::PageSpec(48, 32).with_default_pixel(page_default);
      full.seed = 50 + op + page_default * 7;
      out.push_back(full);
    }
  StreamCase intermediate;
  intermediate.name = "intermediate region, kept";
  intermediate.spec = {.width = 20, .height = 20, .x = 3, .y = 2, .refcorner = 1};
  intermediate.region_type = kIntermediateTextRegion;
  intermediate.page = jt::PageSpec(24, 24);
  out.push_back(intermediate);
  return out;
}

// Which symbols a case may place: those with a code.
std::vector<InstanceSpec> case_layout(const StreamCase& c, std::span<const Jbig2ByteBitmap> symbols) {
  auto instances = layout(c.seed, symbols, c.spec.width, c.spec.height, c.instances, c.spec.refine);
  if (!c.spec.symbol_code_lengths.empty())
    for (auto& in : instances)
      while (c.spec.symbol_code_lengths[in.id] == 0) in.id = (in.id + 1) % symbols.size();
  return instances;
}

TEST(TextRegionDecoding, WriterStreamsMatchTheModelAndJbig2dec) {
  const std::vector<Jbig2ByteBitmap> alphabet = glyphs(7, 22);
  const Symbols symbols(alphabet);
  const bool have_oracle = jt::have_jbig2dec();
  for (const StreamCase& c : stream_cases()) {
    SCOPED_TRACE(c.name);
    const auto instances = case_layout(c, alphabet);
    const Jbig2ByteBitmap expected = render_text_region(c.spec, alphabet, instances);

    // The region by itself.
    const Bytes data = text_region_data(c.spec, alphabet, instances);
    auto direct = decode_direct(data, symbols, c.spec.user_tables);
    ASSERT_TRUE(direct.region) << text_of(direct.region);
    EXPECT_EQ(direct.region->bitmap.x(), c.spec.x);
    EXPECT_EQ(direct.region->bitmap.y(), c.spec.y);
    EXPECT_EQ(first_difference(to_bytes(direct.region->bitmap), expected), "");

    // The whole page, through our page walk and through jbig2dec.
    const Bytes stream = text_page(c.page, alphabet, c.spec, instances, c.region_type);
    const jt::Image want = c.region_type == kIntermediateTextRegion ? jt::white(c.page.width, c.page.height)
                                                                     : model_page(c.page, c.spec, expected);
    auto ours = decode_page(stream);
    ASSERT_TRUE(ours) << text_of(ours);
    EXPECT_EQ(first_difference(*ours, want), "");
    if (c.region_type == kIntermediateTextRegion) {
      // Kept under its number, placed at the region, for later segments.
      auto parsed = jbig2_parse(stream, std::nullopt);
      ASSERT_TRUE(parsed);
      DecoderState state;
      std::uint64_t budget = 1ull << 30;
      ASSERT_TRUE(jbig2_decode_page(parsed->segments, false, 0, state, budget));
      const std::uint32_t number = parsed->segments[parsed->segments.size() - 2].header.segment_number;
      const Bitmap* kept = state.region(number);
      ASSERT_NE(kept, nullptr);
      EXPECT_EQ(kept->x(), c.spec.x);
      EXPECT_EQ(first_difference(to_bytes(*kept), expected), "");
    }
    if (have_oracle && c.oracle) {
      std::string log;
      auto theirs = jt::jbig2dec(stream, nullptr, &log);
      ASSERT_TRUE(theirs) << log;
      EXPECT_EQ(first_difference(*theirs, want), "") << log;
    }
  }
}

// ------------------------------------------------------------------ value scripts

// Arithmetic-coded data from a script of values for the region's decoders.
enum class Iax { Dt, Fs, Ds, It, Ri, Rdw, Rdh, Rdx, Rdy };
struct Step {
  Iax kind;
  std::optional<std::int32_t> value;  // nothing: out-of-band
};
struct IdStep {
  std::uint32_t id;
};

class Script {
 public:
  explicit Script(unsigned code_length) : ids_(code_length) {}
  Script& operator<<(Step s) {
    filters::encode_jbig2_integer(contexts_[static_cast<std::size_t>(s.kind)], enc_, s.value);
    return *this;
  }
  Script& operator<<(IdStep s) {
    filters::encode_jbig2_symbol_id(ids_, enc_, s.id);
    return *this;
  }
  // The pixels of a refined instance, on the region's refinement contexts.
  Script& refine(const Jbig2ByteBitmap& target, const Jbig2ByteBitmap& reference, std::int64_t dx, std::int64_t dy) {
    RefinementCoding c;
    c.dx = dx;
    c.dy = dy;
    encode_refinement(enc_, refinement_, target, reference, c);
    return *this;
  }
  Bytes finish() { return enc_.flush(); }

 private:
  filters::MqEncoder enc_;
  std::vector<filters::MqState> refinement_ = std::vector<filters::MqState>(8192, 0);
  std::array<filters::Jbig2IntegerContexts, 9> contexts_{};
  filters::Jbig2SymbolIdContexts ids_;
};

Step dt(std::optional<std::int32_t> v) { return {Iax::Dt, v}; }
Step fs(std::optional<std::int32_t> v) { return {Iax::Fs, v}; }
Step ds(std::optional<std::int32_t> v) { return {Iax::Ds, v}; }
Step ri(std::optional<std::int32_t> v) { return {Iax::Ri, v}; }

struct InstanceRun {
  std::expected<void, Jbig2Error> result;
  Bitmap target;
  std::uint64_t budget;
};

// Runs the instance procedure in arithmetic coding over `data`.
InstanceRun run_arithmetic(const Bytes& data, const SymbolList& symbols, const TextRegionParams& params,
                   std::uint64_t budget = 1ull << 40, std::uint32_t width = 32, std::uint32_t height = 32) {
  ArithmeticDecoder decoder(data);
  const std::uint32_t n = symbols.size();
  TextRegionDecoders decoders(n < 2 ? 0 : static_cast<unsigned>(std::bit_width(n - 1)));
  std::vector<Context> contexts(8192, 0);
  TextRegionCoding coding{ArithmeticTextCoding{decoder, decoders, contexts}};
  InstanceRun r{{}, *Bitmap::new_zeroed(width, height), budget};
  r.result = decode_text_instances(coding, symbols, params, r.target, r.budget);
  return r;
}

TEST(TextRegionDecoding, LimitsAndFaultsWithTheirTexts) {
  Jbig2ByteBitmap square{3, 2, {1, 1, 1, 1, 1, 1}};
  const std::vector<Jbig2ByteBitmap> one_symbol{square};
  const Symbols one(one_symbol);
  const Symbols none(std::span<const Jbig2ByteBitmap>{});

  struct Case {
    const char* name;
    std::uint32_t instances;
    unsigned logsbstrips;
    bool refine;
    std::function<void(Script&)> script;
    std::string error;
    const Symbols* symbols;
  };
  // One instance of symbol 0 at S 0 in strip 0, then the end of its strip.
  const auto one_instance = [](Script& s) { s << dt(0) << dt(0) << fs(0) << IdStep{0} << ds(std::nullopt); };
  const Case cases[] = {
      {"10,000 instances", 10000, 0, false, one_instance, "accepted", &one},
      {"10,001 instances", 10001, 0, false, [](Script&) {}, "too many symbol instances", &one},
      {"no instances, first DT read", 0, 0, false, [](Script& s) { s << dt(kMax); }, "ok", &one},
      {"first strip at the lowest value", 0, 0, false, [](Script& s) { s << dt(kMin); },
       "overflow in placement coordinate computation", &one},
      {"first strip past the lowest value", 1, 3, false, [](Script& s) { s << dt(-268435456); },
       "overflow in placement coordinate computation", &one},
      {"strip delta overflow", 1, 3, false, [](Script& s) { s << dt(268435456); }, "strip delta overflow", &one},
      {"strip deltas adding up too far", 1, 0, false, [](Script& s) { s << dt(-kMax) << dt(kMax) << dt(1); },
       "overflow in placement coordinate computation", &one},
      {"one instance", 1, 0, false, one_instance, "ok", &one},
      {"two instances of one", 1, 0, false,
       [](Script& s) { s << dt(0) << dt(0) << fs(0) << IdStep{0} << ds(1) << IdStep{0}; },
       "symbol dictionary contains too many symbols", &one},
      {"no symbols", 1, 0, false, [](Script& s) { s << dt(0) << dt(0) << fs(0) << IdStep{0}; },
       "symbol ID out of range", &none},
      {"first S out-of-band", 1, 0, false, [](Script& s) { s << dt(0) << dt(0) << fs(std::nullopt); },
       "unexpected out-of-band value", &one},
      {"strip delta out-of-band", 1, 0, false, [](Script& s) { s << dt(std::nullopt); },
       "unexpected out-of-band value", &one},
      {"T out-of-band", 1, 1, false, [](Script& s) { s << dt(0) << dt(0) << fs(0) << Step{Iax::It, std::nullopt}; },
       "unexpected out-of-band value", &one},
      {"CURS past the top after drawing", 1, 0, false,
       [](Script& s) { s << dt(0) << dt(0) << fs(kMax) << IdStep{0}; },
       "overflow in placement coordinate computation", &one},
      {"S step past the top", 2, 0, false,
       [](Script& s) { s << dt(0) << dt(0) << fs(0) << IdStep{0} << ds(kMax - 1); },
       "overflow in placement coordinate computation", &one},
      {"T past the top", 1, 1, false,
       [](Script& s) { s << dt(0) << dt(kMax / 2 - 1) << fs(0) << Step{Iax::It, 4}; },
       "overflow in placement coordinate computation", &one},
      {"refinement flag out-of-band", 1, 0, true,
       [](Script& s) { s << dt(0) << dt(0) << fs(0) << IdStep{0} << ri(std::nullopt); },
       "unexpected out-of-band value", &one},
      {"refined width below zero", 1, 0, true,
       [](Script& s) {
         s << dt(0) << dt(0) << fs(0) << IdStep{0} << ri(1) << Step{Iax::Rdw, -4} << Step{Iax::Rdh, 0}
           << Step{Iax::Rdx, 0} << Step{Iax::Rdy, 0};
       },
       "overflow in bitmap dimension computation", &one},
      {"refined height past the top", 1, 0, true,
       [](Script& s) {
         s << dt(0) << dt(0) << fs(0) << IdStep{0} << ri(-1) << Step{Iax::Rdw, 0} << Step{Iax::Rdh, kMax}
           << Step{Iax::Rdx, 0} << Step{Iax::Rdy, 0};
       },
       "overflow in bitmap dimension computation", &one},
      {"reference offset past the top", 1, 0, true,
       [](Script& s) {
         s << dt(0) << dt(0) << fs(0) << IdStep{0} << ri(1) << Step{Iax::Rdw, 2} << Step{Iax::Rdh, 0}
           << Step{Iax::Rdx, kMax} << Step{Iax::Rdy, 0};
       },
       "overflow in reference offset computation", &one},
      {"refined bitmap too wide", 1, 0, true,
       [](Script& s) {
         s << dt(0) << dt(0) << fs(0) << IdStep{0} << ri(1) << Step{Iax::Rdw, 65533} << Step{Iax::Rdh, -1}
           << Step{Iax::Rdx, 0} << Step{Iax::Rdy, 0};
       },
       "a bitmap is larger than the decoder holds", &one},
  };
  for (const Case& c : cases) {
    Script script(0);
    c.script(script);
    TextRegionParams p;
    p.sbnuminstances = c.instances;
    p.logsbstrips = static_cast<std::uint8_t>(c.logsbstrips);
    p.sbrefine = c.refine;
    const InstanceRun r = run_arithmetic(script.finish(), c.symbols->list(), p);
    if (c.error == "accepted") {
      // The count is accepted: the data then runs dry and decoding goes on
      // past its end to whatever it makes of that.
      EXPECT_NE(text_of(r.result), "too many symbol instances") << c.name;
      continue;
    }
    EXPECT_EQ(text_of(r.result), c.error) << c.name;
  }
}

TEST(TextRegionDecoding, HuffmanFaults) {
  const std::vector<Jbig2ByteBitmap> one_symbol{{2, 2, {1, 0, 0, 1}}};
  const Symbols one(one_symbol);
  auto id_table = *HuffmanTable::build(std::vector<TableLine>{{0, 1, 0}});
  // A table whose only line is out-of-band, put in for FS or DT.
  auto oob_only = *HuffmanTable::build(std::vector<TableLine>{{0, 1, 0, false, true}});
  StandardTables slots;
  auto table = [&](unsigned n) {
    if (!slots[n - 1]) slots[n - 1] = standard_table(n);
    return slots[n - 1].get();
  };
  const CodeBook b11 = standard_codes(11), b6 = standard_codes(6), b8 = standard_codes(8);

  struct Case {
    const char* name;
    unsigned logsbstrips;
    bool refine;
    const char* oob_only_table;  // "fs", "dt" or ""
    std::function<void(BitWriter&)> bits;
    std::string error;
  };
  const Case cases[] = {
      // Two DTs of one bit and a first S of 13 bits leave one bit of the
      // second byte: not enough for three bits of T.
      {"T bits cut short", 3, false, "", [&](BitWriter& w) { b11.put(w, 1), b11.put(w, 1), b6.put(w, 512); },
       "invalid Huffman code"},
      // The same and a one-bit ID fill two bytes exactly.
      {"no refinement bit", 0, true, "",
       [&](BitWriter& w) { b11.put(w, 1), b11.put(w, 1), b6.put(w, 512), w.put(0, 1); }, "unexpected end of input"},
      {"first S out-of-band", 0, false, "fs", [&](BitWriter& w) { b11.put(w, 1), b11.put(w, 1), w.put(0, 1); },
       "unexpected out-of-band value"},
      {"first strip delta out-of-band", 0, false, "dt", [&](BitWriter& w) { w.put(0, 1); },
       "unexpected out-of-band value"},
      {"strip ends by out-of-band", 0, false, "",
       [&](BitWriter& w) { b11.put(w, 1), b11.put(w, 1), b6.put(w, 0), w.put(0, 1), b8.put(w, std::nullopt); }, "ok"},
  };
  for (const Case& c : cases) {
    BitWriter w;
    c.bits(w);
    const Bytes data = w.out;
    Reader reader(data);
    const std::string oob = c.oob_only_table;
    TextRegionTables t{oob == "fs" ? oob_only.get() : table(6), table(8), oob == "dt" ? oob_only.get() : table(11),
                       table(15), table(15), table(15), table(15), table(1), id_table.get()};
    TextRegionCoding coding{HuffmanTextCoding{reader, t}};
    TextRegionParams p;
    p.sbhuff = true;
    p.sbnuminstances = 1;
    p.logsbstrips = static_cast<std::uint8_t>(c.logsbstrips);
    p.sbrefine = c.refine;
    Bitmap target = *Bitmap::new_zeroed(8, 8);
    std::uint64_t budget = 1ull << 40;
    EXPECT_EQ(text_of(decode_text_instances(coding, one.list(), p, target, budget)), c.error) << c.name;
  }
}

TEST(TextRegionDecoding, ValueReaders) {
  // DT times SBSTRIPS in 32 bits, in arithmetic coding.
  for (const auto& [value, expected] : std::vector<std::pair<std::int32_t, std::string>>{
           {268435455, "2147483640"}, {268435456, "strip delta overflow"}, {-268435456, "-2147483648"}}) {
    Script script(0);
    script << dt(value);
    const Bytes data = script.finish();
    ArithmeticDecoder decoder(data);
    TextRegionDecoders decoders(0);
    std::vector<Context> contexts(1024, 0);
    TextRegionCoding coding{ArithmeticTextCoding{decoder, decoders, contexts}};
    auto v = decode_strip_delta(coding, 8);
    EXPECT_EQ(v ? std::to_string(*v) : text_of(v), expected) << value;
  }

  // In Huffman coding RDX and RDY read with their own tables: B.14 for RDX
  // and B.15 for RDY here, -2 in each.
  BitWriter w;
  standard_codes(14).put(w, -2);
  standard_codes(15).put(w, -2);
  standard_codes(14).put(w, 1);
  const Bytes data = w.out;
  Reader reader(data);
  TextRegionTables tables;
  auto b14 = standard_table(14), b15 = standard_table(15);
  tables.rdx = b14.get();
  tables.rdy = b15.get();
  TextRegionCoding coding{HuffmanTextCoding{reader, tables}};
  EXPECT_EQ(*decode_instance_rdx(coding), -2);
  EXPECT_EQ(*decode_instance_rdy(coding), -2);
  EXPECT_EQ(*decode_instance_rdx(coding), 1);
}

TEST(TextRegionDecoding, PlacementEdgesAndWorkCharges) {
  // Top-right corner, not transposed: a 10-pixel-wide symbol at CURS 0 and
  // T 5 has its top-left corner at (0, 5), and CURS is 9 before the next
  // step; a zero-width symbol then moves CURS back by one.
  const Jbig2ByteBitmap wide{10, 1, std::vector<std::uint8_t>(10, 1)};
  const Jbig2ByteBitmap empty{0, 3, {}};
  const Jbig2ByteBitmap dot{1, 1, {1}};
  const std::vector<Jbig2ByteBitmap> glyph_set{wide, empty, dot};
  const Symbols symbols(glyph_set);

  Script script(2);
  // Strip T = 5; wide at S 0, empty at S 9 + 1 (CURS 10), CURS 9 after it;
  // the dot with step 2 lands at 11.
  script << dt(0) << dt(5) << fs(0) << IdStep{0} << ds(1) << IdStep{1} << ds(2) << IdStep{2} << ds(std::nullopt);
  TextRegionParams p;
  p.sbnuminstances = 3;
  p.refcorner = ReferenceCorner::TopRight;
  const Bytes data = script.finish();
  // Charges: 1 × (1 + 1) + 152, 3 × (0 + 1) + 152, 1 × (1 + 1) + 152.
  const std::uint64_t cost = 154 + 155 + 154;
  InstanceRun r = run_arithmetic(data, symbols.list(), p, cost, 16, 8);
  ASSERT_TRUE(r.result) << text_of(r.result);
  EXPECT_EQ(r.budget, 0u);
  for (std::uint32_t x = 0; x < 16; ++x)
    EXPECT_EQ(r.target.get_pixel(x, 5), x < 10 || x == 11 ? 1u : 0u) << x;
  EXPECT_EQ(text_of(run_arithmetic(data, symbols.list(), p, cost - 1, 16, 8).result),
            "a stream asks for too much decoding work");

  // A refined instance is charged H × (W + 4) + 152 before it is made, then
  // drawn like any other; RDW -3 halves to -2 (towards minus infinity) and
  // RDW = -WO leaves a width of 0.
  const Jbig2ByteBitmap block{5, 4, std::vector<std::uint8_t>(20, 1)};
  const std::vector<Jbig2ByteBitmap> block_set{block};
  const Symbols blocks(block_set);
  struct Refined {
    std::int32_t rdw;
    std::uint64_t width;
  };
  for (const Refined c : {Refined{-3, 2}, Refined{-5, 0}, Refined{2, 7}}) {
    SCOPED_TRACE(c.rdw);
    // A solid refined bitmap, its reference at floor(RDW / 2) + 1.
    const auto width = static_cast<std::uint32_t>(c.width);
    const Jbig2ByteBitmap solid{width, 4, std::vector<std::uint8_t>(std::size_t{width} * 4, 1)};
    Script s(0);
    s << dt(0) << dt(0) << fs(0) << IdStep{0} << ri(1) << Step{Iax::Rdw, c.rdw} << Step{Iax::Rdh, 0}
      << Step{Iax::Rdx, 1} << Step{Iax::Rdy, 0};
    s.refine(solid, block, (c.rdw >> 1) + 1, 0);
    s << ds(std::nullopt);
    const Bytes coded = s.finish();
    TextRegionParams q;
    q.sbnuminstances = 1;
    q.sbrefine = true;
    q.refcorner = ReferenceCorner::TopLeft;
    const std::uint64_t refine_cost = 4 * (c.width + 4) + 152;
    const std::uint64_t draw_cost = 4 * ((c.width + 31) / 32 + 1) + 152;
    InstanceRun exact = run_arithmetic(coded, blocks.list(), q, refine_cost + draw_cost, 16, 8);
    ASSERT_TRUE(exact.result) << text_of(exact.result);
    EXPECT_EQ(exact.budget, 0u);
    for (std::uint32_t y = 0; y < 8; ++y)
      for (std::uint32_t x = 0; x < 16; ++x) EXPECT_EQ(exact.target.get_pixel(x, y), x < c.width && y < 4 ? 1u : 0u);
    for (std::uint64_t short_budget : {refine_cost - 1, refine_cost + draw_cost - 1})
      EXPECT_EQ(text_of(run_arithmetic(coded, blocks.list(), q, short_budget).result),
                "a stream asks for too much decoding work");
  }
}

TEST(TextRegionDecoding, RefinementOffsetsAndCodings) {
  // One refined instance through the value readers: the reference offset
  // is floor(RDW / 2) + RDX, and in Huffman coding the refinement reads its
  // own BMSIZE bytes, leaving the bit reader after them.
  const std::vector<Jbig2ByteBitmap> alphabet = glyphs(3, 4);
  const Symbols symbols(alphabet);
  for (bool huffman : {false, true})
    for (std::int32_t rdw : {-3, -1, 2}) {
      SCOPED_TRACE(std::string(huffman ? "huffman" : "arithmetic") + " rdw " + std::to_string(rdw));
      TextSpec spec{.width = 30, .height = 30, .huffman = huffman, .refine = true, .refcorner = 1,
                    .rtemplate = rdw == -1 ? 1u : 0u};
      spec.selectors = {0, 0, 0, 1, 1, 1, 1, 0};
      InstanceSpec in{.id = 2, .x = 4, .y = 5};
      Refinement r;
      r.rdw = rdw;
      r.rdh = 1;
      r.rdx = 1;
      r.rdy = -1;
      const Jbig2ByteBitmap& s = alphabet[2];
      r.bitmap = {static_cast<std::uint32_t>(static_cast<std::int32_t>(s.width) + rdw), s.height + 1, {}};
      for (std::uint32_t y = 0; y < r.bitmap.height; ++y)
        for (std::uint32_t x = 0; x < r.bitmap.width; ++x) r.bitmap.pixels.push_back((x + y) % 3 == 0);
      in.refinement = r;
      const std::vector<InstanceSpec> instances{in, InstanceSpec{.id = 1, .x = 20, .y = 20}};
      auto decoded = decode_direct(text_region_data(spec, alphabet, instances), symbols);
      ASSERT_TRUE(decoded.region) << text_of(decoded.region);
      EXPECT_EQ(first_difference(to_bytes(decoded.region->bitmap), render_text_region(spec, alphabet, instances)), "");
    }
}

TEST(TextRegionPage, ChargesOfTheRegion) {
  const std::vector<Jbig2ByteBitmap> alphabet = glyphs(5, 6);
  const TextSpec spec{.width = 40, .height = 20, .x = 2, .y = 2, .huffman = true, .refcorner = 1};
  const auto instances = layout(9, alphabet, 40, 20, 6, false);
  const Bytes stream = text_page(jt::PageSpec(48, 24), alphabet, spec, instances);
  auto parsed = jbig2_parse(stream, std::nullopt);
  ASSERT_TRUE(parsed) << text_of(parsed);

  // What the region adds to the page: one unit per symbol gathered,
  // 20 × (2 + 1) for the region bitmap, 10 per symbol for Huffman coding,
  // and H × (words + 1) + 152 per instance.
  std::uint64_t need = 6 + 20 * 3 + 60;
  for (const InstanceSpec& in : instances) {
    const Jbig2ByteBitmap& g = alphabet[in.id];
    need += std::uint64_t{g.height} * ((g.width + 31) / 32 + 1) + 152;
  }
  constexpr std::uint64_t kGrant = 1ull << 30;
  auto used = [](std::span<const Segment> segments) {
    DecoderState state;
    std::uint64_t budget = kGrant;
    auto ok = jbig2_decode_page(segments, false, 0, state, budget);
    EXPECT_TRUE(ok) << text_of(ok);
    return kGrant - budget;
  };
  std::vector<Segment> without(parsed->segments);
  std::erase_if(without, [](const Segment& s) { return s.header.segment_type == SegmentType::ImmediateTextRegion; });
  ASSERT_EQ(without.size() + 1, parsed->segments.size());
  const std::uint64_t all = used(parsed->segments);
  EXPECT_EQ(all - used(without), need);

  for (std::uint64_t budget : {all, all - 1}) {
    DecoderState state;
    std::uint64_t left = budget;
    const auto r = jbig2_decode_page(parsed->segments, false, 0, state, left);
    EXPECT_EQ(text_of(r), budget == all ? "ok" : "a stream asks for too much decoding work");
  }
}

TEST(TextRegionPage, RegionsWithoutDictionaries) {
  // Referring to nothing: no symbols, and an arithmetic region with no
  // instances draws nothing, whatever its kind.
  Script script(0);
  script << dt(0);
  const Bytes coded = script.finish();
  Bytes region;
  filters::write_region_info(region, 8, 8, 0, 0);
  jt::put_be(region, 0, 2);
  jt::put_be(region, 0, 4);
  region.insert(region.end(), coded.begin(), coded.end());
  for (std::uint8_t type : {kIntermediateTextRegion, kImmediateTextRegion, kImmediateLosslessTextRegion}) {
    const std::vector<jt::SegmentSpec> segments{
        {.number = 0, .type = filters::kJbig2PageInformation, .data = jt::page_information(jt::PageSpec(8, 8))},
        {.number = 1, .type = type, .data = region}};
    auto page = decode_page(jt::embedded_stream(segments));
    ASSERT_TRUE(page) << text_of(page) << " " << int{type};
    EXPECT_EQ(first_difference(*page, jt::white(8, 8)), "");
  }
}

}  // namespace
}  // namespace sarnitex::maldrin_jbig2
