#include "fennic_common/tile.hpp"

#include <algorithm>
#include <cmath>

namespace sarnitex::fennic_common {
namespace {

// Min and max that return the other operand when one is NaN.
inline float min_ni(float a, float b) {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return b < a ? b : a;
}
inline float max_ni(float a, float b) {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return b > a ? b : a;
}

// v clamped to [0, 65535] and truncated; NaN gives 0.
inline std::uint32_t cu(float v) {
  if (!(v > 0)) return 0;
  if (v >= 65535.0f) return 65535;
  return static_cast<std::uint32_t>(v);
}

inline std::int32_t floor_i32(float v) {
  const float f = std::floor(v);
  if (std::isnan(f)) return 0;
  if (f <= -2147483648.0f) return INT32_MIN;
  if (f >= 2147483647.0f) return INT32_MAX;
  return static_cast<std::int32_t>(f);
}

template <bool Fused>
inline float madd(float a, float b, float c) {
  if constexpr (Fused)
    return std::fma(a, b, c);
  else
    return a * b + c;
}

template <bool Fused>
class TileMaker {
 public:
  TileMaker(std::vector<Tile>& out, CulledWindings& w, std::uint16_t width, std::uint16_t height)
      : out_(out), w_(w) {
    columns_ = (std::uint32_t{width} + 3) / 4;
    rows_ = (std::uint32_t{height} + 3) / 4;
    last_col_ = columns_ - 1;
  }

  void line(const Line& l, std::uint32_t idx) {
    const float X0 = l.p0.x * 0.25f, Y0 = l.p0.y * 0.25f, X1 = l.p1.x * 0.25f, Y1 = l.p1.y * 0.25f;
    const float xmin_c = X0 < X1 ? X0 : X1, xmax_c = X0 < X1 ? X1 : X0;
    const float ytop_c = Y0 < Y1 ? Y0 : Y1, ybot_c = Y0 < Y1 ? Y1 : Y0;
    xmin_ = xmin_c;
    xmax_ = xmax_c;
    ytop_ = ytop_c;
    ybot_ = ybot_c;
    xtop_ = Y0 < Y1 ? X0 : X1;
    xbot_ = Y1 > Y0 ? X1 : X0;
    e_ = Y0 < Y1 ? -1.0f : 1.0f;
    if (std::isnan(Y0) || std::isnan(Y1)) e_ = -1.0f;
    if (xmin_ > static_cast<float>(columns_)) return;
    const std::uint32_t ytop_u = cu(ytop_);
    const std::uint32_t row_start = std::min(rows_, ytop_u);
    const std::uint32_t row_end = std::min(rows_, cu(std::ceil(ybot_)));
    if (ytop_u >= row_end) return;
    X0_ = X0;
    Y0_ = Y0;
    s_ = (X1 - X0) / (Y1 - Y0);
    k_ = (Y1 - Y0) / (X1 - X0);

    if (xmax_ < 0) {
      for (std::uint32_t r = row_start; r < row_end; ++r) {
        float b0, b1;
        bool t;
        band(r, row_start, b0, b1, t);
        left_band(r, b0, b1, t);
      }
      w_.culled = true;
      return;
    }
    if (floor_i32(ytop_) == floor_i32(ybot_) && floor_i32(xtop_) == floor_i32(xbot_)) {
      push(std::min<std::uint32_t>(cu(xmin_), kMaxTileCoord), std::min<std::uint32_t>(row_start, kMaxTileCoord), idx,
           static_cast<float>(row_start) >= ytop_);
      return;
    }
    if (X0 == X1) {
      const std::uint32_t c = std::min(last_col_, cu(xmin_));
      std::uint32_t r = row_start;
      if (ytop_ >= 0) {
        push(c, r, idx, static_cast<float>(r) >= ytop_);
        ++r;
      }
      for (; r < row_end; ++r) push(c, r, idx, true);
      return;
    }
    for (std::uint32_t r = row_start; r < row_end; ++r) {
      float b0, b1;
      bool t;
      band(r, row_start, b0, b1, t);
      const float xb0 = x_at(b0), xb1 = x_at(b1);
      const float U = max_ni(min_ni(xb0, xb1), xmin_);
      const float V = min_ni(max_ni(xb0, xb1), xmax_);
      if (U < 0) {
        w_.culled = true;
        if (V < 0) {
          left_band(r, b0, b1, t);
          continue;
        }
        const float yc = madd<Fused>(-xb0, k_, b0);
        float ys, ye;
        if (xb0 < 0) {
          ys = b0;
          ye = min_ni(b1, yc);
        } else {
          ys = max_ni(b0, yc);
          ye = b1;
        }
        if (ye > ys) {
          w_.set_active(r);
          add_cov(r, ys, ye);
        }
      }
      if (V < 0) continue;
      const std::uint32_t a = cu(U);
      const std::uint32_t b = std::min(last_col_, cu(V));
      if (a > b) continue;
      push(a, r, idx, t && (a == b || xbot_ >= xtop_));
      for (std::uint32_t c = a + 1; c < b; ++c) push(c, r, idx, false);
      if (a < b) push(b, r, idx, t && xbot_ < xtop_);
    }
  }

 private:
  float x_at(float y) const { return madd<Fused>(s_, y - Y0_, X0_); }

  void band(std::uint32_t r, std::uint32_t row_start, float& b0, float& b1, bool& t) const {
    const float rf = static_cast<float>(r);
    if (r == row_start && ytop_ >= 0) {
      b0 = ytop_;
      b1 = min_ni(ybot_, rf + 1.0f);
      t = rf >= ytop_;
    } else {
      b0 = rf;
      b1 = min_ni(rf + 1.0f, ybot_);
      t = true;
    }
  }

  void add_cov(std::uint32_t r, float ya, float yb) {
    const float rf = static_cast<float>(r);
    auto& part = w_.partial[r];
    for (int p = 0; p < 4; ++p) {
      const float pf = static_cast<float>(p);
      const float c = max_ni(min_ni(pf + 1.0f, (yb - rf) * 4.0f) - max_ni(pf, (ya - rf) * 4.0f), 0.0f);
      part[p] = madd<Fused>(e_, c, part[p]);
    }
  }

  void left_band(std::uint32_t r, float b0, float b1, bool t) {
    w_.set_active(r);
    if (t) {
      const auto e = static_cast<std::int8_t>(e_);
      w_.coarse[r] = static_cast<std::int8_t>(static_cast<std::uint8_t>(w_.coarse[r]) + static_cast<std::uint8_t>(e));
      for (auto& v : w_.partial[r]) v -= e_;
    }
    add_cov(r, b0, b1);
  }

  void push(std::uint32_t x, std::uint32_t y, std::uint32_t idx, bool winding) {
    out_.push_back(Tile::make(static_cast<std::uint16_t>(std::min<std::uint32_t>(x, kMaxTileCoord)),
                              static_cast<std::uint16_t>(std::min<std::uint32_t>(y, kMaxTileCoord)), idx, winding));
  }

  std::vector<Tile>& out_;
  CulledWindings& w_;
  std::uint32_t columns_, rows_, last_col_;
  float xmin_ = 0, xmax_ = 0, ytop_ = 0, ybot_ = 0, xtop_ = 0, xbot_ = 0, e_ = 0;
  float X0_ = 0, Y0_ = 0, s_ = 0, k_ = 0;
};

template <bool Fused>
void make_all(std::vector<Tile>& out, CulledWindings& w, const std::vector<Line>& lines, std::uint16_t width,
              std::uint16_t height) {
  TileMaker<Fused> m(out, w, width, height);
  const std::size_t n = std::min<std::size_t>(lines.size(), kMaxLinesPerTiling);
  for (std::size_t i = 0; i < n; ++i) m.line(lines[i], static_cast<std::uint32_t>(i));
}

}  // namespace

CulledWindings CulledWindings::make(std::uint16_t height) {
  CulledWindings w;
  const std::size_t rows = (std::size_t{height} + 3) / 4;
  w.partial.assign(rows, {0, 0, 0, 0});
  w.coarse.assign(rows, 0);
  w.active.assign((rows + 31) / 32, 0);
  return w;
}

void CulledWindings::clear() {
  std::fill(partial.begin(), partial.end(), std::array<float, 4>{0, 0, 0, 0});
  std::fill(coarse.begin(), coarse.end(), 0);
  std::fill(active.begin(), active.end(), 0);
  culled = false;
}

Tiles::Tiles(Level lvl, std::uint16_t height) : level(lvl), windings(CulledWindings::make(height)) {}

void Tiles::make_tiles(const std::vector<Line>& lines, std::uint16_t width, std::uint16_t height) {
  if (windings.culled) windings.clear();
  tile_buf.clear();
  sorted = false;
  if (width == 0 || height == 0) return;
  if (level == Level::Avx2)
    make_all<true>(tile_buf, windings, lines, width, height);
  else
    make_all<false>(tile_buf, windings, lines, width, height);
}

void Tiles::sort_tiles() {
  sorted = true;
  const std::size_t n = tile_buf.size();
  if (n < 2) return;
  keys_.resize(n);
  for (std::size_t i = 0; i < n; ++i) keys_[i] = tile_buf[i].key();
  if (n < 256) {
    std::sort(keys_.begin(), keys_.end());
  } else {
    // Least significant digit first, 11 bits a pass; passes whose digit is
    // the same for every key are skipped.
    constexpr int kBits = 11;
    constexpr std::size_t kBuckets = std::size_t{1} << kBits;
    keys_tmp_.resize(n);
    std::uint64_t all_or = 0, all_and = ~std::uint64_t{0};
    for (auto k : keys_) {
      all_or |= k;
      all_and &= k;
    }
    auto& counts = counts_;
    counts.resize(kBuckets);
    for (int shift = 0; shift < 64; shift += kBits) {
      if (((all_or ^ all_and) >> shift & (kBuckets - 1)) == 0) continue;
      std::fill(counts.begin(), counts.end(), 0);
      for (auto k : keys_) ++counts[k >> shift & (kBuckets - 1)];
      std::uint32_t sum = 0;
      for (auto& c : counts) {
        const std::uint32_t v = c;
        c = sum;
        sum += v;
      }
      for (auto k : keys_) keys_tmp_[counts[k >> shift & (kBuckets - 1)]++] = k;
      keys_.swap(keys_tmp_);
    }
  }
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t k = keys_[i];
    tile_buf[i] = {static_cast<std::uint32_t>(k), static_cast<std::uint16_t>(k >> 32), static_cast<std::uint16_t>(k >> 48)};
  }
}

const Tile& Tiles::get(std::size_t i) const {
  if (!sorted) internal_error("attempted to call `get` before sorting the tile container.");
  return tile_buf.at(i);
}

const std::vector<Tile>& Tiles::iter() const {
  if (!sorted) internal_error("attempted to call `iter` before sorting the tile container.");
  return tile_buf;
}

}  // namespace sarnitex::fennic_common
