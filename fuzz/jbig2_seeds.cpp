// Writes a seed corpus for jbig2_decode_fuzz: small streams of every segment
// kind, each as the target reads its input (two bytes little-endian of
// global data length, the global data, the page data). Generic regions with
// each template and MMR, striped pages, standalone files, the program's own
// symbol encodings (one page, and pages sharing a globals dictionary),
// dictionaries in every coding with text regions over them, refinement of a
// region and of the page, pattern dictionaries and halftone regions.
// With a second directory, also a few small glyph pages for
// jbig2_encode_fuzz (two bytes little-endian of width, then PDF rows).
//   jbig2_seeds OUTDIR [ENCODE_OUTDIR]
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "filters/jbig2_symbols.hpp"
#include "maldrin_jbig2/decoder.hpp"
#include "maldrin_jbig2/segment.hpp"
#include "filters/jbig2_test_writer.hpp"
#include "maldrin_jbig2/testing_halftone.hpp"
#include "maldrin_jbig2/testing_refinement.hpp"
#include "maldrin_jbig2/testing_symbols.hpp"
#include "maldrin_jbig2/testing_text.hpp"

namespace {

using namespace sarnitex;
using filters::Jbig2ByteBitmap;
using support::Bytes;
namespace jt = filters::jbig2_test;
namespace mt = maldrin_jbig2::testing;
namespace ht = maldrin_jbig2::testing_halftone;

std::filesystem::path g_dir;
int g_written = 0;
int g_refused = 0;

class NullSink final : public filters::PixelSink {
 public:
  void push_pixel(unsigned) override {}
  void push_pixel_chunk(unsigned, std::size_t) override {}
  void next_line() override {}
};

// Whether the decoder takes the seed whole, under the target's budget; a
// seed it refuses still goes out, named on the standard error.
void check_seed(const std::string& name, const Bytes& page, const Bytes* globals) {
  std::optional<support::ByteView> g;
  if (globals) g = support::ByteView(*globals);
  auto parsed = maldrin_jbig2::jbig2_parse(page, g);
  std::uint64_t budget = std::uint64_t{1} << 22;
  NullSink sink;
  if (!parsed || !maldrin_jbig2::jbig2_decode_to_sink(*parsed, sink, budget)) {
    std::fprintf(stderr, "jbig2_seeds: %s does not decode\n", name.c_str());
    ++g_refused;
  }
}

void write_seed(const std::string& name, const Bytes& page, const Bytes* globals = nullptr) {
  Bytes out;
  const std::size_t g = globals ? globals->size() : 0;
  if (g > 0xFFFF) {
    std::fprintf(stderr, "jbig2_seeds: %s: globals too long\n", name.c_str());
    std::exit(1);
  }
  out.push_back(static_cast<std::uint8_t>(g));
  out.push_back(static_cast<std::uint8_t>(g >> 8));
  if (globals) out.insert(out.end(), globals->begin(), globals->end());
  out.insert(out.end(), page.begin(), page.end());
  std::ofstream((g_dir / name).string(), std::ios::binary)
      .write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
  ++g_written;
  check_seed(name, page, globals);
}

// A glyph-like shape: a stem, bars across it and a foot.
Jbig2ByteBitmap glyph(std::mt19937& rng, std::uint32_t w, std::uint32_t h) {
  Jbig2ByteBitmap b{w, h, std::vector<std::uint8_t>(std::size_t{w} * h, 0)};
  const std::uint32_t stem = rng() % w;
  for (std::uint32_t y = 0; y < h; ++y) b.pixels[std::size_t{y} * w + stem] = 1;
  for (int bar = 0; bar < 2; ++bar) {
    const std::uint32_t y = rng() % h;
    for (std::uint32_t x = 0; x < w; ++x) b.pixels[std::size_t{y} * w + x] = 1;
  }
  for (std::uint32_t x = 0; x < w; ++x)
    if (rng() % 2) b.pixels[std::size_t{h - 1} * w + x] = 1;
  return b;
}

void stamp(Jbig2ByteBitmap& page, const Jbig2ByteBitmap& g, std::uint32_t x0, std::uint32_t y0) {
  for (std::uint32_t y = 0; y < g.height && y0 + y < page.height; ++y)
    for (std::uint32_t x = 0; x < g.width && x0 + x < page.width; ++x)
      page.pixels[std::size_t{y0 + y} * page.width + x0 + x] |= g.pixels[std::size_t{y} * g.width + x];
}

// A small page of lines of glyphs from a few shapes.
Jbig2ByteBitmap text_bitmap(std::uint32_t w, std::uint32_t h, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<Jbig2ByteBitmap> alphabet;
  for (int i = 0; i < 5; ++i) alphabet.push_back(glyph(rng, 5 + rng() % 4, 7 + rng() % 3));
  Jbig2ByteBitmap page{w, h, std::vector<std::uint8_t>(std::size_t{w} * h, 0)};
  for (std::uint32_t y = 2; y + 10 < h; y += 12)
    for (std::uint32_t x = 2; x + 9 < w; x += 10) stamp(page, alphabet[rng() % alphabet.size()], x, y);
  return page;
}

// The page as PDF rows (1 white), for the program's encoders.
Bytes pdf_rows(const Jbig2ByteBitmap& b) {
  const std::size_t row_bytes = (std::size_t{b.width} + 7) / 8;
  Bytes rows(row_bytes * b.height, 0);
  for (std::uint32_t y = 0; y < b.height; ++y)
    for (std::uint32_t x = 0; x < b.width; ++x)
      if (b.pixels[std::size_t{y} * b.width + x] == 0) rows[y * row_bytes + x / 8] |= static_cast<std::uint8_t>(0x80u >> (x % 8));
  return rows;
}

jt::SegmentSpec segment(std::uint32_t number, std::uint8_t type, Bytes data, std::vector<std::uint32_t> refs = {}) {
  jt::SegmentSpec s;
  s.number = number;
  s.type = type;
  s.references = std::move(refs);
  s.data = std::move(data);
  return s;
}

jt::SegmentSpec page_info(std::uint32_t w, std::uint32_t h, unsigned default_pixel = 0) {
  return segment(0, filters::kJbig2PageInformation, jt::page_information(jt::PageSpec(w, h).with_default_pixel(default_pixel)));
}

// ---------------------------------------------------------------- generic regions

void generic_seeds() {
  const Jbig2ByteBitmap b = text_bitmap(64, 40, 1);
  for (unsigned t = 0; t < 4; ++t) {
    for (bool tp : {false, true}) {
      const std::vector<jt::SegmentSpec> segs{
          page_info(64, 40), segment(1, filters::kJbig2ImmediateLosslessGenericRegion,
                                     jt::generic_region(b, jt::GenericSpec().with_template(t).with_tpgdon(tp)))};
      write_seed("generic-template" + std::to_string(t) + (tp ? "-tpgdon" : ""), jt::embedded_stream(segs));
    }
  }
  const std::vector<jt::SegmentSpec> mmr{
      page_info(64, 40), segment(1, filters::kJbig2ImmediateLosslessGenericRegion,
                                 jt::generic_region(b, jt::GenericSpec().with_mmr().placed(3, 2).with_operator(2)))};
  write_seed("generic-mmr-xor", jt::embedded_stream(mmr));

  // An intermediate region, then an immediate one of unknown length.
  const std::vector<jt::SegmentSpec> unknown{
      page_info(64, 40),
      segment(1, jt::kImmediateGenericRegion, jt::generic_region(b, jt::GenericSpec().with_unknown_length())),
      segment(2, jt::kEndOfPage, {})};
  auto u = unknown;
  u[1].unknown_length = true;
  write_seed("generic-unknown-length", jt::embedded_stream(u));

  // A striped page of unknown height, two stripes.
  const Jbig2ByteBitmap top = text_bitmap(64, 20, 2), bottom = text_bitmap(64, 20, 3);
  std::vector<jt::SegmentSpec> striped{
      segment(0, filters::kJbig2PageInformation,
              jt::page_information(jt::PageSpec(64, jt::kUnknownHeight).with_stripes(20))),
      segment(1, filters::kJbig2ImmediateLosslessGenericRegion, jt::generic_region(top, jt::GenericSpec().with_tpgdon())),
      segment(2, jt::kEndOfStripe, jt::end_of_stripe(19)),
      segment(3, filters::kJbig2ImmediateLosslessGenericRegion,
              jt::generic_region(bottom, jt::GenericSpec().placed(0, 20).with_mmr())),
      segment(4, jt::kEndOfStripe, jt::end_of_stripe(39)), segment(5, jt::kEndOfPage, {})};
  write_seed("generic-striped", jt::embedded_stream(striped));

  // The same page as standalone files in both organisations.
  std::vector<jt::SegmentSpec> file{
      page_info(64, 40),
      segment(1, filters::kJbig2ImmediateLosslessGenericRegion, jt::generic_region(b, jt::GenericSpec().with_tpgdon())),
      segment(2, jt::kEndOfPage, {}), segment(3, jt::kEndOfFile, {})};
  for (auto& s : file) s.page = s.type == jt::kEndOfFile ? 0 : 1;
  write_seed("file-sequential", jt::standalone_file(file, true));
  write_seed("file-random-access", jt::standalone_file(file, false, std::nullopt));
}

// ---------------------------------------------------------------- the program's encoders

void encoder_seeds() {
  const Jbig2ByteBitmap b = text_bitmap(120, 64, 4);
  const Bytes rows = pdf_rows(b);
  if (auto s = filters::encode_jbig2(rows, b.width, b.height)) write_seed("encoded-text-page", *s);
  const std::size_t row_bytes = (std::size_t{b.width} + 7) / 8;
  const filters::Jbig2Image images[] = {{support::ByteView(rows).first(32 * row_bytes), b.width, 32},
                                        {support::ByteView(rows).subspan(32 * row_bytes), b.width, 32}};
  if (auto shared = filters::encode_jbig2_shared(images); shared && *shared)
    for (std::size_t i = 0; i < 2; ++i)
      if ((*shared)->pages[i])
        write_seed("encoded-shared-page" + std::to_string(i), *(*shared)->pages[i], &(*shared)->globals);
}

// ---------------------------------------------------------------- dictionaries and text regions

std::vector<Jbig2ByteBitmap> glyph_set(std::size_t n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<Jbig2ByteBitmap> out;
  for (std::size_t i = 0; i < n; ++i)
    out.push_back(glyph(rng, 4 + static_cast<std::uint32_t>(i % 3), 6 + static_cast<std::uint32_t>(i / 3)));
  return out;
}

std::vector<mt::NewSymbol> plain(const std::vector<Jbig2ByteBitmap>& glyphs) {
  std::vector<mt::NewSymbol> out;
  for (const auto& g : glyphs) out.push_back({g, {}, {}});
  return out;
}

// Instances of every symbol along two lines.
std::vector<mt::InstanceSpec> instances_of(std::size_t count) {
  std::vector<mt::InstanceSpec> out;
  for (std::size_t i = 0; i < 2 * count; ++i) {
    mt::InstanceSpec in;
    in.id = static_cast<std::uint32_t>(i % count);
    in.x = static_cast<std::int32_t>(2 + (i % count) * 8);
    in.y = static_cast<std::int32_t>(2 + (i / count) * 14);
    out.push_back(in);
  }
  return out;
}

void text_seeds() {
  const auto glyphs = glyph_set(6, 5);
  const auto instances = instances_of(glyphs.size());
  const jt::PageSpec page(64, 32);
  struct Case {
    std::string name;
    mt::TextSpec spec;
  };
  std::vector<Case> cases;
  for (bool huffman : {false, true})
    for (unsigned corner = 0; corner < 4; ++corner)
      for (bool transposed : {false, true}) {
        mt::TextSpec s;
        s.width = 64;
        s.height = 32;
        s.huffman = huffman;
        s.refcorner = corner;
        s.transposed = transposed;
        s.logsbstrips = corner;
        s.dsoffset = corner == 2 ? -2 : 0;
        cases.push_back({std::string("text-") + (huffman ? "huffman" : "arith") + "-corner" + std::to_string(corner) +
                             (transposed ? "-transposed" : ""),
                         s});
      }
  // Refined instances in both codings and both templates.
  for (bool huffman : {false, true})
    for (unsigned rt = 0; rt < 2; ++rt) {
      mt::TextSpec s;
      s.width = 64;
      s.height = 32;
      s.huffman = huffman;
      s.refine = true;
      s.rtemplate = rt;
      cases.push_back({std::string("text-refined-") + (huffman ? "huffman" : "arith") + "-template" + std::to_string(rt),
                       s});
    }
  for (const Case& c : cases) {
    auto ins = instances;
    if (c.spec.refine) {
      mt::Refinement r;
      r.bitmap = glyphs[1];
      r.bitmap.pixels[0] ^= 1;
      ins[1].refinement = r;
      mt::Refinement g;
      g.rdw = 1;
      g.rdh = 1;
      g.bitmap = Jbig2ByteBitmap{glyphs[2].width + 1, glyphs[2].height + 1, {}};
      g.bitmap.pixels.assign(std::size_t{g.bitmap.width} * g.bitmap.height, 1);
      ins[2].refinement = g;
    }
    write_seed(c.name, mt::text_page(page, glyphs, c.spec, ins));
  }

  // A table segment for DS and a run-coded symbol-ID table.
  {
    mt::TextSpec s;
    s.width = 64;
    s.height = 32;
    s.huffman = true;
    s.symbol_code_lengths = {1, 3, 3, 3, 4, 4};
    write_seed("text-huffman-symbol-code-lengths", mt::text_page(page, glyphs, s, instances));
  }

  // Dictionaries in every coding, a text region over their symbols.
  auto dictionary_page = [&](const std::string& name, const std::vector<jt::SegmentSpec>& dictionaries,
                             const std::vector<Jbig2ByteBitmap>& shown, std::vector<std::uint32_t> refs) {
    std::vector<jt::SegmentSpec> segs{page_info(64, 32)};
    segs.insert(segs.end(), dictionaries.begin(), dictionaries.end());
    mt::TextSpec s;
    s.width = 64;
    s.height = 32;
    const auto number = static_cast<std::uint32_t>(segs.size());
    segs.push_back(segment(number, mt::kImmediateTextRegion, mt::text_region_data(s, shown, instances_of(shown.size())),
                           std::move(refs)));
    segs.push_back(segment(number + 1, jt::kEndOfPage, {}));
    write_seed(name, jt::embedded_stream(segs));
  };
  mt::DictionarySpec arith;
  mt::DictionarySpec huffman;
  huffman.huffman = true;
  mt::DictionarySpec mmr = huffman;
  mmr.mmr = true;
  dictionary_page("dictionary-arith", {segment(1, filters::kJbig2SymbolDictionary, mt::symbol_dictionary_data(arith, plain(glyphs)))},
                  glyphs, {1});
  dictionary_page("dictionary-huffman", {segment(1, filters::kJbig2SymbolDictionary, mt::symbol_dictionary_data(huffman, plain(glyphs)))},
                  glyphs, {1});
  dictionary_page("dictionary-huffman-mmr", {segment(1, filters::kJbig2SymbolDictionary, mt::symbol_dictionary_data(mmr, plain(glyphs)))},
                  glyphs, {1});

  // Refinement and aggregate dictionaries over an input dictionary.
  const auto inputs = glyph_set(3, 8);
  std::vector<const Jbig2ByteBitmap*> input_ptrs;
  for (const auto& g : inputs) input_ptrs.push_back(&g);
  std::mt19937 rng(11);
  auto refined_of = [&](std::uint32_t id, const Jbig2ByteBitmap& base) {
    Jbig2ByteBitmap b = base;
    for (auto& p : b.pixels)
      if (rng() % 7 == 0) p ^= 1;
    mt::AggregatePart part;
    part.id = id;
    part.refined = b;
    return mt::NewSymbol{b, {part}, {}};
  };
  std::vector<mt::NewSymbol> refagg{refined_of(0, inputs[0]), refined_of(1, inputs[1])};
  {
    // An aggregate of input 2 and new symbol 3 side by side.
    const Jbig2ByteBitmap& p = inputs[2];
    const Jbig2ByteBitmap& q = refagg[0].bitmap;
    Jbig2ByteBitmap agg{p.width + q.width + 2, std::max(p.height, q.height) + 1, {}};
    agg.pixels.assign(std::size_t{agg.width} * agg.height, 0);
    auto put = [&](const Jbig2ByteBitmap& g, std::uint32_t x0, std::uint32_t y0) {
      for (std::uint32_t y = 0; y < g.height; ++y)
        for (std::uint32_t x = 0; x < g.width; ++x)
          agg.pixels[std::size_t{y0 + y} * agg.width + x0 + x] |= g.pixels[std::size_t{y} * g.width + x];
    };
    put(p, 0, 0);
    put(q, p.width + 2, 1);
    mt::AggregatePart a, b;
    a.id = 2;
    b.id = 3;
    b.x = static_cast<std::int32_t>(p.width + 2);
    b.y = 1;
    refagg.push_back({agg, {a, b}, {}});
  }
  for (bool huff : {false, true})
    for (unsigned rt = 0; rt < 2; ++rt) {
      mt::DictionarySpec d;
      d.huffman = huff;
      d.refagg = true;
      d.rtemplate = rt;
      d.input_symbols = 3;
      d.inputs = input_ptrs;
      std::vector<Jbig2ByteBitmap> shown;
      for (const auto& s : refagg) shown.push_back(s.bitmap);
      dictionary_page(std::string("dictionary-refagg-") + (huff ? "huffman" : "arith") + "-template" + std::to_string(rt),
                      {segment(1, filters::kJbig2SymbolDictionary, mt::symbol_dictionary_data({}, plain(inputs))),
                       segment(2, filters::kJbig2SymbolDictionary, mt::symbol_dictionary_data(d, refagg), {1})},
                      shown, {2});
    }

  // Contexts retained by one dictionary and reused by the next.
  {
    mt::DictionarySpec a;
    a.context_retained = true;
    mt::DictionarySpec b;
    b.context_used = true;
    b.input_symbols = static_cast<std::uint32_t>(glyphs.size());
    mt::CarriedContexts carry;
    const auto second = glyph_set(4, 9);
    const Bytes da = mt::symbol_dictionary_data(a, plain(glyphs), &carry);
    const Bytes db = mt::symbol_dictionary_data(b, plain(second), &carry);
    dictionary_page("dictionary-contexts-reused",
                    {segment(1, filters::kJbig2SymbolDictionary, da), segment(2, filters::kJbig2SymbolDictionary, db, {1})},
                    second, {2});
  }
}

// ---------------------------------------------------------------- refinement regions

void refinement_seeds() {
  const Jbig2ByteBitmap reference = text_bitmap(64, 40, 6);
  Jbig2ByteBitmap target = reference;
  std::mt19937 rng(7);
  for (auto& p : target.pixels)
    if (rng() % 23 == 0) p ^= 1;
  for (unsigned rt = 0; rt < 2; ++rt)
    for (bool tp : {false, true}) {
      mt::RefinementCoding c;
      c.template_id = rt;
      c.tpgron = tp;
      // Of the page area: a generic region, then the page refined in place.
      const std::vector<jt::SegmentSpec> page{
          page_info(64, 40),
          segment(1, filters::kJbig2ImmediateLosslessGenericRegion, jt::generic_region(reference, jt::GenericSpec())),
          segment(2, 42, mt::refinement_region_data(target, reference, 0, 0, 4, c)), segment(3, jt::kEndOfPage, {})};
      const std::string suffix = "-template" + std::to_string(rt) + (tp ? "-tpgron" : "");
      write_seed("refine-page" + suffix, jt::embedded_stream(page));
      // Of an intermediate region, placed off the origin.
      const std::vector<jt::SegmentSpec> region{
          page_info(80, 48),
          segment(1, jt::kIntermediateGenericRegion, jt::generic_region(reference, jt::GenericSpec().placed(5, 3))),
          segment(2, 43, mt::refinement_region_data(target, reference, 5, 3, 0, c), {1}),
          segment(3, jt::kEndOfPage, {})};
      write_seed("refine-region" + suffix, jt::embedded_stream(region));
    }
}

// ---------------------------------------------------------------- patterns and halftones

std::vector<Jbig2ByteBitmap> dither_patterns(std::uint32_t count, std::uint32_t w, std::uint32_t h) {
  std::vector<Jbig2ByteBitmap> out;
  for (std::uint32_t g = 0; g < count; ++g) {
    Jbig2ByteBitmap p{w, h, std::vector<std::uint8_t>(std::size_t{w} * h, 0)};
    for (std::uint32_t i = 0; i < w * h; ++i)
      if ((i * 7 % (w * h)) * count < g * w * h) p.pixels[i] = 1;
    out.push_back(std::move(p));
  }
  return out;
}

void halftone_seeds() {
  struct Case {
    std::string name;
    std::uint32_t pattern_count, pw, ph;
    bool pattern_mmr, mmr, skip;
    std::uint16_t vx, vy;
    unsigned op, default_pixel;
    unsigned template_id;
  };
  const std::vector<Case> cases{
      {"halftone-arith-skip-turned", 16, 4, 4, false, false, true, 4 * 236, 4 * 98, 0, 0, 0},
      {"halftone-arith-template1-xor", 8, 6, 6, false, false, false, 6 * 256, 0, 2, 0, 1},
      {"halftone-arith-template3-default1-and", 2, 3, 3, false, false, false, 3 * 256, 0, 1, 1, 3},
      {"halftone-mmr", 32, 5, 4, true, true, false, 5 * 256, 0, 0, 0, 0},
      {"halftone-mmr-turned-replace", 4, 33, 8, true, true, false, 33 * 230, 33 * 111, 4, 0, 0},
  };
  for (const Case& c : cases) {
    ht::HalftoneSpec s;
    s.width = 60;
    s.height = 40;
    s.mmr = c.mmr;
    s.template_id = c.template_id;
    s.enable_skip = c.skip;
    s.combination_operator = c.op;
    s.default_pixel = c.default_pixel;
    s.vector_x = c.vx;
    s.vector_y = c.vy;
    s.pattern_width = c.pw;
    s.pattern_height = c.ph;
    unsigned bits = 1;
    while ((1u << bits) < c.pattern_count) ++bits;
    s.bits_per_value = bits;
    s.grid_width = 60 / c.pw + 4;
    s.grid_height = 40 / c.ph + 4;
    s.grid_x = c.vy != 0 ? -256 * 10 : 0;
    s.grid_y = c.vy != 0 ? 256 * 10 : 0;
    std::vector<std::uint32_t> values;
    for (std::uint32_t y = 0; y < s.grid_height; ++y)
      for (std::uint32_t x = 0; x < s.grid_width; ++x) values.push_back((x * 3 + y * 5) % c.pattern_count);
    ht::PatternSpec ps;
    ps.mmr = c.pattern_mmr;
    const jt::PageSpec page = jt::PageSpec(60, 40).with_default_pixel(0);
    write_seed(c.name, ht::halftone_page(page, dither_patterns(c.pattern_count, c.pw, c.ph), ps, s, values));
  }
  // An intermediate halftone region refined onto the page.
  {
    ht::HalftoneSpec s;
    s.width = 32;
    s.height = 32;
    s.grid_width = 8;
    s.grid_height = 8;
    s.vector_x = 4 * 256;
    s.bits_per_value = 2;
    s.pattern_width = s.pattern_height = 4;
    std::vector<std::uint32_t> values(64);
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = i % 4;
    write_seed("halftone-intermediate",
               ht::halftone_page(jt::PageSpec(32, 32), dither_patterns(4, 4, 4), {}, s, values,
                                 ht::kIntermediateHalftoneRegion));
  }
}

// Glyph pages as jbig2_encode_fuzz reads its input.
void encode_seeds(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir);
  struct Size {
    std::uint32_t w, h, seed;
  };
  for (const Size& z : {Size{64, 40, 1}, Size{120, 64, 4}, Size{37, 30, 9}}) {
    const Bytes rows = pdf_rows(text_bitmap(z.w, z.h, z.seed));
    Bytes out{static_cast<std::uint8_t>(z.w - 1), static_cast<std::uint8_t>((z.w - 1) >> 8)};
    out.insert(out.end(), rows.begin(), rows.end());
    std::ofstream((dir / ("glyphs-" + std::to_string(z.w) + "x" + std::to_string(z.h))).string(), std::ios::binary)
        .write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: jbig2_seeds OUTDIR [ENCODE_OUTDIR]\n");
    return 2;
  }
  g_dir = argv[1];
  std::filesystem::create_directories(g_dir);
  generic_seeds();
  encoder_seeds();
  text_seeds();
  refinement_seeds();
  halftone_seeds();
  if (argc == 3) encode_seeds(argv[2]);
  std::printf("%d seeds written to %s, %d of them refused by the decoder\n", g_written, g_dir.c_str(), g_refused);
  return g_refused == 0 ? 0 : 1;
}
