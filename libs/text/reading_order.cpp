#include "text/reading_order.hpp"

#include <algorithm>
#include <map>
#include <tuple>
#include <unordered_map>

#include "text/reading_order_internal.hpp"
#include "text/unicode_props.hpp"

namespace sarnitex::text {

using detail::centre;
using detail::fmax;
using detail::fmin;
using detail::Kept;
using detail::width;

float glyph_height(const Box& b) { return fmax(b.y1 - b.y0, 0.1f); }

bool is_script_of(const Box& s, float hs, const Box& m, float hm) {
  const float ws = width(s);
  if (!(hs >= 0.45f * hm && ws < 3 * hm && (hs < 0.9f * hm || (hm >= hs && ws < width(m))))) return false;
  const float cm = centre(m), cs = centre(s);
  if (cm > cs) {
    const float d = cm - cs;
    return 0.12f * hm <= d && d < 0.7f * hm && m.y1 - s.y1 >= 0.15f * hm && s.y1 > m.y0 + 0.25f * hm;
  }
  if (cm <= cs) {
    const float d = cs - cm;
    return 0.12f * hm <= d && d < 0.5f * hm && s.y1 > m.y1 && m.y1 > s.y0 + 0.5f * hs && s.y0 >= m.y0 - 0.2f * hs;
  }
  return false;
}

bool mark_attaches_to(const LayoutGlyph& previous, const LayoutGlyph& current) {
  if (current.text.empty()) return false;
  for (std::size_t pos = 0; pos < current.text.size();) {
    const char32_t c = next_code_point(current.text, pos);
    if (!is_combining_mark(c) || in_rtl_range(c)) return false;
  }
  if (previous.text.empty() || all_white_space(previous.text) || has_rtl_char(previous.text)) return false;
  const float t = 0.3f * glyph_height(current.box);
  return previous.box.x0 - t <= current.box.x0 && current.box.x0 <= previous.box.x1 + t;
}

void line_add_glyph(TextLine& line, const Box& g, float hg) {
  if (hg > 1.15f * line.height || is_script_of(line.box, line.height, g, hg)) {
    line.box.y0 = g.y0;
    line.box.y1 = g.y1;
  } else if (!(line.height > 1.15f * hg || is_script_of(g, hg, line.box, line.height))) {
    line.box.y0 = fmin(line.box.y0, g.y0);
    line.box.y1 = fmax(line.box.y1, g.y1);
  }
  line.box.x0 = fmin(line.box.x0, g.x0);
  line.box.x1 = fmax(line.box.x1, g.x1);
  line.height = fmax(line.height, hg);
}

void merge_lines(TextLine& target, const TextLine& source) {
  line_add_glyph(target, source.box, source.height);
  target.extra_ranges.emplace_back(source.start, source.end);
  target.extra_ranges.insert(target.extra_ranges.end(), source.extra_ranges.begin(), source.extra_ranges.end());
}

namespace {

// Stage 1: a glyph equal to one of the four kept glyphs before it and
// placed within a fifth of its height of it is an overprinted copy.
Kept drop_overprinted(const std::vector<LayoutGlyph>& glyphs) {
  Kept kept;
  std::vector<std::uint8_t> keep(glyphs.size(), 1);
  for (std::size_t i = 1; i < glyphs.size(); ++i) {
    const Box& b = glyphs[i].box;
    const float t = 0.2f * glyph_height(b);
    const float w = width(b);
    const float tx = w > 0 ? fmin(t, w / 2) : t;
    const std::size_t low = i >= 4 ? i - 4 : 0;
    for (std::size_t j = i; j-- > low;) {
      if (!keep[j]) continue;
      if (glyphs[j].text == glyphs[i].text && std::fabs(glyphs[j].box.x0 - b.x0) < tx &&
          std::fabs(glyphs[j].box.y0 - b.y0) < t) {
        keep[i] = 0;
        break;
      }
    }
  }
  for (std::size_t i = 0; i < glyphs.size(); ++i) {
    if (!keep[i]) continue;
    kept.anchor.push_back(static_cast<std::uint32_t>(kept.glyphs.size()));
    kept.glyphs.push_back(&glyphs[i]);
    kept.input.push_back(static_cast<std::uint32_t>(i));
  }
  return kept;
}

bool glyphs_match(const Kept& kept, std::uint32_t a, std::uint32_t b) {
  const float t = 0.2f * kept.h(a);
  return kept.text(a) == kept.text(b) && std::fabs(kept.box(a).x0 - kept.box(b).x0) < t &&
         std::fabs(kept.box(a).y0 - kept.box(b).y0) < t;
}

// Stage 2: lines in content order.
std::vector<TextLine> form_lines(Kept& kept) {
  std::vector<TextLine> lines;
  float reach = 0;
  const auto K = static_cast<std::uint32_t>(kept.size());
  const auto start_line = [&](std::uint32_t k) {
    lines.push_back(TextLine{k, k + 1, {}, kept.box(k), kept.h(k)});
    reach = 0;
  };
  for (std::uint32_t k = 0; k < K; ++k) {
    if (lines.empty()) {
      start_line(k);
      continue;
    }
    TextLine& L = lines.back();
    const LayoutGlyph& C = *kept.glyphs[k];
    const LayoutGlyph& P = *kept.glyphs[k - 1];
    const std::uint32_t bk = kept.anchor[k - 1];
    const LayoutGlyph& B = *kept.glyphs[bk];
    const float hC = kept.h(k), hB = kept.h(bk), hL = L.height;
    const float cC = centre(C.box), cB = centre(B.box);
    bool candidate = false;
    bool skip_to_repeat = false;
    if ((mark_attaches_to(P, C) || (bk != k - 1 && mark_attaches_to(B, C))) && std::fabs(cC - cB) < hB) {
      skip_to_repeat = true;
    }
    if (!skip_to_repeat) {
      const float gap = C.box.x0 - B.box.x1;
      const float m = fmin(hC, hB);
      if (gap < 3 * m && std::fabs(cC - cB) < 0.5f * (std::fabs(gap) < m ? fmax(hC, hB) : m)) {
        candidate = true;
      } else {
        const float n = fmin(hL, hC);
        const bool level = std::fabs(cC - centre(L.box)) < 0.3f * n && std::fabs(hL / hC - 1) < 0.35f && gap < 3 * n;
        if (gap >= 1.2f * hL) candidate = level;
        else candidate = level || is_script_of(C.box, hC, L.box, hL) || is_script_of(L.box, hL, C.box, hC);
      }
      if (!candidate || C.box.x0 <= B.box.x0 - 2 * fmin(hL, hC)) {
        start_line(k);
        continue;
      }
    }
    // A run of three glyphs repeating the line's first three starts anew.
    const std::uint32_t F = L.start;
    if (k + 2 < K && F + 2 < K && std::isfinite(reach) && reach > kept.h(F) && glyphs_match(kept, k, F) &&
        glyphs_match(kept, k + 1, F + 1) && glyphs_match(kept, k + 2, F + 2)) {
      start_line(k);
      continue;
    }
    L.end = k + 1;
    line_add_glyph(L, C.box, hC);
    const float s = kept.box(L.start).x0;
    reach = fmax(reach, fmax(std::fabs(C.box.x0 - s), std::fabs(C.box.x1 - s)));
    if (k > 0 && (mark_attaches_to(P, C) || (bk != k - 1 && mark_attaches_to(B, C)))) kept.anchor[k] = bk;
  }
  return lines;
}

// Stage 3: a line of two or more glyphs repeating a recorded one glyph for
// glyph at nearly the same place is dropped.
struct LineKey {
  std::uint64_t hash;
  std::int32_t qx, qy;
  bool operator==(const LineKey&) const = default;
};
struct LineKeyHash {
  std::size_t operator()(const LineKey& k) const {
    return static_cast<std::size_t>(k.hash ^ (std::uint64_t(std::uint32_t(k.qx)) * 0x9E3779B97F4A7C15ull) ^
                                    (std::uint64_t(std::uint32_t(k.qy)) << 17));
  }
};

std::int32_t add_sat(std::int32_t a, int d) {
  const std::int64_t v = std::int64_t{a} + d;
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
}

std::vector<TextLine> drop_repeated_lines(std::vector<TextLine> lines, const Kept& kept) {
  std::vector<TextLine> out;
  // Per key its newest recorded line; each recorded line links to the
  // next older one of its key.
  std::unordered_map<LineKey, std::uint32_t, LineKeyHash> newest;
  std::vector<std::uint32_t> older;
  constexpr std::uint32_t kNone = UINT32_MAX;
  for (TextLine& line : lines) {
    const std::uint32_t n = line.end - line.start;
    if (n < 2) {
      older.push_back(kNone);
      out.push_back(std::move(line));
      continue;
    }
    std::uint64_t hash = 0xcbf29ce484222325ull;
    const auto feed = [&hash](std::uint8_t b) {
      hash ^= b;
      hash *= 0x100000001b3ull;
    };
    for (std::uint32_t k = line.start; k < line.end; ++k) {
      const std::string& t = kept.text(k);
      std::uint64_t len = t.size();
      for (int i = 0; i < 8; ++i) feed(static_cast<std::uint8_t>(len >> (8 * i)));
      for (char c : t) feed(static_cast<std::uint8_t>(c));
    }
    const float cell = 0.2f * line.height;
    const LineKey key{hash, detail::floor_i32(kept.box(line.start).x0 / cell),
                      detail::floor_i32(kept.box(line.start).y0 / cell)};
    int allowance = 32;
    bool duplicate = false;
    for (int dx = -1; dx <= 1 && !duplicate && allowance > 0; ++dx) {
      for (int dy = -1; dy <= 1 && !duplicate && allowance > 0; ++dy) {
        const auto it = newest.find(LineKey{hash, add_sat(key.qx, dx), add_sat(key.qy, dy)});
        if (it == newest.end()) continue;
        for (std::uint32_t r = it->second; r != kNone && allowance > 0; r = older[r]) {
          --allowance;
          const TextLine& other = out[r];
          if (other.end - other.start != n) continue;
          bool same = true;
          for (std::uint32_t i = 0; i < n && same; ++i) {
            const std::uint32_t a = line.start + i, b = other.start + i;
            const float t = 0.2f * kept.h(a);
            same = kept.text(a) == kept.text(b) && std::fabs(kept.box(a).x0 - kept.box(b).x0) < t &&
                   std::fabs(kept.box(a).y0 - kept.box(b).y0) < t;
          }
          if (same) {
            duplicate = true;
            break;
          }
        }
      }
    }
    if (duplicate) continue;
    const auto [slot, fresh] = newest.try_emplace(key, static_cast<std::uint32_t>(out.size()));
    older.push_back(fresh ? kNone : slot->second);
    slot->second = static_cast<std::uint32_t>(out.size());
    out.push_back(std::move(line));
  }
  return out;
}

// Stage 4: fragments of one line merged. Pass A merges the first pair in
// list order that stands level and near; pass B merges a line into the
// line it is a script of. Both find partners through an index on line
// centres, and pass A's restart after a merge only looks at the pairs the
// grown line takes part in (every other pair was already found apart).
class FragmentMerger {
 public:
  FragmentMerger(std::vector<TextLine>& lines, detail::Budget& budget)
      : lines_(lines), alive_(lines.size(), 1), budget_(budget), row_of_line_(lines.size(), 0) {
    // Rows a quarter of the median line height high: a level query looks
    // at about three of them.
    std::vector<float> heights;
    heights.reserve(lines_.size());
    for (const TextLine& l : lines_)
      if (std::isfinite(l.height)) heights.push_back(l.height);
    if (!heights.empty()) {
      std::nth_element(heights.begin(), heights.begin() + static_cast<std::ptrdiff_t>(heights.size() / 2), heights.end());
      row_height_ = 0.25 * static_cast<double>(heights[heights.size() / 2]);
    }
    if (!(row_height_ > 0) || !std::isfinite(row_height_)) row_height_ = 1;
    for (std::uint32_t i = 0; i < lines_.size(); ++i) index_insert(i);
  }

  void run() {
    for (;;) {
      pass_a();
      if (budget_.spent() || !pass_b()) break;
    }
  }

 private:
  // Line centres sit in rows of a fixed height; a query looks at the rows
  // that cover its window. The window itself is the range of centres (in
  // the total order) within `reach` of line i's, slightly widened, and the
  // answers and the comparisons spent are those of visiting the lines in
  // that window in list order.
  struct Entry {
    std::uint32_t line;
    std::int32_t key;  // total-order key of the centre
    float centre, height, x0, x1;
  };

  std::int64_t row_of(float c) const {
    const double r = std::floor(static_cast<double>(c) / row_height_);
    if (!(r > -4.0e18)) return -(std::int64_t{1} << 61);
    if (!(r < 4.0e18)) return std::int64_t{1} << 61;
    return std::clamp<std::int64_t>(static_cast<std::int64_t>(r), -(std::int64_t{1} << 61), std::int64_t{1} << 61);
  }

  // Calls visit(entry) for every indexed line other than i whose centre
  // key lies in the window; false when the window is empty (NaN centre).
  template <class F>
  bool window(std::uint32_t i, float reach, F&& visit) {
    const float c = centre(lines_[i].box);
    if (std::isnan(c)) return false;
    const float slack = 1e-5f * (std::fabs(c) + reach) + 1e-6f;
    float lo = c - reach - slack, hi = c + reach + slack;
    const std::int32_t klo = detail::total_key(lo), khi = detail::total_key(hi);
    if (klo > khi) return true;
    // Rows are monotone in the numeric centre; a NaN bound stands at its
    // end of the total order.
    if (std::isnan(lo)) lo = -INFINITY;
    if (std::isnan(hi)) hi = INFINITY;
    const std::int64_t r0 = row_of(lo), r1 = row_of(hi);
    const auto scan = [&](const std::vector<Entry>& row) {
      for (const Entry& e : row)
        if (e.line != i && e.key >= klo && e.key <= khi) visit(e);
    };
    if (r1 < r0) return true;
    if (static_cast<std::uint64_t>(r1 - r0) >= rows_.size()) {
      for (const auto& [r, row] : rows_)
        if (r >= r0 && r <= r1) scan(row);
    } else {
      for (std::int64_t r = r0; r <= r1; ++r)
        if (const auto it = rows_.find(r); it != rows_.end()) scan(it->second);
    }
    return true;
  }

  void index_insert(std::uint32_t i) {
    const TextLine& L = lines_[i];
    const float c = centre(L.box);
    if (std::isnan(c)) return;
    const std::int64_t r = row_of(c);
    row_of_line_[i] = r;
    rows_[r].push_back(Entry{i, detail::total_key(c), c, L.height, L.box.x0, L.box.x1});
  }
  void index_erase(std::uint32_t i) {
    if (std::isnan(centre(lines_[i].box))) return;
    const auto it = rows_.find(row_of_line_[i]);
    if (it == rows_.end()) return;
    std::vector<Entry>& row = it->second;
    for (std::size_t k = 0; k < row.size(); ++k)
      if (row[k].line == i) {
        row[k] = row.back();
        row.pop_back();
        break;
      }
    if (row.empty()) rows_.erase(it);
  }
  void merge(std::uint32_t into, std::uint32_t from) {
    index_erase(into);
    index_erase(from);
    merge_lines(lines_[into], lines_[from]);
    alive_[from] = 0;
    index_insert(into);
  }

  // Spends `count` comparisons; false (and none left) when they are not
  // all there.
  bool spend(std::uint64_t count) {
    if (count > budget_.left) {
      budget_.left = 0;
      return false;
    }
    budget_.left -= count;
    return true;
  }

  // The first partner j (list order) with pair (i, j) level when i_first,
  // else (j, i), among lines in [lo, hi); none: size.
  std::uint32_t first_partner(std::uint32_t i, bool i_first, std::uint32_t lo, std::uint32_t hi) {
    const auto n = static_cast<std::uint32_t>(lines_.size());
    const TextLine& I = lines_[i];
    const float ci = centre(I.box), hi_ = I.height;
    std::uint32_t found = n;
    candidates_.clear();
    window(i, 0.3f * I.height, [&](const Entry& e) {
      if (e.line < lo || e.line >= hi) return;
      candidates_.push_back(e.line);
      if (e.line >= found) return;
      const float m = fmin(hi_, e.height);
      bool level;
      if (i_first)
        level = std::fabs(ci - e.centre) < 0.3f * m && std::fabs(hi_ / e.height - 1) < 0.35f &&
                fmax(e.x0 - I.box.x1, I.box.x0 - e.x1) < 1.2f * m;
      else
        level = std::fabs(e.centre - ci) < 0.3f * m && std::fabs(e.height / hi_ - 1) < 0.35f &&
                fmax(I.box.x0 - e.x1, e.x0 - I.box.x1) < 1.2f * m;
      if (level) found = e.line;
    });
    // The lines visited in list order up to the partner each cost one.
    std::uint64_t visited = 0;
    for (std::uint32_t j : candidates_) visited += j <= found;
    return spend(visited) ? found : n;
  }

  void pass_a() {
    const auto n = static_cast<std::uint32_t>(lines_.size());
    // Lines before `frontier` have had every pair with the lines then
    // present checked.
    for (std::uint32_t frontier = 0; frontier < n && !budget_.spent(); ++frontier) {
      if (!alive_[frontier]) continue;
      std::uint32_t grown = frontier;
      std::uint32_t partner = first_partner(grown, true, 0, n);
      if (partner == n) continue;
      merge(grown, partner);
      std::uint32_t scanned_to = frontier + 1;
      // Settle the grown line: pairs (earlier, grown), then (grown, any),
      // then (later but already scanned, grown).
      while (!budget_.spent()) {
        std::uint32_t j = first_partner(grown, false, 0, grown);
        if (j != n) {
          merge(j, grown);
          grown = j;
          continue;
        }
        j = first_partner(grown, true, 0, n);
        if (j != n) {
          merge(grown, j);
          continue;
        }
        j = first_partner(grown, false, grown + 1, scanned_to);
        if (j != n) {
          merge(j, grown);
          grown = j;
          continue;
        }
        break;
      }
      frontier = std::max(frontier, scanned_to - 1);
    }
  }

  bool pass_b() {
    bool merged = false;
    const auto n = static_cast<std::uint32_t>(lines_.size());
    for (std::uint32_t s = 0; s < n && !budget_.spent(); ++s) {
      if (!alive_[s]) continue;
      const TextLine& S = lines_[s];
      const float hs = S.height;
      std::uint32_t best = n;
      float best_distance = 0;
      candidates_.clear();
      window(s, 0.7f / 0.45f * hs * 1.01f, [&](const Entry& e) { candidates_.push_back(e.line); });
      // Visited in list order, one comparison each, until none is left.
      std::sort(candidates_.begin(), candidates_.end());
      if (candidates_.size() > budget_.left) candidates_.resize(static_cast<std::size_t>(budget_.left));
      budget_.left -= candidates_.size();
      for (std::uint32_t m : candidates_) {
        const TextLine& M = lines_[m];
        if (width(M.box) > width(S.box) && fmax(M.box.x0 - S.box.x1, S.box.x0 - M.box.x1) < 1.2f * M.height &&
            is_script_of(S.box, hs, M.box, M.height)) {
          const float d = std::fabs(centre(M.box) - centre(S.box));
          if (best == n || d < best_distance) best = m, best_distance = d;
        }
      }
      if (best != n) {
        merge(best, s);
        merged = true;
      }
    }
    return merged;
  }

 public:
  std::vector<TextLine> survivors() {
    std::vector<TextLine> out;
    for (std::uint32_t i = 0; i < lines_.size(); ++i)
      if (alive_[i]) out.push_back(std::move(lines_[i]));
    return out;
  }

 private:
  std::vector<TextLine>& lines_;
  std::vector<std::uint8_t> alive_;
  detail::Budget& budget_;
  double row_height_ = 1;
  std::unordered_map<std::int64_t, std::vector<Entry>> rows_;
  std::vector<std::int64_t> row_of_line_;
  std::vector<std::uint32_t> candidates_;
};

}  // namespace

ReadingOrder text_reading_order(const std::vector<LayoutGlyph>& glyphs) {
  if (glyphs.empty()) return {};
  Kept kept = drop_overprinted(glyphs);
  std::vector<TextLine> lines = drop_repeated_lines(form_lines(kept), kept);
  detail::Budget budget;
  FragmentMerger merger(lines, budget);
  merger.run();
  return detail::order_blocks(merger.survivors(), kept, budget);
}

}  // namespace sarnitex::text
