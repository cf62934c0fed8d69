#include "text/glyph_recorder.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "maldrin_interpret/text_operators.hpp"
#include "text/reading_order_internal.hpp"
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

std::uint8_t quadrant_of(double dx, double dy) { return mi::direction_quadrant(dx, dy); }

// A matrix as the diagnostic lines print it: [a, b, c, d, e, f].
std::string matrix_text(const bezier::Affine& m) {
  char b[200];
  std::snprintf(b, sizeof b, "[%g, %g, %g, %g, %g, %g]", m.a, m.b, m.c, m.d, m.e, m.f);
  return b;
}

// A text quoted, with quotes, backslashes and control characters escaped.
std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (std::size_t pos = 0; pos < text.size();) {
    const char32_t c = next_code_point(text, pos);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
      char b[16];
      std::snprintf(b, sizeof b, "\\u{%x}", static_cast<unsigned>(c));
      out += b;
    } else {
      support::append_utf8(out, c);
    }
  }
  return out + "\"";
}

const char* glyph_kind(const mi::TextGlyph& glyph) {
  return std::holds_alternative<mi::TextGlyph::Type3>(glyph.glyph) ? "t3" : "ol";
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

bool text_debug_enabled() {
  // Read once, under the thread-safe initialisation of a local static.
  static const bool enabled = std::getenv("SARNITEX_TEXT_DEBUG") != nullptr;
  return enabled;
}

bool GlyphRecorder::room_for_glyph() {
  if (glyphs_.size() + pending_.size() < max_glyphs_) return true;
  truncated_ = true;
  return false;
}

void GlyphRecorder::glyph(const mi::TextDeviceGlyph& g) {
  if (!room_for_glyph()) return;
  const bool debug = text_debug_enabled();
  std::string text;
  if (g.unicode) {
    if (const char32_t* c = std::get_if<char32_t>(&*g.unicode)) append_expanded(text, *c);
    else
      for (char32_t c : std::get<std::u32string>(*g.unicode)) append_expanded(text, c);
  } else if (!g.in_span) {
    if (debug)
      std::fprintf(stderr, "NOUNICODE %s %s\n", glyph_kind(g.glyph), matrix_text(g.ctm * g.glyph_transform).c_str());
    return;
  }
  if (!g.in_span && !visible_text(text)) return;
  if (debug)
    std::fprintf(stderr, "%s %s transform=%s glyph_transform=%s\n", glyph_kind(g.glyph), quoted(text).c_str(),
                 matrix_text(g.ctm).c_str(), matrix_text(g.glyph_transform).c_str());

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
    x0 = detail::fmin(x0, r.quad[2 * k]), y0 = detail::fmin(y0, r.quad[2 * k + 1]);
    x1 = detail::fmax(x1, r.quad[2 * k]), y1 = detail::fmax(y1, r.quad[2 * k + 1]);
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

void GlyphRecorder::span_closed(const mi::TextSpanEnd& end) {
  std::vector<GlyphRecord> pending = std::move(pending_);
  pending_.clear();
  const bool off_page = std::exchange(span_off_page_, false);
  const auto keep_visible = [&] {
    for (GlyphRecord& g : pending)
      if (visible_text(g.text)) glyphs_.push_back(std::move(g));
  };
  if (end.excluded_glyphs) {
    if (!pending.empty()) mixed_exclusion_ = true;
    return;
  }
  if (off_page) {
    keep_visible();
    return;
  }
  const mi::SpanFrame& f = end.frame;
  if (pending.empty() && !skip_nontext_replacements_ && f.started && f.along_max - f.along_min <= 10000 &&
      f.across_max - f.across_min <= 10000) {
    // A span over drawings only: its text over the drawings' rectangle in
    // their own frame.
    GlyphRecord frame;
    const double pts[4][2] = {{f.along_min, f.across_max},
                              {f.along_max, f.across_max},
                              {f.along_max, f.across_min},
                              {f.along_min, f.across_min}};
    float x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
    for (int k = 0; k < 4; ++k) {
      const double along = pts[k][0], across = pts[k][1];
      frame.quad[2 * k] = static_cast<float>(along * f.dx - across * f.dy);
      frame.quad[2 * k + 1] = static_cast<float>(along * f.dy + across * f.dx);
      x0 = std::fmin(x0, frame.quad[2 * k]), y0 = std::fmin(y0, frame.quad[2 * k + 1]);
      x1 = std::fmax(x1, frame.quad[2 * k]), y1 = std::fmax(y1, frame.quad[2 * k + 1]);
    }
    if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1)) return;
    if (end.excluded_content) {
      mixed_exclusion_ = true;
      return;
    }
    if (end.outside) return;
    frame.dx = f.dx, frame.dy = f.dy, frame.quadrant = f.quadrant;
    frame.direction32 = {static_cast<float>(f.dx), static_cast<float>(f.dy)};
    frame.box = {x0, y0, x1, y1};
    pending.push_back(std::move(frame));
  }
  const std::optional<GlyphRecord> r = span_replacement_glyph(pending, end.text);
  if (!r) {
    keep_visible();
    return;
  }
  ReplacementSpan span;
  span.text = end.text;
  for (const GlyphRecord& g : pending)
    if (visible_text(g.text)) span.glyphs.push_back({g.text, g.box});
  if (visible_text(end.text) && room_for_glyph()) {
    span.has_replacement_glyph = true;
    span.replacement_index = static_cast<std::uint32_t>(glyphs_.size());
    glyphs_.push_back(*r);
  }
  spans_.push_back(std::move(span));
}

}  // namespace sarnitex::text
