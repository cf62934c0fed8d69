#include "text/glyph_recorder.hpp"

#include <algorithm>
#include <cmath>

#include "maldrin_interpret/text_operators.hpp"
#include "text/unicode_props.hpp"
#include "support/utf8.hpp"

namespace sarnitex::text {

namespace mi = maldrin_interpret;

namespace {

using support::append_utf8;

// The text with the ligatures U+FB00-U+FB06 written out.
void append_expanded(std::string& out, char32_t c) {
  static constexpr const char* kLigatures[] = {"ff", "fi", "fl", "ffi", "ffl", "st", "st"};
  if (c >= 0xFB00 && c <= 0xFB06) out += kLigatures[c - 0xFB00];
  else if (c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF)) append_utf8(out, c);
}

std::uint8_t quadrant_of(double dx, double dy) {
  if (std::fabs(dx) >= std::fabs(dy)) return dx >= 0 ? 0 : 2;
  return dy > 0 ? 1 : 3;
}

bool vertical_writing(const mi::TextGlyph& glyph) {
  const auto* outline = std::get_if<mi::TextGlyph::Outline>(&glyph.glyph);
  if (!outline) return false;
  const auto* type0 = std::get_if<std::shared_ptr<const mi::Type0Font>>(&outline->font);
  return type0 && *type0 && !(*type0)->horizontal;
}

float glyph_advance(const mi::TextGlyph& glyph) {
  const float w = mi::text_glyph_advance(glyph);
  if (std::holds_alternative<mi::TextGlyph::Type3>(glyph.glyph)) return w > 0 && std::isfinite(w) ? w : 600;
  if (w > 0 && std::isfinite(w)) return w;
  float x0 = INFINITY, x1 = -INFINITY;
  for (const mi::OutlineElement& el : mi::text_glyph_outline(glyph)) {
    if (el.verb == mi::PathVerb::ClosePath) continue;
    const float x = static_cast<float>(el.end().x);
    x0 = std::fmin(x0, x), x1 = std::fmax(x1, x);
  }
  return std::fmax(x1 > x0 ? x1 - x0 : 0, 500.0f);
}

}  // namespace

bool visible_text(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    const char32_t c = next_code_point(text, pos);
    if (c >= 0x20 && !(c >= 0x7F && c <= 0x9F)) return true;
  }
  return false;
}

void GlyphRecorder::glyph(const mi::TextDeviceGlyph& g) {
  std::string text;
  if (g.unicode) {
    if (const char32_t* c = std::get_if<char32_t>(&*g.unicode)) append_expanded(text, *c);
    else
      for (char32_t c : std::get<std::u32string>(*g.unicode)) append_expanded(text, c);
  } else if (!g.in_span) {
    return;
  }
  if (!g.in_span && !visible_text(text)) return;

  const bezier::Affine m = g.ctm * g.glyph_transform;
  const double adv = glyph_advance(g.glyph);
  const bool vertical = vertical_writing(g.glyph);
  // Corners in glyph space: start and end on the descender line, end and
  // start on the ascender line.
  bezier::Point c[4];
  if (!vertical) {
    c[0] = {0, -200}, c[1] = {adv, -200}, c[2] = {adv, 800}, c[3] = {0, 800};
  } else {
    c[0] = {adv, 800}, c[1] = {adv, -200}, c[2] = {0, -200}, c[3] = {0, 800};
  }
  GlyphRecord r;
  float x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
  for (int k = 0; k < 4; ++k) {
    const bezier::Point p = m.apply(c[k]);
    r.quad[2 * k] = static_cast<float>(p.x);
    r.quad[2 * k + 1] = static_cast<float>(p.y);
    x0 = std::fmin(x0, r.quad[2 * k]), y0 = std::fmin(y0, r.quad[2 * k + 1]);
    x1 = std::fmax(x1, r.quad[2 * k]), y1 = std::fmax(y1, r.quad[2 * k + 1]);
  }
  const bool finite = std::isfinite(x0) && std::isfinite(y0) && std::isfinite(x1) && std::isfinite(y1);
  const bool on_page = finite && x1 - x0 <= 10000 && y1 - y0 <= 10000 &&
                       std::fmin(x1, page_box_.x1) > std::fmax(x0, page_box_.x0) &&
                       std::fmin(y1, page_box_.y1) > std::fmax(y0, page_box_.y0);
  if (!on_page) {
    if (g.in_span) span_off_page_ = true;
    return;
  }
  double dx = vertical ? -m.c : m.a, dy = vertical ? -m.d : m.b;
  const double len = std::hypot(dx, dy);
  if (std::isfinite(len) && len > 0) dx /= len, dy /= len;
  else dx = 1, dy = 0;
  r.dx = dx, r.dy = dy;
  r.quadrant = quadrant_of(dx, dy);
  r.text = std::move(text);
  r.box = {x0, y0, x1, y1};
  r.direction32 = {static_cast<float>(dx), static_cast<float>(dy)};
  (g.in_span ? pending_ : glyphs_).push_back(std::move(r));
}

std::optional<GlyphRecord> span_replacement_glyph(const std::vector<GlyphRecord>& glyphs, const std::string& text) {
  if (glyphs.empty()) return std::nullopt;
  const double dx = glyphs.front().dx, dy = glyphs.front().dy;
  double a0 = INFINITY, a1 = -INFINITY, c0 = INFINITY, c1 = -INFINITY;
  for (const GlyphRecord& g : glyphs) {
    if (!(g.dx * dx + g.dy * dy > 0) || std::fabs(g.dx * dy - g.dy * dx) > 0.15) return std::nullopt;
    for (int k = 0; k < 4; ++k) {
      const double u = g.quad[2 * k], v = g.quad[2 * k + 1];
      const double along = u * dx + v * dy, across = v * dx - u * dy;
      a0 = std::fmin(a0, along), a1 = std::fmax(a1, along), c0 = std::fmin(c0, across), c1 = std::fmax(c1, across);
    }
  }
  const GlyphRecord& f = glyphs.front();
  const double h = (f.quad[1] * dx - f.quad[0] * dy) - (f.quad[7] * dx - f.quad[6] * dy);
  if (!std::isfinite(a0) || !std::isfinite(a1) || !std::isfinite(c0) || !std::isfinite(c1) || !(2 * std::fabs(h) >= c1 - c0))
    return std::nullopt;
  const double desc = h >= 0 ? c1 : c0, asc = h >= 0 ? c0 : c1;
  GlyphRecord r;
  r.dx = dx, r.dy = dy, r.quadrant = f.quadrant, r.text = text, r.direction32 = f.direction32;
  const double pts[4][2] = {{a0, desc}, {a1, desc}, {a1, asc}, {a0, asc}};
  float x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
  for (int k = 0; k < 4; ++k) {
    const double along = pts[k][0], across = pts[k][1];
    r.quad[2 * k] = static_cast<float>(along * dx - across * dy);
    r.quad[2 * k + 1] = static_cast<float>(along * dy + across * dx);
    x0 = std::fmin(x0, r.quad[2 * k]), y0 = std::fmin(y0, r.quad[2 * k + 1]);
    x1 = std::fmax(x1, r.quad[2 * k]), y1 = std::fmax(y1, r.quad[2 * k + 1]);
  }
  r.box = {x0, y0, x1, y1};
  return r;
}

void GlyphRecorder::span_closed(std::string_view text, std::uint64_t, const std::optional<mi::TextBox>& extent) {
  std::vector<GlyphRecord> pending = std::move(pending_);
  pending_.clear();
  const bool off_page = std::exchange(span_off_page_, false);
  const std::string replacement(text);
  const auto keep_visible = [&] {
    for (GlyphRecord& g : pending)
      if (visible_text(g.text)) glyphs_.push_back(std::move(g));
  };
  if (off_page) {
    keep_visible();
    return;
  }
  if (pending.empty() && extent) {
    // A span over a picture only: its text over the picture's box.
    GlyphRecord frame;
    const float b[4] = {float(extent->x0), float(extent->y0), float(extent->x1), float(extent->y1)};
    frame.quad = {b[0], b[3], b[2], b[3], b[2], b[1], b[0], b[1]};
    frame.box = {b[0], b[1], b[2], b[3]};
    pending.push_back(frame);
  }
  const std::optional<GlyphRecord> r = span_replacement_glyph(pending, replacement);
  if (!r) {
    keep_visible();
    return;
  }
  if (visible_text(replacement)) glyphs_.push_back(*r);
}

}  // namespace sarnitex::text
