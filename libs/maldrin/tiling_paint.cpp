#include "maldrin/tiling_paint.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <optional>

#include "maldrin/interpret_raster_device.hpp"
#include "maldrin/offscreen_budget.hpp"
#include "maldrin_interpret/fixed_paint.hpp"
#include "maldrin_interpret/form_xobject.hpp"
#include "maldrin_interpret/thread_state.hpp"
#include "maldrin_interpret/xobject_drawing.hpp"

namespace sarnitex::maldrin_interpret {

// Uncoloured cells run their content through a device painting every shape
// with the pattern's colour.
SARNITEX_INTERPRETER_RUNS(, UncolouredPatternDevice<maldrin::RasterDevice>)

}  // namespace sarnitex::maldrin_interpret

namespace sarnitex::maldrin {

namespace fc = sarnitex::fennic_common;

namespace {

bool same_key(const TilingCellKey& a, const TilingCellKey& b) {
  return std::bit_cast<std::uint64_t>(a.scale_x) == std::bit_cast<std::uint64_t>(b.scale_x) &&
         std::bit_cast<std::uint64_t>(a.scale_y) == std::bit_cast<std::uint64_t>(b.scale_y) &&
         a.pattern_id == b.pattern_id && a.width == b.width && a.height == b.height && a.single == b.single &&
         a.stroke == b.stroke;
}

// Clamped to [lo, hi]; NaN becomes lo.
float clamp_nan(float v, float lo, float hi) {
  if (!(v >= lo)) return lo;
  return v > hi ? hi : v;
}

bool normal_float(float v) { return std::fpclassify(v) == FP_NORMAL; }

std::uint16_t side_u16(float v) {
  if (!(v > 0)) return 0;
  return v >= 65535.0f ? std::uint16_t{65535} : static_cast<std::uint16_t>(v);
}

std::shared_ptr<const fc::Pixmap> transparent_cell(std::uint16_t w, std::uint16_t h) {
  auto pixmap = std::make_shared<fc::Pixmap>(w, h);
  pixmap->transparency_hint = true;
  return pixmap;
}

void install_cell(RasterDevice& device, std::shared_ptr<const fc::Pixmap> cell, const bezier::Affine& pattern_matrix,
                  const bezier::Affine& cell_transform, fc::ExtendMode extend) {
  fc::ImageSpec image;
  image.source = std::move(cell);
  image.sampling = fc::ImageSampling{extend, extend, fc::SamplingQuality::Bilinear, 1.0f};
  const bezier::Affine paint_transform =
      affine_inverse(device.canvas.transform()) * pattern_matrix * affine_inverse(cell_transform);
  device.canvas.set_paint(std::move(image));
  device.canvas.set_paint_transform(paint_transform);
}

// Copies of a BBox larger than a step that a cell takes in, per axis.
constexpr int kMaxWrappedCopies = 16;

// Runs the pattern's content on `child`, clipped to the BBox. The cell
// holds one step from the BBox origin; where the BBox is larger than the
// step, what its copies put into that step (the content of the previous
// steps' copies reaching into it) is drawn there too, so that the content
// shows whole rather than cut at the step, as far as 16 copies per axis
// reach.
void run_cell_content(RasterDevice& child, const mi::TilingPattern& p, const bezier::Affine& t, bool is_stroke) {
  std::optional<mi::FormXObject> form = mi::load_form_xobject(p.stream);
  if (!form) return;
  const maldrin_syntax::SharedResources resources = mi::detail::form_resources(*form, p.resources);
  const double ax = std::fabs(p.x_step), ay = std::fabs(p.y_step);
  const bezier::Rect& b = p.bbox;
  auto copies = [](double extent, double step) {
    const double n = std::ceil(extent / step);
    return n >= 0 && n < kMaxWrappedCopies ? static_cast<int>(n) : 0;
  };
  // The step the cell holds, in pattern space (it may start a little
  // before the BBox origin when the cell is aligned to device pixels).
  const bezier::Affine inv = affine_inverse(t);
  const double wx0 = inv.e, wy0 = inv.f;
  const int nx = copies(b.x1 - b.x0, ax), ny = copies(b.y1 - b.y0, ay);
  for (int j = -ny; j <= 0; ++j)
    for (int i = -nx; i <= 0; ++i) {
      // Copies that reach no part of the step are skipped.
      if (b.x1 + i * ax <= wx0 || b.x0 + i * ax >= wx0 + ax || b.y1 + j * ay <= wy0 || b.y0 + j * ay >= wy0 + ay)
        continue;
      const bezier::Affine m = t * bezier::Affine::translate(i * ax, j * ay);
      mi::InterpreterContext context = mi::InterpreterContext::with_state(
          m, {0, 0, double(child.canvas.width()), double(child.canvas.height())}, p.cache, p.document,
          p.settings ? *p.settings : mi::InterpreterSettings{}, mi::GraphicsState::initial(m), p.depth);
      const bezier::PathEl clip[5] = {
          bezier::PathEl::move_to(m.apply({b.x0, b.y0})), bezier::PathEl::line_to(m.apply({b.x1, b.y0})),
          bezier::PathEl::line_to(m.apply({b.x1, b.y1})), bezier::PathEl::line_to(m.apply({b.x0, b.y1})),
          bezier::PathEl::close()};
      child.push_clip_path(mi::PathElements(clip), mi::FillRule::NonZero);
      maldrin_syntax::ContentLexer lexer(form->content.view(), true);
      if (p.colored) {
        mi::run_nested_content(lexer, resources, context, child);
      } else {
        mi::UncolouredPatternDevice<RasterDevice> fixed(child, mi::Paint{is_stroke ? p.stroke_color : p.fill_color});
        mi::run_nested_content(lexer, resources, context, fixed);
      }
      child.pop_clip_path();
    }
}

}  // namespace

std::shared_ptr<const fc::Pixmap> render_tiling_cell(RasterDevice& device, const mi::TilingPattern& p,
                                                     const TilingCellKey& key, std::uint16_t width,
                                                     std::uint16_t height, const bezier::Affine& t, bool is_stroke) {
  if (key.stroke != 2)
    for (const TilingCellEntry& e : device.pattern_cells)
      if (same_key(e.key, key)) return e.cell;

  std::shared_ptr<const fc::Pixmap> cell;
  mi::InterpreterThreadState& thread = mi::interpreter_thread_state();
  bool run = p.depth < kMaxTilingDepth;
  if (run && p.depth >= 2) {
    if (thread.nested_run_count >= mi::kMaxNestedRuns) {
      thread.limit_reached = true;
      run = false;
    } else {
      ++thread.nested_run_count;
    }
  }
  // The cell's pixels live as long as the paint; the canvas records beside
  // them while the content runs.
  std::optional<OffscreenReservation> reservation =
      run ? OffscreenReservation::take(std::uint64_t{width} * height * 4) : std::nullopt;
  if (!reservation) {
    cell = transparent_cell(width, height);
  } else {
    RasterDevice child(width, height, device.canvas.render_settings(), std::nullopt, device.glyph_outlines,
                       device.small_image_skip);
    child.image_resampler = device.image_resampler;
    child.in_pattern_cell = true;
    reservation->attach(child.canvas);
    run_cell_content(child, p, t, is_stroke);
    while (!child.layer_kinds.empty() || child.skipped_groups > 0) child.pop_transparency_group();
    if (child.canvas.coverage_full()) thread.limit_reached = true;
    auto pixmap = std::make_shared<fc::Pixmap>(width, height);
    child.canvas.render_to_pixmap(
        fc::ImageRegistry{},
        std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(pixmap->data.data()), pixmap->data.size() * 4), width,
        height);
    reservation->detach();
    pixmap->transparency_hint = true;
    cell = std::move(pixmap);
  }
  if (key.stroke != 2) {
    if (device.pattern_cells.size() >= kMaxTilingCells) device.pattern_cells.erase(device.pattern_cells.begin());
    device.pattern_cells.push_back({key, cell});
  }
  return cell;
}

PaintSetup tiling_setup(RasterDevice& device, const mi::TilingPattern& p, std::span<const bezier::PathEl> path,
                        bool is_stroke) {
  const bezier::Affine& c = device.canvas.transform();
  const bezier::Affine& m = p.matrix;
  const double x0 = p.bbox.x0, y0 = p.bbox.y0;
  const double bw = p.bbox.x1 - p.bbox.x0, bh = p.bbox.y1 - p.bbox.y0;
  // 1. Between 1 and 3000 pixels of cell content per side.
  float sx = clamp_nan(static_cast<float>(std::hypot(m.a, m.b)), static_cast<float>(1 / bw),
                       static_cast<float>(kMaxCellSide / bw));
  float sy = clamp_nan(static_cast<float>(std::hypot(m.c, m.d)), static_cast<float>(1 / bh),
                       static_cast<float>(kMaxCellSide / bh));
  const std::uint8_t stroke_byte = p.colored ? (is_stroke ? 1 : 0) : 2;
  const float ax = std::fabs(p.x_step), ay = std::fabs(p.y_step);

  // 3. Steps too large for a cell: when the shape lies within the reach of
  // the copy at the origin, that copy alone is drawn.
  const double det = m.a * m.d - m.b * m.c;
  if (std::isfinite(sx) && sx > 0 && std::isfinite(sy) && sy > 0 &&
      (ax * sx > kMaxCellSide || ay * sy > kMaxCellSide) && std::isfinite(det) && std::fabs(det) >= 1e-12) {
    // 2. How far a stroke reaches beyond its path.
    double e = 0;
    if (is_stroke) {
      const double sigma =
          (std::sqrt((c.a + c.d) * (c.a + c.d) + (c.b - c.c) * (c.b - c.c)) +
           std::sqrt((c.a - c.d) * (c.a - c.d) + (c.b + c.c) * (c.b + c.c))) / 2;
      const double miter = device.canvas.stroke().miter_limit;
      const double spread = std::isfinite(miter) ? std::max(miter, std::numbers::sqrt2) : INFINITY;
      e = sigma * device.canvas.stroke().width * 0.5 * spread;
    }
    double dx0 = INFINITY, dy0 = INFINITY, dx1 = -INFINITY, dy1 = -INFINITY;
    for (const bezier::PathEl& el : path)
      for (int k = 0; k < el.point_count(); ++k) {
        const bezier::Point q = c.apply(el.p[k]);
        dx0 = std::min(dx0, q.x);
        dy0 = std::min(dy0, q.y);
        dx1 = std::max(dx1, q.x);
        dy1 = std::max(dy1, q.y);
      }
    dx0 -= e;
    dy0 -= e;
    dx1 += e;
    dy1 += e;
    const bezier::Affine inv = affine_inverse(m);
    double px0 = INFINITY, py0 = INFINITY, px1 = -INFINITY, py1 = -INFINITY;
    for (const bezier::Point corner : {bezier::Point{dx0, dy0}, {dx1, dy0}, {dx1, dy1}, {dx0, dy1}}) {
      const bezier::Point q = inv.apply(corner);
      px0 = std::min(px0, q.x);
      py0 = std::min(py0, q.y);
      px1 = std::max(px1, q.x);
      py1 = std::max(py1, q.y);
    }
    const bool finite = std::isfinite(ax) && std::isfinite(ay) && std::isfinite(px0) && std::isfinite(py0) &&
                        std::isfinite(px1) && std::isfinite(py1);
    if (finite && px0 > p.bbox.x1 - ax && px1 < x0 + ax && py0 > p.bbox.y1 - ay && py1 < y0 + ay) {
      auto padded = [](double extent, float s) {
        const std::uint16_t v = side_u16(std::ceil(static_cast<float>(extent) * s));
        return static_cast<std::uint16_t>(std::min<std::uint32_t>(v + 2u, 65535u));
      };
      const std::uint16_t w = padded(bw, sx), h = padded(bh, sy);
      const bezier::Affine t = bezier::Affine::translate(1, 1) * bezier::Affine::scale(sx, sy) *
                               bezier::Affine::translate(-x0, -y0);
      const TilingCellKey key{sx, sy, p.id, w, h, 1, stroke_byte};
      install_cell(device, render_tiling_cell(device, p, key, w, h, t, is_stroke), m, t, fc::ExtendMode::Pad);
      return {PaintSetup::Direct{}};
    }
  }

  // 4. Steps beyond 3000 pixels are squeezed to 3000.
  if (normal_float(p.x_step) && ax * sx > kMaxCellSide) sx = kMaxCellSide / ax;
  if (normal_float(p.y_step) && ay * sy > kMaxCellSide) sy = kMaxCellSide / ay;
  // 5. A whole number of pixels per step.
  auto cell_side = [](float step, float& s) -> std::uint16_t {
    const double px = static_cast<double>(step) * s;
    if (std::fpclassify(px) == FP_NORMAL && px > 0) {
      const double w = std::clamp(std::round(px), 1.0, static_cast<double>(kMaxCellSide));
      s = static_cast<float>(w / step);
      return static_cast<std::uint16_t>(w);
    }
    return std::isinf(px) ? static_cast<std::uint16_t>(kMaxCellSide) : std::uint16_t{1};
  };
  const std::uint16_t w = cell_side(ax, sx), h = cell_side(ay, sy);
  // 6. One step of the pattern from the BBox origin. With a negative step
  // the copies at i × step are those at i × |step|: the cell is not
  // mirrored.
  bezier::Affine t{sx, 0, 0, sy, -sx * x0, -sy * y0};
  // When a cell pixel is a device pixel, the cell is moved by less than a
  // pixel so that its grid is the device's: the copies then fall on whole
  // pixels, as the content drawn directly would.
  const bezier::Affine cell_to_device = m * affine_inverse(t);
  if (m.b == 0 && m.c == 0 && std::fabs(std::fabs(cell_to_device.a) - 1) < 1e-6 &&
      std::fabs(std::fabs(cell_to_device.d) - 1) < 1e-6) {
    const auto shift = [](double origin, double ratio) {
      const double f = ratio > 0 ? origin - std::floor(origin) : std::ceil(origin) - origin;
      return std::isfinite(f) ? f : 0.0;
    };
    t.e += shift(cell_to_device.e, cell_to_device.a);
    t.f += shift(cell_to_device.f, cell_to_device.d);
  }
  const TilingCellKey key{sx, sy, p.id, w, h, 0, stroke_byte};
  install_cell(device, render_tiling_cell(device, p, key, w, h, t, is_stroke), m, t, fc::ExtendMode::Repeat);
  return {PaintSetup::Direct{}};
}

}  // namespace sarnitex::maldrin
