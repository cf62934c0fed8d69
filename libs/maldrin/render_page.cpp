#include "maldrin/render_page.hpp"

#include "maldrin/annotation_pass.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>
#include <vector>

#include "maldrin_interpret/form_xobject.hpp"
#include "maldrin_interpret/interpret.hpp"
#include "maldrin_interpret/image_xobject.hpp"
#include "maldrin_interpret/page_services.hpp"
#include "maldrin_interpret/path_operators.hpp"
#include "maldrin_interpret/thread_state.hpp"
#include "maldrin_interpret/xobject_drawing.hpp"
#include "maldrin_syntax/content.hpp"
#include "maldrin_syntax/kinds.hpp"
#include "maldrin_syntax/resolve.hpp"
#include "support/numeric.hpp"

namespace sarnitex::maldrin {

namespace ms = maldrin_syntax;
namespace mi = maldrin_interpret;

namespace {

constexpr float kMinExtent = 0.000244140625f;  // 2^-12
constexpr std::uint64_t kMaxPendingContent = (std::uint64_t{1} << 28) - 1;

// The render box in page space: the crop box clipped to the media box.
ms::SyntaxRect visible_box(const ms::SyntaxPage& page) {
  const ms::SyntaxRect& m = page.media_box;
  const ms::SyntaxRect& c = page.crop_box;
  ms::SyntaxRect r;
  r.x0 = std::fmax(m.x0, c.x0);
  r.y0 = std::fmax(m.y0, c.y0);
  r.x1 = std::fmax(std::fmin(m.x1, c.x1), r.x0);
  r.y1 = std::fmax(std::fmin(m.y1, c.y1), r.y0);
  return r;
}

std::uint16_t pixmap_side(float extent, float scale) {
  const float v = std::floor(extent * scale);
  if (!(v > 0)) return 0;
  return v >= 65535.0f ? std::uint16_t{65535} : static_cast<std::uint16_t>(v);
}

bezier::Affine render_transform(const ms::SyntaxPage& page, const PageRasterSettings& r) {
  const ms::SyntaxTransform b = ms::maldrin_page_render_box(page, true);
  const double sx = r.scale_x, sy = r.scale_y;
  return {sx * b.a, sy * b.b, sx * b.c, sy * b.d, sx * b.e - r.offset_x, sy * b.f - r.offset_y};
}

// Per-thread JBIG2 state around one page: the budget in force while the
// page draws, unlimited afterwards; the refusal flag cleared both times.
void reset_jbig2_state(std::uint64_t budget) {
  mi::interpreter_thread_state().image_budget = budget;
  mi::jbig2_mask_skipped() = false;
}

}  // namespace

PageExtent page_extent(const ms::SyntaxPage& page) {
  const ms::SyntaxRect box = visible_box(page);
  float w = support::saturating_float(box.x1 - box.x0);
  float h = support::saturating_float(box.y1 - box.y0);
  const float unit = page.user_unit;
  if (!(std::fabs(w) > kMinExtent) || !(std::fabs(h) > kMinExtent)) {
    w = 612.0f;
    h = 792.0f;
  } else {
    float least = 1.0f / unit;
    if (least * unit < 1.0f) least = std::nextafter(least, std::numeric_limits<float>::infinity());
    w = std::max(w, least);
    h = std::max(h, least);
  }
  w *= unit;
  h *= unit;
  if (page.rotation == ms::PageRotation::Rotate90 || page.rotation == ms::PageRotation::Rotate270) std::swap(w, h);
  return {w, h};
}

std::pair<std::uint16_t, std::uint16_t> page_pixmap_size(const ms::SyntaxPage& page,
                                                         const PageRasterSettings& settings) {
  const PageExtent e = page_extent(page);
  const std::uint16_t w = settings.width ? *settings.width : pixmap_side(e.width, settings.scale_x);
  const std::uint16_t h = settings.height ? *settings.height : pixmap_side(e.height, settings.scale_y);
  return {w, h};
}

void render_page(const ms::SyntaxDocument& document, const ms::SyntaxPage& page, const RenderCache& cache,
                 const PageInterpreterSettings& settings, const PageRasterSettings& raster,
                 std::span<std::uint8_t> buffer) {
  const auto [width, height] = page_pixmap_size(page, raster);
  if (buffer.size() != std::uint64_t{width} * height * 4) return;

  const bezier::Affine t = render_transform(page, raster);
  mi::InterpreterContext context =
      mi::InterpreterContext::create(t, {0, 0, static_cast<double>(width), static_cast<double>(height)},
                                     cache.interpreter_cache, document.data(), settings.interpreter);
  // The document's optional content under these settings, made once per
  // interpreter cache.
  {
    const ms::SyntaxDocumentFields& fields = document.fields();
    std::optional<ms::SyntaxDict> catalog;
    if (fields.catalog.number != 0) {
      ms::Resolved<ms::SyntaxDict> r = ms::resolve_object<ms::SyntaxDict>(document.context(), fields.catalog);
      if (r.is_value()) catalog = r.value();
    }
    context.optional_content =
        mi::document_optional_content(cache.interpreter_cache, catalog ? &*catalog : nullptr, settings.interpreter);
  }

  RasterDevice device(width, height, fennic_cpu::RenderSettings{fennic_common::Level::detect()}, raster.reading_colors,
                      cache.glyph_outlines, settings.small_image_skip);
  fennic_cpu::RenderCanvas& canvas = device.canvas;
  if (raster.max_coverage) canvas.set_max_coverage(*raster.max_coverage);
  const bool reading = raster.reading_colors.has_value();
  if (reading) device.push_group_layer(nullptr, 0, 1.0f);

  canvas.set_paint(raster.background);
  canvas.fill_rect({0, 0, static_cast<double>(width), static_cast<double>(height)});

  {
    // The visible box as the page clip, in device space.
    const ms::SyntaxRect box = visible_box(page);
    bezier::BezPath clip;
    clip.move_to(t.apply({box.x0, box.y0}));
    clip.line_to(t.apply({box.x1, box.y0}));
    clip.line_to(t.apply({box.x1, box.y1}));
    clip.line_to(t.apply({box.x0, box.y1}));
    clip.close_path();
    canvas.set_transform(bezier::Affine::identity());
    canvas.set_fill_rule(fennic_cpu::FillRule::NonZero);
    canvas.push_clip_path(clip);
  }
  if (!reading) device.push_group_layer(nullptr, 0, 1.0f);

  const std::uint64_t jbig2_budget = settings.interpreter.image_budget;
  reset_jbig2_state(jbig2_budget);

  // The content, read a window at a time; only an unfinished operator grows
  // what is held, up to 256 MiB.
  ms::PageContentReader content = ms::maldrin_page_content_data(page.dict);
  const std::uint64_t depth = context.save_depth();
  context.save_state(mi::SaveKind::Internal);
  bool dropped = false;
  {
    mi::DefaultColorSpaces defaults;
    mi::ColorSpaceContext colors{page.resources, &defaults, context.cache()};
    bool cancelled = false;
    std::uint64_t pending = 0;
    const bool whole = ms::maldrin_for_each_content_operation(
        [&](support::Bytes& out, std::uint64_t count) {
          pending = out.size();
          return content.read(out, count);
        },
        ms::kContentWindow,
        [&](const ms::ContentLexer& lexer) {
          if (context.settings().is_cancelled()) {
            cancelled = true;
            return false;
          }
          if (const std::optional<mi::TypedOperation> op = mi::decode_operation(lexer))
            mi::dispatch_operation(*op, page.resources, colors, context, device);
          return true;
        });
    // The loop gives up on an operator still unfinished past the limit.
    if (!whole && !cancelled && pending >= kMaxPendingContent) dropped = true;
  }
  // Undo the saves the content left open and the one made above, then the
  // clips the content set at the page's own level outside any save.
  while (context.save_depth() > depth) context.restore_state(device);
  {
    std::vector<std::uint8_t>& base_clips = context.state().clip_kinds;
    while (!base_clips.empty()) {
      if (base_clips.back()) device.pop_clip_path();
      base_clips.pop_back();
    }
    context.clip_boxes.resize(1);
  }
  context.path.clear();
  context.pending_clip.reset();

  // Dropped content (an operator unfinished past the limit, the reader's
  // cut, the interpreter's budgets, a refused JBIG2 mask), then a fallback
  // colour.
  if (dropped || content.cut_off() || mi::jbig2_mask_skipped())
    settings.interpreter.warn(mi::InterpreterWarning::LimitReached);
  mi::report_thread_flags(context);

  if (settings.draw_annotations) {
    if (const std::optional<ms::SyntaxArray> annots = page.dict.get<ms::SyntaxArray>("Annots")) {
      // On a context of their own at the page's base state, which a
      // cancelled content run does not stop and marked content the page
      // left open does not hide.
      mi::InterpreterSettings annotation_settings = settings.interpreter;
      annotation_settings.cancelled = nullptr;
      mi::InterpreterContext annotations = mi::InterpreterContext::with_state(
          t, {0, 0, static_cast<double>(width), static_cast<double>(height)}, cache.interpreter_cache,
          document.data(), std::move(annotation_settings), mi::GraphicsState::initial(t), 0);
      annotations.optional_content = context.optional_content;
      device.in_annotations = true;
      AnnotationPainter<RasterDevice>(page, settings, annotations, device).run(*annots);
      device.in_annotations = false;
      // What the appearances met (a warning already given is given again;
      // the job keeps each code once).
      if (mi::jbig2_mask_skipped()) settings.interpreter.warn(mi::InterpreterWarning::LimitReached);
      mi::report_thread_flags(annotations);
    }
  }
  reset_jbig2_state(std::numeric_limits<std::uint64_t>::max());
  if (canvas.coverage_full()) settings.interpreter.warn(mi::InterpreterWarning::LimitReached);

  if (reading) {
    canvas.pop_clip_path();
    device.pop_transparency_group();
  } else {
    device.pop_transparency_group();
    canvas.pop_clip_path();
  }
  canvas.render_to_pixmap(fennic_cpu::ImageRegistry{}, buffer, width, height);
}

}  // namespace sarnitex::maldrin
