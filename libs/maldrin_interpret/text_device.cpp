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

bool is_table_tag(std::span<const std::uint8_t> tag) {
  const std::string_view t(reinterpret_cast<const char*>(tag.data()), tag.size());
  return t == "TD" || t == "TH" || t == "TR";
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

TextDevice::TextDevice(TextSink& sink, const TextBox& area, TextExclusions exclusions)
    : sink_(sink), area_(area), exclusions_(std::move(exclusions)) {}

void TextDevice::draw_path(PathElements path, const bezier::Affine& m, const Paint&, const DrawMode&) {
  sink_.path(path, m);
}

void TextDevice::draw_rect(const bezier::Rect& rect, const bezier::Affine& m, const Paint&, const DrawMode&) {
  const std::vector<bezier::PathEl> path = rect_path(rect);
  sink_.path(path, m);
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
  if (excluded_from_) return;
  if (span_text_ && span_glyphs_ < std::numeric_limits<std::uint64_t>::max()) ++span_glyphs_;
  TextDeviceGlyph g{glyph, ctm, glyph_transform, paint, mode, glyph_painting(glyph), glyph_unicode(glyph),
                    span_text_.has_value()};
  sink_.glyph(g);
}

void TextDevice::draw_image(const ImageDraw&, const bezier::Affine& m) {
  if (!span_text_ || excluded_from_) return;
  const bezier::Point corners[4] = {m.apply({0, 0}), m.apply({1, 0}), m.apply({0, 1}), m.apply({1, 1})};
  for (const bezier::Point& p : corners)
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) return;
  TextBox b = *points_box(corners);
  for (const TextBox& limit : {area_, clip_box()}) {
    b.x0 = std::max(b.x0, limit.x0), b.y0 = std::max(b.y0, limit.y0);
    b.x1 = std::min(b.x1, limit.x1), b.y1 = std::min(b.y1, limit.y1);
  }
  if (!(b.x0 < b.x1) || !(b.y0 < b.y1)) return;
  if (!span_extent_) {
    span_extent_ = b;
    return;
  }
  TextBox& e = *span_extent_;
  e.x0 = std::min(e.x0, b.x0), e.y0 = std::min(e.y0, b.y0);
  e.x1 = std::max(e.x1, b.x1), e.y1 = std::max(e.y1, b.y1);
}

void TextDevice::begin_marked_content(std::span<const std::uint8_t> tag, std::optional<std::int32_t> mcid) {
  sink_.begin_marked_content(tag, mcid);
  if (mc_depth_ < std::numeric_limits<std::uint64_t>::max()) ++mc_depth_;
  if (excluded_from_) return;
  if ((exclusions_.exclude_tables && is_table_tag(tag)) || (mcid && exclusions_.excluded_mcids.contains(*mcid)))
    excluded_from_ = mc_depth_;
}

void TextDevice::set_actual_text(std::span<const std::uint8_t> text) {
  sink_.actual_text(text);
  if (span_text_ || excluded_from_) return;
  span_text_ = cos::decode_text_string(text);
  span_depth_ = mc_depth_;
  span_glyphs_ = 0;
  span_extent_.reset();
}

void TextDevice::close_span() {
  if (!span_text_) return;
  const std::string text = std::move(*span_text_);
  span_text_.reset();
  const std::optional<TextBox> extent = std::exchange(span_extent_, std::nullopt);
  sink_.span_closed(text, std::exchange(span_glyphs_, 0), extent);
}

void TextDevice::end_marked_content() {
  sink_.end_marked_content();
  if (span_text_ && span_depth_ == mc_depth_) close_span();
  if (excluded_from_ && *excluded_from_ == mc_depth_) excluded_from_.reset();
  if (mc_depth_ > 0) --mc_depth_;
}

SARNITEX_INTERPRETER_RUNS(, TextDevice)

}  // namespace sarnitex::maldrin_interpret
