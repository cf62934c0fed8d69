#include "fennic_common/strip.hpp"

#include <cstring>

namespace sarnitex::fennic_common {

Strip Strip::make(std::uint16_t x, std::uint16_t y, std::size_t alpha_idx, bool fill_gap) {
  if (alpha_idx >= kMaxAlphaIdx) internal_error("`alpha_idx` too large");
  return {x, y, static_cast<std::uint32_t>(alpha_idx) | (fill_gap ? 0x80000000u : 0u)};
}

void StripStorage::apply_generation_mode() {
  switch (generation_mode.kind) {
    case GenerationMode::Kind::Replace: strips.clear(); break;
    case GenerationMode::Kind::Append: break;
    case GenerationMode::Kind::ReplaceAfter:
      if (strips.size() > generation_mode.count) strips.resize(generation_mode.count);
      break;
  }
}

namespace {

class StripWalker {
 public:
  StripWalker(const detail::StripKernels& k, const CulledWindings& w, std::vector<Strip>& strips,
              std::vector<std::uint8_t>& alphas, FillRule rule, std::optional<std::uint8_t> thr)
      : k_(k), w_(w), strips_(strips), alphas_(alphas), rule_(rule), thr_(thr) {}

  void fill_culled_row(std::size_t r) {
    if (!w_.is_active(r) || !fill_test(rule_, w_.coarse[r])) return;
    const auto y = static_cast<std::uint16_t>(4 * r);
    strips_.push_back(Strip::make(0, y, alphas_.size(), false));
    alphas_.insert(alphas_.end(), 16, 255);
    strips_.push_back(Strip::make(kTerminatorX, y, alphas_.size(), true));
  }

  void start_culled_row(std::size_t r, bool first_tile_at_x0) {
    const std::int32_t w = w_.coarse[r];
    delta_ = w;
    for (int i = 0; i < 4; ++i) s_.acc[i] = static_cast<float>(w);
    if (first_tile_at_x0) {
      for (int i = 0; i < 4; ++i) s_.acc[i] += w_.partial[r][i];
    } else if (fill_test(rule_, w)) {
      strips_.push_back(Strip::make(0, static_cast<std::uint16_t>(4 * r), alphas_.size(), false));
      alphas_.insert(alphas_.end(), 16, 255);
    }
    load_loc_from_acc();
  }

  void reset_row() {
    delta_ = 0;
    std::memset(&s_, 0, sizeof s_);
  }

  void load_loc_from_acc() {
    for (auto& col : s_.loc) std::memcpy(col, s_.acc, sizeof col);
  }

  void flush_bytes() {
    std::uint8_t b[16];
    k_.coverage(&s_, rule_, b);
    if (thr_) {
      for (auto& v : b) v = v >= *thr_ ? 255 : 0;
    }
    alphas_.insert(alphas_.end(), b, b + 16);
  }

  void accumulate(const Line& l, std::uint16_t tx, std::uint16_t ty, bool winding) {
    const float ox = static_cast<float>(tx) * 4.0f, oy = static_cast<float>(ty) * 4.0f;
    const int sign = k_.accumulate(&s_, l.p0.x - ox, l.p0.y - oy, l.p1.x - ox, l.p1.y - oy);
    if (winding) delta_ += sign;
  }

  void set_acc_to_delta() {
    for (auto& a : s_.acc) a = static_cast<float>(delta_);
  }

  std::int32_t delta() const { return delta_; }

 private:
  const detail::StripKernels& k_;
  const CulledWindings& w_;
  std::vector<Strip>& strips_;
  std::vector<std::uint8_t>& alphas_;
  FillRule rule_;
  std::optional<std::uint8_t> thr_;
  detail::StripAccum s_{};
  std::int32_t delta_ = 0;
};

}  // namespace

void render_strips(Level level, const Tiles& tiles, std::vector<Strip>& strips, std::vector<std::uint8_t>& alphas,
                   FillRule rule, std::optional<std::uint8_t> thr, const std::vector<Line>& lines) {
  const std::vector<Tile>& tb = tiles.iter();
  const CulledWindings& cw = tiles.windings;
  const bool culled = cw.culled;
  if (tb.empty() && !culled) return;
  StripWalker w(detail::strip_kernels(level), cw, strips, alphas, rule, thr);
  const std::size_t n_rows = cw.coarse.size();
  if (culled) {
    const std::size_t first_row = tb.empty() ? n_rows : tb[0].y;
    for (std::size_t r = 0; r < std::min(n_rows, first_row); ++r) w.fill_culled_row(r);
    if (tb.empty()) return;
  }
  if (culled)
    w.start_culled_row(tb[0].y, tb[0].x == 0);
  else
    w.reset_row();
  Strip cur = Strip::make(static_cast<std::uint16_t>(tb[0].x * 4), static_cast<std::uint16_t>(tb[0].y * 4),
                          alphas.size(), fill_test(rule, w.delta()) && tb[0].x != 0);
  std::uint16_t px = tb[0].x, py = tb[0].y;
  const std::size_t n = tb.size();
  for (std::size_t i = 0; i <= n; ++i) {
    const bool sentinel = i == n;
    const std::uint16_t tx = sentinel ? 65535 : tb[i].x;
    const std::uint16_t ty = sentinel ? 65535 : tb[i].y;
    if (tx != px || ty != py) {
      w.flush_bytes();
      w.load_loc_from_acc();
      if (!(ty == py && tx == px + 1)) {
        strips.push_back(cur);
        if (!sentinel && ty == py) {
          w.set_acc_to_delta();
        } else {
          if (w.delta() != 0 || sentinel)
            strips.push_back(Strip::make(kTerminatorX, static_cast<std::uint16_t>(py * 4), alphas.size(),
                                         fill_test(rule, w.delta())));
          if (culled && !sentinel) {
            for (std::size_t r = std::size_t{py} + 1; r < ty; ++r) w.fill_culled_row(r);
            w.start_culled_row(ty, tx == 0);
          } else {
            w.reset_row();
          }
          if (sentinel) {
            if (culled)
              for (std::size_t r = std::size_t{py} + 1; r < n_rows; ++r) w.fill_culled_row(r);
            return;
          }
        }
        cur = Strip::make(static_cast<std::uint16_t>(tx * 4), static_cast<std::uint16_t>(ty * 4), alphas.size(),
                          fill_test(rule, w.delta()) && tx != 0);
      }
      px = tx;
      py = ty;
    }
    const Tile& t = tb[i];
    if (t.line_idx() >= lines.size()) internal_error("tile line index out of range");
    w.accumulate(lines[t.line_idx()], t.x, t.y, t.winding());
  }
}

}  // namespace sarnitex::fennic_common
