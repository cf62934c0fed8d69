// Glyphs and rectangles on the raster device.
#include <vector>

#include "maldrin/interpret_raster_device.hpp"
#include "maldrin/path_draw.hpp"
#include "maldrin/raster_device.hpp"
#include "maldrin_interpret/font/type3_glyph.hpp"

namespace sarnitex::maldrin {

namespace fc = sarnitex::fennic_common;

void RasterDevice::fill_glyph(const mi::TextGlyph& glyph, const bezier::Affine& transform,
                              const bezier::Affine& glyph_transform, const mi::Paint& paint) {
  if (std::holds_alternative<mi::TextGlyph::Type3>(glyph.glyph)) {
    in_type3_glyph = true;
    struct Clear {
      bool& flag;
      ~Clear() { flag = false; }
    } clear{in_type3_glyph};
    mi::run_type3_glyph(glyph, transform, glyph_transform, paint, *this);
    return;
  }
  const SharedOutline outline = glyph_outlines->outline(glyph);
  fill_path(*outline, transform * glyph_transform, paint, mi::FillRule::NonZero, true);
}

void RasterDevice::stroke_glyph(const mi::TextGlyph& glyph, const bezier::Affine& transform,
                                const bezier::Affine& glyph_transform, const mi::Paint& paint,
                                const mi::StrokeProps& stroke) {
  if (std::holds_alternative<mi::TextGlyph::Type3>(glyph.glyph)) {
    mi::run_type3_glyph(glyph, transform, glyph_transform, paint, *this);
    return;
  }
  const SharedOutline outline = glyph_outlines->outline(glyph);
  std::vector<bezier::PathEl> user(*outline);
  for (bezier::PathEl& el : user)
    for (int k = 0; k < el.point_count(); ++k) el.p[k] = glyph_transform.apply(el.p[k]);
  stroke_path(user, transform, paint, stroke, true);
}

void RasterDevice::draw_glyph(const mi::TextGlyph& glyph, const bezier::Affine& transform,
                              const bezier::Affine& glyph_transform, const mi::Paint& paint,
                              const mi::DrawMode& mode) {
  if (const mi::StrokeProps* stroke = std::get_if<mi::StrokeProps>(&mode))
    stroke_glyph(glyph, transform, glyph_transform, paint, *stroke);
  else
    fill_glyph(glyph, transform, glyph_transform, paint);
}

void RasterDevice::draw_rect(const bezier::Rect& rect, const bezier::Affine& transform, const mi::Paint& paint,
                             const mi::DrawMode& mode) {
  const bezier::BezPath path = bezier::BezPath::rect(rect.x0, rect.y0, rect.x1, rect.y1);
  if (const mi::StrokeProps* stroke = std::get_if<mi::StrokeProps>(&mode)) {
    stroke_path(path.elements(), transform, paint, *stroke, false);
    return;
  }
  const auto rule = static_cast<fc::FillRule>(std::get<mi::FillRule>(mode));
  canvas.set_fill_rule(rule);
  canvas.set_transform(transform);
  if (cull_path(*this, path.elements(), transform, 0)) return;
  const mi::Paint drawn = convert_paint(*this, paint, false);
  const PaintSetup setup = paint_for_draw(*this, drawn, path.elements(), false);
  if (setup.is_nothing()) return;
  const PaintSetup::ClipTo* clip = setup.clip();
  if (clip) {
    canvas.set_transform(bezier::Affine::identity());
    canvas.push_clip_path(bezier::BezPath(clip->path));
    canvas.set_transform(transform);
  }
  canvas.fill_rect(rect);
  if (clip) canvas.pop_clip_path();
}

}  // namespace sarnitex::maldrin
