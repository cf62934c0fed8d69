#include "text/page_text.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <span>

#include "text/reading_order_internal.hpp"

namespace sarnitex::text {

using detail::fmax;
using detail::fmin;
using detail::total_less;

namespace {

struct Point {
  float x, y;
};

Point corner(const GlyphRecord& g, int k) { return {g.quad[2 * k], g.quad[2 * k + 1]}; }

float along(Point p, float dx, float dy) { return p.x * dx + p.y * dy; }
float across(Point p, float dx, float dy) { return p.y * dx - p.x * dy; }

Point start_mid(const GlyphRecord& g) {
  return {(g.quad[0] + g.quad[6]) / 2, (g.quad[1] + g.quad[7]) / 2};
}
Point end_mid(const GlyphRecord& g) { return {(g.quad[2] + g.quad[4]) / 2, (g.quad[3] + g.quad[5]) / 2}; }

// The extent of the glyph's corners across a direction.
std::pair<float, float> across_extent(const GlyphRecord& g, float dx, float dy) {
  float lo = INFINITY, hi = -INFINITY;
  for (int k = 0; k < 4; ++k) {
    const float a = across(corner(g, k), dx, dy);
    lo = fmin(lo, a), hi = fmax(hi, a);
  }
  return {lo, hi};
}

float own_height(const GlyphRecord& g) {
  const auto [lo, hi] = across_extent(g, g.direction32[0], g.direction32[1]);
  return hi - lo;
}

bool rotated(const GlyphRecord& g) { return std::fmin(std::fabs(g.dx), std::fabs(g.dy)) > 0.15; }

bool same_direction(const GlyphRecord& a, const GlyphRecord& b) {
  return a.dx * b.dx + a.dy * b.dy > 0 && std::fabs(a.dx * b.dy - a.dy * b.dx) <= 0.15;
}

// `p_own` and `c_own`: each glyph's extent across its own direction.
bool chained(const GlyphRecord& P, const GlyphRecord& C, std::pair<float, float> p_own,
             std::pair<float, float> c_own) {
  const float px = P.direction32[0], py = P.direction32[1];
  const float cx = C.direction32[0], cy = C.direction32[1];
  if (!(std::fabs(px * cy - py * cx) < px * cx + py * cy)) return false;
  const float h = fmax(fmin(p_own.second - p_own.first, c_own.second - c_own.first), 0.1f);
  const auto [p_lo, p_hi] = p_own;
  const auto [c_lo, c_hi] = across_extent(C, px, py);
  if (!(std::fabs((p_lo + p_hi) / 2 - (c_lo + c_hi) / 2) < 0.5f * h)) return false;
  const float c_start = fmin(along(start_mid(C), px, py), along(end_mid(C), px, py));
  const float p_a = along(start_mid(P), px, py), p_b = along(end_mid(P), px, py);
  const float p_start = fmin(p_a, p_b), p_end = fmax(p_a, p_b);
  return c_start - p_end < 3 * h && c_start > p_start - 2 * h;
}

std::uint32_t saturating_add(std::uint32_t a, std::uint32_t b) {
  return a > std::numeric_limits<std::uint32_t>::max() - b ? std::numeric_limits<std::uint32_t>::max() : a + b;
}

// The appended characters and which glyphs were taken.
struct Output {
  PageText text;
  std::vector<std::uint8_t> taken;

  std::uint32_t base() const {
    return text.line_numbers.empty() ? 0 : saturating_add(text.line_numbers.back(), 1);
  }
  // `numbers` null: every glyph on line 0 of the run.
  void append(std::vector<GlyphRecord>& glyphs, std::span<const std::uint32_t> indices, const std::uint32_t* numbers,
              std::span<const std::uint8_t> spaces) {
    const std::uint32_t b = base();
    const std::size_t n = std::min(indices.size(), spaces.size());
    constexpr std::size_t kAhead = 8;  // the records lie scattered in memory
    for (std::size_t i = 0; i < n; ++i) {
      if (i + kAhead < n && indices[i + kAhead] < glyphs.size()) __builtin_prefetch(&glyphs[indices[i + kAhead]]);
      const std::uint32_t g = indices[i];
      if (g >= glyphs.size() || taken[g]) continue;
      taken[g] = 1;
      GlyphRecord& r = glyphs[g];
      text.chars.push_back(PageChar{std::move(r.text), r.box, r.quad, r.direction32});
      text.line_numbers.push_back(saturating_add(b, numbers ? numbers[i] : 0));
      text.space_before.push_back(spaces[i]);
    }
  }
};

// Runs of equal line numbers of a piece, as [begin, end) positions.
std::vector<std::pair<std::size_t, std::size_t>> piece_lines(const TextPiece& p) {
  std::vector<std::pair<std::size_t, std::size_t>> lines;
  const std::size_t n = std::min({p.order.size(), p.line_numbers.size(), p.space_before.size()});
  for (std::size_t i = 0; i < n;) {
    std::size_t j = i + 1;
    while (j < n && p.line_numbers[j] == p.line_numbers[i]) ++j;
    lines.emplace_back(i, j);
    i = j;
  }
  return lines;
}

}  // namespace

TextPiece order_glyph_group(const std::vector<GlyphRecord>& glyphs, const std::vector<std::uint32_t>& indices,
                            const std::vector<Box>& boxes, bool axis_aligned, std::uint8_t quadrant) {
  TextPiece piece;
  piece.axis_aligned = axis_aligned;
  piece.quadrant = quadrant;
  std::vector<LayoutGlyph> layout;
  std::vector<std::uint32_t> back;
  layout.reserve(std::min(indices.size(), boxes.size()));
  back.reserve(layout.capacity());
  for (std::size_t i = 0; i < indices.size() && i < boxes.size(); ++i) {
    if (indices[i] >= glyphs.size()) continue;
    const GlyphRecord& g = glyphs[indices[i]];
    if (total_less(g.box.y0, piece.top) && !std::isnan(g.box.y0)) piece.top = g.box.y0;
    layout.push_back(LayoutGlyph{g.text, boxes[i]});
    back.push_back(indices[i]);
  }
  ReadingOrder r = text_reading_order(layout);
  piece.order.reserve(r.order.size());
  for (std::uint32_t k : r.order) piece.order.push_back(back[k]);
  piece.line_numbers = std::move(r.line_numbers);
  piece.space_before = std::move(r.space_before);
  return piece;
}

TextPiece quadrant_group_pieces(const std::vector<GlyphRecord>& glyphs, std::uint8_t q,
                                const std::vector<std::uint32_t>& indices, float W, float H) {
  std::vector<Box> boxes;
  boxes.reserve(indices.size());
  for (std::uint32_t i : indices) {
    if (i >= glyphs.size()) {
      boxes.push_back({});
      continue;
    }
    const Box& b = glyphs[i].box;
    switch (q) {
      case 1: boxes.push_back({b.y0, W - b.x1, b.y1, W - b.x0}); break;
      case 2: boxes.push_back({W - b.x1, H - b.y1, W - b.x0, H - b.y0}); break;
      case 3: boxes.push_back({H - b.y1, b.x0, H - b.y0, b.x1}); break;
      default: boxes.push_back(b); break;
    }
  }
  return order_glyph_group(glyphs, indices, boxes, true, q);
}

std::vector<TextPiece> order_quadrant_groups(const std::vector<GlyphRecord>& glyphs,
                                             const std::array<std::vector<std::uint32_t>, 4>& groups, float W,
                                             float H) {
  std::vector<TextPiece> pieces;
  for (std::uint8_t q = 0; q < 4; ++q)
    if (!groups[q].empty()) pieces.push_back(quadrant_group_pieces(glyphs, q, groups[q], W, H));
  std::stable_sort(pieces.begin(), pieces.end(),
                   [](const TextPiece& a, const TextPiece& b) { return total_less(a.top, b.top); });
  return pieces;
}

TextPiece order_rotated_glyphs(const std::vector<GlyphRecord>& glyphs, const std::vector<std::uint32_t>& indices,
                               RotatedMode mode) {
  std::vector<Box> boxes;
  boxes.reserve(indices.size());
  if (mode == RotatedMode::Direction) {
    std::optional<std::pair<float, float>> d;
    for (std::uint32_t i : indices) {
      if (i >= glyphs.size()) {
        boxes.push_back({});
        continue;
      }
      const GlyphRecord& g = glyphs[i];
      if (!d) d = std::pair{g.direction32[0], g.direction32[1]};
      const auto [dx, dy] = *d;
      const float a = along(start_mid(g), dx, dy), b = along(end_mid(g), dx, dy);
      const auto [lo, hi] = across_extent(g, dx, dy);
      boxes.push_back({fmin(a, b), lo, fmax(a, b), hi});
    }
  } else {
    float x = 0, yc = 0;
    const GlyphRecord* previous = nullptr;
    for (std::uint32_t i : indices) {
      if (i >= glyphs.size()) {
        boxes.push_back({});
        continue;
      }
      const GlyphRecord& g = glyphs[i];
      if (previous) {
        const float dx = previous->direction32[0], dy = previous->direction32[1];
        x += along(start_mid(g), dx, dy) - along(start_mid(*previous), dx, dy);
        const auto [glo, ghi] = across_extent(g, dx, dy);
        const auto [plo, phi] = across_extent(*previous, dx, dy);
        yc += (glo + ghi) / 2 - (plo + phi) / 2;
      }
      const float gx = g.direction32[0], gy = g.direction32[1];
      const float length = std::fabs(along(end_mid(g), gx, gy) - along(start_mid(g), gx, gy));
      const float height = own_height(g);
      boxes.push_back({x, yc - height / 2, x + length, yc + height / 2});
      previous = &g;
    }
  }
  return order_glyph_group(glyphs, indices, boxes, false, 0);
}

PageText assemble_page_text(std::vector<GlyphRecord> glyphs, float W, float H) {
  const auto n = static_cast<std::uint32_t>(glyphs.size());
  std::vector<std::uint8_t> taken(n, 0);
  // Curved runs: chained glyphs that turn.
  std::vector<std::vector<std::uint32_t>> curved;
  std::vector<std::pair<float, float>> own(n);
  for (std::uint32_t i = 0; i < n; ++i) own[i] = across_extent(glyphs[i], glyphs[i].direction32[0], glyphs[i].direction32[1]);
  for (std::uint32_t i = 0; i < n;) {
    std::uint32_t j = i + 1;
    while (j < n && chained(glyphs[j - 1], glyphs[j], own[j - 1], own[j])) ++j;
    if (j - i >= 2) {
      bool any_rotated = false, all_same = true;
      for (std::uint32_t k = i; k < j; ++k) {
        any_rotated |= rotated(glyphs[k]);
        all_same &= same_direction(glyphs[i], glyphs[k]);
      }
      if (any_rotated && !all_same) {
        curved.emplace_back();
        for (std::uint32_t k = i; k < j; ++k) curved.back().push_back(k), taken[k] = 1;
      }
    }
    i = j;
  }
  std::vector<std::vector<std::uint32_t>> rotated_groups;
  std::array<std::vector<std::uint32_t>, 4> quadrants;
  for (std::uint32_t i = 0; i < n; ++i) {
    if (taken[i]) continue;
    if (rotated(glyphs[i])) {
      auto it = std::find_if(rotated_groups.begin(), rotated_groups.end(),
                             [&](const auto& g) { return same_direction(glyphs[g.front()], glyphs[i]); });
      if (it == rotated_groups.end()) rotated_groups.push_back({i});
      else it->push_back(i);
      continue;
    }
    quadrants[glyphs[i].quadrant & 3].push_back(i);
  }
  std::vector<TextPiece> pieces = order_quadrant_groups(glyphs, quadrants, W, H);

  // Vertical lines standing inside the main horizontal text join its flow.
  struct Inserted {
    std::vector<std::uint32_t> glyphs;
    std::vector<std::uint8_t> spaces;
    std::uint64_t key = std::numeric_limits<std::uint64_t>::max();
  };
  std::vector<Inserted> inserted;
  std::optional<std::size_t> main;
  for (std::size_t p = 0; p < pieces.size(); ++p)
    if (pieces[p].quadrant == 0) {
      main = p;
      break;
    }
  std::vector<std::uint64_t> position(n, std::numeric_limits<std::uint64_t>::max());
  if (main) {
    bool largest = true;
    for (std::size_t p = 0; p < pieces.size(); ++p)
      if (p != *main && pieces[p].order.size() >= pieces[*main].order.size()) largest = false;
    if (largest) {
      Box mb{INFINITY, INFINITY, -INFINITY, -INFINITY};
      for (std::uint32_t g : pieces[*main].order) {
        const Box& b = glyphs[g].box;
        mb.x0 = fmin(mb.x0, b.x0), mb.y0 = fmin(mb.y0, b.y0), mb.x1 = fmax(mb.x1, b.x1), mb.y1 = fmax(mb.y1, b.y1);
      }
      for (std::size_t p = 0; p < pieces.size(); ++p) {
        TextPiece& piece = pieces[p];
        if (p == *main || (piece.quadrant != 1 && piece.quadrant != 3)) continue;
        TextPiece kept_lines = piece;
        kept_lines.order.clear(), kept_lines.line_numbers.clear(), kept_lines.space_before.clear();
        for (const auto& [s, e] : piece_lines(piece)) {
          Box lb{INFINITY, INFINITY, -INFINITY, -INFINITY};
          for (std::size_t k = s; k < e; ++k) {
            const Box& b = glyphs[piece.order[k]].box;
            lb.x0 = fmin(lb.x0, b.x0), lb.y0 = fmin(lb.y0, b.y0), lb.x1 = fmax(lb.x1, b.x1), lb.y1 = fmax(lb.y1, b.y1);
          }
          const float cx = (lb.x0 + lb.x1) / 2, cy = (lb.y0 + lb.y1) / 2;
          if (cx >= mb.x0 && cx <= mb.x1 && cy >= mb.y0 && cy <= mb.y1) {
            Inserted line;
            line.glyphs.assign(piece.order.begin() + static_cast<std::ptrdiff_t>(s),
                               piece.order.begin() + static_cast<std::ptrdiff_t>(e));
            line.spaces.assign(piece.space_before.begin() + static_cast<std::ptrdiff_t>(s),
                               piece.space_before.begin() + static_cast<std::ptrdiff_t>(e));
            inserted.push_back(std::move(line));
          } else {
            for (std::size_t k = s; k < e; ++k) {
              kept_lines.order.push_back(piece.order[k]);
              kept_lines.line_numbers.push_back(piece.line_numbers[k]);
              kept_lines.space_before.push_back(piece.space_before[k]);
            }
          }
        }
        piece = std::move(kept_lines);
      }
      if (!inserted.empty()) {
        std::vector<std::uint32_t> all = pieces[*main].order;
        for (const Inserted& l : inserted) all.insert(all.end(), l.glyphs.begin(), l.glyphs.end());
        std::vector<Box> boxes;
        for (std::uint32_t g : all) boxes.push_back(glyphs[g].box);
        const TextPiece together = order_glyph_group(glyphs, all, boxes, true, 0);
        for (std::size_t r = 0; r < together.order.size(); ++r)
          position[together.order[r]] = std::min<std::uint64_t>(position[together.order[r]], r);
        for (Inserted& l : inserted)
          for (std::uint32_t g : l.glyphs) l.key = std::min(l.key, position[g]);
        std::stable_sort(inserted.begin(), inserted.end(),
                         [](const Inserted& a, const Inserted& b) { return a.key < b.key; });
      }
    }
  }

  // Curved runs and rotated groups, placed by a coarse page order.
  struct Special {
    TextPiece piece;
    std::uint64_t rank = std::numeric_limits<std::uint64_t>::max();
  };
  std::vector<Special> specials;
  for (const auto& run : curved) specials.push_back({order_rotated_glyphs(glyphs, run, RotatedMode::Straighten)});
  for (const auto& group : rotated_groups)
    specials.push_back({order_rotated_glyphs(glyphs, group, RotatedMode::Direction)});
  std::vector<std::uint64_t> coarse(n, std::numeric_limits<std::uint64_t>::max());
  if (!specials.empty()) {
    std::array<std::vector<std::uint32_t>, 4> all;
    for (std::uint32_t i = 0; i < n; ++i) all[glyphs[i].quadrant & 3].push_back(i);
    std::uint64_t rank = 0;
    for (const TextPiece& p : order_quadrant_groups(glyphs, all, W, H))
      for (std::uint32_t g : p.order) coarse[g] = rank++;
    for (Special& s : specials)
      for (std::uint32_t g : s.piece.order) s.rank = std::min(s.rank, coarse[g]);
    std::stable_sort(specials.begin(), specials.end(),
                     [](const Special& a, const Special& b) { return a.rank < b.rank; });
  }

  Output out;
  out.taken.assign(n, 0);
  // At most one character per glyph.
  out.text.chars.reserve(n);
  out.text.line_numbers.reserve(n);
  out.text.space_before.reserve(n);
  std::size_t next_special = 0, next_inserted = 0;
  const auto append_special = [&](const Special& s) {
    const std::size_t n = std::min(s.piece.order.size(), s.piece.line_numbers.size());
    out.append(glyphs, std::span(s.piece.order).first(n), s.piece.line_numbers.data(), s.piece.space_before);
  };
  const auto append_inserted = [&](const Inserted& l) { out.append(glyphs, l.glyphs, nullptr, l.spaces); };
  for (std::size_t p = 0; p < pieces.size(); ++p) {
    const TextPiece& piece = pieces[p];
    if (piece.order.empty()) continue;
    for (const auto& [s, e] : piece_lines(piece)) {
      std::uint64_t line_rank = std::numeric_limits<std::uint64_t>::max();
      std::uint64_t line_position = std::numeric_limits<std::uint64_t>::max();
      for (std::size_t k = s; k < e; ++k) {
        line_rank = std::min(line_rank, coarse[piece.order[k]]);
        line_position = std::min(line_position, position[piece.order[k]]);
      }
      while (next_special < specials.size() && specials[next_special].rank < line_rank)
        append_special(specials[next_special++]);
      if (main && p == *main)
        while (next_inserted < inserted.size() && inserted[next_inserted].key < line_position)
          append_inserted(inserted[next_inserted++]);
      out.append(glyphs, std::span(piece.order).subspan(s, e - s), nullptr,
                 std::span(piece.space_before).subspan(s, e - s));
    }
    if (main && p == *main)
      while (next_inserted < inserted.size()) append_inserted(inserted[next_inserted++]);
  }
  while (next_special < specials.size()) append_special(specials[next_special++]);
  return std::move(out.text);
}

}  // namespace sarnitex::text
