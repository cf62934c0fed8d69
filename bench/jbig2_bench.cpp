// JBIG2 page decoding: 300-dpi pages (2550 x 3300) made here, decoded
// through the JBIG2Decode filter into the object layer's row sink, next to
// `jbig2dec -e -q -t pbm -o /dev/null` on the same streams run as a child
// process (its time on a 1 x 1 page taken off for start-up):
//  - three text-like and three dithered pages coded as generic regions
//    (template 0 with typical prediction, as the program's encoder writes
//    them) and two MMR pages;
//  - a text page coded by the program's symbol encoder (a symbol
//    dictionary and text regions);
//  - halftone pages of an 8-bit gray image: 256 patterns of 4 x 4, 6 x 6
//    and 8 x 8 on a turned grid with arithmetic planes and skipped cells,
//    and 8 x 8 with MMR planes and an MMR pattern dictionary;
//  - a full-page refinement with typical prediction (TPGRON) of an MMR page.
// Prints per page the time of both (wall time, the goal's measure, and
// processor time, steadier on a busy machine), the ratio ours/theirs (goal
// at most 0.8), whether the pixels equal the image and jbig2dec's, the
// bytes the decoder allocates for the page and the most it holds at once
// (counted through a replaced operator new; goals: at most the page bitmap +
// 128 KiB allocated for a generic page, and for the symbol-coded text page
// at most the page bitmap + twice its symbol bitmaps + 1 MiB held). Then,
// for each halftone page, the region's decode with and without the
// pre-shifted pattern rows (the same dictionary with its table dropped),
// and the gray-scale planes alone, so that drawing time is the difference.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <malloc.h>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "bench_files.hpp"
#include "filters/ccitt_encode.hpp"
#include "filters/jbig2.hpp"
#include "filters/jbig2_encode.hpp"
#include "filters/jbig2_test_util.hpp"
#include "filters/jbig2_symbols.hpp"
#include "filters/jbig2_test_writer.hpp"
#include "maldrin_jbig2/decoder.hpp"
#include "maldrin_jbig2/gray_scale.hpp"
#include "maldrin_jbig2/halftone_region.hpp"
#include "maldrin_jbig2/pattern_dictionary.hpp"
#include "maldrin_jbig2/reader.hpp"
#include "maldrin_jbig2/symbol_dictionary.hpp"
#include "maldrin_jbig2/testing_halftone.hpp"
#include "maldrin_jbig2/testing_refinement.hpp"

// ---------------------------------------------------------------- allocation counting

// Bytes requested while counting, and the live bytes (malloc's usable
// size of every block the program holds) with their high-water mark while
// counting.
namespace {
std::atomic<bool> g_counting{false};
std::atomic<std::uint64_t> g_allocated{0};
std::atomic<std::int64_t> g_live{0};
std::atomic<std::int64_t> g_peak{0};

void* counted_alloc(std::size_t size, std::size_t align = 0) {
  void* p = nullptr;
  if (align > alignof(std::max_align_t)) {
    if (posix_memalign(&p, align, size == 0 ? 1 : size) != 0) p = nullptr;
  } else {
    p = std::malloc(size == 0 ? 1 : size);
  }
  if (p == nullptr) return p;
  const auto live = g_live.fetch_add(static_cast<std::int64_t>(malloc_usable_size(p)), std::memory_order_relaxed) +
                    static_cast<std::int64_t>(malloc_usable_size(p));
  if (g_counting.load(std::memory_order_relaxed)) {
    g_allocated.fetch_add(size, std::memory_order_relaxed);
    std::int64_t peak = g_peak.load(std::memory_order_relaxed);
    while (live > peak && !g_peak.compare_exchange_weak(peak, live, std::memory_order_relaxed)) {
    }
  }
  return p;
}

void counted_free(void* p) {
  if (p == nullptr) return;
  g_live.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(p)), std::memory_order_relaxed);
  std::free(p);
}
}  // namespace

void* operator new(std::size_t size) {
  if (void* p = counted_alloc(size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
  if (void* p = counted_alloc(size)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t size, std::align_val_t align) {
  if (void* p = counted_alloc(size, static_cast<std::size_t>(align))) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t align) {
  if (void* p = counted_alloc(size, static_cast<std::size_t>(align))) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return counted_alloc(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return counted_alloc(size); }
void operator delete(void* p) noexcept { counted_free(p); }
void operator delete[](void* p) noexcept { counted_free(p); }
void operator delete(void* p, std::size_t) noexcept { counted_free(p); }
void operator delete[](void* p, std::size_t) noexcept { counted_free(p); }
void operator delete(void* p, std::align_val_t) noexcept { counted_free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { counted_free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { counted_free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { counted_free(p); }

using namespace sarnitex;
namespace jt = filters::jbig2_test;
namespace ht = maldrin_jbig2::testing_halftone;
namespace mj = maldrin_jbig2;

namespace {

constexpr std::uint32_t kWidth = 2550;
constexpr std::uint32_t kHeight = 3300;

// ---------------------------------------------------------------- the pages

jt::Image text_page(std::uint32_t seed, std::uint32_t max_w, std::uint32_t max_h, std::uint32_t margin) {
  std::mt19937 rng(seed);
  std::vector<filters::Jbig2ByteBitmap> alphabet;
  for (int i = 0; i < 70; ++i) alphabet.push_back(jt::glyph(rng, max_w, max_h));
  return jt::text_page(kWidth, kHeight, alphabet, rng, margin);
}

// A smooth grey field between 0 (white) and 1 (black).
double grey(std::uint32_t x, std::uint32_t y, int kind) {
  const double u = x / double(kWidth), v = y / double(kHeight);
  switch (kind) {
    case 0: return 0.5 + 0.45 * std::sin(u * 9.0) * std::cos(v * 7.0);
    case 1: return std::clamp(0.15 + 0.7 * u * v + 0.1 * std::sin((u + v) * 40.0), 0.0, 1.0);
    default: {
      const double dx = u - 0.5, dy = v - 0.45;
      return 0.5 + 0.5 * std::cos(std::sqrt(dx * dx + dy * dy) * 30.0);
    }
  }
}

// Ordered (8 x 8 Bayer) dithering of a grey field.
jt::Image bayer_page(int kind) {
  static const int kBayer[8][8] = {{0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26},
                                   {12, 44, 4, 36, 14, 46, 6, 38},  {60, 28, 52, 20, 62, 30, 54, 22},
                                   {3, 35, 11, 43, 1, 33, 9, 41},   {51, 19, 59, 27, 49, 17, 57, 25},
                                   {15, 47, 7, 39, 13, 45, 5, 37},  {63, 31, 55, 23, 61, 29, 53, 21}};
  jt::Image img = jt::white(kWidth, kHeight);
  for (std::uint32_t y = 0; y < kHeight; ++y)
    for (std::uint32_t x = 0; x < kWidth; ++x)
      if (grey(x, y, kind) * 64.0 > kBayer[y % 8][x % 8] + 0.5) img.set_black(x, y);
  return img;
}

// Error diffusion (Floyd-Steinberg) of a grey field with a little noise.
jt::Image diffused_page(int kind, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> noise(-0.08, 0.08);
  jt::Image img = jt::white(kWidth, kHeight);
  std::vector<double> row(kWidth + 2), next(kWidth + 2);
  for (std::uint32_t x = 0; x < kWidth; ++x) row[x + 1] = grey(x, 0, kind);
  for (std::uint32_t y = 0; y < kHeight; ++y) {
    for (std::uint32_t x = 0; x < kWidth; ++x) next[x + 1] = y + 1 < kHeight ? grey(x, y + 1, kind) + noise(rng) : 0;
    for (std::uint32_t x = 0; x < kWidth; ++x) {
      const double v = row[x + 1];
      const double out = v >= 0.5 ? 1.0 : 0.0;
      if (out == 1.0) img.set_black(x, y);
      const double e = v - out;
      row[x + 2] += e * 7 / 16;
      next[x] += e * 3 / 16;
      next[x + 1] += e * 5 / 16;
      next[x + 2] += e * 1 / 16;
    }
    std::swap(row, next);
  }
  return img;
}

// A page with one MMR-coded generic region covering it.
support::Bytes mmr_stream(const jt::Image& img) {
  auto coded = filters::encode_ccitt_g4(img.rows, img.width, img.height);
  if (!coded) return {};
  support::Bytes page_info, region;
  filters::write_page_info(page_info, img.width, img.height);
  filters::write_region_info(region, img.width, img.height, 0, 0);
  region.push_back(0x01);  // MMR
  region.insert(region.end(), coded->begin(), coded->end());
  support::Bytes out;
  filters::write_jbig2_segment(out, 1, 0, filters::kJbig2PageInformation, {}, false, page_info);
  filters::write_jbig2_segment(out, 1, 1, filters::kJbig2ImmediateLosslessGenericRegion, {}, false, region);
  return out;
}

// A page's 1 pixels as a byte bitmap, and back to PDF rows.
filters::Jbig2ByteBitmap to_byte_bitmap(const jt::Image& img) {
  filters::Jbig2ByteBitmap b{img.width, img.height, std::vector<std::uint8_t>(std::size_t{img.width} * img.height, 0)};
  for (std::uint32_t y = 0; y < img.height; ++y)
    for (std::uint32_t x = 0; x < img.width; ++x) b.pixels[std::size_t{y} * img.width + x] = img.black(x, y) ? 1 : 0;
  return b;
}

jt::Image to_image(const filters::Jbig2ByteBitmap& b) {
  jt::Image img = jt::white(b.width, b.height);
  for (std::uint32_t y = 0; y < b.height; ++y)
    for (std::uint32_t x = 0; x < b.width; ++x)
      if (b.pixels[std::size_t{y} * b.width + x] != 0) img.set_black(x, y);
  return img;
}

enum class Kind { Generic, Mmr, Text, Halftone, Refinement };

const char* kind_name(Kind k) {
  switch (k) {
    case Kind::Generic: return "generic";
    case Kind::Mmr: return "mmr";
    case Kind::Text: return "text";
    case Kind::Halftone: return "halftone";
    default: return "refine";
  }
}

// The pieces of a halftone page, decoded again on their own to time the
// drawing with and without the pre-shifted pattern rows.
struct HalftoneParts {
  support::Bytes dictionary;  // pattern dictionary segment data
  support::Bytes region;      // halftone region segment data
  ht::HalftoneSpec spec;
};

struct Page {
  std::string name;
  Kind kind = Kind::Generic;
  jt::Image image;     // PDF rows: 1 white
  support::Bytes stream;
  std::string path;    // the stream as a file, for jbig2dec
  std::optional<HalftoneParts> halftone;
};

// The segment types in a stream, for the summary (symbol coding or not).
bool has_segment_type(const support::Bytes& stream, std::uint8_t type) {
  for (const auto& s : jt::parse_segments(stream))
    if (s.type == type) return true;
  return false;
}

// The symbol-coded text page: the program's encoder over a text-like page.
support::Bytes text_stream(const jt::Image& img) {
  auto s = filters::encode_jbig2(img.rows, img.width, img.height);
  if (!s || !has_segment_type(*s, filters::kJbig2SymbolDictionary)) return {};
  return std::move(*s);
}

// 256 clustered-dot patterns of w x h: pattern g has round(g × w × h / 255)
// black pixels, nearest the centre first.
std::vector<filters::Jbig2ByteBitmap> dot_patterns(std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint32_t> order(std::size_t{w} * h);
  for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  auto distance = [&](std::uint32_t i) {
    const double dx = (i % w) + 0.5 - w / 2.0, dy = (i / w) + 0.5 - h / 2.0;
    return dx * dx + dy * dy;
  };
  std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return distance(a) < distance(b); });
  std::vector<filters::Jbig2ByteBitmap> out;
  for (std::uint32_t g = 0; g < 256; ++g) {
    filters::Jbig2ByteBitmap p{w, h, std::vector<std::uint8_t>(std::size_t{w} * h, 0)};
    const auto black = static_cast<std::size_t>(std::lround(g * double(w * h) / 255.0));
    for (std::size_t i = 0; i < black; ++i) p.pixels[order[i]] = 1;
    out.push_back(std::move(p));
  }
  return out;
}

// A full-page halftone of grey field `kind` at 8 bits per value: a grid of
// cell x cell patterns turned by `degrees` that covers the page (cells whose
// pattern misses the page are skipped when `skip`), planes and patterns
// arithmetic-coded or MMR-coded. Sets the page's image and stream.
void halftone_stream(Page& page, std::uint32_t cell, double degrees, bool mmr, bool skip, int kind) {
  const double t = degrees * 3.14159265358979323846 / 180.0;
  ht::HalftoneSpec s;
  s.width = kWidth;
  s.height = kHeight;
  s.mmr = mmr;
  s.enable_skip = skip;
  s.bits_per_value = 8;
  s.pattern_width = s.pattern_height = cell;
  s.vector_x = static_cast<std::uint16_t>(std::lround(cell * 256.0 * std::cos(t)));
  s.vector_y = static_cast<std::uint16_t>(std::lround(cell * 256.0 * std::sin(t)));
  // Cell (ng, mg) sits at origin + ng (HRX, -HRY) + mg (HRY, HRX): the page
  // corners in grid coordinates give the grid's extent, one cell more on
  // each side.
  const double rx = s.vector_x / 256.0, ry = s.vector_y / 256.0, len2 = rx * rx + ry * ry;
  double amin = 1e30, amax = -1e30, bmin = 1e30, bmax = -1e30;
  for (double x : {0.0, double(kWidth)})
    for (double y : {0.0, double(kHeight)}) {
      const double a = (x * rx - y * ry) / len2, b = (x * ry + y * rx) / len2;
      amin = std::min(amin, a), amax = std::max(amax, a), bmin = std::min(bmin, b), bmax = std::max(bmax, b);
    }
  amin = std::floor(amin) - 1, bmin = std::floor(bmin) - 1;
  s.grid_width = static_cast<std::uint32_t>(std::ceil(amax - amin)) + 1;
  s.grid_height = static_cast<std::uint32_t>(std::ceil(bmax - bmin)) + 1;
  s.grid_x = static_cast<std::int32_t>(std::lround((amin * rx + bmin * ry) * 256.0));
  s.grid_y = static_cast<std::int32_t>(std::lround((-amin * ry + bmin * rx) * 256.0));
  const auto patterns = dot_patterns(cell, cell);
  std::vector<std::uint32_t> values;
  values.reserve(std::size_t{s.grid_width} * s.grid_height);
  for (std::uint32_t mg = 0; mg < s.grid_height; ++mg)
    for (std::uint32_t ng = 0; ng < s.grid_width; ++ng) {
      const auto [x, y] = ht::cell_position(s, ng, mg);
      const auto cx = static_cast<std::uint32_t>(std::clamp<std::int64_t>(x + cell / 2, 0, kWidth - 1));
      const auto cy = static_cast<std::uint32_t>(std::clamp<std::int64_t>(y + cell / 2, 0, kHeight - 1));
      values.push_back(static_cast<std::uint32_t>(std::lround(grey(cx, cy, kind) * 255.0)));
    }
  // What the region draws: each cell's pattern ORed in, clipped to the page;
  // skipped cells hold 0, the empty pattern.
  const filters::Jbig2ByteBitmap skipped = ht::skipped_cells(s);
  filters::Jbig2ByteBitmap drawn{kWidth, kHeight, std::vector<std::uint8_t>(std::size_t{kWidth} * kHeight, 0)};
  for (std::uint32_t mg = 0; mg < s.grid_height; ++mg)
    for (std::uint32_t ng = 0; ng < s.grid_width; ++ng) {
      const std::size_t i = std::size_t{mg} * s.grid_width + ng;
      if (skip && !mmr && skipped.pixels[i] != 0) continue;
      const auto& p = patterns[values[i]];
      const auto [x, y] = ht::cell_position(s, ng, mg);
      for (std::uint32_t j = 0; j < cell; ++j)
        for (std::uint32_t k = 0; k < cell; ++k) {
          const std::int64_t px = x + k, py = y + j;
          if (px >= 0 && py >= 0 && px < kWidth && py < kHeight && p.pixels[std::size_t{j} * cell + k] != 0)
            drawn.pixels[static_cast<std::size_t>(py) * kWidth + static_cast<std::size_t>(px)] = 1;
        }
    }
  ht::PatternSpec ps;
  ps.mmr = mmr;
  HalftoneParts parts{ht::pattern_dictionary_data(patterns, ps), ht::halftone_region_data(s, values), s};
  std::vector<jt::SegmentSpec> segments(4);
  segments[0].number = 0;
  segments[0].type = ht::kPageInformation;
  segments[0].data = jt::page_information(jt::PageSpec(kWidth, kHeight));
  segments[1].number = 1;
  segments[1].type = ht::kPatternDictionary;
  segments[1].data = parts.dictionary;
  segments[2].number = 2;
  segments[2].type = ht::kImmediateLosslessHalftoneRegion;
  segments[2].references = {1};
  segments[2].data = parts.region;
  segments[3].number = 3;
  segments[3].type = jt::kEndOfPage;
  page.stream = jt::embedded_stream(segments);
  page.image = to_image(drawn);
  page.halftone = std::move(parts);
}

// A full-page refinement: the page first drawn from an MMR region of
// `reference`, then refined in place (no referred-to region, REPLACE) into
// `target` with template 0 and typical prediction.
support::Bytes refinement_stream(const filters::Jbig2ByteBitmap& reference, const filters::Jbig2ByteBitmap& target) {
  maldrin_jbig2::testing::RefinementCoding c;
  c.template_id = 0;
  c.tpgron = true;
  std::vector<jt::SegmentSpec> segments(4);
  segments[0].number = 0;
  segments[0].type = filters::kJbig2PageInformation;
  segments[0].data = jt::page_information(jt::PageSpec(kWidth, kHeight));
  segments[1].number = 1;
  segments[1].type = filters::kJbig2ImmediateLosslessGenericRegion;
  segments[1].data = jt::generic_region(reference, jt::GenericSpec().with_mmr());
  segments[2].number = 2;
  segments[2].type = 42;  // immediate refinement region
  segments[2].data = maldrin_jbig2::testing::refinement_region_data(target, reference, 0, 0, 4, c);
  segments[3].number = 3;
  segments[3].type = jt::kEndOfPage;
  return jt::embedded_stream(segments);
}

// The reference with its edges touched up, as a lossless refinement of a
// lossy page would: a pixel whose 3 x 3 neighbourhood is mixed flips one
// time in six.
filters::Jbig2ByteBitmap touched_up(const filters::Jbig2ByteBitmap& reference, std::uint32_t seed) {
  std::mt19937 rng(seed);
  filters::Jbig2ByteBitmap out = reference;
  const std::int64_t w = reference.width, h = reference.height;
  auto at = [&](std::int64_t x, std::int64_t y) -> unsigned {
    return x < 0 || y < 0 || x >= w || y >= h ? 0 : reference.pixels[static_cast<std::size_t>(y * w + x)];
  };
  for (std::int64_t y = 0; y < h; ++y)
    for (std::int64_t x = 0; x < w; ++x) {
      unsigned sum = 0;
      for (int j = -1; j <= 1; ++j)
        for (int i = -1; i <= 1; ++i) sum += at(x + i, y + j);
      if (sum != 0 && sum != 9 && rng() % 6 == 0) out.pixels[static_cast<std::size_t>(y * w + x)] ^= 1;
    }
  return out;
}

std::vector<Page> make_pages() {
  std::vector<Page> pages;
  auto generic = [&](std::string name, jt::Image img) {
    auto s = filters::encode_jbig2_generic(img.rows, img.width, img.height);
    pages.push_back({std::move(name), Kind::Generic, std::move(img), s ? std::move(*s) : support::Bytes{}, {}, {}});
  };
  auto mmr = [&](std::string name, jt::Image img) {
    support::Bytes s = mmr_stream(img);
    pages.push_back({std::move(name), Kind::Mmr, std::move(img), std::move(s), {}, {}});
  };
  auto halftone = [&](std::string name, std::uint32_t cell, double degrees, bool mmr_planes, bool skip, int kind) {
    Page p{std::move(name), Kind::Halftone, {}, {}, {}, {}};
    halftone_stream(p, cell, degrees, mmr_planes, skip, kind);
    pages.push_back(std::move(p));
  };
  generic("text-small", text_page(1, 14, 18, 40));
  generic("text-large", text_page(2, 26, 34, 120));
  generic("text-dense", text_page(3, 10, 12, 12));
  generic("dither-bayer", bayer_page(0));
  generic("dither-diffused", diffused_page(1, 4));
  generic("dither-rings", diffused_page(2, 5));
  mmr("mmr-text", text_page(6, 14, 18, 40));
  mmr("mmr-bayer", bayer_page(2));
  {
    jt::Image img = text_page(7, 14, 18, 40);
    support::Bytes s = text_stream(img);
    pages.push_back({"text-symbols", Kind::Text, std::move(img), std::move(s), {}, {}});
  }
  halftone("halftone-4x4", 4, 15.0, false, true, 0);
  halftone("halftone-6x6", 6, 15.0, false, true, 1);
  halftone("halftone-8x8", 8, 15.0, false, true, 2);
  halftone("halftone-8x8-mmr", 8, 15.0, true, false, 0);
  {
    const filters::Jbig2ByteBitmap reference = to_byte_bitmap(text_page(8, 14, 18, 40));
    const filters::Jbig2ByteBitmap target = touched_up(reference, 9);
    pages.push_back({"refine-tpgron", Kind::Refinement, to_image(target), refinement_stream(reference, target), {}, {}});
  }
  return pages;
}

// ---------------------------------------------------------------- the two sides

std::shared_ptr<const filters::Jbig2Decoder> g_decoder;
std::vector<Page> g_pages;
std::filesystem::path g_dir;
std::string g_tiny_path;

// Ours: the JBIG2Decode filter's page decode into PDF rows, as the object
// layer calls it.
std::optional<support::Bytes> decode_ours(const Page& p) {
  std::uint64_t budget = 16ull << 30;
  auto r = filters::decode_jbig2_page(*g_decoder, p.stream, std::nullopt, p.image.width, p.image.height, 1ull << 30,
                                      budget);
  if (!r) return std::nullopt;
  return std::move(*r);
}

int run_jbig2dec(const std::string& path, const std::string& out = "/dev/null") {
  return bench::run_quiet({"jbig2dec", "-e", "-q", "-t", "pbm", "-o", out, path});
}

// Wall and processor seconds of one run.
struct Times {
  double wall = 1e30;
  double cpu = 1e30;
};

double cpu_now() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The best of `runs` runs of our decode, each figure on its own.
Times best_ours(const std::function<void()>& f, int runs) {
  Times best;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    const double cpu = cpu_now();
    f();
    best.cpu = std::min(best.cpu, cpu_now() - cpu);
    best.wall = std::min(best.wall, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

// The best of `runs` runs of jbig2dec on a stream: its wall time, and the
// processor time the child used (from wait4).
Times best_jbig2dec(const std::string& path, int runs) {
  Times best;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = bench::spawn_quiet({"jbig2dec", "-e", "-q", "-t", "pbm", "-o", "/dev/null", path});
    if (pid < 0) return {};
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
    best.wall = std::min(best.wall, wall);
    best.cpu = std::min(best.cpu, cpu);
  }
  return best;
}

// A PDF-row sink writing into a buffer made beforehand, so that only the
// decoder's own allocations are counted.
class CountingRowSink final : public filters::PixelSink {
 public:
  CountingRowSink(std::uint8_t* out, std::uint32_t width) : out_(out), row_bytes_((std::size_t{width} + 7) / 8) {}
  void push_pixel(unsigned colour) override {
    if (colour == 0) out_[x_ / 8] |= static_cast<std::uint8_t>(0x80u >> (x_ % 8));
    ++x_;
  }
  void push_pixel_chunk(unsigned colour, std::size_t n) override {
    if (colour == 0) std::memset(out_ + x_ / 8, 0xFF, n);
    x_ += n * 8;
  }
  void next_line() override {
    out_ += row_bytes_;
    x_ = 0;
  }
  void push_row(std::span<const std::uint32_t> words, std::uint32_t width) override {
    filters::feed_row(*this, words, width);
  }

 private:
  std::uint8_t* out_;
  std::size_t row_bytes_;
  std::size_t x_ = 0;
};

// The bytes the decoder allocates to parse and decode one page, and the
// most it holds at once (live bytes above those held before the parse).
struct DecoderBytes {
  std::uint64_t allocated = 0;
  std::uint64_t peak = 0;
};

DecoderBytes decoder_bytes(const Page& p) {
  support::Bytes out((std::size_t{p.image.width} + 7) / 8 * p.image.height, 0);
  CountingRowSink sink(out.data(), p.image.width);
  std::uint64_t budget = 16ull << 30;
  bool ok = false;
  g_allocated = 0;
  const std::int64_t base = g_live.load();
  g_peak = base;
  g_counting = true;
  {
    auto parsed = g_decoder->parse(p.stream, std::nullopt);
    ok = parsed.has_value();
    if (ok) ok = g_decoder->decode_to_sink(*parsed, sink, budget).has_value();
  }
  g_counting = false;
  if (!ok) return {};
  return {g_allocated.load(), static_cast<std::uint64_t>(std::max<std::int64_t>(0, g_peak.load() - base))};
}

// The bytes of the symbol bitmaps the page's dictionaries export (each
// symbol's rows of whole 32-bit words), decoded on their own.
std::uint64_t symbol_bitmap_bytes(const Page& p) {
  std::uint64_t bytes = 0;
  for (const auto& segment : jt::parse_segments(p.stream)) {
    if (segment.type != filters::kJbig2SymbolDictionary) continue;
    mj::Reader reader(segment.data);
    auto params = mj::parse_symbol_dictionary(reader);
    if (!params) return 0;
    mj::StandardTables tables{};
    std::uint64_t budget = 16ull << 30;
    auto dictionary = mj::decode_symbol_dictionary(*params, {}, {}, tables, nullptr, 1ull << 40, budget);
    if (!dictionary) return 0;
    for (const auto& b : dictionary->exported) bytes += b.words().size() * 4;
  }
  return bytes;
}

// A halftone page's region decoded alone with its dictionary's pre-shifted
// rows, with the same dictionary without them, and its gray-scale planes
// alone: the best of `runs` each, in seconds.
struct HalftoneTimes {
  double with_table = 0;
  double without_table = 0;
  double planes = 0;
  std::size_t table_words = 0;
  bool same = false;  // both draw the same bitmap
};

std::optional<HalftoneTimes> halftone_times(const HalftoneParts& parts, int runs) {
  std::vector<mj::Context> contexts;
  std::uint64_t budget = 16ull << 30;
  auto with = mj::decode_pattern_dictionary(parts.dictionary, budget, 1ull << 40, contexts);
  if (!with || with->shifted_rows.empty()) return std::nullopt;
  mj::PatternDictionary without = *with;
  without.shifted_rows.clear();
  mj::Reader reader(parts.region);
  auto params = mj::read_halftone_region_header(reader);
  if (!params) return std::nullopt;
  std::optional<mj::Bitmap> skip;
  if (params->enable_skip && !params->mmr) {
    const filters::Jbig2ByteBitmap cells = ht::skipped_cells(parts.spec);
    skip = *mj::Bitmap::new_zeroed(cells.width, cells.height);
    for (std::uint32_t y = 0; y < cells.height; ++y)
      for (std::uint32_t x = 0; x < cells.width; ++x) skip->set_pixel(x, y, cells.pixels[std::size_t{y} * cells.width + x]);
  }
  HalftoneTimes t;
  t.table_words = with->shifted_rows.size();
  std::optional<mj::Bitmap> drawn_with, drawn_without;
  t.with_table = best_ours([&] {
    auto r = mj::decode_halftone_region(*params, *with, contexts);
    if (r) drawn_with = std::move(r->bitmap);
  }, runs).wall;
  t.without_table = best_ours([&] {
    auto r = mj::decode_halftone_region(*params, without, contexts);
    if (r) drawn_without = std::move(r->bitmap);
  }, runs).wall;
  t.planes = best_ours([&] {
    benchmark::DoNotOptimize(mj::decode_gray_scale_image({params->mmr, params->template_id}, params->grid_width,
                                                          params->grid_height, 8, skip ? &*skip : nullptr,
                                                          params->data, contexts));
  }, runs).wall;
  t.same = drawn_with && drawn_without && std::ranges::equal(drawn_with->words(), drawn_without->words());
  return t;
}

// jbig2dec's page as PDF rows (1 white), for the pixel comparison.
std::optional<support::Bytes> decode_theirs(const Page& p) {
  const std::string out = (g_dir / (p.name + ".pbm")).string();
  if (run_jbig2dec(p.path, out) != 0) return std::nullopt;
  std::ifstream in(out, std::ios::binary);
  std::string pbm((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t row_bytes = (std::size_t{p.image.width} + 7) / 8, size = row_bytes * p.image.height;
  const std::string header = "P4\n" + std::to_string(p.image.width) + " " + std::to_string(p.image.height) + "\n";
  if (!pbm.starts_with(header) || pbm.size() < header.size() + size) return std::nullopt;
  support::Bytes rows(size);
  for (std::size_t i = 0; i < size; ++i) rows[i] = static_cast<std::uint8_t>(~pbm[header.size() + i]);
  const unsigned tail = p.image.width % 8;
  if (tail != 0)
    for (std::uint32_t y = 0; y < p.image.height; ++y) rows[(y + 1) * row_bytes - 1] &= static_cast<std::uint8_t>(0xFF00u >> tail);
  return rows;
}

void BM_Jbig2Decode(benchmark::State& state, std::size_t index) {
  const Page& p = g_pages[index];
  for (auto _ : state) benchmark::DoNotOptimize(decode_ours(p));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * p.stream.size()));
}

void BM_Jbig2dec(benchmark::State& state, std::size_t index) {
  const Page& p = g_pages[index];
  for (auto _ : state) benchmark::DoNotOptimize(run_jbig2dec(p.path));
}

void BM_Jbig2decStartUp(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(run_jbig2dec(g_tiny_path));
}

}  // namespace

int main(int argc, char** argv) {
  maldrin_jbig2::install_jbig2_decoder();
  g_decoder = filters::jbig2_decoder();
  char tmpl[] = "/tmp/sarnitex-jbig2-bench-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  g_dir = tmpl;
  g_pages = make_pages();
  for (Page& p : g_pages) {
    if (p.stream.empty()) {
      std::fprintf(stderr, "jbig2_bench: page %s could not be coded\n", p.name.c_str());
      return 1;
    }
    p.path = (g_dir / (p.name + ".jb2")).string();
    std::ofstream(p.path, std::ios::binary).write(reinterpret_cast<const char*>(p.stream.data()),
                                                  static_cast<std::streamsize>(p.stream.size()));
  }
  {
    const jt::Image one = jt::white(1, 1);
    auto tiny = filters::encode_jbig2_generic(one.rows, 1, 1);
    g_tiny_path = (g_dir / "tiny.jb2").string();
    std::ofstream(g_tiny_path, std::ios::binary).write(reinterpret_cast<const char*>(tiny->data()),
                                                       static_cast<std::streamsize>(tiny->size()));
  }
  const bool have_peer = jt::have_jbig2dec();

  for (std::size_t i = 0; i < g_pages.size(); ++i) {
    benchmark::RegisterBenchmark(("BM_Jbig2Decode/" + g_pages[i].name).c_str(), BM_Jbig2Decode, i)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    if (have_peer)
      benchmark::RegisterBenchmark(("BM_Jbig2dec/" + g_pages[i].name).c_str(), BM_Jbig2dec, i)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
  }
  if (have_peer)
    benchmark::RegisterBenchmark("BM_Jbig2decStartUp", BM_Jbig2decStartUp)->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();

  // The summary: the best of several runs of each side, wall time (the
  // goal) and processor time (steadier on a busy machine).
  const Times start_up = have_peer ? best_jbig2dec(g_tiny_path, 21) : Times{0, 0};
  const std::uint64_t bitmap_bytes = std::uint64_t{(kWidth + 31) / 32} * 4 * kHeight;
  const std::uint64_t allowance = bitmap_bytes + (128u << 10);
  std::printf("\njbig2dec start-up (1 x 1 page): %.2f ms wall, %.2f ms processor\n", start_up.wall * 1e3,
              start_up.cpu * 1e3);
  std::printf("%-17s %8s %8s %9s %9s %6s %7s %9s %9s %6s %7s %12s %6s %11s\n", "page", "kind", "stream", "ours ms",
              "jbig2dec", "ratio", "time", "ours cpu", "their cpu", "ratio", "pixels", "alloc bytes", "alloc",
              "peak bytes");
  bool time_goals = true, alloc_goals = true, right = true;
  std::uint64_t text_peak = 0, text_symbols = 0;
  for (const Page& p : g_pages) {
    auto ours = decode_ours(p);
    const bool ours_right = ours && *ours == p.image.rows;
    const Times t_ours = best_ours([&] { benchmark::DoNotOptimize(decode_ours(p)); }, 11);
    Times t_theirs{0, 0};
    std::string pixels = "-";
    if (have_peer) {
      t_theirs = best_jbig2dec(p.path, 11);
      t_theirs.wall = std::max(1e-6, t_theirs.wall - start_up.wall);
      t_theirs.cpu = std::max(1e-6, t_theirs.cpu - start_up.cpu);
      auto theirs = decode_theirs(p);
      pixels = !theirs ? "no-peer" : (ours && *ours == *theirs ? "same" : "DIFFER");
    }
    const DecoderBytes held = decoder_bytes(p);
    const std::uint64_t allocated = held.allocated;
    const double ratio = have_peer ? t_ours.wall / t_theirs.wall : 0;
    const double cpu_ratio = have_peer ? t_ours.cpu / t_theirs.cpu : 0;
    const bool time_met = !have_peer || ratio <= 0.8;
    // The allocation goal is for full-page generic decoding.
    const bool generic = p.kind == Kind::Generic;
    const bool alloc_met = !generic || (allocated != 0 && allocated <= allowance);
    if (p.kind == Kind::Text) {
      text_peak = held.peak;
      text_symbols = symbol_bitmap_bytes(p);
    }
    time_goals = time_goals && time_met;
    alloc_goals = alloc_goals && alloc_met;
    right = right && ours_right;
    std::printf("%-17s %8s %8zu %9.2f %9.2f %6.3f %7s %9.2f %9.2f %6.3f %7s %12llu %6s %11llu%s\n", p.name.c_str(),
                kind_name(p.kind), p.stream.size(), t_ours.wall * 1e3, t_theirs.wall * 1e3, ratio,
                !have_peer ? "-" : time_met ? "met" : "MISSED", t_ours.cpu * 1e3, t_theirs.cpu * 1e3, cpu_ratio,
                pixels.c_str(), static_cast<unsigned long long>(allocated), !generic ? "-" : alloc_met ? "met" : "MISSED",
                static_cast<unsigned long long>(held.peak), ours_right ? "" : "  (WRONG PAGE)");
  }
  std::printf("time goal (ours / jbig2dec wall time <= 0.8 on every page): %s\n",
              !have_peer ? "not measured (no jbig2dec)" : time_goals ? "met" : "MISSED");
  std::printf("allocation goal (<= page bitmap %llu + 128 KiB = %llu bytes per generic page): %s\n",
              static_cast<unsigned long long>(bitmap_bytes), static_cast<unsigned long long>(allowance),
              alloc_goals ? "met" : "MISSED");
  const std::uint64_t peak_allowance = bitmap_bytes + 2 * text_symbols + (1u << 20);
  std::printf("text page peak (most bytes the decoder holds at once): %llu; goal <= page bitmap %llu + 2 x symbol "
              "bitmaps %llu + 1 MiB = %llu: %s\n",
              static_cast<unsigned long long>(text_peak), static_cast<unsigned long long>(bitmap_bytes),
              static_cast<unsigned long long>(text_symbols), static_cast<unsigned long long>(peak_allowance),
              text_peak != 0 && text_symbols != 0 && text_peak <= peak_allowance ? "met" : "MISSED");
  std::printf("pages equal to their images: %s\n", right ? "all" : "NOT ALL");

  // Halftone drawing with and without the pre-shifted pattern rows.
  std::printf("\n%-17s %11s %11s %11s %11s %11s %8s %6s\n", "halftone page", "table words", "planes ms",
              "region ms", "no table ms", "draw ms", "no table", "same");
  for (const Page& p : g_pages) {
    if (!p.halftone) continue;
    auto t = halftone_times(*p.halftone, 7);
    if (!t) {
      std::printf("%-17s (no pre-shifted table built)\n", p.name.c_str());
      continue;
    }
    std::printf("%-17s %11zu %11.2f %11.2f %11.2f %11.2f %8.2f %6s\n", p.name.c_str(), t->table_words,
                t->planes * 1e3, t->with_table * 1e3, t->without_table * 1e3,
                std::max(0.0, t->with_table - t->planes) * 1e3, std::max(0.0, t->without_table - t->planes) * 1e3,
                t->same ? "yes" : "NO");
  }
  benchmark::Shutdown();
  std::error_code ignored;
  std::filesystem::remove_all(g_dir, ignored);
  return 0;
}
