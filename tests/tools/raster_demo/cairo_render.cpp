// Scenes drawn by cairo onto an A8 surface: the peer the rasteriser's
// coverage is compared with.
#include "cairo_render.hpp"

#include <cairo.h>

#include <cstring>

namespace sarnitex::raster_demo {

static void cairo_path(cairo_t* cr, const sarnitex::bezier::BezPath& p) {
  using sarnitex::bezier::PathElKind;
  double cx = 0, cy = 0;
  for (const auto& el : p.elements()) {
    switch (el.kind) {
      case PathElKind::MoveTo: cairo_move_to(cr, el.p[0].x, el.p[0].y); break;
      case PathElKind::LineTo: cairo_line_to(cr, el.p[0].x, el.p[0].y); break;
      case PathElKind::QuadTo: {
        cairo_get_current_point(cr, &cx, &cy);
        const auto& q = el.p[0];
        const auto& e = el.p[1];
        cairo_curve_to(cr, cx + 2.0 / 3 * (q.x - cx), cy + 2.0 / 3 * (q.y - cy), e.x + 2.0 / 3 * (q.x - e.x),
                       e.y + 2.0 / 3 * (q.y - e.y), e.x, e.y);
        break;
      }
      case PathElKind::CurveTo:
        cairo_curve_to(cr, el.p[0].x, el.p[0].y, el.p[1].x, el.p[1].y, el.p[2].x, el.p[2].y);
        break;
      case PathElKind::ClosePath: cairo_close_path(cr); break;
    }
  }
}

std::vector<std::uint8_t> cairo_coverage(const Scene& scene) {
  std::vector<std::uint8_t> out(std::size_t{scene.width} * scene.height);
  const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_A8, scene.width);
  std::vector<unsigned char> data(std::size_t(stride) * scene.height, 0);
  cairo_surface_t* surf =
      cairo_image_surface_create_for_data(data.data(), CAIRO_FORMAT_A8, scene.width, scene.height, stride);
  cairo_t* cr = cairo_create(surf);
  cairo_set_tolerance(cr, 0.25);
  cairo_set_source_rgba(cr, 0, 0, 0, 1);
  for (const auto& item : scene.items) {
    if (std::holds_alternative<PopClip>(item.op)) {
      cairo_restore(cr);
      continue;
    }
    cairo_matrix_t m;
    cairo_matrix_init(&m, item.transform.a, item.transform.b, item.transform.c, item.transform.d, item.transform.e,
                      item.transform.f);
    cairo_set_antialias(cr, item.aliasing ? CAIRO_ANTIALIAS_NONE : CAIRO_ANTIALIAS_GRAY);
    if (const auto* pc = std::get_if<PushClip>(&item.op)) {
      cairo_save(cr);
      cairo_save(cr);
      cairo_transform(cr, &m);
      cairo_path(cr, item.path);
      cairo_restore(cr);
      cairo_set_fill_rule(cr, pc->rule == fennic_common::FillRule::EvenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
      cairo_clip(cr);
      continue;
    }
    cairo_save(cr);
    cairo_transform(cr, &m);
    cairo_path(cr, item.path);
    if (const auto* f = std::get_if<Fill>(&item.op)) {
      cairo_restore(cr);
      cairo_set_fill_rule(cr, f->rule == fennic_common::FillRule::EvenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
      cairo_fill(cr);
    } else {
      const auto& st = std::get<StrokeWith>(item.op).style;
      cairo_set_line_width(cr, st.width);
      cairo_set_miter_limit(cr, st.miter_limit);
      using sarnitex::bezier::Cap;
      using sarnitex::bezier::Join;
      cairo_set_line_join(cr, st.join == Join::Miter   ? CAIRO_LINE_JOIN_MITER
                              : st.join == Join::Round ? CAIRO_LINE_JOIN_ROUND
                                                       : CAIRO_LINE_JOIN_BEVEL);
      cairo_set_line_cap(cr, st.end_cap == Cap::Butt    ? CAIRO_LINE_CAP_BUTT
                             : st.end_cap == Cap::Round ? CAIRO_LINE_CAP_ROUND
                                                        : CAIRO_LINE_CAP_SQUARE);
      cairo_set_dash(cr, st.dash_pattern.data(), int(st.dash_pattern.size()), st.dash_offset);
      cairo_stroke(cr);
      cairo_restore(cr);
    }
  }
  cairo_destroy(cr);
  cairo_surface_flush(surf);
  for (int y = 0; y < scene.height; ++y)
    std::memcpy(out.data() + std::size_t(y) * scene.width, data.data() + std::size_t(y) * stride, scene.width);
  cairo_surface_destroy(surf);
  return out;
}

}  // namespace sarnitex::raster_demo
