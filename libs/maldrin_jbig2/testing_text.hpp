#pragma once
// Test-only writing of text-coded pages over the project's coders: text
// region segments in arithmetic or Huffman coding (standard tables, table
// segments, run-coded symbol-ID code tables, refined instances with their
// own BMSIZE bytes, every reference corner with or without transposition,
// 1 to 8 strips, any S offset), table segments, and a Huffman symbol
// dictionary with uncompressed collective bitmaps. Codes are assigned from
// table lines here, not taken from the decoder's trees; jbig2dec checks the
// streams. Also a plain model of what such a region draws. Header-only.
#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <stdexcept>
#include <vector>

#include "filters/jbig2_encode.hpp"
#include "filters/jbig2_test_writer.hpp"
#include "filters/mq.hpp"
#include "maldrin_jbig2/bitmap.hpp"
#include "maldrin_jbig2/huffman_table.hpp"
#include "maldrin_jbig2/testing_refinement.hpp"
#include "maldrin_jbig2/testing_bits.hpp"
#include "support/bytes.hpp"

namespace sarnitex::maldrin_jbig2::testing {

using filters::Jbig2ByteBitmap;
using support::Bytes;

inline constexpr std::uint8_t kIntermediateTextRegion = 4;
inline constexpr std::uint8_t kImmediateTextRegion = 6;
inline constexpr std::uint8_t kImmediateLosslessTextRegion = 7;
inline constexpr std::uint8_t kTablesSegment = 53;

inline CodeBook standard_codes(unsigned n) { return CodeBook::standard(n); }

// A table segment: prefix and range field sizes, HTLOW and HTHIGH, the
// ordinary lines' (prefix length, range length) pairs (their ranges follow
// one another from HTLOW to HTHIGH), and the prefix lengths of the lower,
// upper and (when present) out-of-band lines.
struct TableSpec {
  unsigned htps = 4;
  unsigned htrs = 4;
  std::int32_t htlow = 0;
  std::int32_t hthigh = 0;
  std::vector<std::pair<unsigned, unsigned>> lines;
  unsigned lower_prefix = 0;
  unsigned upper_prefix = 0;
  std::optional<unsigned> oob_prefix{};

  std::vector<TableLine> table_lines() const {
    std::vector<TableLine> out;
    std::int64_t low = htlow;
    for (auto [p, r] : lines) {
      out.push_back({static_cast<std::int32_t>(low), static_cast<std::uint8_t>(p), static_cast<std::uint8_t>(r)});
      low += std::int64_t{1} << r;
    }
    if (low != hthigh) throw std::logic_error("table lines do not end at HTHIGH");
    out.push_back({htlow - 1, static_cast<std::uint8_t>(lower_prefix), 32, true, false});
    out.push_back({hthigh, static_cast<std::uint8_t>(upper_prefix), 32, false, false});
    if (oob_prefix) out.push_back({0, static_cast<std::uint8_t>(*oob_prefix), 0, false, true});
    return out;
  }

  Bytes segment_data() const {
    BitWriter w;
    w.put((oob_prefix ? 1u : 0u) | (htps - 1) << 1 | (htrs - 1) << 4, 8);
    w.put(static_cast<std::uint32_t>(htlow), 32);
    w.put(static_cast<std::uint32_t>(hthigh), 32);
    for (auto [p, r] : lines) {
      w.put(p, htps);
      w.put(r, htrs);
    }
    w.put(lower_prefix, htps);
    w.put(upper_prefix, htps);
    if (oob_prefix) w.put(*oob_prefix, htps);
    return w.out;
  }
};

// One instance: a symbol by ID with its top-left corner in the region, drawn
// as it is or refined into `refined` (the symbol's size plus rdw and rdh)
// with the given offsets.
struct Refinement {
  Jbig2ByteBitmap bitmap;
  std::int32_t rdw = 0;
  std::int32_t rdh = 0;
  std::int32_t rdx = 0;
  std::int32_t rdy = 0;
};

struct InstanceSpec {
  std::uint32_t id = 0;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::optional<Refinement> refinement{};
};

// The selectors and values of the region's header.
struct TextSpec {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  unsigned external_operator = 0;
  bool huffman = false;
  bool refine = false;
  unsigned logsbstrips = 0;
  unsigned refcorner = 1;  // 0 bottom-left, 1 top-left, 2 bottom-right, 3 top-right
  bool transposed = false;
  unsigned combination_operator = 0;  // 0 OR, 1 AND, 2 XOR, 3 XNOR
  unsigned default_pixel = 0;
  int dsoffset = 0;
  unsigned rtemplate = 0;
  std::array<std::array<int, 2>, 2> rat{{{-1, -1}, {-1, -1}}};
  // Huffman selectors FS, DS, DT, RDW, RDH, RDX, RDY, RSIZE; a user
  // selection takes the next of `user_tables`.
  std::array<unsigned, 8> selectors{};
  std::vector<TableSpec> user_tables{};
  // The symbols' code lengths (run-coded in the header); empty: fixed
  // lengths of ceil(log2) bits, at least 1.
  std::vector<unsigned> symbol_code_lengths{};
  // The 35 run-code prefix lengths; empty: 6 bits each.
  std::vector<unsigned> run_code_lengths{};
  // The written instance count; nothing: the number of instances.
  std::optional<std::uint32_t> numinstances{};
};

namespace detail {

inline std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// Canonical codes from lengths for the symbol-ID table.
inline CodeBook symbol_codes(std::span<const unsigned> lengths) {
  std::vector<TableLine> lines;
  for (std::size_t i = 0; i < lengths.size(); ++i)
    lines.push_back({static_cast<std::int32_t>(i), static_cast<std::uint8_t>(lengths[i]), 0});
  return CodeBook(std::move(lines));
}

// The code lengths as run codes: repeats of the previous length (32), runs
// of zeros (33 and 34), or single lengths.
inline void put_code_lengths(BitWriter& w, const CodeBook& runs, std::span<const unsigned> lengths) {
  std::size_t i = 0;
  while (i < lengths.size()) {
    std::size_t run = 1;
    while (i + run < lengths.size() && lengths[i + run] == lengths[i]) ++run;
    if (lengths[i] == 0 && run >= 11) {
      const std::size_t n = std::min<std::size_t>(run, 11 + 127);
      runs.put(w, 34);
      w.put(n - 11, 7);
      i += n;
    } else if (lengths[i] == 0 && run >= 3) {
      const std::size_t n = std::min<std::size_t>(run, 10);
      runs.put(w, 33);
      w.put(n - 3, 3);
      i += n;
    } else if (i > 0 && lengths[i - 1] == lengths[i] && run >= 3) {
      const std::size_t n = std::min<std::size_t>(run, 6);
      runs.put(w, 32);
      w.put(n - 3, 2);
      i += n;
    } else {
      runs.put(w, lengths[i]);
      ++i;
    }
  }
}

}  // namespace detail

// The size an instance is drawn at.
inline std::pair<std::int64_t, std::int64_t> instance_size(const InstanceSpec& in,
                                                           std::span<const Jbig2ByteBitmap> symbols) {
  if (in.refinement) return {in.refinement->bitmap.width, in.refinement->bitmap.height};
  return {symbols[in.id].width, symbols[in.id].height};
}

// Text region segment data for `instances` drawn from `symbols`.
inline Bytes text_region_data(const TextSpec& s, std::span<const Jbig2ByteBitmap> symbols,
                              std::span<const InstanceSpec> instances) {
  Bytes out;
  filters::write_region_info(out, s.width, s.height, s.x, s.y);
  out[16] = static_cast<std::uint8_t>(s.external_operator);
  const unsigned flags = (s.huffman ? 1u : 0u) | (s.refine ? 2u : 0u) | (s.logsbstrips & 3) << 2 |
                         (s.refcorner & 3) << 4 | (s.transposed ? 0x40u : 0u) | (s.combination_operator & 3) << 7 |
                         (s.default_pixel & 1) << 9 | (static_cast<unsigned>(s.dsoffset) & 0x1F) << 10 |
                         (s.rtemplate & 1) << 15;
  filters::jbig2_test::put_be(out, flags, 2);
  if (s.huffman) {
    unsigned h = 0;
    for (std::size_t i = 0; i < 7; ++i) h |= (s.selectors[i] & 3) << (2 * i);
    h |= (s.selectors[7] & 1) << 14;
    filters::jbig2_test::put_be(out, h, 2);
  }
  if (s.refine && s.rtemplate == 0)
    for (const auto& p : s.rat)
      for (int v : p) out.push_back(static_cast<std::uint8_t>(static_cast<std::int8_t>(v)));
  filters::jbig2_test::put_be(out, s.numinstances.value_or(static_cast<std::uint32_t>(instances.size())), 4);

  const std::int64_t sbstrips = std::int64_t{1} << s.logsbstrips;
  const bool bottom = s.refcorner == 0 || s.refcorner == 2;
  const bool right = s.refcorner == 2 || s.refcorner == 3;
  struct Placed {
    const InstanceSpec* in;
    std::int64_t strip, curt, first_s, last_s;
  };
  std::vector<Placed> placed;
  for (const InstanceSpec& in : instances) {
    const auto [w, h] = instance_size(in, symbols);
    std::int64_t t = 0, first_s = 0, extent = 0;
    if (!s.transposed) {
      t = bottom ? in.y + h - 1 : in.y;
      first_s = in.x;
      extent = w;
    } else {
      t = right ? in.x + w - 1 : in.x;
      first_s = in.y;
      extent = h;
    }
    const std::int64_t strip = detail::floor_div(t, sbstrips) * sbstrips;
    placed.push_back({&in, strip, t - strip, first_s, first_s + extent - 1});
  }
  std::stable_sort(placed.begin(), placed.end(), [](const Placed& a, const Placed& b) { return a.strip < b.strip; });

  // The first strip delta is at least 1 (the standard DT tables start there).
  const std::int64_t first_strip = placed.empty() ? 0 : placed.front().strip / sbstrips;
  const std::int64_t initial_dt = std::max<std::int64_t>(1, 1 - first_strip);

  const std::uint32_t count = static_cast<std::uint32_t>(symbols.size());
  const unsigned fixed = std::max(1u, static_cast<unsigned>(count < 2 ? 0 : std::bit_width(count - 1)));

  if (s.huffman) {
    BitWriter w;
    std::vector<unsigned> lengths = s.symbol_code_lengths;
    if (lengths.empty()) lengths.assign(count, fixed);
    std::vector<unsigned> run_lengths = s.run_code_lengths;
    if (run_lengths.empty()) run_lengths.assign(35, 6);
    std::vector<TableLine> run_lines;
    for (std::size_t i = 0; i < 35; ++i) {
      w.put(run_lengths[i], 4);
      run_lines.push_back({static_cast<std::int32_t>(i), static_cast<std::uint8_t>(run_lengths[i]), 0});
    }
    const CodeBook runs(run_lines);
    detail::put_code_lengths(w, runs, lengths);
    w.align();
    const CodeBook ids = detail::symbol_codes(lengths);

    static constexpr std::array<std::array<int, 4>, 8> kStandard{{{6, 7, -1, 0},
                                                                 {8, 9, 10, 0},
                                                                 {11, 12, 13, 0},
                                                                 {14, 15, -1, 0},
                                                                 {14, 15, -1, 0},
                                                                 {14, 15, -1, 0},
                                                                 {14, 15, -1, 0},
                                                                 {1, 0, -1, -1}}};
    std::vector<CodeBook> books;
    std::size_t next_user = 0;
    for (std::size_t i = 0; i < 8; ++i) {
      const int n = kStandard[i][s.selectors[i] & 3];
      if (n > 0) books.push_back(standard_codes(static_cast<unsigned>(n)));
      else if (n == 0 && next_user < s.user_tables.size())
        books.push_back(CodeBook(s.user_tables[next_user++].table_lines()));
      else books.push_back(CodeBook(std::span<const TableLine>{}));
    }
    const CodeBook &fs = books[0], &ds = books[1], &dt = books[2], &rdw = books[3], &rdh = books[4], &rdx = books[5],
                   &rdy = books[6], &rsize = books[7];

    dt.put(w, initial_dt);
    std::int64_t stript = -initial_dt * sbstrips, firsts = 0;
    for (std::size_t i = 0; i < placed.size();) {
      dt.put(w, (placed[i].strip - stript) / sbstrips);
      stript = placed[i].strip;
      std::int64_t curs = 0;
      for (bool first = true; i < placed.size() && placed[i].strip == stript; ++i, first = false) {
        const Placed& p = placed[i];
        if (first) {
          fs.put(w, p.first_s - firsts);
          firsts = p.first_s;
        } else {
          ds.put(w, p.first_s - curs - s.dsoffset);
        }
        curs = p.last_s;
        w.put(static_cast<std::uint64_t>(p.curt), s.logsbstrips);
        ids.put(w, p.in->id);
        if (!s.refine) continue;
        w.put(p.in->refinement ? 1 : 0, 1);
        if (!p.in->refinement) continue;
        const Refinement& r = *p.in->refinement;
        rdw.put(w, r.rdw);
        rdh.put(w, r.rdh);
        rdx.put(w, r.rdx);
        rdy.put(w, r.rdy);
        RefinementCoding c;
        c.template_id = s.rtemplate;
        c.at = s.rat;
        c.dx = (r.rdw >> 1) + r.rdx;
        c.dy = (r.rdh >> 1) + r.rdy;
        const Bytes coded = encode_refinement(r.bitmap, symbols[p.in->id], c);
        rsize.put(w, static_cast<std::int64_t>(coded.size()));
        w.bytes(coded);
      }
      ds.put(w, std::nullopt);
    }
    w.align();
    out.insert(out.end(), w.out.begin(), w.out.end());
    return out;
  }

  filters::MqEncoder enc;
  filters::Jbig2IntegerContexts iadt, iafs, iads, iait, iari, iardw, iardh, iardx, iardy;
  filters::Jbig2SymbolIdContexts iaid(count < 2 ? 0 : static_cast<unsigned>(std::bit_width(count - 1)));
  std::vector<filters::MqState> refinement_states(s.rtemplate == 0 ? 8192 : 1024, 0);
  auto integer = [&](filters::Jbig2IntegerContexts& c, std::optional<std::int64_t> v) {
    const auto value = v ? std::optional<std::int32_t>(static_cast<std::int32_t>(*v)) : std::nullopt;
    filters::encode_jbig2_integer(c, enc, value);
  };
  integer(iadt, initial_dt);
  std::int64_t stript = -initial_dt * sbstrips, firsts = 0;
  for (std::size_t i = 0; i < placed.size();) {
    integer(iadt, (placed[i].strip - stript) / sbstrips);
    stript = placed[i].strip;
    std::int64_t curs = 0;
    for (bool first = true; i < placed.size() && placed[i].strip == stript; ++i, first = false) {
      const Placed& p = placed[i];
      if (first) {
        integer(iafs, p.first_s - firsts);
        firsts = p.first_s;
      } else {
        integer(iads, p.first_s - curs - s.dsoffset);
      }
      curs = p.last_s;
      if (sbstrips > 1) integer(iait, p.curt);
      filters::encode_jbig2_symbol_id(iaid, enc, p.in->id);
      if (!s.refine) continue;
      integer(iari, p.in->refinement ? 1 : 0);
      if (!p.in->refinement) continue;
      const Refinement& r = *p.in->refinement;
      integer(iardw, r.rdw);
      integer(iardh, r.rdh);
      integer(iardx, r.rdx);
      integer(iardy, r.rdy);
      RefinementCoding c;
      c.template_id = s.rtemplate;
      c.at = s.rat;
      c.dx = (r.rdw >> 1) + r.rdx;
      c.dy = (r.rdh >> 1) + r.rdy;
      encode_refinement(enc, refinement_states, r.bitmap, symbols[p.in->id], c);
    }
    integer(iads, std::nullopt);
  }
  const Bytes coded = enc.flush();
  out.insert(out.end(), coded.begin(), coded.end());
  return out;
}

// Huffman symbol dictionary data exporting `symbols` in order: heights with
// B.5, widths with B.3, each height class (a run of equal heights) as an
// uncompressed collective bitmap, and one export run over all symbols.
inline Bytes huffman_symbol_dictionary(std::span<const Jbig2ByteBitmap> symbols) {
  Bytes out;
  filters::jbig2_test::put_be(out, 0x0001 | 1 << 2 | 1 << 4, 2);
  filters::jbig2_test::put_be(out, static_cast<std::uint32_t>(symbols.size()), 4);
  filters::jbig2_test::put_be(out, static_cast<std::uint32_t>(symbols.size()), 4);
  const CodeBook b1 = standard_codes(1), b3 = standard_codes(3), b5 = standard_codes(5);
  BitWriter w;
  std::int64_t height = 0;
  for (std::size_t i = 0; i < symbols.size();) {
    std::size_t end = i;
    while (end < symbols.size() && symbols[end].height == symbols[i].height) ++end;
    b5.put(w, std::int64_t{symbols[i].height} - height);
    height = symbols[i].height;
    std::int64_t width = 0, total = 0;
    for (std::size_t k = i; k < end; ++k) {
      b3.put(w, std::int64_t{symbols[k].width} - width);
      width = symbols[k].width;
      total += width;
    }
    b3.put(w, std::nullopt);
    b1.put(w, 0);
    w.align();
    for (std::uint32_t y = 0; y < symbols[i].height; ++y) {
      for (std::size_t k = i; k < end; ++k)
        for (std::uint32_t x = 0; x < symbols[k].width; ++x)
          w.put(symbols[k].pixels[std::size_t{y} * symbols[k].width + x] != 0 ? 1 : 0, 1);
      w.align();
    }
    i = end;
  }
  b1.put(w, 0);
  b1.put(w, static_cast<std::int64_t>(symbols.size()));
  w.align();
  out.insert(out.end(), w.out.begin(), w.out.end());
  return out;
}

// A page stream: page information, the dictionary (segment 1), the table
// segments (2 on), the text region of type `region_type` referring to all of
// them, and the end of the page.
inline Bytes text_page(const filters::jbig2_test::PageSpec& page, std::span<const Jbig2ByteBitmap> symbols,
                       const TextSpec& spec, std::span<const InstanceSpec> instances,
                       std::uint8_t region_type = kImmediateTextRegion, bool long_references = false) {
  using filters::jbig2_test::SegmentSpec;
  std::vector<SegmentSpec> segments;
  segments.push_back({.number = 0, .type = filters::kJbig2PageInformation, .data = page_information(page)});
  segments.push_back(
      {.number = 1, .type = filters::kJbig2SymbolDictionary, .data = huffman_symbol_dictionary(symbols)});
  std::vector<std::uint32_t> refs{1};
  for (const TableSpec& t : spec.user_tables) {
    const auto number = static_cast<std::uint32_t>(segments.size());
    refs.push_back(number);
    segments.push_back({.number = number, .type = kTablesSegment, .data = t.segment_data()});
  }
  const auto region_number = static_cast<std::uint32_t>(segments.size());
  segments.push_back({.number = region_number, .type = region_type, .references = refs,
                      .long_references = long_references, .data = text_region_data(spec, symbols, instances)});
  segments.push_back({.number = region_number + 1, .type = filters::jbig2_test::kEndOfPage});
  return filters::jbig2_test::embedded_stream(segments);
}

inline Bitmap to_bitmap(const Jbig2ByteBitmap& b) {
  Bitmap out = *Bitmap::new_zeroed(b.width, b.height);
  for (std::uint32_t y = 0; y < b.height; ++y)
    for (std::uint32_t x = 0; x < b.width; ++x)
      if (b.pixels[std::size_t{y} * b.width + x] != 0) out.set_pixel(x, y, 1);
  return out;
}

inline Jbig2ByteBitmap to_bytes(const Bitmap& b) {
  Jbig2ByteBitmap out{b.width(), b.height(), std::vector<std::uint8_t>(std::size_t{b.width()} * b.height(), 0)};
  for (std::uint32_t y = 0; y < b.height(); ++y)
    for (std::uint32_t x = 0; x < b.width(); ++x)
      out.pixels[std::size_t{y} * b.width() + x] = static_cast<std::uint8_t>(b.get_pixel(x, y));
  return out;
}

// What the region draws: its default pixel, then every instance's bitmap at
// its corner with the region's operator, pixel by pixel.
inline Jbig2ByteBitmap render_text_region(const TextSpec& s, std::span<const Jbig2ByteBitmap> symbols,
                                          std::span<const InstanceSpec> instances) {
  const auto fill = static_cast<std::uint8_t>(s.default_pixel);
  Jbig2ByteBitmap out{s.width, s.height, std::vector<std::uint8_t>(std::size_t{s.width} * s.height, fill)};
  for (const InstanceSpec& in : instances) {
    const Jbig2ByteBitmap& b = in.refinement ? in.refinement->bitmap : symbols[in.id];
    for (std::int64_t j = 0; j < b.height; ++j)
      for (std::int64_t i = 0; i < b.width; ++i) {
        const std::int64_t x = in.x + i, y = in.y + j;
        if (x < 0 || y < 0 || x >= s.width || y >= s.height) continue;
        std::uint8_t& d = out.pixels[static_cast<std::size_t>(y * s.width + x)];
        const std::uint8_t v = b.pixels[static_cast<std::size_t>(j * b.width + i)];
        switch (s.combination_operator) {
          case 0: d = d | v; break;
          case 1: d = d & v; break;
          case 2: d = d ^ v; break;
          default: d = static_cast<std::uint8_t>(1 - (d ^ v)); break;
        }
      }
  }
  return out;
}

}  // namespace sarnitex::maldrin_jbig2::testing
