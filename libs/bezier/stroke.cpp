#include "bezier/stroke.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>

namespace sarnitex::bezier {
namespace {

constexpr double kPi = std::numbers::pi;

Vec2 unit(Vec2 v) {
  const double len = std::hypot(v.x, v.y);
  if (!(len > 0) || !std::isfinite(len)) return {};
  return {v.x / len, v.y / len};
}

// Normal on the left side of a direction (rotated a quarter turn), scaled
// by the half width.
Vec2 left_normal(Vec2 u, double hw) { return {-u.y * hw, u.x * hw}; }

Vec2 rotate(Vec2 v, double c, double s) { return {v.x * c - v.y * s, v.x * s + v.y * c}; }

std::uint32_t curve_segments(double measure, double tolerance) {
  // measure / n^2 <= tolerance
  const double n = std::ceil(std::sqrt(measure / tolerance));
  if (!(n >= 1)) return 1;
  if (n >= kMaxCurveSegments) return kMaxCurveSegments;
  return static_cast<std::uint32_t>(n);
}

struct Cubic {
  Point p[4];
};

Point lerp(Point a, Point b, double t) { return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t}; }

void split_half(const Cubic& c, Cubic& l, Cubic& r) {
  const Point ab = lerp(c.p[0], c.p[1], 0.5), bc = lerp(c.p[1], c.p[2], 0.5), cd = lerp(c.p[2], c.p[3], 0.5);
  const Point abc = lerp(ab, bc, 0.5), bcd = lerp(bc, cd, 0.5), mid = lerp(abc, bcd, 0.5);
  l = {{c.p[0], ab, abc, mid}};
  r = {{mid, bcd, cd, c.p[3]}};
}

double cubic_measure(const Cubic& c) {
  const double d1 = std::hypot(c.p[0].x - 2 * c.p[1].x + c.p[2].x, c.p[0].y - 2 * c.p[1].y + c.p[2].y);
  const double d2 = std::hypot(c.p[1].x - 2 * c.p[2].x + c.p[3].x, c.p[1].y - 2 * c.p[2].y + c.p[3].y);
  return 0.75 * std::max(d1, d2);
}

Point cubic_at(const Cubic& c, double t) {
  const double mt = 1 - t;
  const double a = mt * mt * mt, b = 3 * mt * mt * t, cc = 3 * mt * t * t, d = t * t * t;
  return {a * c.p[0].x + b * c.p[1].x + cc * c.p[2].x + d * c.p[3].x,
          a * c.p[0].y + b * c.p[1].y + cc * c.p[2].y + d * c.p[3].y};
}

// Length of a cubic by 8-point Gauss-Legendre quadrature of its speed.
double gauss_length(const Cubic& c) {
  static constexpr double kX[4] = {0.1834346424956498, 0.5255324099163290, 0.7966664774136267, 0.9602898564975363};
  static constexpr double kW[4] = {0.3626837833783620, 0.3137066458778873, 0.2223810344533745, 0.1012285362903763};
  const Vec2 d0 = c.p[1] - c.p[0], d1 = c.p[2] - c.p[1], d2 = c.p[3] - c.p[2];
  auto speed = [&](double t) {
    const double mt = 1 - t;
    const Vec2 v = d0 * (3 * mt * mt) + d1 * (6 * mt * t) + d2 * (3 * t * t);
    return std::hypot(v.x, v.y);
  };
  double sum = 0;
  for (int i = 0; i < 4; ++i) sum += kW[i] * (speed(0.5 - 0.5 * kX[i]) + speed(0.5 + 0.5 * kX[i]));
  return 0.5 * sum;
}

// Arc length of a cubic, refined by halving until the halves agree.
double arc_length(const Cubic& c, int depth = 0) {
  Cubic l, r;
  split_half(c, l, r);
  const double whole = gauss_length(c);
  const double halves = gauss_length(l) + gauss_length(r);
  if (depth >= 8 || !(std::fabs(whole - halves) > 1e-10 * halves)) return halves;
  return arc_length(l, depth + 1) + arc_length(r, depth + 1);
}

class Outliner {
 public:
  Outliner(const Stroke& style, double tolerance, BezPath& out)
      : style_(style), start_cap_(style.start_cap), end_cap_(style.end_cap), hw_(style.width * 0.5), tol_(tolerance), out_(out) {
    // Arc steps keep each chord within half the tolerance of the circle.
    const double ratio = hw_ > 0 ? 1.0 - 0.5 * tol_ / hw_ : -1.0;
    arc_step_ = ratio > -1.0 && std::isfinite(ratio) ? 2.0 * std::acos(std::max(-1.0, ratio)) : kPi;
    if (!(arc_step_ > 1e-4)) arc_step_ = 1e-4;
  }

  // Whether the outline has reached its element bound; the stroke is then
  // refused, and the outliner writes nothing more.
  bool full() const { return out_.elements().size() >= kMaxOutlineElements; }

  // An open polyline (at least one point; consecutive points differ) with
  // caps at both ends. `dir` is used for a single point.
  void open(const Point* p, const std::uint8_t* smooth, std::size_t n, Vec2 dir) {
    if (n == 0 || !(hw_ > 0) || full()) return;
    if (n == 1) {
      dot_at(p[0], dir);
      return;
    }
    side(p, smooth, n, false, true);
    cap(p[n - 1], unit(p[n - 1] - p[n - 2]), end_cap_);
    side_reversed(p, smooth, n);
    cap(p[0], unit(p[0] - p[1]), start_cap_);
    out_.close_path();
  }

  // A closed polyline (the last point joins back to the first; at least two
  // distinct points).
  void closed(const Point* p, const std::uint8_t* smooth, std::size_t n) {
    if (n < 2 || !(hw_ > 0) || full()) return;
    if (n == 2) {
      // There and back: both joins turn fully round, so the stroke is the
      // open segment with ends shaped like those joins. Outlining it as two
      // loops would cover the segment twice, and doubled edges would draw
      // darker anti-aliased borders.
      const Cap end = style_.join == Join::Round ? Cap::Round : Cap::Butt;
      start_cap_ = end_cap_ = end;
      open(p, smooth, n, p[1] - p[0]);
      start_cap_ = style_.start_cap;
      end_cap_ = style_.end_cap;
      return;
    }
    loop(p, smooth, n, false);
    loop(p, smooth, n, true);
  }

  void dot_at(Point c, Vec2 dir) {
    if (!(hw_ > 0) || full()) return;
    Vec2 u = unit(dir);
    if (u.x == 0 && u.y == 0) u = {1, 0};
    const Vec2 n = left_normal(u, hw_);
    switch (style_.end_cap) {
      case Cap::Butt: return;
      case Cap::Square: {
        const Vec2 h = u * hw_;
        out_.move_to(c + n + h * -1.0);
        out_.line_to(c + n + h);
        out_.line_to(c + n * -1.0 + h);
        out_.line_to(c + n * -1.0 + h * -1.0);
        out_.close_path();
        return;
      }
      case Cap::Round:
        out_.move_to(c + n);
        arc(c, n, -kPi);
        arc(c, n * -1.0, -kPi);
        out_.close_path();
        return;
    }
  }

 private:
  Point at(const Point* p, std::size_t n, std::size_t i, bool rev) const { return rev ? p[n - 1 - i] : p[i]; }

  // Left side of the polyline walked forward, from the first point's offset
  // to the last point's offset, with joins at the inner vertices.
  void side(const Point* p, const std::uint8_t* smooth, std::size_t n, bool rev, bool start) {
    Vec2 u = unit(at(p, n, 1, rev) - at(p, n, 0, rev));
    Point first = at(p, n, 0, rev) + left_normal(u, hw_);
    if (start)
      out_.move_to(first);
    else
      out_.line_to(first);
    for (std::size_t i = 1; i < n; ++i) {
      if (full()) return;
      const Point v = at(p, n, i, rev);
      out_.line_to(v + left_normal(u, hw_));
      if (i + 1 < n) {
        const Vec2 u2 = unit(at(p, n, i + 1, rev) - v);
        join(v, u, u2, smooth[rev ? n - 1 - i : i] != 0);
        u = u2;
      }
    }
  }

  void side_reversed(const Point* p, const std::uint8_t* smooth, std::size_t n) { side(p, smooth, n, true, false); }

  void loop(const Point* p, const std::uint8_t* smooth, std::size_t n, bool rev) {
    Vec2 u = unit(at(p, n, 1 % n, rev) - at(p, n, 0, rev));
    // Start at the first vertex's outgoing offset and walk all n segments.
    out_.move_to(at(p, n, 0, rev) + left_normal(u, hw_));
    for (std::size_t i = 1; i <= n; ++i) {
      if (full()) return;
      const Point v = at(p, n, i % n, rev);
      out_.line_to(v + left_normal(u, hw_));
      const Vec2 u2 = unit(at(p, n, (i + 1) % n, rev) - v);
      join(v, u, u2, smooth[rev ? n - 1 - i % n : i % n] != 0);
      u = u2;
    }
    out_.close_path();
  }

  // From v + left(a) to v + left(b). The outer side gets the join's wedge;
  // the inner side passes through the vertex, which adds only positively
  // wound area.
  void join(Point v, Vec2 a, Vec2 b, bool smooth) {
    const Vec2 na = left_normal(a, hw_);
    const Vec2 nb = left_normal(b, hw_);
    const double cr = cross(a, b);
    const double dt = dot(a, b);
    if (cr == 0 && dt > 0) return;  // straight on: the offsets coincide
    const bool outer = cr < 0 || (cr == 0 && dt <= 0);
    if (!outer) {
      out_.line_to(v);
      out_.line_to(v + nb);
      return;
    }
    const Join kind = smooth ? Join::Round : style_.join;
    switch (kind) {
      case Join::Bevel: break;
      case Join::Miter: {
        // Miter length over line width is 1 / sin(phi / 2) for the angle phi
        // between the segments, that is 1 / sqrt((1 + cos theta) / 2) for
        // the turning angle theta.
        const double half = 0.5 * (1.0 + dt);
        const double lim = style_.miter_limit;
        if (half > 0 && half * lim * lim >= 1.0) {
          const Vec2 m = (na + nb) * (1.0 / (1.0 + dt));
          out_.line_to(v + m);
        }
        break;
      }
      case Join::Round: {
        double theta = std::atan2(cr, dt);
        if (cr == 0) theta = -kPi;
        arc(v, na, theta);
        break;
      }
    }
    out_.line_to(v + nb);
  }

  // Points of the arc from centre + r rotated by up to `theta` (the start
  // point is already written; the end point is left to the caller).
  void arc(Point centre, Vec2 r, double theta) {
    const double steps = std::ceil(std::fabs(theta) / arc_step_);
    const int k = steps >= 1 && steps < 4096 ? static_cast<int>(steps) : (steps >= 4096 ? 4096 : 1);
    const double s = theta / k;
    const double c = std::cos(s), sn = std::sin(s);
    Vec2 cur = r;
    for (int i = 1; i < k; ++i) {
      cur = rotate(cur, c, sn);
      out_.line_to(centre + cur);
    }
    out_.line_to(centre + rotate(r, std::cos(theta), std::sin(theta)));
  }

  // From p + left(u) around the end to p - left(u).
  void cap(Point p, Vec2 u, Cap kind) {
    const Vec2 n = left_normal(u, hw_);
    switch (kind) {
      case Cap::Butt: break;
      case Cap::Square: {
        const Vec2 h = u * hw_;
        out_.line_to(p + n + h);
        out_.line_to(p + n * -1.0 + h);
        break;
      }
      case Cap::Round: arc(p, n, -kPi); break;
    }
    out_.line_to(p + n * -1.0);
  }

  const Stroke& style_;
  Cap start_cap_;
  Cap end_cap_;
  double hw_;
  double tol_;
  double arc_step_;
  BezPath& out_;
};

void push_point(std::vector<Point>& pts, std::vector<std::uint8_t>& smooth, Point p, bool is_smooth) {
  if (!pts.empty() && pts.back() == p) return;
  pts.push_back(p);
  smooth.push_back(is_smooth ? 1 : 0);
}

// Cuts a subpath's polyline into dashes and outlines each.
class Dasher {
 public:
  Dasher(const Stroke& style, Outliner& outliner, StrokeCtx& ctx, std::uint64_t& budget)
      : pattern_(style.dash_pattern), chords_(ctx.chord_lengths), outliner_(outliner), ctx_(ctx), budget_(budget) {
    total_ = 0;
    for (double d : pattern_) total_ += d;
    double phase = std::fmod(style.dash_offset, total_);
    if (!std::isfinite(phase)) phase = 0;
    if (phase < 0) phase += total_;
    idx_ = 0;
    while (phase >= pattern_[idx_] && phase > 0) {
      phase -= pattern_[idx_];
      idx_ = (idx_ + 1) % pattern_.size();
    }
    start_idx_ = idx_;
    start_rem_ = pattern_[idx_] - phase;
  }

  bool starts_on() const { return start_idx_ % 2 == 0; }

  // Returns false when the walk would cut more intervals than allowed.
  bool run(const std::vector<Point>& p, const std::vector<std::uint8_t>& smooth, bool closed) {
    // Count first, so that a refused stroke costs no outlines.
    if (!intervals_fit(p, closed)) return false;
    idx_ = start_idx_;
    double rem = start_rem_;
    bool on = idx_ % 2 == 0;
    const std::size_t n = p.size();
    const std::size_t segs = closed ? n : n - 1;
    auto& dash = ctx_.dash;
    auto& dsm = ctx_.dash_smooth;
    dash.clear();
    dsm.clear();
    bool have_first = false;  // a closed path keeps its first dash to join it to the last
    const bool starts_on = on;
    if (on) push_point(dash, dsm, p[0], false);
    Vec2 last_dir{1, 0};
    std::size_t chord = 0;
    for (std::size_t s = 0; s < segs; ++s) {
      const Point a = p[s];
      const Point b = p[(s + 1) % n];
      const Vec2 d = b - a;
      double len = std::hypot(d.x, d.y);
      // A chord standing for a curve stretch walks the curve's length, its
      // cut points spread evenly over the chord.
      const double straight = len;
      const bool stands_for_curve = curve_length(chord, s, len);
      const Vec2 u = unit(d);
      last_dir = u;
      double t = 0;
      while (len - t > rem) {
        if (budget_ == 0) return false;
        --budget_;
        t += rem;
        const Point q = stands_for_curve ? a + u * (t * (straight / len)) : a + u * t;
        if (on) {
          push_point(dash, dsm, q, false);
          if (closed && starts_on && !have_first) {
            ctx_.first_dash.assign(dash.begin(), dash.end());
            ctx_.first_dash_smooth.assign(dsm.begin(), dsm.end());
            have_first = true;
          } else {
            outliner_.open(dash.data(), dsm.data(), dash.size(), u);
          }
          dash.clear();
          dsm.clear();
        } else {
          push_point(dash, dsm, q, false);
        }
        on = !on;
        idx_ = (idx_ + 1) % pattern_.size();
        rem = pattern_[idx_];
      }
      rem -= len - t;
      if (on) push_point(dash, dsm, b, smooth[(s + 1) % n] != 0);
    }
    if (closed && starts_on && !have_first) {
      // Never switched off: the whole loop is one dash.
      outliner_.closed(p.data(), smooth.data(), n);
      return true;
    }
    if (on && !dash.empty()) {
      if (closed && have_first) {
        // The last dash runs through the start into the first one.
        const auto& f = ctx_.first_dash;
        const auto& fs = ctx_.first_dash_smooth;
        if (!dash.empty()) dsm.back() = smooth[0];
        for (std::size_t i = 0; i < f.size(); ++i) push_point(dash, dsm, f[i], fs[i] != 0);
        outliner_.open(dash.data(), dsm.data(), dash.size(), last_dir);
        have_first = false;
      } else {
        outliner_.open(dash.data(), dsm.data(), dash.size(), last_dir);
      }
    }
    if (have_first) {
      const auto& f = ctx_.first_dash;
      outliner_.open(f.data(), ctx_.first_dash_smooth.data(), f.size(), unit(p[1 % n] - p[0]));
    }
    return true;
  }

 private:
  // Whether the walk over this subpath cuts at most what is left of the budget.
  bool intervals_fit(const std::vector<Point>& p, bool closed) const {
    std::uint64_t left = budget_;
    std::size_t idx = start_idx_;
    double rem = start_rem_;
    const std::size_t n = p.size();
    const std::size_t segs = closed ? n : n - 1;
    std::size_t chord = 0;
    for (std::size_t s = 0; s < segs; ++s) {
      const Vec2 d = p[(s + 1) % n] - p[s];
      double len = std::hypot(d.x, d.y);
      curve_length(chord, s, len);
      double t = 0;
      while (len - t > rem) {
        if (left == 0) return false;
        --left;
        t += rem;
        idx = (idx + 1) % pattern_.size();
        rem = pattern_[idx];
      }
      rem -= len - t;
    }
    return true;
  }

  // Whether segment s is a chord standing for a curve stretch; if so `len`
  // becomes that stretch's length. `cursor` walks the sorted chord list.
  bool curve_length(std::size_t& cursor, std::size_t s, double& len) const {
    while (cursor < chords_.size() && chords_[cursor].first < s + 1) ++cursor;
    if (cursor < chords_.size() && chords_[cursor].first == s + 1 && chords_[cursor].second > len) {
      len = chords_[cursor].second;
      return true;
    }
    return false;
  }

  const std::vector<double>& pattern_;
  const std::vector<std::pair<std::size_t, double>>& chords_;
  Outliner& outliner_;
  StrokeCtx& ctx_;
  std::uint64_t& budget_;
  double total_;
  std::size_t idx_;
  std::size_t start_idx_;
  double start_rem_;
};

bool dash_usable(const std::vector<double>& pattern) {
  if (pattern.empty()) return false;
  double total = 0;
  for (double d : pattern) {
    if (!(d >= 0) || !std::isfinite(d)) return false;
    total += d;
  }
  return total > 0 && std::isfinite(total);
}

// Cuts long curves against the stroke's area: stretches whose outline
// cannot reach the area become chords, the rest is flattened as usual.
class AreaCutter {
 public:
  AreaCutter(const StrokeArea& area, const Stroke& style, double tolerance) : t_(area.transform) {
    const double a = t_.a, b = t_.b, c = t_.c, d = t_.d;
    const double sum = a * a + b * b + c * c + d * d;
    const double p = a * a + b * b - c * c - d * d;
    const double q = a * c + b * d;
    const double sigma = std::sqrt((sum + std::sqrt(p * p + 4 * q * q)) * 0.5);
    // Every piece of outline made for a vertex lies within this distance of
    // it: offsets and round joins at the half width, square caps at √2 of
    // it, miters at the miter limit times it.
    double spread = std::numbers::sqrt2;
    if (style.join == Join::Miter) spread = std::max(spread, style.miter_limit);
    const double reach = sigma * (std::fabs(style.width) * 0.5 * spread + tolerance) + 2.0;
    grown_ = {area.rect.x0 - reach, area.rect.y0 - reach, area.rect.x1 + reach, area.rect.y1 + reach};
    usable_ = std::isfinite(reach) && std::isfinite(grown_.x0) && std::isfinite(grown_.y0) &&
              std::isfinite(grown_.x1) && std::isfinite(grown_.y1);
  }

  bool usable() const { return usable_; }

  struct Piece {
    Cubic c;
    std::uint32_t segments;  // 0: off the area, drawn as its chord
  };

  // Plans the curve's pieces; false when the visible part alone would
  // need more lines than one curve may have (the caller then flattens it
  // whole, as without an area).
  bool plan(const Cubic& c, double flat_tol, std::vector<Piece>& out) {
    out.clear();
    total_ = 0;
    return visit(c, flat_tol, 0, out);
  }

 private:
  // Whether the control hull, and with it the curve and every outline piece
  // made for it, stays away from the area. The hull is convex and so is its
  // neighbourhood, so the outline can be moved within it (curve to chord)
  // without changing the winding of any point of the area.
  bool off_area(const Cubic& c) const {
    double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
    for (const Point& p : c.p) {
      const Point d = t_.apply(p);
      if (!std::isfinite(d.x) || !std::isfinite(d.y)) return false;
      x0 = std::min(x0, d.x);
      y0 = std::min(y0, d.y);
      x1 = std::max(x1, d.x);
      y1 = std::max(y1, d.y);
    }
    return x1 < grown_.x0 || x0 > grown_.x1 || y1 < grown_.y0 || y0 > grown_.y1;
  }

  bool visit(const Cubic& c, double flat_tol, int depth, std::vector<Piece>& out) {
    if (out.size() >= 4096) return false;
    if (off_area(c)) {
      out.push_back({c, 0});
      return true;
    }
    const std::uint32_t n = curve_segments(cubic_measure(c), flat_tol);
    if (n <= kAreaCutSegments || depth >= 64) {
      total_ += n;
      out.push_back({c, n});
      return total_ <= kMaxCurveSegments;
    }
    Cubic l, r;
    split_half(c, l, r);
    return visit(l, flat_tol, depth + 1, out) && visit(r, flat_tol, depth + 1, out);
  }

  Affine t_;
  Rect grown_;
  bool usable_ = false;
  std::uint64_t total_ = 0;
};

}  // namespace

void stroke(const std::vector<PathEl>& path, const Stroke& style, double tolerance, StrokeCtx& ctx) {
  ctx.output.clear();
  if (!(tolerance > 0)) tolerance = 0.25;
  Outliner outliner(style, tolerance, ctx.output);
  const bool dashed = dash_usable(style.dash_pattern);
  std::uint64_t budget = kMaxDashIntervals;
  std::optional<Dasher> dasher;
  if (dashed) dasher.emplace(style, outliner, ctx, budget);
  const double flat_tol = 0.5 * tolerance;
  std::optional<AreaCutter> cutter;
  if (ctx.area) {
    cutter.emplace(*ctx.area, style, tolerance);
    if (!cutter->usable()) cutter.reset();
  }
  std::vector<AreaCutter::Piece> pieces;
  ctx.curve_points = 0;
  ctx.chord_lengths.clear();

  auto& poly = ctx.poly;
  auto& smooth = ctx.smooth;
  poly.clear();
  smooth.clear();

  // Flattens a curve needing more than kAreaCutSegments lines piece by
  // piece against the area; false when it has to be flattened whole.
  auto cut_curve = [&](const Cubic& c) -> bool {
    if (!cutter || !cutter->plan(c, flat_tol, pieces)) return false;
    for (std::size_t k = 0; k < pieces.size(); ++k) {
      const AreaCutter::Piece& piece = pieces[k];
      const bool last = k + 1 == pieces.size();
      if (piece.segments == 0) {
        // Two chords through the stretch's middle (a closed stretch keeps
        // some length), each counting its half's length for dashes.
        Cubic halves[2];
        split_half(piece.c, halves[0], halves[1]);
        for (int h = 0; h < 2; ++h) {
          if (last && h == 1) break;
          const std::size_t before = poly.size();
          push_point(poly, smooth, halves[h].p[3], true);
          ++ctx.curve_points;
          if (dashed && poly.size() > before) ctx.chord_lengths.emplace_back(poly.size() - 1, arc_length(halves[h]));
        }
        if (last && dashed) {
          // The end point is pushed by the caller; note its length ahead.
          const std::size_t end_index = poly.back() == halves[1].p[3] ? poly.size() - 1 : poly.size();
          if (end_index == poly.size()) ctx.chord_lengths.emplace_back(end_index, arc_length(halves[1]));
        }
        continue;
      }
      for (std::uint32_t i = 1; i < piece.segments; ++i) {
        push_point(poly, smooth, cubic_at(piece.c, static_cast<double>(i) / piece.segments), true);
      }
      ctx.curve_points += piece.segments - 1;
      if (!last) {
        push_point(poly, smooth, piece.c.p[3], true);
        ++ctx.curve_points;
      }
    }
    return true;
  };
  Point start{}, cur{};
  bool drawn = false;  // the subpath has a drawing element
  Vec2 first_dir{1, 0};

  auto finish = [&](bool closed) -> bool {
    if (drawn) {
      if (poly.size() == 1) {
        // A subpath that never leaves its point draws a dot (round or
        // square caps) when the dash pattern starts on.
        if (!dashed || dasher->starts_on()) outliner.dot_at(poly[0], first_dir);
      } else if (closed && poly.size() >= 2 && poly.back() == poly.front()) {
        poly.pop_back();
        smooth.pop_back();
      }
      if (poly.size() >= 2) {
        if (dashed) {
          if (!dasher->run(poly, smooth, closed)) return false;
        } else if (closed) {
          outliner.closed(poly.data(), smooth.data(), poly.size());
        } else {
          outliner.open(poly.data(), smooth.data(), poly.size(), first_dir);
        }
      }
    }
    poly.clear();
    smooth.clear();
    ctx.chord_lengths.clear();
    drawn = false;
    return true;
  };

  for (const PathEl& el : path) {
    switch (el.kind) {
      case PathElKind::MoveTo:
        if (!finish(false)) {
          ctx.output.clear();
          return;
        }
        start = cur = el.p[0];
        first_dir = {1, 0};
        push_point(poly, smooth, cur, false);
        break;
      case PathElKind::LineTo:
        if (poly.empty()) push_point(poly, smooth, cur, false);
        drawn = true;
        cur = el.p[0];
        push_point(poly, smooth, cur, false);
        break;
      case PathElKind::QuadTo: {
        if (poly.empty()) push_point(poly, smooth, cur, false);
        drawn = true;
        const Point p0 = cur, p1 = el.p[0], p2 = el.p[1];
        const double m = 0.25 * std::hypot(p0.x - 2 * p1.x + p2.x, p0.y - 2 * p1.y + p2.y);
        const std::uint32_t n = curve_segments(m, flat_tol);
        const Cubic as_cubic{{p0, lerp(p0, p1, 2.0 / 3.0), lerp(p2, p1, 2.0 / 3.0), p2}};
        if (n > kAreaCutSegments && cut_curve(as_cubic)) {
          cur = p2;
          push_point(poly, smooth, cur, false);
          break;
        }
        ctx.curve_points += n - 1;
        for (std::uint32_t i = 1; i < n; ++i) {
          const double t = static_cast<double>(i) / n, mt = 1 - t;
          push_point(poly, smooth, {mt * mt * p0.x + 2 * mt * t * p1.x + t * t * p2.x,
                                    mt * mt * p0.y + 2 * mt * t * p1.y + t * t * p2.y}, true);
        }
        cur = p2;
        push_point(poly, smooth, cur, false);
        break;
      }
      case PathElKind::CurveTo: {
        if (poly.empty()) push_point(poly, smooth, cur, false);
        drawn = true;
        const Point p0 = cur, p1 = el.p[0], p2 = el.p[1], p3 = el.p[2];
        const double d1 = std::hypot(p0.x - 2 * p1.x + p2.x, p0.y - 2 * p1.y + p2.y);
        const double d2 = std::hypot(p1.x - 2 * p2.x + p3.x, p1.y - 2 * p2.y + p3.y);
        const std::uint32_t n = curve_segments(0.75 * std::max(d1, d2), flat_tol);
        if (n > kAreaCutSegments && cut_curve({{p0, p1, p2, p3}})) {
          cur = p3;
          push_point(poly, smooth, cur, false);
          break;
        }
        ctx.curve_points += n - 1;
        for (std::uint32_t i = 1; i < n; ++i) {
          const double t = static_cast<double>(i) / n, mt = 1 - t;
          const double a = mt * mt * mt, b = 3 * mt * mt * t, c = 3 * mt * t * t, d = t * t * t;
          push_point(poly, smooth, {a * p0.x + b * p1.x + c * p2.x + d * p3.x,
                                    a * p0.y + b * p1.y + c * p2.y + d * p3.y}, true);
        }
        cur = p3;
        push_point(poly, smooth, cur, false);
        break;
      }
      case PathElKind::ClosePath:
        if (poly.empty()) push_point(poly, smooth, cur, false);
        drawn = true;
        if (!finish(true)) {
          ctx.output.clear();
          return;
        }
        cur = start;
        break;
    }
    if (poly.size() == 2 && smooth.size() == 2) first_dir = poly[1] - poly[0];
    if (poly.size() > kMaxOutlineElements || outliner.full()) {
      ctx.output.clear();
      return;
    }
  }
  if (!finish(false) || outliner.full()) ctx.output.clear();
}

}  // namespace sarnitex::bezier
