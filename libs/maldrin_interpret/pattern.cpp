#include "maldrin_interpret/pattern.hpp"

#include <atomic>
#include <cmath>

#include <xxhash.h>

#include "maldrin_interpret/color_convert.hpp"
#include "maldrin_syntax/filter.hpp"
#include "maldrin_syntax/resolve.hpp"

namespace sarnitex::maldrin_interpret {

namespace {

constexpr float kMinStep = 1.0f / 256.0f;

std::atomic<std::uint64_t> g_tiling_ids{0};

std::optional<NamedObject> find_named(const ms::SharedResources& resources, std::string_view name,
                                      std::optional<ms::SyntaxDict> ms::SyntaxResources::*category) {
  for (const ms::SyntaxResources* r = resources.get(); r; r = r->parent.get()) {
    const std::optional<ms::SyntaxDict>& dict = r->*category;
    if (!dict) continue;
    const ms::Resolved<ms::SyntaxObject> written = dict->get_unresolved<ms::SyntaxObject>(name);
    if (written.is_value()) return NamedObject{written.value(), std::nullopt};
    if (written.is_reference())
      if (std::optional<ms::SyntaxObject> object = dict->get<ms::SyntaxObject>(name))
        return NamedObject{std::move(*object), written.reference()};
  }
  return std::nullopt;
}

bezier::Affine matrix_of(const ms::SyntaxDict& dict) {
  if (std::optional<ms::FixedArray<double, 6>> m = dict.get<ms::FixedArray<double, 6>>("Matrix"))
    return {(*m)[0], (*m)[1], (*m)[2], (*m)[3], (*m)[4], (*m)[5]};
  return bezier::Affine::identity();
}

Color cell_color(const SharedColorSpace& space, const ColorComponents& components, float alpha) {
  const PatternSpace* pattern = space ? space->get_if<PatternSpace>() : nullptr;
  SharedColorSpace base = pattern && pattern->underlying ? pattern->underlying : ColorSpace::device_gray();
  return Color{std::move(base), components, alpha};
}

void write_key(SipHasher13& h, const CacheKey& k) {
  h.write_u64(k.lo);
  h.write_u64(k.hi);
}

// The bytes of every category of the captured resources, innermost first:
// a cell without Resources of its own draws with them.
void write_resources(SipHasher13& h, const ms::SharedResources& resources) {
  for (const ms::SyntaxResources* r = resources.get(); r; r = r->parent.get()) {
    for (const std::optional<ms::SyntaxDict>* d : {&r->ext_g_state, &r->font, &r->properties, &r->color_space,
                                                   &r->x_object, &r->pattern, &r->shading})
      h.write_counted(*d ? (*d)->bytes() : support::ByteView{});
  }
}

CacheKey tiling_key(const ms::SyntaxStream& stream, std::optional<ms::SyntaxObjRef> ref,
                    const ms::SharedResources& resources) {
  SipHasher13 h;
  write_key(h, cache_key_of_bytes(stream.dict().bytes()));
  h.write_u64(ref ? 1 : 0);
  if (ref) {
    h.write_u64(ref->number);
    h.write_u64(ref->generation);
  }
  const ms::SyntaxStreamData stored = ms::maldrin_stream_filters(stream);
  const XXH128_hash_t digest = XXH3_128bits(stored.view().data(), stored.view().size());
  h.write_u64(digest.low64);
  h.write_u64(digest.high64);
  const bool own_resources = stream.dict().contains_key("Resources");
  h.write_u64(own_resources ? 1 : 0);
  if (!own_resources) write_resources(h, resources);
  return h.finish();
}

std::optional<Pattern> parse_shading_pattern(const ms::SyntaxDict& dict, ColorSpaceContext& colors) {
  const ms::Resolved<ms::SyntaxObject> written = dict.get_unresolved<ms::SyntaxObject>("Shading");
  std::optional<ms::SyntaxObject> object = dict.get<ms::SyntaxObject>("Shading");
  if (!object) return std::nullopt;
  if (!object->get_if<ms::SyntaxDict>() && !object->get_if<ms::SyntaxStream>()) return std::nullopt;
  std::optional<ms::SyntaxObjRef> ref;
  if (written.is_reference()) ref = written.reference();
  std::optional<SharedShading> shading = shading_from_object(*object, colors, ref);
  if (!shading) return std::nullopt;
  ShadingPattern pattern;
  pattern.shading = *shading;
  pattern.matrix = matrix_of(dict);
  return Pattern{std::move(pattern)};
}

std::optional<Pattern> parse_tiling_pattern(const ms::SyntaxStream& stream, const InterpreterContext& context,
                                            const ms::SharedResources& resources,
                                            std::optional<ms::SyntaxObjRef> ref) {
  const ms::SyntaxDict& dict = stream.dict();
  TilingPattern t;
  t.key = tiling_key(stream, ref, resources);
  const std::optional<ms::SyntaxRect> bbox = dict.get<ms::SyntaxRect>("BBox");
  if (!bbox) return std::nullopt;
  t.bbox = {bbox->x0, bbox->y0, bbox->x1, bbox->y1};
  const std::optional<float> x_step = dict.get<float>("XStep");
  if (!x_step) return std::nullopt;
  const std::optional<float> y_step = dict.get<float>("YStep");
  if (!y_step) return std::nullopt;
  t.x_step = *x_step;
  t.y_step = *y_step;
  if (std::fabs(t.x_step) <= kMinStep || std::fabs(t.y_step) <= kMinStep) return std::nullopt;
  if ((t.bbox.x1 - t.bbox.x0) * (t.bbox.y1 - t.bbox.y0) == 0) return std::nullopt;
  const std::optional<std::int64_t> paint_type = dict.get<std::int64_t>("PaintType");
  if (!paint_type) return std::nullopt;
  t.colored = *paint_type == 1;
  t.matrix = matrix_of(dict);

  const GraphicsState& s = context.state();
  if (!context.clip_boxes.empty()) t.clip_bounds = context.clip_boxes.back();
  t.stroke_color = cell_color(s.stroke_color_space, s.stroke_color, s.stroke_alpha);
  t.fill_color = cell_color(s.fill_color_space, s.fill_color, s.fill_alpha);
  t.id = next_tiling_pattern_id();
  t.stream = stream;
  t.document = context.document();
  t.resources = resources;
  t.cache = context.cache();
  t.settings = std::make_shared<const InterpreterSettings>(context.settings());
  t.depth = context.form_depth + 1;
  return Pattern{std::move(t)};
}

}  // namespace

std::uint64_t next_tiling_pattern_id() { return g_tiling_ids.fetch_add(1, std::memory_order_relaxed); }

std::optional<Pattern> parse_pattern(const ms::SyntaxObject& object, const InterpreterContext& context,
                                     const ms::SharedResources& resources, ColorSpaceContext& colors,
                                     std::optional<ms::SyntaxObjRef> ref) {
  if (const auto* dict = object.get_if<ms::SyntaxDict>()) return parse_shading_pattern(*dict, colors);
  if (const auto* stream = object.get_if<ms::SyntaxStream>())
    return parse_tiling_pattern(*stream, context, resources, ref);
  return std::nullopt;
}

std::optional<NamedObject> pattern_resource(const ms::SharedResources& resources, std::string_view name) {
  return find_named(resources, name, &ms::SyntaxResources::pattern);
}

SharedPattern pattern_for_name(std::string_view name, const InterpreterContext& context, ColorSpaceContext& colors) {
  std::optional<NamedObject> found = pattern_resource(colors.resources, name);
  if (!found) return nullptr;
  std::optional<Pattern> pattern = parse_pattern(found->object, context, colors.resources, colors, found->ref);
  if (!pattern) return nullptr;
  return std::make_shared<const Pattern>(std::move(*pattern));
}

Paint pattern_paint(const InterpreterContext& context, const Pattern& pattern, bool for_stroke) {
  const GraphicsState& s = context.state();
  Pattern copy = pattern;
  const bezier::Affine& base = context.base_transform();
  if (ShadingPattern* sp = std::get_if<ShadingPattern>(&copy.value)) {
    if (s.transfer_function) sp->transfer = s.transfer_function;
    sp->opacity = for_stroke ? s.stroke_alpha : s.fill_alpha;
    sp->matrix = base * sp->matrix;
    if (sp->shading && sp->shading->clip_path) {
      // The parsed shading is shared: the moved clip lives in a copy.
      auto moved = std::make_shared<Shading>(*sp->shading);
      for (bezier::PathEl& el : *moved->clip_path)
        for (int i = 0; i < el.point_count(); ++i) el.p[i] = sp->matrix.apply(el.p[i]);
      sp->shading = std::move(moved);
    }
  } else {
    TilingPattern& t = std::get<TilingPattern>(copy.value);
    t.matrix = base * t.matrix;
  }
  return std::make_shared<const Pattern>(std::move(copy));
}

SharedPattern sh_pattern(std::string_view name, ColorSpaceContext& colors) {
  if (!colors.resources) return nullptr;
  std::optional<NamedObject> found = shading_resource(colors.resources, name);
  if (!found) return nullptr;
  std::optional<SharedShading> shading = shading_from_object(found->object, colors, found->ref);
  if (!shading) return nullptr;
  ShadingPattern pattern;
  if ((*shading)->background) {
    auto without = std::make_shared<Shading>(**shading);
    without->background.reset();
    pattern.shading = std::move(without);
  } else {
    pattern.shading = *shading;
  }
  return std::make_shared<const Pattern>(Pattern{std::move(pattern)});
}

SharedColorSpace gray_pattern_space() {
  static const SharedColorSpace space =
      std::make_shared<const ColorSpace>(ColorSpace{PatternSpace{ColorSpace::device_gray()}});
  return space;
}

CacheKey tiling_cell_key(const TilingPattern& pattern, bool for_stroke) {
  if (pattern.colored) return pattern.key;
  const Color& color = for_stroke ? pattern.stroke_color : pattern.fill_color;
  const RgbaColor rgba = color.color_space ? convert_to_rgba(color) : RgbaColor{0, 0, 0, color.alpha};
  SipHasher13 h;
  write_key(h, pattern.key);
  for (float v : {rgba.r, rgba.g, rgba.b, rgba.a}) h.write_u64(quantize(v));
  return h.finish();
}

}  // namespace sarnitex::maldrin_interpret
