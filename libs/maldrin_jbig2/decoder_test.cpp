#include "maldrin_jbig2/decoder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "filters/jbig2_encode.hpp"
#include "filters/jbig2_test_util.hpp"
#include "filters/jbig2_test_writer.hpp"
#include "maldrin_jbig2/segment.hpp"
#include "testsupport/process.hpp"

namespace sarnitex::maldrin_jbig2 {
namespace {

namespace jt = filters::jbig2_test;
using filters::Jbig2ByteBitmap;
using jt::AtPixels;
using jt::GenericSpec;
using jt::PageSpec;
using jt::SegmentSpec;
using support::Bytes;
using support::ByteView;

constexpr std::uint64_t kPlentyOfWork = std::uint64_t{1} << 40;
constexpr Jbig2Error kTooMuchWork = Jbig2Error::limit(LimitCode::TooMuchWork);
constexpr Jbig2Error kTooLarge = Jbig2Error::limit(LimitCode::BitmapTooLarge);

// Collects the page as one byte per pixel (1 black) and checks how the rows
// arrive: whole-byte chunks only at byte boundaries, every row complete.
class RowSink final : public filters::PixelSink {
 public:
  explicit RowSink(std::uint32_t width) : width_(width) {}
  void push_pixel(unsigned colour) override { row_.push_back(static_cast<std::uint8_t>(colour)); }
  void push_pixel_chunk(unsigned colour, std::size_t n) override {
    if (row_.size() % 8 != 0 || n == 0) bad_calls_ = true;
    row_.insert(row_.end(), 8 * n, static_cast<std::uint8_t>(colour));
  }
  void next_line() override {
    if (row_.size() != width_) bad_calls_ = true;
    pixels_.insert(pixels_.end(), row_.begin(), row_.end());
    row_.clear();
    ++rows_;
  }
  void push_row(std::span<const std::uint32_t> words, std::uint32_t width) override {
    filters::feed_row(*this, words, width);
  }

  bool untouched() const { return rows_ == 0 && row_.empty(); }
  bool well_formed(std::uint32_t height) const { return !bad_calls_ && rows_ == height && row_.empty(); }
  Jbig2ByteBitmap page(std::uint32_t height) const { return {width_, height, pixels_}; }

 private:
  std::uint32_t width_;
  std::vector<std::uint8_t> row_;
  std::vector<std::uint8_t> pixels_;
  std::uint32_t rows_ = 0;
  bool bad_calls_ = false;
};

// Parses and decodes into a RowSink: the page, or the error (after which the
// sink must have received nothing).
std::expected<Jbig2ByteBitmap, Jbig2Error> decode(ByteView data, const std::optional<Bytes>& globals,
                                                  std::uint64_t& budget) {
  std::optional<ByteView> global_view;
  if (globals) global_view = ByteView(*globals);
  auto parsed = jbig2_parse(data, global_view);
  if (!parsed) return std::unexpected(parsed.error());
  RowSink sink(parsed->page_width);
  if (auto done = jbig2_decode_to_sink(*parsed, sink, budget); !done) {
    EXPECT_TRUE(sink.untouched()) << "rows delivered before the error " << done.error().text();
    return std::unexpected(done.error());
  }
  EXPECT_TRUE(sink.well_formed(parsed->page_height));
  return sink.page(parsed->page_height);
}

std::expected<Jbig2ByteBitmap, Jbig2Error> decode(ByteView data, const std::optional<Bytes>& globals = {}) {
  std::uint64_t budget = kPlentyOfWork;
  return decode(data, globals, budget);
}

// A test image with what each coding option has to deal with: blank bands
// and repeated rows (typical prediction), bars and noise.
Jbig2ByteBitmap sample(std::uint32_t w, std::uint32_t h, std::uint32_t seed) {
  std::mt19937 rng(seed);
  Jbig2ByteBitmap b{w, h, std::vector<std::uint8_t>(std::size_t{w} * h)};
  for (std::uint32_t y = 0; y < h; ++y) {
    std::uint8_t* row = b.pixels.data() + std::size_t{y} * w;
    switch ((y + seed) % 11) {
      case 0:
      case 1: break;  // blank
      case 6:
      case 7:
        if (y > 0) std::copy_n(row - w, w, row);  // a repeat of the row above
        break;
      case 2:
      case 3:
      case 4:
      case 5:
        for (std::uint32_t x = 0; x < w; ++x) row[x] = (x / 4 + y + seed) % 6 < 2 || rng() % 13 == 0;
        break;
      default:
        for (std::uint32_t x = 0; x < w; ++x) row[x] = rng() % 10 < 3;
    }
  }
  return b;
}

Jbig2ByteBitmap filled(std::uint32_t w, std::uint32_t h, unsigned pixel) {
  return {w, h, std::vector<std::uint8_t>(std::size_t{w} * h, static_cast<std::uint8_t>(pixel))};
}

// Draws `r` onto `page` at (x, y) with a combination operator, clipped.
void draw(Jbig2ByteBitmap& page, const Jbig2ByteBitmap& r, std::uint32_t x, std::uint32_t y, unsigned op) {
  for (std::uint32_t j = 0; j < r.height; ++j) {
    for (std::uint32_t i = 0; i < r.width; ++i) {
      const std::uint64_t px = std::uint64_t{x} + i, py = std::uint64_t{y} + j;
      if (px >= page.width || py >= page.height) continue;
      std::uint8_t& d = page.pixels[py * page.width + px];
      const std::uint8_t s = r.pixels[std::size_t{j} * r.width + i];
      switch (op) {
        case 0: d |= s; break;
        case 1: d &= s; break;
        case 2: d ^= s; break;
        case 3: d = (d ^ s) ^ 1; break;
        default: d = s;
      }
    }
  }
}

jt::Image to_image(const Jbig2ByteBitmap& b) {
  jt::Image img = jt::white(b.width, b.height);
  for (std::uint32_t y = 0; y < b.height; ++y)
    for (std::uint32_t x = 0; x < b.width; ++x)
      if (b.pixels[std::size_t{y} * b.width + x]) img.set_black(x, y);
  return img;
}

Jbig2ByteBitmap from_image(const jt::Image& img) {
  Jbig2ByteBitmap b{img.width, img.height, {}};
  for (std::uint32_t y = 0; y < img.height; ++y)
    for (std::uint32_t x = 0; x < img.width; ++x) b.pixels.push_back(img.black(x, y) ? 1 : 0);
  return b;
}

SegmentSpec seg(std::uint32_t number, std::uint8_t type, Bytes data = {}) {
  SegmentSpec s;
  s.number = number;
  s.type = type;
  s.data = std::move(data);
  return s;
}

SegmentSpec page_seg(std::uint32_t number, const PageSpec& p) {
  return seg(number, filters::kJbig2PageInformation, jt::page_information(p));
}

SegmentSpec region_seg(std::uint32_t number, const Jbig2ByteBitmap& b, const GenericSpec& g,
                       std::uint8_t type = jt::kImmediateGenericRegion) {
  SegmentSpec s = seg(number, type, jt::generic_region(b, g));
  s.unknown_length = g.unknown_length;
  return s;
}

struct Case {
  std::string name;
  Bytes data;
  std::optional<Bytes> globals;
  Jbig2ByteBitmap page;  // what was written
  bool file = false;     // a standalone file, which jbig2dec reads without -e
  // False where this decoder must decode otherwise than jbig2dec does (or
  // jbig2dec refuses the stream): there the written page is the only oracle.
  bool jbig2dec_agrees = true;
};

std::vector<Case> written_cases() {
  std::vector<Case> cases;
  std::uint32_t seed = 1;

  // The project's own encoder: page information and one template-0 region.
  for (auto [w, h] : {std::pair{1u, 1u}, {33u, 7u}, {75u, 40u}, {200u, 61u}}) {
    const Jbig2ByteBitmap b = sample(w, h, seed++);
    const jt::Image img = to_image(b);
    auto stream = filters::encode_jbig2_generic(img.rows, w, h);
    EXPECT_TRUE(stream);
    cases.push_back({"project encoder " + std::to_string(w) + "x" + std::to_string(h), *stream, {}, b});
  }

  // Every template with and without typical prediction, one region covering
  // the page (decoded straight into it), immediate and immediate lossless.
  for (unsigned t = 0; t < 4; ++t) {
    for (bool tp : {false, true}) {
      const Jbig2ByteBitmap b = sample(67, 29, seed++);
      GenericSpec g;
      g.template_id = t;
      g.tpgdon = tp;
      const SegmentSpec segs[] = {page_seg(0, PageSpec(67, 29)),
                                  region_seg(1, b, g, tp ? filters::kJbig2ImmediateLosslessGenericRegion
                                                         : jt::kImmediateGenericRegion)};
      cases.push_back({"template " + std::to_string(t) + (tp ? " TPGDON" : ""), jt::embedded_stream(segs), {}, b});
    }
  }

  // Adaptive pixels anywhere they may be, on a region placed inside a
  // larger page (decoded apart, then composed).
  const std::pair<unsigned, AtPixels> ats[] = {
      {0, {{{3, -1}, {-3, -1}, {2, -2}, {-2, -1}}}},
      {0, {{{-1, 0}, {5, -3}, {-7, -1}, {0, -1}}}},
      {0, {{{127, -128}, {-128, -1}, {-128, 0}, {127, -1}}}},
      {1, {{{-4, 0}}}},
      {1, {{{-2, -5}}}},
      {2, {{{4, -2}}}},
      {2, {{{127, -128}}}},
      {3, {{{-5, -1}}}},
      {3, {{{1, -1}}}},
  };
  for (const auto& [t, at] : ats) {
    const Jbig2ByteBitmap b = sample(70, 30, seed++);
    GenericSpec g = GenericSpec().placed(9, 6).with_template(t).with_at(at).with_tpgdon(seed % 2 == 0);
    Jbig2ByteBitmap page = filled(90, 40, 0);
    draw(page, b, 9, 6, 0);
    const SegmentSpec segs[] = {page_seg(0, PageSpec(90, 40)), region_seg(1, b, g)};
    cases.push_back({"template " + std::to_string(t) + " A1 (" + std::to_string(at[0].x) + ", " +
                         std::to_string(at[0].y) + ")",
                     jt::embedded_stream(segs), {}, page});
  }

  // MMR: a whole page, a region off the origin whose width is no multiple
  // of 8, and an unknown-length MMR region.
  {
    const Jbig2ByteBitmap b = sample(67, 29, seed++);
    const SegmentSpec segs[] = {page_seg(0, PageSpec(67, 29)), region_seg(1, b, GenericSpec().with_mmr())};
    cases.push_back({"MMR page", jt::embedded_stream(segs), {}, b});
  }
  {
    const Jbig2ByteBitmap b = sample(61, 33, seed++);
    Jbig2ByteBitmap page = filled(80, 40, 0);
    draw(page, b, 3, 2, 0);
    const SegmentSpec segs[] = {page_seg(0, PageSpec(80, 40)),
                                region_seg(1, b, GenericSpec().placed(3, 2).with_mmr())};
    cases.push_back({"MMR region at (3, 2)", jt::embedded_stream(segs), {}, page});
  }
  {
    const Jbig2ByteBitmap b = sample(45, 21, seed++);
    const SegmentSpec segs[] = {page_seg(0, PageSpec(45, 21)),
                                region_seg(1, b, GenericSpec().with_mmr().with_unknown_length()),
                                seg(2, jt::kEndOfPage)};
    cases.push_back({"MMR unknown length", jt::embedded_stream(segs), {}, b});
  }

  // Unknown length: height field unknown, equal to the row count, or larger
  // (the region shrinks to the row count); followed by more segments or last.
  const std::pair<std::optional<std::uint32_t>, unsigned> unknown[] = {{std::nullopt, 0}, {29u, 2}, {40u, 1}};
  for (const auto& [field, t] : unknown) {
    const Jbig2ByteBitmap b = sample(50, 29, seed++);
    GenericSpec g = GenericSpec().with_template(t).with_tpgdon().with_unknown_length(field);
    const SegmentSpec segs[] = {page_seg(0, PageSpec(50, 29)), region_seg(1, b, g),
                                seg(2, jt::kEndOfPage)};
    std::span<const SegmentSpec> written(segs);
    if (field == 40u) written = written.first(2);
    cases.push_back({"unknown length, height field " + (field ? std::to_string(*field) : std::string("unknown")),
                     jt::embedded_stream(written), {}, b});
  }

  // Stripes on a page of unknown height: the height comes from the last
  // end-of-stripe row; a stripe narrower than the page shows the default
  // pixel.
  for (unsigned def : {0u, 1u}) {
    const Jbig2ByteBitmap s1 = sample(64, 16, seed++), s2 = sample(64, 16, seed++), s3 = sample(40, 9, seed++);
    Jbig2ByteBitmap page = filled(64, 41, def);
    draw(page, s1, 0, 0, 4);
    draw(page, s2, 0, 16, 4);
    draw(page, s3, 0, 32, 4);
    const SegmentSpec segs[] = {
        page_seg(0, PageSpec(64, jt::kUnknownHeight).with_default_pixel(def).with_stripes(16)),
        region_seg(1, s1, GenericSpec().with_operator(4).with_template(1).with_tpgdon()),
        seg(2, jt::kEndOfStripe, jt::end_of_stripe(15)),
        region_seg(3, s2, GenericSpec().placed(0, 16).with_operator(4).with_unknown_length()),
        seg(4, jt::kEndOfStripe, jt::end_of_stripe(31)),
        region_seg(5, s3, GenericSpec().placed(0, 32).with_operator(4).with_mmr()),
        seg(6, jt::kEndOfStripe, jt::end_of_stripe(40)),
        seg(7, jt::kEndOfPage),
    };
    cases.push_back({"stripes, unknown page height, default pixel " + std::to_string(def), jt::embedded_stream(segs),
                     {}, page});
  }

  // Standalone files: sequential with the page count stored or unknown,
  // random-access, and bytes after the end-of-file segment ignored.
  {
    const Jbig2ByteBitmap b1 = sample(70, 35, seed++), b2 = sample(30, 20, seed++);
    Jbig2ByteBitmap page = filled(70, 35, 0);
    draw(page, b1, 0, 0, 0);
    draw(page, b2, 33, 11, 2);
    const SegmentSpec segs[] = {page_seg(0, PageSpec(70, 35)),
                                region_seg(1, b1, GenericSpec().with_template(1).with_tpgdon()),
                                region_seg(2, b2, GenericSpec().placed(33, 11).with_operator(2).with_template(3)),
                                seg(3, jt::kEndOfPage), seg(4, jt::kEndOfFile)};
    cases.push_back({"file, sequential", jt::standalone_file(segs, true), {}, page, true});
    cases.push_back({"file, sequential, page count unknown", jt::standalone_file(segs, true, std::nullopt), {}, page,
                     true});
    cases.push_back({"file, random-access", jt::standalone_file(segs, false), {}, page, true});
    Bytes trailing = jt::standalone_file(segs, false);
    trailing.insert(trailing.end(), {0xDE, 0xAD, 0xBE, 0xEF, 0x00, 0x01});
    cases.push_back({"file, random-access, bytes after end of file", trailing, {}, page, true});
    Bytes embedded_trailing = jt::embedded_stream(segs);
    embedded_trailing.insert(embedded_trailing.end(), {0x00, 0x00, 0x00, 0x09, 0x01});
    cases.push_back({"embedded, bytes after end of file", embedded_trailing, {}, page});
  }

  // An intermediate region is kept, not drawn.
  {
    const Jbig2ByteBitmap kept = sample(50, 30, seed++), drawn = sample(30, 12, seed++);
    Jbig2ByteBitmap page = filled(50, 30, 0);
    draw(page, drawn, 4, 5, 0);
    const SegmentSpec segs[] = {page_seg(0, PageSpec(50, 30)),
                                region_seg(1, kept, GenericSpec().with_tpgdon(), jt::kIntermediateGenericRegion),
                                region_seg(2, drawn, GenericSpec().placed(4, 5).with_template(2))};
    cases.push_back({"intermediate region kept, not drawn", jt::embedded_stream(segs), {}, page, false, false});
  }

  // The five operators over a drawn region, on pages of either default
  // pixel; the second region runs over the page's edge.
  for (unsigned def : {0u, 1u}) {
    for (unsigned op = 0; op < 5; ++op) {
      const Jbig2ByteBitmap base = sample(60, 30, seed++), top = sample(40, 25, seed++);
      Jbig2ByteBitmap page = filled(60, 30, def);
      draw(page, base, 0, 0, 0);
      draw(page, top, 35, 12, op);
      const SegmentSpec segs[] = {page_seg(0, PageSpec(60, 30).with_default_pixel(def)),
                                  region_seg(1, base, GenericSpec().with_template(op % 4)),
                                  region_seg(2, top, GenericSpec().placed(35, 12).with_operator(op).with_tpgdon())};
      cases.push_back({"operator " + std::to_string(op) + " default pixel " + std::to_string(def),
                       jt::embedded_stream(segs), {}, page});
    }
  }
  // A single whole-page region with every operator on a page of either
  // default pixel: the page is not changed in place unless the result is
  // the same.
  for (unsigned def : {0u, 1u}) {
    for (unsigned op = 0; op < 5; ++op) {
      const Jbig2ByteBitmap b = sample(41, 17, seed++);
      Jbig2ByteBitmap page = filled(41, 17, def);
      draw(page, b, 0, 0, op);
      const SegmentSpec segs[] = {
          page_seg(0, PageSpec(41, 17).with_default_pixel(def).with_default_operator((op + 1) % 4)),
          region_seg(1, b, GenericSpec().with_operator(op).with_mmr(op == 3))};
      cases.push_back({"whole-page operator " + std::to_string(op) + " default pixel " + std::to_string(def),
                       jt::embedded_stream(segs), {}, page});
    }
  }

  // Segments after the end of the page are not decoded, so their faults
  // (here an invalid combination operator) never surface.
  {
    const Jbig2ByteBitmap b = sample(40, 20, seed++), late = sample(40, 20, seed++);
    SegmentSpec bad = region_seg(3, late, GenericSpec());
    bad.data[16] = 0x07;
    const SegmentSpec segs[] = {page_seg(0, PageSpec(40, 20)), region_seg(1, b, GenericSpec().with_tpgdon()),
                                seg(2, jt::kEndOfPage), bad, region_seg(4, late, GenericSpec().with_operator(2))};
    cases.push_back({"segments after end of page", jt::embedded_stream(segs), {}, b, false, false});
  }

  // Header forms: 4-byte page association, references with 1-, 2- and 4-byte
  // numbers, the long form of the referred-to count.
  {
    const Jbig2ByteBitmap a = sample(48, 20, seed++), b = sample(20, 10, seed++), c = sample(16, 16, seed++);
    Jbig2ByteBitmap page = filled(48, 20, 0);
    draw(page, a, 0, 0, 0);
    draw(page, b, 20, 3, 2);
    draw(page, c, 30, 4, 2);
    SegmentSpec p = page_seg(0, PageSpec(48, 20));
    p.wide_page = true;
    SegmentSpec r1 = region_seg(200, a, GenericSpec().with_template(2));
    r1.references = {0, 17, 199};
    SegmentSpec r2 = region_seg(300, b, GenericSpec().placed(20, 3).with_operator(2));
    r2.references = {0, 200, 257, 299, 100, 1, 2};
    r2.page = 1;
    r2.wide_page = true;
    SegmentSpec r3 = region_seg(70000, c, GenericSpec().placed(30, 4).with_operator(2).with_template(3));
    r3.references = {0, 1, 2, 200, 257, 299, 300};
    const SegmentSpec segs[] = {p, r1, r2, r3};
    cases.push_back({"header forms", jt::embedded_stream(segs), {}, page});
    // The long form with fewer than five references: jbig2dec skips
    // (count + 1) / 8 retention bytes, rounded down, and so misreads the
    // references and page association that follow.
    SegmentSpec r4 = r3;
    r4.references = {0, 300};
    r4.long_references = true;
    const SegmentSpec long_form[] = {p, r1, r2, r4};
    cases.push_back({"long-form count of 2", jt::embedded_stream(long_form), {}, page, false, false});
  }

  // A region numbered below the page information is still drawn.
  {
    const Jbig2ByteBitmap b = sample(30, 14, seed++);
    const SegmentSpec segs[] = {page_seg(7, PageSpec(30, 14)), region_seg(2, b, GenericSpec().with_template(1))};
    cases.push_back({"region numbered below the page information", jt::embedded_stream(segs), {}, b});
  }

  // Global data: a comment extension in the globals, segments of the page
  // numbered around it.
  {
    const Jbig2ByteBitmap b = sample(37, 19, seed++);
    SegmentSpec comment = seg(1, jt::kExtension, {0x20, 0x00, 0x00, 0x00, 'k', 0, 'v', 0, 0});
    const SegmentSpec globals[] = {comment};
    const SegmentSpec segs[] = {page_seg(0, PageSpec(37, 19)), region_seg(2, b, GenericSpec().with_tpgdon())};
    cases.push_back({"globals", jt::embedded_stream(segs), jt::embedded_stream(globals), b});
  }

  // A second page information segment does not start a new page: what
  // follows lands on the first.
  {
    const Jbig2ByteBitmap a = sample(40, 20, seed++), b = sample(10, 10, seed++);
    Jbig2ByteBitmap page = filled(40, 20, 0);
    draw(page, a, 0, 0, 0);
    draw(page, b, 25, 5, 2);
    const SegmentSpec segs[] = {page_seg(0, PageSpec(40, 20)), region_seg(1, a, GenericSpec()),
                                page_seg(2, PageSpec(10, 10)),
                                region_seg(3, b, GenericSpec().placed(25, 5).with_operator(2))};
    cases.push_back({"second page information", jt::embedded_stream(segs), {}, page, false, false});
  }
  return cases;
}

const std::vector<Case>& cases() {
  static const std::vector<Case> all = written_cases();
  return all;
}

// jbig2dec's page for a case, and whether it reported a fatal error.
struct Jbig2decResult {
  std::optional<Jbig2ByteBitmap> page;
  std::string log;
};

Jbig2decResult run_jbig2dec(const Case& c) {
  Jbig2decResult r;
  if (!c.file) {
    const auto img = jt::jbig2dec(c.data, c.globals ? &*c.globals : nullptr, &r.log);
    if (img) r.page = from_image(*img);
    return r;
  }
  // A standalone file is read without -e; its P4 output is compared byte
  // for byte with the PBM of the written page.
  testsupport::TempDir dir;
  testsupport::write_file(dir.file("in.jb2"), std::string(support::as_chars(c.data)));
  const auto run = testsupport::run_process({"jbig2dec", "-t", "pbm", "-o", dir.file("out.pbm"), dir.file("in.jb2")});
  r.log = run.out + run.err;
  if (run.status != 0) return r;
  const std::string pbm = testsupport::read_file(dir.file("out.pbm"));
  const std::string head = "P4\n" + std::to_string(c.page.width) + " " + std::to_string(c.page.height) + "\n";
  const std::size_t row_bytes = (c.page.width + 7) / 8;
  if (pbm.compare(0, head.size(), head) != 0 || pbm.size() < head.size() + row_bytes * c.page.height) return r;
  Jbig2ByteBitmap b{c.page.width, c.page.height, {}};
  for (std::uint32_t y = 0; y < b.height; ++y)
    for (std::uint32_t x = 0; x < b.width; ++x)
      b.pixels.push_back((static_cast<unsigned char>(pbm[head.size() + y * row_bytes + x / 8]) >> (7 - x % 8)) & 1);
  r.page = b;
  return r;
}

TEST(Jbig2Decoder, WrittenStreamsDecodeToTheWrittenPageAsJbig2decDoes) {
  const bool oracle = jt::have_jbig2dec();
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    const auto decoded = decode(c.data, c.globals);
    ASSERT_TRUE(decoded) << decoded.error().text();
    EXPECT_EQ(decoded->width, c.page.width);
    EXPECT_EQ(decoded->height, c.page.height);
    EXPECT_TRUE(*decoded == c.page);
    if (!oracle || !c.jbig2dec_agrees) continue;
    const Jbig2decResult seen = run_jbig2dec(c);
    EXPECT_EQ(seen.log.find("FATAL"), std::string::npos) << seen.log;
    ASSERT_TRUE(seen.page) << seen.log;
    EXPECT_TRUE(*seen.page == *decoded) << "jbig2dec decodes otherwise";
  }
}

// Small fixtures for damage: a few of each coding and organisation.
std::vector<Bytes> damage_fixtures() {
  std::vector<Bytes> out;
  const Jbig2ByteBitmap b = sample(21, 9, 77);
  for (const GenericSpec& g : {GenericSpec().with_tpgdon(),
                               GenericSpec().with_template(3).with_at(AtPixels{{{-3, -1}}}),
                               GenericSpec().with_mmr(), GenericSpec().with_template(1).with_unknown_length(),
                               GenericSpec().with_mmr().with_unknown_length()}) {
    const SegmentSpec segs[] = {page_seg(0, PageSpec(24, 11).with_default_pixel(g.mmr ? 1u : 0u)),
                                region_seg(1, b, g), seg(2, jt::kEndOfPage)};
    out.push_back(jt::embedded_stream(segs));
  }
  const SegmentSpec striped[] = {
      page_seg(0, PageSpec(21, jt::kUnknownHeight).with_stripes(9)),
      region_seg(1, b, GenericSpec().with_operator(3).with_template(2), jt::kIntermediateGenericRegion),
      region_seg(2, b, GenericSpec().with_operator(3).with_template(2)), seg(3, jt::kEndOfStripe, jt::end_of_stripe(8)),
      seg(4, jt::kEndOfFile)};
  out.push_back(jt::embedded_stream(striped));
  out.push_back(jt::standalone_file(striped, false));
  return out;
}

// A page of the declared size, or an error with a text: anything but a crash.
void expect_page_or_error(const Bytes& data, std::uint64_t budget) {
  const auto decoded = decode(data, {}, budget);
  if (decoded) {
    EXPECT_EQ(decoded->pixels.size(), std::size_t{decoded->width} * decoded->height);
  } else {
    EXPECT_FALSE(decoded.error().text().empty());
  }
}

TEST(Jbig2Decoder, EveryTruncationGivesAPageOrAnError) {
  for (const Bytes& fixture : damage_fixtures()) {
    ASSERT_TRUE(decode(fixture));
    for (std::size_t n = 0; n < fixture.size(); ++n) {
      SCOPED_TRACE(n);
      expect_page_or_error(Bytes(fixture.begin(), fixture.begin() + static_cast<std::ptrdiff_t>(n)), kPlentyOfWork);
    }
  }
}

TEST(Jbig2Decoder, RandomByteChangesGiveAPageOrAnError) {
  std::mt19937 rng(2026);
  const std::vector<Bytes> fixtures = damage_fixtures();
  for (int variant = 0; variant < 600; ++variant) {
    Bytes data = fixtures[static_cast<std::size_t>(variant) % fixtures.size()];
    const int changes = 1 + static_cast<int>(rng() % 4);
    for (int i = 0; i < changes; ++i) {
      const std::size_t at = rng() % data.size();
      data[at] = rng() % 3 == 0 ? static_cast<std::uint8_t>(rng())
                                : static_cast<std::uint8_t>(data[at] ^ (1u << (rng() % 8)));
    }
    SCOPED_TRACE(variant);
    // A small budget keeps pages and regions grown by a changed size cheap.
    expect_page_or_error(data, std::uint64_t{1} << 22);
  }
}

TEST(Jbig2Decoder, TheBudgetIsChargedGrantedAndSettled) {
  // One page 40 x 20 (3 segments) with a region 30 x 10: the page costs
  // 20 * 44 + 3 and the region 10 * 34.
  const Jbig2ByteBitmap b = sample(30, 10, 5);
  const SegmentSpec small[] = {page_seg(0, PageSpec(40, 20)), region_seg(1, b, GenericSpec().placed(2, 3)),
                               seg(2, jt::kEndOfPage)};
  const Bytes small_stream = jt::embedded_stream(small);
  const std::uint64_t page_cost = 20 * 44 + 3, region_cost = 10 * 34;

  // A region that is charged, then one whose charge of 65,535 * 65,539
  // units is more than any grant (it is never decoded).
  Bytes huge;
  filters::write_generic_region_data(huge, 65535, 65535, 0, 0, Bytes{0xFF, 0xAC});
  const SegmentSpec big[] = {page_seg(0, PageSpec(16, 16)), region_seg(1, b, GenericSpec().with_tpgdon()),
                             seg(2, jt::kImmediateGenericRegion, huge)};
  const Bytes big_stream = jt::embedded_stream(big);
  const std::uint64_t big_page_cost = 16 * 20 + 3;
  const std::uint64_t grant = std::uint64_t{1} << 30;

  struct BudgetCase {
    const Bytes* data;
    std::uint64_t budget;
    bool ok;
    std::uint64_t left;
  };
  const BudgetCase budget_cases[] = {
      {&small_stream, page_cost - 1, false, 0},  // refused before decoding
      {&small_stream, page_cost, false, 0},      // a grant of 0: the region cannot be charged
      {&small_stream, page_cost + region_cost - 1, false, 0},
      {&small_stream, page_cost + region_cost, true, 0},
      {&small_stream, page_cost + region_cost + 7, true, 7},
      {&small_stream, grant + page_cost + 100, true, grant + 100 - region_cost},
      // The grant is capped: what was not used comes back, 100 stays.
      {&big_stream, grant + big_page_cost + 100, false, 100 + grant - region_cost},
      // All of the budget was granted: running out leaves nothing.
      {&big_stream, big_page_cost + region_cost + 5, false, 0},
  };
  for (const BudgetCase& c : budget_cases) {
    SCOPED_TRACE(c.budget);
    std::uint64_t budget = c.budget;
    const auto decoded = decode(*c.data, {}, budget);
    EXPECT_EQ(decoded.has_value(), c.ok);
    if (!c.ok && !decoded) {
      EXPECT_EQ(decoded.error(), kTooMuchWork);
      EXPECT_EQ(decoded.error().text(), "a stream asks for too much decoding work");
    }
    EXPECT_EQ(budget, c.left);
  }
}

TEST(Jbig2Decoder, AHugePageFailsAtOnce) {
  const SegmentSpec segs[] = {page_seg(0, PageSpec(100000, 100000)),
                              region_seg(1, sample(8, 8, 1), GenericSpec().with_tpgdon())};
  const Bytes stream = jt::embedded_stream(segs);
  std::uint64_t budget = kPlentyOfWork;
  const auto decoded = decode(stream, {}, budget);
  ASSERT_FALSE(decoded);
  EXPECT_EQ(decoded.error(), kTooLarge);
  EXPECT_EQ(decoded.error().text(), "a bitmap is larger than the decoder holds");
  EXPECT_EQ(budget, kPlentyOfWork);
}

TEST(Jbig2DecoderConcurrency, EightThreadsDecodingDifferentStreamsAgreeWithOneThread) {
  const std::vector<Case>& all = cases();
  std::vector<Jbig2ByteBitmap> expected;
  for (const Case& c : all) {
    auto d = decode(c.data, c.globals);
    ASSERT_TRUE(d) << c.name;
    expected.push_back(*d);
  }
  constexpr unsigned kThreads = 8;
  std::vector<std::vector<std::size_t>> mismatches(kThreads);
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 2; ++round) {
        for (std::size_t i = 0; i < all.size(); ++i) {
          const std::size_t k = (i + t * 5 + static_cast<std::size_t>(round)) % all.size();
          std::uint64_t budget = kPlentyOfWork;
          std::optional<ByteView> globals;
          if (all[k].globals) globals = ByteView(*all[k].globals);
          auto parsed = jbig2_parse(all[k].data, globals);
          if (!parsed) {
            mismatches[t].push_back(k);
            continue;
          }
          RowSink sink(parsed->page_width);
          if (!jbig2_decode_to_sink(*parsed, sink, budget) || !(sink.page(parsed->page_height) == expected[k]))
            mismatches[t].push_back(k);
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  for (unsigned t = 0; t < kThreads; ++t) EXPECT_TRUE(mismatches[t].empty()) << "thread " << t;
}

}  // namespace
}  // namespace sarnitex::maldrin_jbig2
