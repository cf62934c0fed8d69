#include "maldrin_interpret/soft_mask.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include "maldrin_interpret/interpreter_context.hpp"
#include "maldrin_interpret/operation.hpp"
#include "maldrin_syntax/resolve.hpp"

namespace sarnitex::maldrin_interpret {

namespace {

void write_key(SipHasher13& h, const CacheKey& key) {
  h.write_u64(key.lo);
  h.write_u64(key.hi);
}

void write_f64(SipHasher13& h, double v) { h.write_u64(std::bit_cast<std::uint64_t>(v)); }

float ink(const ColorComponents& components, std::size_t i) {
  const float v = components[i];
  return std::isfinite(v) ? std::clamp(v, 0.0f, 1.0f) : 0.0f;
}

bool names_cmyk(const ms::SyntaxObject& object) {
  const ms::SyntaxName* name = object.get_if<ms::SyntaxName>();
  if (const ms::SyntaxArray* array = object.get_if<ms::SyntaxArray>()) {
    ms::SyntaxArrayIter it = array->iter();
    const std::optional<ms::SyntaxObject> first = array_next_object(it);
    return first && names_cmyk(*first) && first->get_if<ms::SyntaxName>();
  }
  return name && (name->str() == "CMYK" || name->str() == "DeviceCMYK");
}

ColorComponents numbers_of(const ms::SyntaxArray& array) {
  ColorComponents out;
  ms::SyntaxArrayIter it = array.iter();
  while (const std::optional<ms::SyntaxObject> element = array_next_object(it)) {
    const SyntaxNumber* n = element->get_if<SyntaxNumber>();
    if (!n) break;
    out.push_back(static_cast<float>(n->as_f64()));
  }
  return out;
}

Color gray_backdrop() {
  const float zero = 0;
  return Color{ColorSpace::device_gray(), ColorComponents(&zero, 1), 1};
}

}  // namespace

Color backdrop_color(bool group_is_cmyk, const SharedColorSpace& space, const ColorComponents& components) {
  if (group_is_cmyk && components.size() == 4) {
    const float c = ink(components, 0), m = ink(components, 1), y = ink(components, 2), k = ink(components, 3);
    const float gray = 1 - std::min(1.0f, 0.3f * c + 0.59f * m + 0.11f * y + k);
    return Color{ColorSpace::device_gray(), ColorComponents(&gray, 1), 1};
  }
  return Color{space, components, 1};
}

CacheKey hash_dict_bytes(const ms::SyntaxDict* dict) {
  return cache_key_of_bytes(dict ? dict->bytes() : support::ByteView{});
}

CacheKey hash_transform(const bezier::Affine& m) {
  SipHasher13 h;
  h.write_u64(6);
  for (const double v : {m.a, m.b, m.c, m.d, m.e, m.f}) write_f64(h, v);
  return h.finish();
}

// Every category dictionary present is identified by the digest of its
// bytes, whether it is written in place or as an object of its own: two
// different dictionaries never share an identity.
CacheKey hash_resources_identity(const ms::SyntaxResources* resources) {
  SipHasher13 h;
  if (!resources) return h.finish();
  const std::optional<ms::SyntaxDict>* categories[] = {
      &resources->top_properties, &resources->ext_g_state, &resources->font,    &resources->properties,
      &resources->color_space,    &resources->x_object,    &resources->pattern, &resources->shading};
  h.write_u64(std::size(categories));
  for (const std::optional<ms::SyntaxDict>* category : categories) {
    if (!*category) {
      h.write_u64(0);
      continue;
    }
    h.write_u64(1);
    write_key(h, cache_key_of_bytes((*category)->bytes()));
  }
  h.write_u64(resources->parent ? 1 : 0);
  if (resources->parent) write_key(h, hash_resources_identity(resources->parent.get()));
  return h.finish();
}

CacheKey soft_mask_id(const bezier::Rect& clip_bounds, const CacheKey& dict_hash, const CacheKey& transform_hash,
                      const CacheKey& resources_hash, std::uint32_t depth) {
  SipHasher13 h;
  write_key(h, dict_hash);
  write_key(h, transform_hash);
  h.write_u64(4);
  for (const double v : {clip_bounds.x0, clip_bounds.y0, clip_bounds.x1, clip_bounds.y1}) write_f64(h, v);
  write_key(h, resources_hash);
  h.write_u64(depth);
  return h.finish();
}

std::optional<SoftMask> SoftMask::from_dict(const ms::SyntaxDict& dict, const InterpreterContext& context,
                                            const ms::SharedResources& resources) {
  SoftMask mask;
  mask.resources = resources;
  // The group must be written as a reference to a form stream.
  const ms::Resolved<ms::SyntaxObject> written = dict.get_unresolved<ms::SyntaxObject>("G");
  if (!written.is_reference()) return std::nullopt;
  mask.group_ref = written.reference();
  // Resolved afresh: the dictionary may have been read inside the group
  // itself (a group that sets its own mask), which is not a cycle of
  // objects; drawing cycles are the draw guard's.
  const ms::SyntaxContext fresh = dict.context().document()
                                      ? ms::SyntaxContext::for_document(dict.context().document())
                                      : dict.context();
  const std::optional<ms::SyntaxStream> stream = ms::resolve_chain<ms::SyntaxStream>(fresh, mask.group_ref);
  if (!stream) return std::nullopt;

  // The mask's type decides before anything is decoded.
  const std::optional<ms::SyntaxName> subtype = dict.get<ms::SyntaxName>("S");
  if (!subtype || (subtype->str() != "Alpha" && subtype->str() != "Luminosity")) return std::nullopt;
  mask.mask_type = subtype->str() == "Alpha" ? MaskType::Alpha : MaskType::Luminosity;

  std::optional<FormXObject> group = load_form_xobject(*stream);
  if (!group) return std::nullopt;
  mask.group = std::move(*group);

  bool is_cmyk = false;
  SharedColorSpace group_space = ColorSpace::device_rgb();
  if (const std::optional<ms::SyntaxDict> group_dict = mask.group.dict.get<ms::SyntaxDict>("Group"))
    if (const std::optional<ms::SyntaxObject> cs = group_dict->get<ms::SyntaxObject>("CS")) {
      is_cmyk = names_cmyk(*cs);
      if (std::optional<SharedColorSpace> parsed = ColorSpace::parse_shared(*cs, context.cache()); parsed && *parsed)
        group_space = *parsed;
    }

  if (const std::optional<ms::SyntaxObject> tr = dict.get<ms::SyntaxObject>("TR")) mask.transfer = Function::create(*tr);

  mask.backdrop = gray_backdrop();
  if (mask.mask_type == MaskType::Luminosity)
    if (const std::optional<ms::SyntaxArray> bc = dict.get<ms::SyntaxArray>("BC"))
      mask.backdrop = backdrop_color(is_cmyk, group_space, numbers_of(*bc));
  mask.luminosity_in_cmyk = mask.mask_type == MaskType::Luminosity && is_cmyk;

  mask.depth = context.form_depth + 1;
  mask.transform = context.state().ctm;
  mask.clip_bounds = context.clip_boxes.empty() ? bezier::Rect{0, 0, 1, 1} : context.clip_boxes.back();
  mask.settings = std::make_shared<const InterpreterSettings>(context.settings());
  mask.cache = context.cache();
  mask.document = context.document();
  mask.id = soft_mask_id(mask.clip_bounds, hash_dict_bytes(&dict), hash_transform(mask.transform),
                         hash_resources_identity(resources.get()), mask.depth);
  return mask;
}

}  // namespace sarnitex::maldrin_interpret
