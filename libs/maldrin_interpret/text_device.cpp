#include "maldrin_interpret/text_device.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "cos/object.hpp"
#include "maldrin_interpret/shading.hpp"
#include "maldrin_interpret/text_operators.hpp"

namespace sarnitex::maldrin_interpret {

namespace {

// The box of the points' finite coordinates; none when there are none.
std::optional<TextBox> points_box(std::span<const bezier::Point> points) {
  double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
  for (const bezier::Point& p : points) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) continue;
    x0 = std::min(x0, p.x), y0 = std::min(y0, p.y);
    x1 = std::max(x1, p.x), y1 = std::max(y1, p.y);
  }
  if (x0 > x1) return std::nullopt;
  return TextBox{x0, y0, x1, y1};
}

std::string_view tag_text(std::span<const std::uint8_t> tag) {
  return {reinterpret_cast<const char*>(tag.data()), tag.size()};
}

bool is_table_tag(std::string_view t) {
  return t == "TD" || t == "TH" || t == "TR" || t == "TBody" || t == "TFoot" || t == "THead" || t == "Table";
}

}  // namespace

GlyphPainting glyph_painting(const TextGlyph& glyph) {
  const std::uint8_t mode = glyph.render_mode;
  if (mode == 3) return GlyphPainting::Invisible;
  if (mode == 7) return GlyphPainting::Clip;
  if (std::holds_alternative<TextGlyph::Type3>(glyph.glyph)) return GlyphPainting::Fill;
  switch (mode & 3) {
    case 1: return GlyphPainting::Stroke;
    case 2: return GlyphPainting::FillStroke;
    default: return GlyphPainting::Fill;
  }
}

std::string_view glyph_painting_name(GlyphPainting painting) {
  static constexpr std::string_view kNames[] = {"fill", "stroke", "fillstroke", "clip", "invisible"};
  return kNames[static_cast<int>(painting)];
}

std::uint8_t direction_quadrant(double dx, double dy) {
  if (std::fabs(dx) >= std::fabs(dy)) return dx >= 0 ? 0 : 2;
  return dy > 0 ? 1 : 3;
}

TextDevice::TextDevice(TextSink& sink, const TextBox& area, TextExclusions exclusions)
    : sink_(sink), area_(area), exclusions_(std::move(exclusions)) {}

void TextDevice::draw_path(PathElements path, const bezier::Affine& m, const Paint&, const DrawMode&) {
  sink_.path(path, m);
  if (!span_text_) return;
  // Measured for a span over drawings: the box of the transformed points.
  double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
  for (const bezier::PathEl& el : path)
    for (int k = 0; k < el.point_count(); ++k) {
      const bezier::Point p = m.apply(el.p[k]);
      if (!std::isfinite(p.x) || !std::isfinite(p.y)) continue;
      x0 = std::min(x0, p.x), y0 = std::min(y0, p.y);
      x1 = std::max(x1, p.x), y1 = std::max(y1, p.y);
    }
  if (x0 > x1) return;
  note_span_content({x0, y0, x1, y1}, excluded_from_.has_value(), m.a, m.b);
}

void TextDevice::draw_rect(const bezier::Rect& rect, const bezier::Affine& m, const Paint& paint,
                           const DrawMode& mode) {
  const std::vector<bezier::PathEl> path = rect_path(rect);
  draw_path(path, m, paint, mode);
}

void TextDevice::note_span_content(const TextBox& box, bool excluded, double dx, double dy) {
  TextBox b{std::max(box.x0, area_.x0), std::max(box.y0, area_.y0), std::min(box.x1, area_.x1),
            std::min(box.y1, area_.y1)};
  if (!(b.x0 <= b.x1) || !(b.y0 <= b.y1)) {
    span_outside_ = true;
    return;
  }
  if (!clip_boxes_.empty()) {
    const TextBox& c = clip_boxes_.back();
    b = {std::max(b.x0, c.x0), std::max(b.y0, c.y0), std::min(b.x1, c.x1), std::min(b.y1, c.y1)};
    if (!(b.x0 <= b.x1) || !(b.y0 <= b.y1)) return;
  }
  if (excluded) {
    span_excluded_content_ = true;
    return;
  }
  SpanFrame& f = frame_;
  if (!f.started) {
    f.started = true;
    const double len = std::hypot(dx, dy);
    if (std::isfinite(len) && len > 0) f.dx = dx / len, f.dy = dy / len;
    else f.dx = 1, f.dy = 0;
    f.quadrant = direction_quadrant(f.dx, f.dy);
    f.along_min = f.across_min = INFINITY;
    f.along_max = f.across_max = -INFINITY;
  }
  const double xs[2] = {b.x0, b.x1}, ys[2] = {b.y0, b.y1};
  for (double x : xs)
    for (double y : ys) {
      const double along = x * f.dx + y * f.dy, across = y * f.dx - x * f.dy;
      f.along_min = std::fmin(f.along_min, along), f.along_max = std::fmax(f.along_max, along);
      f.across_min = std::fmin(f.across_min, across), f.across_max = std::fmax(f.across_max, across);
    }
}

void TextDevice::push_clip_path(PathElements path, FillRule) {
  std::vector<bezier::Point> points;
  for (const bezier::PathEl& el : path)
    for (int k = 0; k < el.point_count(); ++k) points.push_back(el.p[k]);
  const TextBox top = clip_box();
  TextBox box = top;
  if (const std::optional<TextBox> b = points_box(points)) {
    // A coordinate that does not compare keeps the enclosing box's.
    box.x0 = std::isnan(b->x0) ? top.x0 : std::max(top.x0, b->x0);
    box.y0 = std::isnan(b->y0) ? top.y0 : std::max(top.y0, b->y0);
    box.x1 = std::isnan(b->x1) ? top.x1 : std::min(top.x1, b->x1);
    box.y1 = std::isnan(b->y1) ? top.y1 : std::min(top.y1, b->y1);
  } else {
    // A clip without a finite point leaves nothing visible.
    box = TextBox{top.x0, top.y0, top.x0, top.y0};
  }
  clip_boxes_.push_back(box);
}

void TextDevice::pop_clip_path() {
  if (!clip_boxes_.empty()) clip_boxes_.pop_back();
}

std::optional<maldrin_cmap::UnicodeMapping> TextDevice::glyph_unicode(const TextGlyph& glyph) {
  // The text of a code depends on its font alone; the font record stays
  // alive while the page runs, as the context's font cache holds it. Codes
  // read through a failed font's encoding are not kept.
  if (glyph.failed_font_encoding) return text_glyph_unicode(glyph);
  const void* font = nullptr;
  std::uint32_t code = 0;
  // A simple font keeps the text of its codes itself when it is one
  // character or none.
  const CodeMemo* kept = nullptr;
  if (const auto* outline = std::get_if<TextGlyph::Outline>(&glyph.glyph)) {
    code = outline->code;
    switch (outline->font.index()) {
      case 0:
        if (const Type1Font* f = std::get<0>(outline->font).get()) font = f, kept = &f->unicode;
        break;
      case 1:
        if (const TrueTypeFont* f = std::get<1>(outline->font).get()) font = f, kept = &f->unicode;
        break;
      default: font = std::get<2>(outline->font).get(); break;
    }
  } else if (const auto& t3 = std::get<TextGlyph::Type3>(glyph.glyph).context) {
    font = t3->font.get();
    code = t3->code;
    if (t3->font && code <= 0xFF) kept = &t3->font->unicode;
  }
  if (!font) return text_glyph_unicode(glyph);
  if (kept)
    if (auto text = kept_unicode_text(*kept, static_cast<std::uint8_t>(code))) return std::move(*text);
  const UnicodeKey key{font, code};
  if (auto it = unicode_cache_.find(key); it != unicode_cache_.end()) return it->second;
  if (unicode_cache_.size() >= 65536) unicode_cache_.clear();
  std::optional<maldrin_cmap::UnicodeMapping> text = text_glyph_unicode(glyph);
  unicode_cache_.emplace(key, text);
  return text;
}

void TextDevice::draw_glyph(const TextGlyph& glyph, const bezier::Affine& ctm, const bezier::Affine& glyph_transform,
                            const Paint& paint, const DrawMode& mode) {
  const GlyphPainting painting = glyph_painting(glyph);
  if (excluded_from_ || (exclusions_.exclude_images && painting == GlyphPainting::Invisible)) {
    if (span_text_) {
      span_excluded_glyphs_ = true;
      sink_.excluded_span_glyph();
    }
    return;
  }
  TextDeviceGlyph g{glyph, ctm, glyph_transform, paint, mode, painting, glyph_unicode(glyph),
                    span_text_.has_value()};
  sink_.glyph(g);
}

void TextDevice::draw_image(const ImageDraw&, const bezier::Affine& m) {
  if (!span_text_) return;
  const bezier::Point corners[4] = {m.apply({0, 0}), m.apply({1, 0}), m.apply({0, 1}), m.apply({1, 1})};
  for (const bezier::Point& p : corners)
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) return;
  note_span_content(*points_box(corners), excluded_from_.has_value() || exclusions_.exclude_images, m.a, m.b);
}

void TextDevice::begin_marked_content(std::span<const std::uint8_t> tag, std::optional<std::int32_t> mcid) {
  sink_.begin_marked_content(tag, mcid);
  if (mc_depth_ < std::numeric_limits<std::uint64_t>::max()) ++mc_depth_;
  if (excluded_from_) return;
  const std::string_view t = tag_text(tag);
  if ((exclusions_.exclude_tables && is_table_tag(t)) || (exclusions_.exclude_code && t == "Code") ||
      (exclusions_.exclude_images && t == "Figure") || (mcid && exclusions_.excluded_mcids.contains(*mcid)))
    excluded_from_ = mc_depth_;
}

void TextDevice::set_actual_text(std::span<const std::uint8_t> text) {
  sink_.actual_text(text);
  if (span_text_ || excluded_from_) return;
  span_text_ = cos::decode_text_string(text);
  span_depth_ = mc_depth_;
}

void TextDevice::close_span() {
  if (!span_text_) return;
  TextSpanEnd end{std::move(*span_text_), std::exchange(frame_, SpanFrame{}), std::exchange(span_excluded_content_, false),
                  std::exchange(span_outside_, false), std::exchange(span_excluded_glyphs_, false)};
  span_text_.reset();
  sink_.span_closed(end);
}

void TextDevice::end_marked_content() {
  sink_.end_marked_content();
  if (span_text_ && span_depth_ == mc_depth_) close_span();
  if (excluded_from_ && *excluded_from_ == mc_depth_) excluded_from_.reset();
  if (mc_depth_ > 0) --mc_depth_;
}

SARNITEX_INTERPRETER_RUNS(, TextDevice)

}  // namespace sarnitex::maldrin_interpret
