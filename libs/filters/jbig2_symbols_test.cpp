#include "filters/jbig2_symbols.hpp"

#include <gtest/gtest.h>

#include <random>

#include "filters/jbig2_test_util.hpp"

namespace sarnitex::filters {
namespace {

using namespace jbig2_test;

Image with_pixels(std::uint32_t w, std::uint32_t h,
                  std::initializer_list<std::pair<std::uint32_t, std::uint32_t>> black) {
  Image img = white(w, h);
  for (auto [x, y] : black) img.set_black(x, y);
  return img;
}

std::uint32_t dictionary_symbols(const Segment& s) { return be32(s.data, 14); }  // SDNUMNEWSYMS

void expect_decodes(const Bytes& stream, const Image& img, const Bytes* globals = nullptr) {
  if (!have_jbig2dec()) return;
  std::string log;
  const auto decoded = jbig2dec(stream, globals, &log);
  ASSERT_TRUE(decoded.has_value()) << log;
  EXPECT_EQ(decoded->width, img.width);
  EXPECT_EQ(decoded->height, img.height);
  EXPECT_TRUE(decoded->rows == img.rows) << "decoded pixels differ";
}

std::vector<Jbig2ByteBitmap> alphabet(std::mt19937& rng, int n) {
  std::vector<Jbig2ByteBitmap> out;
  while (static_cast<int>(out.size()) < n) {
    Jbig2ByteBitmap g = glyph(rng);
    if (std::find(out.begin(), out.end(), g) == out.end()) out.push_back(std::move(g));
  }
  return out;
}

TEST(Jbig2Scan, ComponentsRunsAndSymbols) {
  {  // diagonal contact joins
    const auto scan = extract_jbig2_symbols(with_pixels(4, 4, {{1, 1}, {2, 2}}).rows, 4);
    ASSERT_TRUE(scan.has_value());
    ASSERT_EQ(scan->components.size(), 1u);
    const Jbig2Component& c = scan->components[0];
    EXPECT_EQ((std::array{c.left, c.right, c.top, c.bottom, c.run_count}),
              (std::array<std::uint32_t, 5>{1, 3, 1, 3, 2}));
    ASSERT_EQ(scan->symbols.size(), 1u);
    EXPECT_EQ(scan->symbols[0].bitmap, (Jbig2ByteBitmap{2, 2, {1, 0, 0, 1}}));
  }
  {  // a gap of one column, or of one row, separates
    const auto scan = extract_jbig2_symbols(with_pixels(5, 5, {{1, 1}, {3, 1}, {3, 3}}).rows, 5);
    ASSERT_TRUE(scan.has_value());
    EXPECT_EQ(scan->components.size(), 3u);
    ASSERT_EQ(scan->symbols.size(), 1u);
    EXPECT_EQ(scan->symbols[0].use_count, 3u);
    EXPECT_EQ(scan->instances.size(), 3u);
  }
  {  // a U joins two runs of its first row through the row below; pad bits never count
    Image img = white(10, 3);
    for (std::uint32_t x : {0u, 9u}) {
      img.set_black(x, 0);
      img.set_black(x, 1);
    }
    for (std::uint32_t x = 0; x < 10; ++x) img.set_black(x, 2);
    const auto scan = extract_jbig2_symbols(img.rows, 10);
    ASSERT_TRUE(scan.has_value());
    EXPECT_EQ(scan->runs, (std::vector<Jbig2Run>{{0, 0, 1}, {0, 9, 10}, {1, 0, 1}, {1, 9, 10}, {2, 0, 10}}));
    ASSERT_EQ(scan->components.size(), 1u);
    EXPECT_EQ(scan->components[0].right, 10u);
  }
  {  // a 300 x 10 bar is large; white rows give nothing
    Image img = white(320, 14);
    for (std::uint32_t y = 2; y < 12; ++y)
      for (std::uint32_t x = 5; x < 305; ++x) img.set_black(x, y);
    const auto scan = extract_jbig2_symbols(img.rows, 320);
    ASSERT_TRUE(scan.has_value());
    EXPECT_EQ(scan->large_components, (std::vector<std::uint32_t>{0}));
    EXPECT_TRUE(scan->symbols.empty());
    EXPECT_TRUE(scan->instances.empty());
    EXPECT_TRUE(extract_jbig2_symbols(white(64, 64).rows, 64)->components.empty());
  }
}

TEST(Jbig2Scan, TooManyRunsFallsBackToGeneric) {
  // 1,024 runs per row for 1,025 rows: more than 1,048,576 runs.
  Image img = white(2048, 1025);
  for (auto& b : img.rows) b = 0xAA;
  EXPECT_FALSE(extract_jbig2_symbols(img.rows, img.width).has_value());
  EXPECT_EQ(*encode_jbig2(img.rows, img.width, img.height), *encode_jbig2_generic(img.rows, img.width, img.height));
}

TEST(Jbig2Symbol, FallsBackToGenericWithoutTwoSymbols) {
  std::mt19937 rng(1);
  const Jbig2ByteBitmap g = glyph(rng);
  Image repeated = white(200, 40);
  for (std::uint32_t x = 2; x + g.width < 200; x += g.width + 3) repeated.stamp(g, x, 5);
  for (const Image& img : {white(100, 30), repeated})
    EXPECT_EQ(*encode_jbig2(img.rows, img.width, img.height), *encode_jbig2_generic(img.rows, img.width, img.height));
}

TEST(Jbig2Symbol, TextPageTakesTheShorterSymbolCoding) {
  std::mt19937 rng(7);
  const auto glyphs = alphabet(rng, 30);
  Image img = text_page(600, 400, glyphs, rng);
  for (std::uint32_t y = 380; y < 390; ++y)  // a rule wider than 256: the leftover region
    for (std::uint32_t x = 10; x < 590; ++x) img.set_black(x, y);
  const Bytes symbol = *encode_jbig2(img.rows, img.width, img.height);
  const Bytes generic = *encode_jbig2_generic(img.rows, img.width, img.height);
  EXPECT_LT(symbol.size(), generic.size());
  const auto segments = parse_segments(symbol);
  ASSERT_GE(segments.size(), 4u);
  EXPECT_EQ(segments[0].type, kJbig2PageInformation);
  EXPECT_EQ(segments[1].type, kJbig2SymbolDictionary);
  EXPECT_TRUE(segments[1].retain);
  EXPECT_EQ(segments[2].type, kJbig2ImmediateTextRegion);
  EXPECT_EQ(segments[2].references, (std::vector<std::uint32_t>{1}));
  EXPECT_EQ(segments.back().type, kJbig2ImmediateLosslessGenericRegion);
  for (std::size_t i = 0; i < segments.size(); ++i) EXPECT_EQ(segments[i].number, i);
  expect_decodes(symbol, img);
}

TEST(Jbig2Symbol, MinimumUseCountLeavesRareShapesToTheGenericRegion) {
  std::mt19937 rng(21);
  const auto g = alphabet(rng, 3);
  Image img = white(160, 30);
  std::uint32_t x = 2;
  for (int k : {0, 1, 0, 1, 0, 2}) {
    img.stamp(g[k], x, 3);
    x += g[k].width + 3;
  }
  const auto scan = extract_jbig2_symbols(img.rows, img.width);
  ASSERT_TRUE(scan.has_value());
  ASSERT_EQ(scan->symbols.size(), 3u);
  const Bytes once = *encode_jbig2_symbol_page(*scan, img.width, img.height, 1, nullptr);
  const Bytes twice = *encode_jbig2_symbol_page(*scan, img.width, img.height, 2, nullptr);
  const auto s1 = parse_segments(once);
  const auto s2 = parse_segments(twice);
  ASSERT_EQ(s1.size(), 3u);
  EXPECT_EQ(dictionary_symbols(s1[1]), 3u);
  ASSERT_EQ(s2.size(), 4u);
  EXPECT_EQ(dictionary_symbols(s2[1]), 2u);
  EXPECT_EQ(s2[3].type, kJbig2ImmediateLosslessGenericRegion);
  // The leftover region covers the shape used once, placed where it is.
  EXPECT_EQ(be32(s2[3].data, 0), g[2].width);
  EXPECT_EQ(be32(s2[3].data, 12), 3u);
  expect_decodes(once, img);
  expect_decodes(twice, img);
}

TEST(Jbig2Symbol, EveryStripSizeDecodes) {
  std::mt19937 rng(13);
  const auto glyphs = alphabet(rng, 6);
  const Image img = text_page(300, 120, glyphs, rng);
  const auto scan = *extract_jbig2_symbols(img.rows, img.width);
  std::vector<const Jbig2ByteBitmap*> dict;
  for (const auto& s : scan.symbols) dict.push_back(&s.bitmap);
  std::vector<TextInstance> placed;
  for (const auto& inst : scan.instances) {
    const auto& c = scan.components[inst.component];
    placed.push_back({inst.symbol, c.left, c.bottom - 1, c.right - c.left, c.bottom - c.top});
  }
  for (unsigned log = 0; log <= 3; ++log) {
    Bytes stream, info;
    write_page_info(info, img.width, img.height);
    write_jbig2_segment(stream, 1, 0, kJbig2PageInformation, {}, false, info);
    write_jbig2_segment(stream, 1, 1, kJbig2SymbolDictionary, {}, true, *encode_symbol_dictionary(dict));
    const Jbig2Reference ref{1, false};
    write_jbig2_segment(stream, 1, 2, kJbig2ImmediateTextRegion, std::span(&ref, 1), false,
                        *encode_text_region(placed, static_cast<std::uint32_t>(dict.size()), img.width, 3, 115, log));
    SCOPED_TRACE("LOGSBSTRIPS " + std::to_string(log));
    expect_decodes(stream, img);
  }
}

TEST(Jbig2Symbol, TenThousandAndOneInstancesMakeTwoTextRegions) {
  // Dots and dashes on a grid: 10,200 instances of two symbols.
  Image img = white(600, 153);
  int n = 0;
  for (std::uint32_t y = 1; y < 153; y += 3)
    for (std::uint32_t x = 0; x + 2 < 600; x += 3, ++n) {
      img.set_black(x, y);
      if (n % 3 == 0) img.set_black(x + 1, y);
    }
  const auto scan = extract_jbig2_symbols(img.rows, img.width);
  ASSERT_TRUE(scan.has_value());
  ASSERT_EQ(scan->instances.size(), 10200u);
  const Bytes stream = *encode_jbig2_symbol_page(*scan, img.width, img.height, 1, nullptr);
  const auto segments = parse_segments(stream);
  ASSERT_EQ(segments.size(), 4u);
  EXPECT_EQ(segments[2].type, kJbig2ImmediateTextRegion);
  EXPECT_EQ(segments[3].type, kJbig2ImmediateTextRegion);
  EXPECT_EQ(be32(segments[2].data, 19), 10000u);  // SBNUMINSTANCES
  EXPECT_EQ(be32(segments[3].data, 19), 200u);
  EXPECT_EQ(segments[2].references, (std::vector<std::uint32_t>{1}));
  EXPECT_EQ(segments[2].reference_retain, (std::vector<bool>{true}));
  EXPECT_EQ(segments[3].references, (std::vector<std::uint32_t>{1}));
  EXPECT_EQ(segments[3].reference_retain, (std::vector<bool>{false}));
  expect_decodes(stream, img);
}

// Shared dictionaries.

std::vector<Jbig2Image> views(const std::vector<Image>& images) {
  std::vector<Jbig2Image> v;
  for (const auto& img : images) v.push_back({img.rows, img.width, img.height});
  return v;
}

// An image of the given glyphs, each drawn `copies` times in a row.
Image line_of(const std::vector<Jbig2ByteBitmap>& glyphs, int copies = 1, std::uint32_t width = 400) {
  Image img = white(width, 30);
  std::uint32_t x = 2;
  for (int c = 0; c < copies; ++c)
    for (const auto& g : glyphs) {
      img.stamp(g, x, 4);
      x += g.width + 3;
    }
  return img;
}

TEST(Jbig2Shared, IdenticalImagesShareEverySymbol) {
  std::mt19937 rng(17);
  const auto glyphs = alphabet(rng, 12);
  const Image img = text_page(400, 200, glyphs, rng);
  const std::vector<Image> images = {img, img};
  const auto result = encode_jbig2_shared(views(images));
  ASSERT_TRUE(result.has_value());
  ASSERT_TRUE(result->has_value());
  const auto& enc = **result;
  const auto globals = parse_segments(enc.globals);
  ASSERT_EQ(globals.size(), 1u);
  EXPECT_EQ(globals[0].number, 0u);
  EXPECT_EQ(globals[0].type, kJbig2SymbolDictionary);
  EXPECT_EQ(globals[0].page, 0);
  EXPECT_TRUE(globals[0].retain);
  EXPECT_EQ(dictionary_symbols(globals[0]), 12u);
  ASSERT_EQ(enc.pages.size(), 2u);
  for (const auto& page : enc.pages) {
    ASSERT_TRUE(page.has_value());
    const auto segments = parse_segments(*page);
    ASSERT_GE(segments.size(), 2u);
    EXPECT_EQ(segments[0].number, 1u);
    EXPECT_EQ(segments[0].type, kJbig2PageInformation);
    EXPECT_EQ(segments[1].type, kJbig2ImmediateTextRegion);
    EXPECT_EQ(segments[1].references, (std::vector<std::uint32_t>{0}));
    expect_decodes(*page, img, &enc.globals);
  }
}

TEST(Jbig2Shared, FewerThanTwoSharedSymbolsGiveNothing) {
  std::mt19937 rng(19);
  const auto g = alphabet(rng, 5);
  const std::vector<Image> one_shared = {line_of({g[0], g[1]}), line_of({g[0], g[2], g[3]})};
  const std::vector<Image> none_shared = {line_of({g[0], g[1]}), line_of({g[2], g[3]})};
  // A symbol ten times in one image and nowhere else is not shared either.
  const std::vector<Image> repeated = {line_of({g[0], g[4]}, 10), line_of({g[0], g[1]})};
  for (const auto* set : {&one_shared, &none_shared, &repeated}) {
    const auto result = encode_jbig2_shared(views(*set));
    ASSERT_TRUE(result.has_value());
    EXPECT_FALSE(result->has_value());
  }
}

TEST(Jbig2Shared, PagesWithoutSharedSymbolsGetNothing) {
  std::mt19937 rng(23);
  const auto g = alphabet(rng, 8);
  const std::vector<Image> images = {
      line_of({g[0], g[1], g[2], g[4], g[4]}),  // local g[4] used twice: a page dictionary
      line_of({g[5], g[6], g[7]}),              // nothing shared
      line_of({g[2], g[1], g[0], g[3]}),        // local g[3] used once
  };
  const auto result = encode_jbig2_shared(views(images));
  ASSERT_TRUE(result.has_value() && result->has_value());
  const auto& enc = **result;
  EXPECT_EQ(dictionary_symbols(parse_segments(enc.globals)[0]), 3u);
  ASSERT_EQ(enc.pages.size(), 3u);
  EXPECT_FALSE(enc.pages[1].has_value());
  for (std::size_t i : {0u, 2u}) {
    ASSERT_TRUE(enc.pages[i].has_value()) << i;
    SCOPED_TRACE("page " + std::to_string(i));
    expect_decodes(*enc.pages[i], images[i], &enc.globals);
  }
  // The first page has its own dictionary of g[4]; its text region refers to
  // the shared dictionary first.
  const auto first = parse_segments(*enc.pages[0]);
  ASSERT_GE(first.size(), 3u);
  EXPECT_EQ(first[1].type, kJbig2SymbolDictionary);
  EXPECT_EQ(first[1].number, 2u);
  EXPECT_EQ(first[2].references, (std::vector<std::uint32_t>{0, 2}));
}

TEST(Jbig2Shared, AnyBadImageFailsTheWholeCall) {
  std::mt19937 rng(29);
  const auto g = alphabet(rng, 3);
  const Image good = line_of(g);
  const std::vector<Image> pair = {good, good};
  std::vector<Jbig2Image> images = views(pair);
  images.push_back({good.rows, 5, 0});
  const auto result = encode_jbig2_shared(images);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(), "unsupported filter: JBIG2 encoding of 5 × 0 samples");
  images.back() = {ByteView(good.rows).first(10), good.width, good.height};
  EXPECT_EQ(encode_jbig2_shared(images).error(),
            FilterError::corrupt("JBIG2Decode", "10 bytes for 30 rows of 400 samples"));
}

}  // namespace
}  // namespace sarnitex::filters
