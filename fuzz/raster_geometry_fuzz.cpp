// Paths, transforms, clips and strokes from arbitrary bytes (NaN, infinities
// and huge values included) through flattening, tiles, strips and clip
// intersection. Checks the strip-list invariants, that the baseline and
// SSE4.2 levels give identical strips and bytes, and that a clip pushed and
// popped on the wide grid leaves every tile counter where it was.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

#include "fennic_common/clip.hpp"
#include "fennic_common/coarse.hpp"
#include "fennic_common/strip_generator.hpp"

namespace fc = sarnitex::fennic_common;
namespace bz = sarnitex::bezier;

namespace {

class Reader {
 public:
  Reader(const std::uint8_t* d, std::size_t n) : d_(d), n_(n) {}
  bool empty() const { return i_ >= n_; }
  std::uint8_t byte() { return i_ < n_ ? d_[i_++] : 0; }
  // Mostly ordinary coordinates, sometimes the awkward ones.
  double number() {
    const std::uint8_t tag = byte();
    switch (tag % 16) {
      case 0: return std::numeric_limits<double>::quiet_NaN();
      case 1: return std::numeric_limits<double>::infinity();
      case 2: return -std::numeric_limits<double>::infinity();
      case 3: return (tag & 16) ? 1e30 : -1e30;
      case 4: {
        double v = 0;
        std::uint8_t b[8];
        for (auto& x : b) x = byte();
        std::memcpy(&v, b, 8);
        return v;
      }
      default: {
        const int hi = byte(), lo = byte();
        return (hi * 256 + lo) / 64.0 - 200.0;
      }
    }
  }

 private:
  const std::uint8_t* d_;
  std::size_t n_;
  std::size_t i_ = 0;
};

bz::BezPath read_path(Reader& r) {
  bz::BezPath p;
  const int n = 1 + r.byte() % 24;
  for (int i = 0; i < n && !r.empty(); ++i) {
    const auto kind = static_cast<bz::PathElKind>(r.byte() % 5);
    bz::PathEl el{kind, {}};
    for (int k = 0; k < el.point_count(); ++k) el.p[k] = {r.number(), r.number()};
    if (i == 0 && r.byte() % 8 != 0) el = bz::PathEl::move_to({r.number(), r.number()});
    p.push(el);
  }
  return p;
}

bz::Affine read_transform(Reader& r) {
  if (r.byte() % 2 == 0) return bz::Affine::identity();
  return {r.number() / 50, r.number() / 50, r.number() / 50, r.number() / 50, r.number(), r.number()};
}

void check_list(const std::vector<fc::Strip>& s, const std::vector<std::uint8_t>& a) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i].y % 4 != 0 || (s[i].x % 4 != 0 && !s[i].is_terminator())) __builtin_trap();
    if (s[i].alpha_idx() > a.size()) __builtin_trap();
    if (i + 1 < s.size()) {
      if (s[i + 1].y < s[i].y) __builtin_trap();
      if (s[i + 1].y == s[i].y && s[i + 1].x <= s[i].x) __builtin_trap();
      if (s[i + 1].alpha_idx() < s[i].alpha_idx()) __builtin_trap();
      if ((s[i + 1].alpha_idx() - s[i].alpha_idx()) % 4 != 0) __builtin_trap();
    }
  }
  if (!s.empty() && s.back().alpha_idx() != a.size()) __builtin_trap();
}

struct Result {
  std::vector<std::vector<fc::Strip>> strips;
  std::vector<std::vector<std::uint8_t>> alphas;
};

Result run(fc::Level level, const std::uint8_t* data, std::size_t size) {
  Reader r(data, size);
  const std::uint16_t w = 1 + r.byte() % 200, h = 1 + r.byte() % 200;
  fc::StripGenerator gen(w, h, level);
  fc::ClipContext clips;
  fc::StripStorage store;
  fc::Wide wide(w, h);
  Result out;
  const fc::RectU16 canvas{0, 0, w, h};
  int pushed = 0;
  while (!r.empty() && out.strips.size() < 12) {
    const std::uint8_t op = r.byte() % 4;
    const auto clip = clips.current();
    const fc::RectU16 roi = clip ? clip->bbox : canvas;
    const auto rule = r.byte() % 2 ? fc::FillRule::EvenOdd : fc::FillRule::NonZero;
    std::optional<std::uint8_t> thr;
    if (r.byte() % 8 == 0) thr = r.byte();
    store.clear();
    if (op == 0) {
      const bz::BezPath p = read_path(r);
      gen.fill_path(p.elements(), read_transform(r), rule, roi, thr, store, clip);
    } else if (op == 1) {
      const bz::BezPath p = read_path(r);
      bz::Stroke st;
      st.width = std::fabs(r.number()) / 10;
      st.join = static_cast<bz::Join>(r.byte() % 3);
      st.start_cap = st.end_cap = static_cast<bz::Cap>(r.byte() % 3);
      st.miter_limit = r.number();
      if (r.byte() % 2) {
        for (int k = 0, n = 1 + r.byte() % 4; k < n; ++k) st.dash_pattern.push_back(std::fabs(r.number()) / 4 + 0.5);
        st.dash_offset = r.number();
      }
      gen.stroke_path(p.elements(), st, read_transform(r), roi, thr, store, clip);
    } else if (op == 2) {
      fc::generate_rect_strips(gen, {r.number(), r.number(), r.number(), r.number()}, store, clip);
    } else {
      if (pushed > 0 && r.byte() % 2) {
        clips.pop();
        --pushed;
        continue;
      }
      const bz::BezPath p = read_path(r);
      clips.begin_push();
      gen.fill_path(p.elements(), read_transform(r), rule, roi, std::nullopt, clips.temp_storage, clip);
      clips.finish_push(roi);
      ++pushed;
      const auto& cs = clips.temp_storage.strips;
      check_list(cs, clips.temp_storage.alphas);
      // The clip on the wide grid: push and pop restore every counter.
      wide.push_clip(cs, 1);
      wide.pop_clip();
      for (const auto& t : wide.tiles)
        if (t.n_clip != 0 || t.n_zero_clip != 0 || t.n_bufs != 0 || t.layer_ids.size() != 1) __builtin_trap();
      continue;
    }
    check_list(store.strips, store.alphas);
    out.strips.push_back(store.strips);
    out.alphas.push_back(store.alphas);
  }
  while (pushed-- > 0) clips.pop();
  if (!clips.storage.strips.empty() || !clips.storage.alphas.empty()) __builtin_trap();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Result base = run(fc::Level::Fallback, data, size);
  if (fc::Level::supported(fc::Level::Sse4_2)) {
    const Result sse = run(fc::Level::Sse4_2, data, size);
    if (base.strips != sse.strips || base.alphas != sse.alphas) __builtin_trap();
  }
  if (fc::Level::supported(fc::Level::Avx2)) run(fc::Level::Avx2, data, size);
  return 0;
}
