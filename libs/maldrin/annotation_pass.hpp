#pragma once
// The annotation pass of a page: the normal appearances of the page's
// annotations drawn over its content (other annotations first, then form
// fields), with the visibility rules of the flags, replies and popups, and
// highlights without an appearance filled from their quadrilaterals. The
// page renderer and text extraction draw through it onto their devices.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "maldrin/raster_device.hpp"
#include "maldrin/render_page.hpp"
#include "maldrin_interpret/form_xobject.hpp"
#include "maldrin_interpret/interpret.hpp"
#include "maldrin_interpret/page_services.hpp"
#include "maldrin_interpret/path_operators.hpp"
#include "maldrin_interpret/xobject_drawing.hpp"
#include "maldrin_syntax/kinds.hpp"
#include "maldrin_syntax/pages.hpp"
#include "maldrin_syntax/resolve.hpp"
#include "support/numeric.hpp"

namespace sarnitex::maldrin {

namespace annotation_pass_detail {

namespace ms = maldrin_syntax;
namespace mi = maldrin_interpret;

inline constexpr std::string_view kLink = "Link";
inline constexpr std::string_view kWidget = "Widget";
inline constexpr std::string_view kPopup = "Popup";

inline std::int64_t annotation_flags(const ms::SyntaxDict& annot) {
  const std::optional<ms::SyntaxNumber> f = annot.get<ms::SyntaxNumber>("F");
  return f && f->is_integer() ? f->as_integer() : 0;
}

// A stream entry of a dictionary with the reference it was written as
// (none for a direct stream).
struct StreamEntry {
  ms::SyntaxStream stream;
  std::optional<ms::SyntaxObjRef> reference;
};

inline std::optional<StreamEntry> stream_entry(const ms::SyntaxDict& dict, std::string_view key) {
  ms::Resolved<ms::SyntaxStream> r = dict.get_unresolved<ms::SyntaxStream>(key);
  if (r.is_value()) return StreamEntry{r.value(), std::nullopt};
  if (!r.is_reference()) return std::nullopt;
  std::optional<ms::SyntaxStream> s = ms::resolve_chain<ms::SyntaxStream>(dict.context(), r.reference());
  if (!s) return std::nullopt;
  return StreamEntry{std::move(*s), r.reference()};
}

// The normal appearance: /N as a stream, or the entry of /N under /AS.
inline std::optional<StreamEntry> normal_appearance(const ms::SyntaxDict& annot) {
  const std::optional<ms::SyntaxDict> ap = annot.get<ms::SyntaxDict>("AP");
  if (!ap) return std::nullopt;
  if (std::optional<StreamEntry> n = stream_entry(*ap, "N")) return n;
  const std::optional<ms::SyntaxDict> states = ap->get<ms::SyntaxDict>("N");
  if (!states) return std::nullopt;
  const std::optional<ms::SyntaxName> state = annot.get<ms::SyntaxName>("AS");
  if (!state) return std::nullopt;
  return stream_entry(*states, state->str());
}

}  // namespace annotation_pass_detail

// Draws the annotations of `annots` onto `device` through `context`; the
// settings say whether only links and form fields are drawn.
template <class Device>
class AnnotationPainter {
 public:
  AnnotationPainter(const maldrin_syntax::SyntaxPage& page, const PageInterpreterSettings& settings,
                    maldrin_interpret::InterpreterContext& context, Device& device)
      : page_(page), settings_(settings), context_(context), device_(device) {}

  void run(const maldrin_syntax::SyntaxArray& annots) {
    for (const bool widgets : {false, true}) {
      maldrin_syntax::SyntaxArrayIter it = annots.iter();
      while (std::optional<maldrin_syntax::SyntaxDict> annot = it.next<maldrin_syntax::SyntaxDict>()) draw(*annot, widgets);
    }
  }

 private:
  void draw(const maldrin_syntax::SyntaxDict& annot, bool widgets) {
    const std::optional<maldrin_syntax::SyntaxName> subtype_name = annot.get<maldrin_syntax::SyntaxName>("Subtype");
    const std::optional<std::string_view> subtype =
        subtype_name ? std::optional<std::string_view>(subtype_name->str()) : std::nullopt;
    if (widgets != (subtype == annotation_pass_detail::kWidget)) return;
    const std::int64_t flags = annotation_pass_detail::annotation_flags(annot);
    if ((flags & 2) != 0 || (flags & 32) != 0) return;
    if (subtype == annotation_pass_detail::kPopup) return;
    if ((flags & 1) != 0 && (!subtype || !maldrin_interpret::is_known_annotation_subtype(support::as_bytes(*subtype)))) return;
    const bool link_or_widget = subtype == annotation_pass_detail::kLink || subtype == annotation_pass_detail::kWidget;
    if (!link_or_widget && subtype != annotation_pass_detail::kPopup) {
      if (annot.get<maldrin_syntax::SyntaxDict>("IRT")) {
        const std::optional<maldrin_syntax::SyntaxName> rt = annot.get<maldrin_syntax::SyntaxName>("RT");
        if (!rt || rt->str() != "Group") return;
      }
    }
    if (settings_.forms_only && !link_or_widget) return;

    const std::optional<annotation_pass_detail::StreamEntry> appearance = annotation_pass_detail::normal_appearance(annot);
    std::optional<maldrin_interpret::FormXObject> form;
    if (appearance) form = maldrin_interpret::load_form_xobject(appearance->stream);
    if (!form) {
      if (subtype == "Highlight") highlight(annot);
      return;
    }
    draw_appearance(annot, *form, appearance->reference, flags, !link_or_widget);
  }

  void draw_appearance(const maldrin_syntax::SyntaxDict& annot, const maldrin_interpret::FormXObject& form,
                       std::optional<maldrin_syntax::SyntaxObjRef> reference, std::int64_t flags, bool may_turn) {
    const std::optional<maldrin_syntax::FixedArray<double, 4>> rect = annot.get<maldrin_syntax::FixedArray<double, 4>>("Rect");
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
    context_.save_state(maldrin_interpret::SaveKind::Internal);
    context_.concat_transform(a);
    context_.push_transform();
    {
      const maldrin_interpret::DrawGuard guard(reference);
      if (guard.entered()) maldrin_interpret::draw_form_xobject(page_.resources, form, context_, device_, reference);
    }
    context_.pop_transform();
    while (context_.save_depth() > depth) context_.restore_state(device_);
    context_.path.clear();
  }

  // A highlight without an appearance: its quadrilaterals filled in /C at
  // /CA with Multiply.
  void highlight(const maldrin_syntax::SyntaxDict& annot) {
    const std::optional<std::vector<float>> quads = number_array(annot, "QuadPoints");
    if (!quads || quads->empty() || quads->size() % 8 != 0) return;
    const std::optional<std::vector<float>> c = number_array(annot, "C");
    if (!c) return;
    maldrin_interpret::SharedColorSpace space;
    switch (c->size()) {
      case 1: space = maldrin_interpret::ColorSpace::device_gray(); break;
      case 3: space = maldrin_interpret::ColorSpace::device_rgb(); break;
      case 4: space = maldrin_interpret::ColorSpace::device_cmyk(); break;
      default: return;
    }
    float alpha = 1;
    if (const std::optional<maldrin_syntax::SyntaxNumber> ca = annot.get<maldrin_syntax::SyntaxNumber>("CA"))
      alpha = support::saturating_float(ca->as_f64());
    alpha = std::isnan(alpha) ? 0.0f : std::clamp(alpha, 0.0f, 1.0f);

    const std::uint64_t depth = context_.save_depth();
    context_.save_state(maldrin_interpret::SaveKind::Internal);
    maldrin_interpret::GraphicsState& s = context_.state();
    s.fill_color_space = space;
    s.fill_color = maldrin_interpret::ColorComponents(c->data(), c->size());
    s.fill_alpha = alpha;
    s.soft_mask = nullptr;
    s.blend_mode = 1;  // Multiply
    context_.path.clear();
    for (std::size_t i = 0; i < quads->size(); i += 8) {
      const float* q = quads->data() + i;
      maldrin_interpret::path_move_to(context_, {q[0], q[1]});
      maldrin_interpret::path_line_to(context_, {q[2], q[3]});
      maldrin_interpret::path_line_to(context_, {q[6], q[7]});
      maldrin_interpret::path_line_to(context_, {q[4], q[5]});
      maldrin_interpret::path_close(context_);
    }
    maldrin_interpret::paint_path(context_, device_, maldrin_syntax::ContentOperator::f);
    context_.path.clear();
    while (context_.save_depth() > depth) context_.restore_state(device_);
  }

  const maldrin_syntax::SyntaxPage& page_;
  const PageInterpreterSettings& settings_;
  maldrin_interpret::InterpreterContext& context_;
  Device& device_;
};


}  // namespace sarnitex::maldrin
