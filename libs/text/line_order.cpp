// The glyphs of one line in left-to-right order: ranges drawn at different
// times interleave by position unless they overlap (text drawn over text),
// and glyphs without width go after the glyphs at their position.
#include <algorithm>
#include <numeric>
#include <tuple>

#include "text/reading_order_internal.hpp"

namespace sarnitex::text::detail {

namespace {

struct ItemKey {
  std::int32_t x;
  std::uint32_t anchor;
  std::uint32_t index;
  auto operator<=>(const ItemKey&) const = default;
};

ItemKey item_key(const Kept& kept, std::uint32_t i) {
  const std::uint32_t a = kept.anchor[i];
  return {total_key(kept.box(a).x0), a, i};
}

bool is_thin(const Kept& kept, std::uint32_t g) { return width(kept.box(g)) <= 0.05f * kept.h(g); }

struct UnionFind {
  std::vector<std::uint32_t> parent;
  explicit UnionFind(std::size_t n) : parent(n) { std::iota(parent.begin(), parent.end(), 0u); }
  std::uint32_t find(std::uint32_t x) {
    while (parent[x] != x) x = parent[x] = parent[parent[x]];
    return x;
  }
};

}  // namespace

LineSequence order_line(const TextLine& line, const Kept& kept) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> ranges;
  ranges.emplace_back(line.start, line.end);
  ranges.insert(ranges.end(), line.extra_ranges.begin(), line.extra_ranges.end());
  std::vector<std::pair<std::uint32_t, std::uint32_t>> wide;
  std::vector<std::uint32_t> thin;
  for (const auto& [s, e] : ranges) {
    bool all_thin = true;
    for (std::uint32_t g = s; g < e && all_thin; ++g) all_thin = is_thin(kept, g);
    if (all_thin) {
      for (std::uint32_t g = s; g < e; ++g) thin.push_back(g);
    } else {
      wide.emplace_back(s, e);
    }
  }
  const auto by_key = [&](std::uint32_t a, std::uint32_t b) { return item_key(kept, a) < item_key(kept, b); };
  LineSequence out;
  if (wide.size() <= 1) {
    // The keys computed once (each ends in a distinct index, so any sort
    // gives the one order).
    std::vector<ItemKey> keys;
    for (const auto& [s, e] : wide)
      for (std::uint32_t g = s; g < e; ++g) keys.push_back(item_key(kept, g));
    std::sort(keys.begin(), keys.end());
    out.glyphs.reserve(keys.size());
    for (const ItemKey& k : keys) out.glyphs.push_back(k.index);
  } else {
    // Pairs of glyph and range number, by item key.
    std::vector<std::pair<ItemKey, std::uint32_t>> keyed;
    for (std::uint32_t r = 0; r < wide.size(); ++r)
      for (std::uint32_t g = wide[r].first; g < wide[r].second; ++g) keyed.emplace_back(item_key(kept, g), r);
    std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
    pairs.reserve(keyed.size());
    for (const auto& [k, r] : keyed) pairs.emplace_back(k.index, r);
    UnionFind groups(wide.size());
    bool united = false;
    bool cut_short = false;
    std::uint64_t allowance = 16 * static_cast<std::uint64_t>(pairs.size());
    for (std::size_t p = 0; p < pairs.size() && !cut_short; ++p) {
      const std::uint32_t I = pairs[p].first;
      if (kept.anchor[I] != I) continue;
      const Box& bi = kept.box(I);
      const float hi = kept.h(I);
      for (std::size_t q = p + 1; q < pairs.size(); ++q) {
        if (allowance == 0) {
          cut_short = true;
          break;
        }
        --allowance;
        const std::uint32_t J = pairs[q].first;
        if (kept.anchor[J] != J) continue;
        const Box& bj = kept.box(J);
        if (bj.x0 >= bi.x1) break;
        if (!(bj.x0 < bi.x1)) continue;
        const std::uint32_t ri = groups.find(pairs[p].second), rj = groups.find(pairs[q].second);
        const float hj = kept.h(J);
        if (ri != rj && !is_script_of(bj, hj, bi, hi) && !is_script_of(bi, hi, bj, hj) &&
            fmin(bi.x1, bj.x1) - bj.x0 > 0.25f * fmin(hi, hj)) {
          groups.parent[ri] = rj;
          united = true;
        }
      }
    }
    if (cut_short) {
      for (std::uint32_t r = 0; r < wide.size(); ++r) groups.parent[r] = 0;
      united = true;
    }
    if (!united) {
      for (const auto& pr : pairs) out.glyphs.push_back(pr.first);
    } else {
      struct Run {
        std::int32_t x;
        std::uint32_t index;
        std::vector<std::uint32_t> glyphs;
      };
      std::vector<Run> runs;
      std::vector<std::vector<std::uint32_t>> members(wide.size());
      for (std::uint32_t r = 0; r < wide.size(); ++r) members[groups.find(r)].push_back(r);
      for (const std::vector<std::uint32_t>& group : members) {
        if (group.empty()) continue;
        if (group.size() == 1) {
          for (std::uint32_t g = wide[group[0]].first; g < wide[group[0]].second; ++g)
            runs.push_back(Run{total_key(kept.box(kept.anchor[g]).x0), g, {g}});
          continue;
        }
        struct SubRun {
          float min_x;
          float max_x1;
          std::uint32_t first_index;
          std::vector<std::uint32_t> glyphs;
        };
        std::vector<SubRun> subs;
        for (std::uint32_t r : group) {
          SubRun s{INFINITY, -INFINITY, wide[r].first, {}};
          for (std::uint32_t g = wide[r].first; g < wide[r].second; ++g) {
            s.glyphs.push_back(g);
            s.min_x = total_less(kept.box(kept.anchor[g]).x0, s.min_x) ? kept.box(kept.anchor[g]).x0 : s.min_x;
            s.max_x1 = fmax(s.max_x1, kept.box(g).x1);
          }
          std::sort(s.glyphs.begin(), s.glyphs.end(), by_key);
          subs.push_back(std::move(s));
        }
        std::sort(subs.begin(), subs.end(), [](const SubRun& a, const SubRun& b) {
          return std::pair(total_key(a.min_x), a.first_index) < std::pair(total_key(b.min_x), b.first_index);
        });
        Run run{total_key(subs.front().min_x), UINT32_MAX, {}};
        float right = -INFINITY;
        for (const SubRun& s : subs) {
          if (s.min_x < right - 0.5f * line.height) out.break_list.push_back(s.glyphs.front());
          right = fmax(right, s.max_x1);
          run.index = std::min(run.index, s.first_index);
          run.glyphs.insert(run.glyphs.end(), s.glyphs.begin(), s.glyphs.end());
        }
        runs.push_back(std::move(run));
      }
      std::sort(runs.begin(), runs.end(),
                [](const Run& a, const Run& b) { return std::pair(a.x, a.index) < std::pair(b.x, b.index); });
      for (const Run& r : runs) out.glyphs.insert(out.glyphs.end(), r.glyphs.begin(), r.glyphs.end());
      std::sort(out.break_list.begin(), out.break_list.end());
    }
  }
  if (!thin.empty()) {
    std::sort(thin.begin(), thin.end(), by_key);
    std::vector<std::uint32_t> merged;
    merged.reserve(out.glyphs.size() + thin.size());
    std::size_t a = 0, t = 0;
    while (a < out.glyphs.size() && t < thin.size()) {
      if (kept.box(kept.anchor[thin[t]]).x0 >= kept.box(kept.anchor[out.glyphs[a]]).x0) merged.push_back(out.glyphs[a++]);
      else merged.push_back(thin[t++]);
    }
    merged.insert(merged.end(), out.glyphs.begin() + static_cast<std::ptrdiff_t>(a), out.glyphs.end());
    merged.insert(merged.end(), thin.begin() + static_cast<std::ptrdiff_t>(t), thin.end());
    out.glyphs = std::move(merged);
  }
  return out;
}

}  // namespace sarnitex::text::detail
