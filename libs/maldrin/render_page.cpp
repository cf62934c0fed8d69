#include "maldrin/render_page.hpp"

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

// ---- annotations --------------------------------------------------------

constexpr std::string_view kLink = "Link";
constexpr std::string_view kWidget = "Widget";
constexpr std::string_view kPopup = "Popup";

std::int64_t annotation_flags(const ms::SyntaxDict& annot) {
  const std::optional<ms::SyntaxNumber> f = annot.get<ms::SyntaxNumber>("F");
  return f && f->is_integer() ? f->as_integer() : 0;
}

// A stream entry of a dictionary with the reference it was written as
// (none for a direct stream).
struct StreamEntry {
  ms::SyntaxStream stream;
  std::optional<ms::SyntaxObjRef> reference;
};

std::optional<StreamEntry> stream_entry(const ms::SyntaxDict& dict, std::string_view key) {
  ms::Resolved<ms::SyntaxStream> r = dict.get_unresolved<ms::SyntaxStream>(key);
  if (r.is_value()) return StreamEntry{r.value(), std::nullopt};
  if (!r.is_reference()) return std::nullopt;
  std::optional<ms::SyntaxStream> s = ms::resolve_chain<ms::SyntaxStream>(dict.context(), r.reference());
  if (!s) return std::nullopt;
  return StreamEntry{std::move(*s), r.reference()};
}

// The normal appearance: /N as a stream, or the entry of /N under /AS.
std::optional<StreamEntry> normal_appearance(const ms::SyntaxDict& annot) {
  const std::optional<ms::SyntaxDict> ap = annot.get<ms::SyntaxDict>("AP");
  if (!ap) return std::nullopt;
  if (std::optional<StreamEntry> n = stream_entry(*ap, "N")) return n;
  const std::optional<ms::SyntaxDict> states = ap->get<ms::SyntaxDict>("N");
  if (!states) return std::nullopt;
  const std::optional<ms::SyntaxName> state = annot.get<ms::SyntaxName>("AS");
  if (!state) return std::nullopt;
  return stream_entry(*states, state->str());
}

template <class Device>
class AnnotationPainter {
 public:
  AnnotationPainter(const ms::SyntaxPage& page, const PageInterpreterSettings& settings,
                    mi::InterpreterContext& context, Device& device)
      : page_(page), settings_(settings), context_(context), device_(device) {}

  void run(const ms::SyntaxArray& annots) {
    for (const bool widgets : {false, true}) {
      ms::SyntaxArrayIter it = annots.iter();
      while (std::optional<ms::SyntaxDict> annot = it.next<ms::SyntaxDict>()) draw(*annot, widgets);
    }
  }

 private:
  void draw(const ms::SyntaxDict& annot, bool widgets) {
    const std::optional<ms::SyntaxName> subtype_name = annot.get<ms::SyntaxName>("Subtype");
    const std::optional<std::string_view> subtype =
        subtype_name ? std::optional<std::string_view>(subtype_name->str()) : std::nullopt;
    if (widgets != (subtype == kWidget)) return;
    const std::int64_t flags = annotation_flags(annot);
    if ((flags & 2) != 0 || (flags & 32) != 0) return;
    if (subtype == kPopup) return;
    if ((flags & 1) != 0 && (!subtype || !mi::is_known_annotation_subtype(support::as_bytes(*subtype)))) return;
    const bool link_or_widget = subtype == kLink || subtype == kWidget;
    if (!link_or_widget && subtype != kPopup) {
      if (annot.get<ms::SyntaxDict>("IRT")) {
        const std::optional<ms::SyntaxName> rt = annot.get<ms::SyntaxName>("RT");
        if (!rt || rt->str() != "Group") return;
      }
    }
    if (settings_.forms_only && !link_or_widget) return;

    const std::optional<StreamEntry> appearance = normal_appearance(annot);
    std::optional<mi::FormXObject> form;
    if (appearance) form = mi::load_form_xobject(appearance->stream);
    if (!form) {
      if (subtype == "Highlight") highlight(annot);
      return;
    }
    draw_appearance(annot, *form, appearance->reference, flags, !link_or_widget);
  }

  void draw_appearance(const ms::SyntaxDict& annot, const mi::FormXObject& form,
                       std::optional<ms::SyntaxObjRef> reference, std::int64_t flags, bool may_turn) {
    const std::optional<ms::FixedArray<double, 4>> rect = annot.get<ms::FixedArray<double, 4>>("Rect");
    if (!rect) return;
    // The BBox through the form matrix, as its bounding box.
    const bezier::Affine& m = form.matrix;
    const bezier::Point corners[4] = {m.apply({form.bbox[0], form.bbox[1]}), m.apply({form.bbox[2], form.bbox[1]}),
                                      m.apply({form.bbox[2], form.bbox[3]}), m.apply({form.bbox[0], form.bbox[3]})};
    double bx0 = corners[0].x, by0 = corners[0].y, bx1 = bx0, by1 = by0;
    for (const bezier::Point& p : corners) {
      bx0 = std::min(bx0, p.x);
      by0 = std::min(by0, p.y);
      bx1 = std::max(bx1, p.x);
      by1 = std::max(by1, p.y);
    }
    const double r0x = (*rect)[0], r0y = (*rect)[1], r1x = (*rect)[2], r1y = (*rect)[3];
    const double sx = (r1x - r0x) / (bx1 - bx0);
    const double sy = (r1y - r0y) / (by1 - by0);
    bezier::Affine a{sx, 0, 0, sy, r0x - bx0 * sx, r0y - by0 * sy};
    if ((flags & 16) != 0 && may_turn) {
      // Keep the appearance upright: turn it about the upper-left corner
      // of /Rect against the page's rotation.
      static constexpr double kCos[4] = {1, 0, -1, 0};
      static constexpr double kSin[4] = {0, 1, 0, -1};
      const int q = static_cast<int>(page_.rotation);
      const double c = kCos[q], s = kSin[q];
      const double px = std::min(r0x, r1x), py = std::max(r0y, r1y);
      a = {c * a.a, s * a.a, -s * a.d, c * a.d, c * a.e - s * a.f + px - (c * px - s * py),
           s * a.e + c * a.f + py - (s * px + c * py)};
    }
    const bool finite = std::isfinite(bx0) && std::isfinite(by0) && std::isfinite(bx1) && std::isfinite(by1) &&
                        std::isfinite(a.a) && std::isfinite(a.b) && std::isfinite(a.c) && std::isfinite(a.d) &&
                        std::isfinite(a.e) && std::isfinite(a.f);
    if (!finite || !(bx1 - bx0 > 0) || !(by1 - by0 > 0)) return;

    const std::uint64_t depth = context_.save_depth();
    context_.save_state(mi::SaveKind::Internal);
    context_.concat_transform(a);
    context_.push_transform();
    {
      const mi::DrawGuard guard(reference);
      if (guard.entered()) mi::draw_form_xobject(page_.resources, form, context_, device_, reference);
    }
    context_.pop_transform();
    while (context_.save_depth() > depth) context_.restore_state(device_);
    context_.path.clear();
  }

  // A highlight without an appearance: its quadrilaterals filled in /C at
  // /CA with Multiply.
  void highlight(const ms::SyntaxDict& annot) {
    const std::optional<std::vector<float>> quads = number_array(annot, "QuadPoints");
    if (!quads || quads->empty() || quads->size() % 8 != 0) return;
    const std::optional<std::vector<float>> c = number_array(annot, "C");
    if (!c) return;
    mi::SharedColorSpace space;
    switch (c->size()) {
      case 1: space = mi::ColorSpace::device_gray(); break;
      case 3: space = mi::ColorSpace::device_rgb(); break;
      case 4: space = mi::ColorSpace::device_cmyk(); break;
      default: return;
    }
    float alpha = 1;
    if (const std::optional<ms::SyntaxNumber> ca = annot.get<ms::SyntaxNumber>("CA"))
      alpha = support::saturating_float(ca->as_f64());
    alpha = std::isnan(alpha) ? 0.0f : std::clamp(alpha, 0.0f, 1.0f);

    const std::uint64_t depth = context_.save_depth();
    context_.save_state(mi::SaveKind::Internal);
    mi::GraphicsState& s = context_.state();
    s.fill_color_space = space;
    s.fill_color = mi::ColorComponents(c->data(), c->size());
    s.fill_alpha = alpha;
    s.soft_mask = nullptr;
    s.blend_mode = 1;  // Multiply
    context_.path.clear();
    for (std::size_t i = 0; i < quads->size(); i += 8) {
      const float* q = quads->data() + i;
      mi::path_move_to(context_, {q[0], q[1]});
      mi::path_line_to(context_, {q[2], q[3]});
      mi::path_line_to(context_, {q[6], q[7]});
      mi::path_line_to(context_, {q[4], q[5]});
      mi::path_close(context_);
    }
    mi::paint_path(context_, device_, ms::ContentOperator::f);
    context_.path.clear();
    while (context_.save_depth() > depth) context_.restore_state(device_);
  }

  const ms::SyntaxPage& page_;
  const PageInterpreterSettings& settings_;
  mi::InterpreterContext& context_;
  Device& device_;
};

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
