// Halftone regions: the data header, grids drawn as a pixel-by-pixel
// reference draws them (straight and turned grids, skipping, both codings,
// every operator and default pixel, the pre-shifted fast path against the
// clipping combine), jbig2dec on whole streams, the page walk's branches,
// and every limit at its value and one past it.
#include "maldrin_jbig2/halftone_region.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "filters/jbig2_test_util.hpp"
#include "filters/jbig2_test_writer.hpp"
#include "maldrin_jbig2/page.hpp"
#include "maldrin_jbig2/testing_halftone.hpp"

namespace sarnitex::maldrin_jbig2 {
namespace {

using filters::Jbig2ByteBitmap;
using support::Bytes;
namespace writer = testing_halftone;
namespace jt = filters::jbig2_test;

std::vector<Jbig2ByteBitmap> random_patterns(std::size_t count, std::uint32_t w, std::uint32_t h, std::mt19937& rng) {
  std::vector<Jbig2ByteBitmap> out;
  for (std::size_t g = 0; g < count; ++g) {
    Jbig2ByteBitmap b{w, h, std::vector<std::uint8_t>(std::size_t{w} * h)};
    for (auto& p : b.pixels) p = rng() % 2;
    out.push_back(std::move(b));
  }
  return out;
}

std::vector<std::uint32_t> random_values(const writer::HalftoneSpec& s, std::size_t count, std::mt19937& rng) {
  std::vector<std::uint32_t> values(std::size_t{s.grid_width} * s.grid_height);
  for (auto& v : values) v = static_cast<std::uint32_t>(rng() % count);
  return values;
}

unsigned apply(unsigned op, unsigned d, unsigned s) {
  switch (op) {
    case 0: return d | s;
    case 1: return d & s;
    case 2: return d ^ s;
    case 3: return 1 - (d ^ s);
    default: return s;
  }
}

// The region drawn pixel by pixel: the default pixel, then every cell's
// pattern in grid order; skipped cells of arithmetic planes hold 0.
// jbig2dec fills a region of default pixel 1 with the byte 01, so that only
// every eighth pixel starts black: `byte_fill` draws that instead.
Jbig2ByteBitmap reference_region(const writer::HalftoneSpec& s, const std::vector<Jbig2ByteBitmap>& patterns,
                                 const std::vector<std::uint32_t>& values, bool byte_fill = false) {
  Jbig2ByteBitmap out{s.width, s.height, std::vector<std::uint8_t>(std::size_t{s.width} * s.height, s.default_pixel)};
  if (byte_fill && s.default_pixel == 1)
    for (std::size_t i = 0; i < out.pixels.size(); ++i) out.pixels[i] = i % s.width % 8 == 7 ? 1 : 0;
  const Jbig2ByteBitmap skip = writer::skipped_cells(s);
  for (std::uint32_t mg = 0; mg < s.grid_height; ++mg) {
    for (std::uint32_t ng = 0; ng < s.grid_width; ++ng) {
      const std::size_t i = std::size_t{mg} * s.grid_width + ng;
      const std::uint32_t g = s.enable_skip && !s.mmr && skip.pixels[i] != 0 ? 0 : values[i];
      const auto [x, y] = writer::cell_position(s, ng, mg);
      const Jbig2ByteBitmap& p = patterns[g];
      for (std::uint32_t py = 0; py < p.height; ++py)
        for (std::uint32_t px = 0; px < p.width; ++px) {
          const std::int64_t tx = x + px, ty = y + py;
          if (tx < 0 || ty < 0 || tx >= s.width || ty >= s.height) continue;
          auto& d = out.pixels[static_cast<std::size_t>(ty * s.width + tx)];
          d = static_cast<std::uint8_t>(apply(s.combination_operator, d, p.pixels[std::size_t{py} * p.width + px]));
        }
    }
  }
  return out;
}

Jbig2ByteBitmap to_bytes(const Bitmap& b) {
  Jbig2ByteBitmap out{b.width(), b.height(), {}};
  for (std::uint32_t y = 0; y < b.height(); ++y)
    for (std::uint32_t x = 0; x < b.width(); ++x) out.pixels.push_back(static_cast<std::uint8_t>(b.get_pixel(x, y)));
  return out;
}

PatternDictionary make_dictionary(const std::vector<Jbig2ByteBitmap>& patterns, bool mmr = false) {
  std::uint64_t budget = 1ull << 40;
  std::vector<Context> contexts;
  return *decode_pattern_dictionary(writer::pattern_dictionary_data(patterns, {mmr, 0}), budget, 1ull << 30,
                                    contexts);
}

HalftoneRegionParams header_of(const Bytes& data) {
  Reader reader(data);
  return *read_halftone_region_header(reader);
}

// Written region data and its header, which points into it.
struct CodedRegion {
  Bytes data;
  HalftoneRegionParams params;
};
CodedRegion coded(const writer::HalftoneSpec& s, const std::vector<std::uint32_t>& values) {
  CodedRegion c{writer::halftone_region_data(s, values), {}};
  c.params = header_of(c.data);
  return c;
}

// A grid and its coding; the pattern count and size come with it.
struct Grid {
  const char* name;
  std::uint32_t pw, ph;
  std::size_t count;
  std::uint32_t width, height, grid_width, grid_height;
  std::int32_t gx, gy;
  std::uint16_t rx, ry;
  bool mmr;
  unsigned tmpl;
  bool skip;
};

writer::HalftoneSpec spec_of(const Grid& g, unsigned op, unsigned default_pixel) {
  writer::HalftoneSpec s;
  s.width = g.width;
  s.height = g.height;
  s.x = 3;
  s.y = 5;
  s.region_operator = 2;
  s.mmr = g.mmr;
  s.template_id = g.tmpl;
  s.enable_skip = g.skip;
  s.combination_operator = op;
  s.default_pixel = default_pixel;
  s.grid_width = g.grid_width;
  s.grid_height = g.grid_height;
  s.grid_x = g.gx;
  s.grid_y = g.gy;
  s.vector_x = g.rx;
  s.vector_y = g.ry;
  s.bits_per_value = halftone_bits_per_value(g.count);
  s.pattern_width = g.pw;
  s.pattern_height = g.ph;
  return s;
}

const Grid kGrids[] = {
    // Square patterns tiling the region edge to edge: every cell on the fast path.
    {"tiled", 4, 4, 5, 32, 24, 8, 6, 0, 0, 1024, 0, false, 0, false},
    {"tiled mmr", 8, 8, 3, 40, 16, 5, 2, 0, 0, 2048, 0, true, 0, false},
    {"turned", 5, 4, 7, 60, 50, 12, 10, 10 * 256, 5 * 256 + 77, 3 * 256 + 100, 2 * 256 + 30, false, 1, true},
    // x of the first cell is -1: drawn one pixel left of the edge.
    {"origin left of the edge", 9, 9, 4, 45, 37, 8, 8, -1, -300, 700, 450, false, 2, true},
    // Every column after the first lies above the region.
    {"columns above", 3, 3, 6, 20, 20, 6, 6, 0, 0, 0, 256, false, 3, true},
    {"overlapping", 12, 12, 6, 50, 40, 9, 7, 0, 0, 5 * 256, 256, false, 0, true},
    {"wide patterns, skip with mmr", 33, 6, 3, 100, 30, 4, 5, 256, -512, 33 * 256, 3 * 256, true, 0, true},
    {"32 x 32", 32, 32, 2, 70, 70, 3, 3, 3 * 256, 0, 20 * 256, 3 * 256, false, 0, false},
    {"one pattern", 6, 3, 1, 20, 10, 4, 4, 0, 0, 5 * 256, 0, false, 0, false},
    {"no cells", 4, 4, 2, 10, 10, 0, 5, 0, 0, 1024, 0, false, 0, false},
    {"16 bits per value", 1, 1, 32769, 12, 12, 10, 10, 256, 256, 256, 0, false, 0, false},
};

TEST(Jbig2Halftone, RegionsAreDrawnAsThePixelReferenceDrawsThem) {
  std::mt19937 rng(2);
  for (const Grid& grid : kGrids) {
    const auto patterns = random_patterns(grid.count, grid.pw, grid.ph, rng);
    const PatternDictionary dictionary = make_dictionary(patterns);
    PatternDictionary without_table = dictionary;
    without_table.shifted_rows.clear();
    for (unsigned op = 0; op < 5; ++op) {
      for (unsigned default_pixel : {0u, 1u}) {
        const writer::HalftoneSpec spec = spec_of(grid, op, default_pixel);
        const auto values = random_values(spec, grid.count, rng);
        const CodedRegion region_data = coded(spec, values);
        const HalftoneRegionParams& params = region_data.params;
        const std::string label = std::string(grid.name) + " op " + std::to_string(op) + " default " +
                                  std::to_string(default_pixel);
        std::vector<Context> contexts;
        auto region = decode_halftone_region(params, dictionary, contexts);
        ASSERT_TRUE(region) << label << ": " << region.error().text();
        EXPECT_EQ(region->bitmap.x(), 3u);
        EXPECT_EQ(region->bitmap.y(), 5u);
        EXPECT_EQ(region->combination_operator, CombinationOperator::Xor);
        ASSERT_EQ(to_bytes(region->bitmap), reference_region(spec, patterns, values)) << label;
        // The clipping combine alone gives the same pixels.
        auto general = decode_halftone_region(params, without_table, contexts);
        ASSERT_TRUE(general);
        ASSERT_TRUE(std::ranges::equal(general->bitmap.words(), region->bitmap.words())) << label;
      }
    }
  }
}

TEST(Jbig2Halftone, HeaderFieldsInFileOrder) {
  writer::HalftoneSpec spec = spec_of(kGrids[2], 3, 1);
  const Bytes data = writer::halftone_region_data(spec, std::vector<std::uint32_t>(120, 0));
  const HalftoneRegionParams p = header_of(data);
  EXPECT_EQ(p.region.width, 60u);
  EXPECT_EQ(p.region.height, 50u);
  EXPECT_EQ(p.region.combination_operator, CombinationOperator::Xor);
  EXPECT_FALSE(p.mmr);
  EXPECT_EQ(p.template_id, 1);
  EXPECT_TRUE(p.enable_skip);
  EXPECT_EQ(p.combination_operator, CombinationOperator::Xnor);
  EXPECT_EQ(p.default_pixel, 1);
  EXPECT_EQ(p.grid_width, 12u);
  EXPECT_EQ(p.grid_height, 10u);
  EXPECT_EQ(p.grid_x, 2560);
  EXPECT_EQ(p.grid_y, 1357);
  EXPECT_EQ(p.vector_x, 868);
  EXPECT_EQ(p.vector_y, 542);
  EXPECT_EQ(p.data.size(), data.size() - 38);

  auto text = [](Bytes d) {
    Reader reader(d);
    auto r = read_halftone_region_header(reader);
    return r ? std::string("ok") : std::string(r.error().text());
  };
  Bytes bad_operator(data.begin(), data.begin() + 20);
  bad_operator[17] = 0x50;  // HCOMBOP 5, then a grid cut short
  EXPECT_EQ(text(bad_operator), "invalid combination operator");
  for (std::size_t cut : {10u, 17u, 21u, 29u, 37u})
    EXPECT_EQ(text(Bytes(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(cut))), "unexpected end of input")
        << cut;
  EXPECT_EQ(text(Bytes(data.begin(), data.begin() + 38)), "ok");
}

// Whole streams through jbig2dec: both plane codings, skipping, 1 to 16
// bits per value, turned grids, every operator and a default pixel of 1.
// This decoder must draw the reference region; jbig2dec draws it too, but
// from its own fill for a default pixel of 1 (the byte 01), and it leaves
// out a region of no cells altogether, so that grid is given default 0.
TEST(Jbig2Halftone, Jbig2decDecodesTheSamePages) {
  if (!jt::have_jbig2dec()) GTEST_SKIP() << "jbig2dec not installed";
  struct Case {
    Grid grid;
    unsigned op, default_pixel;
    bool pattern_mmr;
  };
  std::vector<Case> cases;
  for (std::size_t i = 0; i < std::size(kGrids); ++i)
    cases.push_back({kGrids[i], static_cast<unsigned>(i % 5),
                     kGrids[i].grid_width == 0 ? 0u : static_cast<unsigned>(i % 2), i % 3 == 1});
  // One dictionary size for each number of bits per value, on both codings.
  for (unsigned bpp = 1; bpp <= 16; ++bpp) {
    const std::size_t count = bpp == 1 ? 2 : (std::size_t{1} << (bpp - 1)) + 1;
    // Two-pixel-wide patterns, but for 16 bits, whose 32,769 patterns fit
    // the collective bitmap only one pixel wide.
    const std::uint32_t pw = bpp == 16 ? 1 : 2;
    cases.push_back({{"bits", pw, 2, count, 24, 20, 12, 10, 0, 0, 512, 0, bpp % 2 == 0, bpp % 4, bpp % 3 == 0},
                     bpp % 5,
                     bpp % 2,
                     bpp > 12});
  }
  std::mt19937 rng(31);
  for (const Case& c : cases) {
    const std::string label = std::string(c.grid.name) + " count " + std::to_string(c.grid.count);
    const auto patterns = random_patterns(c.grid.count, c.grid.pw, c.grid.ph, rng);
    writer::HalftoneSpec spec = spec_of(c.grid, c.op, c.default_pixel);
    spec.region_operator = 0;
    const auto values = random_values(spec, c.grid.count, rng);
    const std::uint32_t page_w = spec.width + 7, page_h = spec.height + 9;
    const Bytes stream = writer::halftone_page({page_w, page_h}, patterns, {c.pattern_mmr, 0}, spec, values);
    std::string log;
    const auto seen = jt::jbig2dec(stream, nullptr, &log);
    ASSERT_TRUE(seen) << label << ": " << log;
    auto parsed = jbig2_parse(stream, std::nullopt);
    ASSERT_TRUE(parsed);
    DecoderState state;
    std::uint64_t budget = 1ull << 30;
    auto ok = jbig2_decode_page(parsed->segments, false, 0, state, budget);
    ASSERT_TRUE(ok) << label << ": " << ok.error().text();
    const Jbig2ByteBitmap drawn = reference_region(spec, patterns, values);
    const Jbig2ByteBitmap byte_filled = reference_region(spec, patterns, values, true);
    std::size_t theirs_differ = 0, ours_differ = 0;
    for (std::uint32_t y = 0; y < page_h; ++y)
      for (std::uint32_t x = 0; x < page_w; ++x) {
        const bool inside = x >= spec.x && y >= spec.y && x - spec.x < spec.width && y - spec.y < spec.height;
        const std::size_t i = inside ? std::size_t{y - spec.y} * spec.width + (x - spec.x) : 0;
        theirs_differ += (seen->black(x, y) ? 1u : 0u) != (inside ? byte_filled.pixels[i] : 0u);
        ours_differ += state.page->get_pixel(x, y) != (inside ? drawn.pixels[i] : 0u);
      }
    EXPECT_EQ(theirs_differ, 0u) << label << " (jbig2dec)";
    EXPECT_EQ(ours_differ, 0u) << label;
  }
}

jt::SegmentSpec segment_of(std::uint32_t number, std::uint8_t type, Bytes data, std::vector<std::uint32_t> refs = {}) {
  jt::SegmentSpec s;
  s.number = number;
  s.type = type;
  s.data = std::move(data);
  s.references = std::move(refs);
  return s;
}

std::string decode_text(const Bytes& stream, DecoderState& state, std::uint64_t& budget) {
  auto parsed = jbig2_parse(stream, std::nullopt);
  if (!parsed) return std::string(parsed.error().text());
  auto r = jbig2_decode_page(parsed->segments, false, 0, state, budget);
  return r ? std::string("ok") : std::string(r.error().text());
}

TEST(Jbig2Halftone, PageWalkBranches) {
  std::mt19937 rng(5);
  const auto patterns = random_patterns(4, 4, 4, rng);
  const auto other = random_patterns(4, 4, 4, rng);
  writer::HalftoneSpec spec = spec_of(kGrids[0], 0, 0);
  spec.x = spec.y = 0;
  spec.region_operator = 0;
  spec.bits_per_value = 2;
  const auto values = random_values(spec, 4, rng);
  const Bytes region = writer::halftone_region_data(spec, values);
  const Bytes page = jt::page_information({32, 24});
  const Jbig2ByteBitmap expected = reference_region(spec, patterns, values);

  // No reference, or a first reference that is no pattern dictionary.
  for (const auto& refs : {std::vector<std::uint32_t>{}, std::vector<std::uint32_t>{1}}) {
    const jt::SegmentSpec segments[] = {
        segment_of(0, writer::kPageInformation, page),
        segment_of(1, jt::kIntermediateGenericRegion, jt::generic_region({4, 4, std::vector<std::uint8_t>(16)}, {})),
        segment_of(2, writer::kImmediateHalftoneRegion, region, refs)};
    DecoderState state;
    std::uint64_t budget = 1 << 20;
    EXPECT_EQ(decode_text(jt::embedded_stream(segments), state, budget), "missing required pattern dictionary");
  }

  // Two dictionaries numbered alike: the later one is used; an intermediate
  // region is kept, an immediate one drawn straight into the untouched page.
  for (std::uint8_t type : {writer::kIntermediateHalftoneRegion, writer::kImmediateHalftoneRegion}) {
    const jt::SegmentSpec segments[] = {
        segment_of(0, writer::kPageInformation, page),
        segment_of(1, writer::kPatternDictionary, writer::pattern_dictionary_data(other, {})),
        segment_of(1, writer::kPatternDictionary, writer::pattern_dictionary_data(patterns, {true, 0})),
        segment_of(2, type, region, {1, 0})};
    DecoderState state;
    std::uint64_t budget = 1 << 20;
    ASSERT_EQ(decode_text(jt::embedded_stream(segments), state, budget), "ok");
    ASSERT_EQ(state.pattern_dictionaries.size(), 2u);
    EXPECT_EQ(state.pattern_dictionary(1), &state.pattern_dictionaries[1].second);
    EXPECT_EQ(state.pattern_dictionary(0), nullptr);
    const bool kept = type == writer::kIntermediateHalftoneRegion;
    ASSERT_EQ(state.regions.size(), kept ? 1u : 0u);
    const Bitmap& result = kept ? *state.region(2) : *state.page;
    EXPECT_EQ(to_bytes(result), expected);
    EXPECT_EQ(state.page_untouched, kept);
    // Kept: both dictionaries (4 patterns of 4 words and 12, a 1,024-word
    // table, 32 for the entry) and, when intermediate, the region.
    EXPECT_EQ(state.retained_words, 2 * (4 * 16 + 1024 + 32) + (kept ? 24 + 12 + 32 : 0));
  }
}

// Every limit of pattern dictionaries and halftone regions at its value and
// one past it, with the exact text.
TEST(Jbig2Halftone, LimitsAtTheirValueAndOnePast) {
  auto dictionary_header = [](std::uint8_t w, std::uint8_t h, std::uint32_t gray_max) {
    Bytes d{0x00, w, h};
    jt::put_be(d, gray_max, 4);
    return d;
  };
  auto dictionary_text = [](const Bytes& data, std::uint64_t budget = ~0ull, std::uint64_t allowance = 1ull << 30,
                            std::size_t* table_words = nullptr) {
    std::vector<Context> contexts;
    auto r = decode_pattern_dictionary(data, budget, allowance, contexts);
    if (table_words != nullptr && r) *table_words = r->shifted_rows.size();
    return r ? std::string("ok") : std::string(r.error().text());
  };
  auto table_words = [&](const Bytes& data, std::uint64_t allowance) {
    std::size_t words = 0;
    EXPECT_EQ(dictionary_text(data, ~0ull, allowance, &words), "ok");
    return words;
  };
  auto grid_text = [](std::uint32_t w, std::uint32_t h) {
    writer::HalftoneSpec s;
    s.grid_width = w;
    s.grid_height = h;
    Bytes data;
    jt::put_be(data, 8, 4);
    jt::put_be(data, 8, 4);
    data.insert(data.end(), 10, 0);  // placement, region flags, halftone flags
    jt::put_be(data, w, 4);
    jt::put_be(data, h, 4);
    data.insert(data.end(), 12, 0);
    Reader reader(data);
    auto r = read_halftone_region_header(reader);
    return r ? std::string("ok") : std::string(r.error().text());
  };

  // The header cut short, and a zero pattern size, before anything else.
  EXPECT_EQ(dictionary_text(Bytes{0x00, 1}), "unexpected end of input");
  EXPECT_EQ(dictionary_text(Bytes{0x00, 0, 1, 0, 0, 0, 0}), "unexpected end of input");
  EXPECT_EQ(dictionary_text(Bytes{0x00, 1, 0, 0, 0, 0, 0}), "unexpected end of input");
  EXPECT_EQ(dictionary_text(Bytes{0x00, 1, 1, 0, 0, 0}), "unexpected end of input");
  // The work charge: 196,612 units for 65,536 patterns of 1 x 1.
  EXPECT_EQ(dictionary_text(dictionary_header(1, 1, 65535), 196612), "a bitmap is larger than the decoder holds");
  EXPECT_EQ(dictionary_text(dictionary_header(1, 1, 65535), 196611), "a stream asks for too much decoding work");
  // The largest GRAYMAX fails the charge of any page grant first.
  EXPECT_EQ(dictionary_text(dictionary_header(1, 1, 0xFFFFFFFF), 1ull << 30),
            "a stream asks for too much decoding work");
  // The collective width: 65,535 pixels, then one more; 2^32 - 1, then 2^32.
  EXPECT_EQ(dictionary_text(dictionary_header(1, 1, 65534)), "ok");
  EXPECT_EQ(dictionary_text(dictionary_header(5, 1, 13106)), "ok");
  EXPECT_EQ(dictionary_text(dictionary_header(5, 1, 13107)), "a bitmap is larger than the decoder holds");
  EXPECT_EQ(dictionary_text(dictionary_header(1, 1, 0xFFFFFFFE)), "a bitmap is larger than the decoder holds");
  EXPECT_EQ(dictionary_text(dictionary_header(1, 1, 0xFFFFFFFF)), "overflow in bitmap dimension computation");
  EXPECT_EQ(dictionary_text(dictionary_header(3, 1, 0x55555554)), "a bitmap is larger than the decoder holds");
  EXPECT_EQ(dictionary_text(dictionary_header(3, 1, 0x55555555)), "overflow in bitmap dimension computation");

  // The pre-shifted table: 4,194,304 words, then one pattern more; room in
  // the allowance for patterns and table, then one word less; 32 x 32, then 33.
  EXPECT_EQ(table_words(dictionary_header(1, 32, 2047), ~0ull), 4194304u);
  EXPECT_EQ(table_words(dictionary_header(1, 32, 2048), ~0ull), 0u);
  const std::uint64_t room = 32 * (32 + 12) + 65536;
  EXPECT_EQ(table_words(dictionary_header(32, 32, 31), room), 65536u);
  EXPECT_EQ(table_words(dictionary_header(32, 32, 31), room - 1), 0u);
  EXPECT_EQ(table_words(dictionary_header(33, 1, 3), ~0ull), 0u);
  EXPECT_EQ(table_words(dictionary_header(1, 33, 3), ~0ull), 0u);
  EXPECT_EQ(table_words(dictionary_header(1, 1, 3), 0), 0u);

  // The grid: sides of 65,535 and 2^25 cells, then one past.
  EXPECT_EQ(grid_text(65535, 512), "ok");
  EXPECT_EQ(grid_text(65536, 1), "overflow in grid dimension computation");
  EXPECT_EQ(grid_text(1, 65536), "overflow in grid dimension computation");
  EXPECT_EQ(grid_text(32768, 1024), "ok");
  EXPECT_EQ(grid_text(32769, 1024), "overflow in grid dimension computation");
  EXPECT_EQ(grid_text(1024, 32769), "overflow in grid dimension computation");

  // Gray values: the last pattern, then one past it (5 patterns: 3 bits).
  std::mt19937 rng(9);
  const auto patterns = random_patterns(5, 3, 3, rng);
  const PatternDictionary dictionary = make_dictionary(patterns);
  for (std::uint32_t value : {4u, 5u, 7u}) {
    writer::HalftoneSpec s = spec_of(kGrids[0], 0, 0);
    s.bits_per_value = 3;
    std::vector<std::uint32_t> values(48, 1);
    values[17] = value;
    std::vector<Context> contexts;
    auto r = decode_halftone_region(coded(s, values).params, dictionary, contexts);
    EXPECT_EQ(r ? std::string("ok") : std::string(r.error().text()),
              value < 5 ? "ok" : "gray-scale value exceeds pattern count")
        << value;
  }
  // One pattern: one plane, and a 1 in it is one past the count.
  const PatternDictionary single = make_dictionary(random_patterns(1, 2, 2, rng));
  for (std::uint32_t value : {0u, 1u}) {
    writer::HalftoneSpec s = spec_of(kGrids[8], 0, 0);
    std::vector<std::uint32_t> values(16, 0);
    values[15] = value;
    std::vector<Context> contexts;
    auto r = decode_halftone_region(coded(s, values).params, single, contexts);
    EXPECT_EQ(r ? std::string("ok") : std::string(r.error().text()),
              value == 0 ? "ok" : "gray-scale value exceeds pattern count");
  }

  // The region's size rule.
  {
    HalftoneRegionParams p;
    p.region.width = 65536;
    p.region.height = 1;
    std::vector<Context> contexts;
    EXPECT_EQ(decode_halftone_region(p, dictionary, contexts).error().text(),
              "a bitmap is larger than the decoder holds");
  }

  // The page walk's charges: the dictionary's, then the region's
  // (3 × (12 + 4) × 10 + 120 × 2 × 2 + 24 × 2 for 5 patterns of 2 x 2 on a
  // 12 x 10 grid over a 24 x 24 region), exactly and one unit short.
  const auto small = random_patterns(5, 2, 2, rng);
  writer::HalftoneSpec s = spec_of({"", 2, 2, 5, 24, 24, 12, 10, 0, 0, 512, 0, false, 0, false}, 0, 0);
  s.x = s.y = 0;
  const jt::SegmentSpec segments[] = {
      segment_of(0, writer::kPageInformation, jt::page_information({24, 24})),
      segment_of(1, writer::kPatternDictionary, writer::pattern_dictionary_data(small, {})),
      segment_of(2, writer::kImmediateHalftoneRegion, writer::halftone_region_data(s, random_values(s, 5, rng)), {1})};
  const Bytes stream = jt::embedded_stream(segments);
  const std::uint64_t dictionary_cost = ((2 + 1 + 1) * 5 + 4) * 2;
  const std::uint64_t region_cost = 3 * (12 + 4) * 10 + 120 * 2 * 2 + 24 * 2;
  for (std::uint64_t short_by : {0u, 1u}) {
    DecoderState state;
    std::uint64_t budget = dictionary_cost + region_cost - short_by;
    EXPECT_EQ(decode_text(stream, state, budget), short_by == 0 ? "ok" : "a stream asks for too much decoding work");
    EXPECT_EQ(budget, short_by == 0 ? 0u : region_cost - 1);
    budget = dictionary_cost - short_by;
    EXPECT_EQ(decode_text(stream, state, budget), "a stream asks for too much decoding work");
  }
  // Two kept regions of 2^28 pixels hold exactly the retained limit: the
  // next dictionary is decoded without its table, and keeping it fails.
  Bytes full_region;
  for (std::uint32_t v : {16384u, 16384u, 0u, 0u}) jt::put_be(full_region, v, 4);
  full_region.insert(full_region.end(), {0x00, 0x01});  // MMR, no data: all white
  const jt::SegmentSpec at_limit[] = {
      segment_of(0, writer::kPageInformation, jt::page_information({24, 24})),
      segment_of(1, jt::kIntermediateGenericRegion, full_region),
      segment_of(2, jt::kIntermediateGenericRegion, full_region),
      segment_of(3, writer::kPatternDictionary, writer::pattern_dictionary_data(small, {}))};
  DecoderState state;
  std::uint64_t budget = 1ull << 31;
  EXPECT_EQ(decode_text(jt::embedded_stream(std::span(at_limit).first(3)), state, budget), "ok");
  EXPECT_EQ(state.retained_words, kRetainedWordsLimit);
  budget = 1ull << 31;
  EXPECT_EQ(decode_text(jt::embedded_stream(at_limit), state, budget), "the segments retain too many bitmaps");
  EXPECT_TRUE(state.pattern_dictionaries.empty());
}

}  // namespace
}  // namespace sarnitex::maldrin_jbig2
