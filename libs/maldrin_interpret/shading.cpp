#include "maldrin_interpret/shading.hpp"

#include <cmath>

#include <xxhash.h>

#include "maldrin_interpret/thread_state.hpp"
#include "maldrin_syntax/filter.hpp"
#include "maldrin_syntax/resolve.hpp"
#include "maldrin_syntax/resources.hpp"

namespace sarnitex::maldrin_interpret {

namespace {

constexpr float kNearGeometry = 1.0f / 256.0f;

void write_key(SipHasher13& h, const CacheKey& k) {
  h.write_u64(k.lo);
  h.write_u64(k.hi);
}

// The shading's colour space and what its key needs of how it was found.
struct ShadingSpace {
  std::optional<SharedColorSpace> space;
  std::optional<CacheKey> default_key;  // a resources' default space stood in
  std::optional<CacheKey> named_key;    // a space named in the resources
};

std::optional<ShadingSpace> resolve_space(const ms::SyntaxDict& dict, ColorSpaceContext& colors) {
  std::optional<ms::SyntaxObject> object = dict.get<ms::SyntaxObject>("ColorSpace");
  if (!object) return std::nullopt;
  ShadingSpace out;
  if (const auto* name = object->get_if<ms::SyntaxName>()) {
    if (const std::optional<DeviceFamily> family = device_family(name->str())) {
      if (std::optional<SharedColorSpace> d = default_color_space(colors, *family); d && *d) {
        out.space = *d;
        out.default_key = colors.defaults->slots[static_cast<std::size_t>(*family)]->key;
        return out;
      }
    } else if (!ColorSpace::from_name(name->str()) && colors.resources) {
      // A space named among the resources: its object's key joins ours.
      if (std::optional<ms::SyntaxObject> named = ms::maldrin_resources_color_space(*colors.resources, name->str()))
        out.named_key = cache_key(*named);
      if (std::optional<SharedColorSpace> found = lookup_color_space(name->str(), colors); found && *found)
        out.space = *found;
      return out;
    }
  }
  if (std::optional<ColorSpace> parsed = ColorSpace::parse(*object, colors.cache, 0))
    out.space = std::make_shared<const ColorSpace>(std::move(*parsed));
  return out;
}

CacheKey shading_key(const ms::SyntaxDict& dict, const ms::SyntaxStream* stream, const ShadingSpace& space,
                     std::optional<ms::SyntaxObjRef> ref) {
  SipHasher13 h;
  h.write_counted(dict.bytes());
  CacheKey key = h.finish();
  if (space.default_key) {
    SipHasher13 mixed;
    write_key(mixed, key);
    write_key(mixed, *space.default_key);
    key = mixed.finish();
  }
  if (!ref && !stream && !space.named_key) return key;
  // Equal dictionary bytes are not equal shadings: the object, the mesh data
  // and a space named in the resources tell them apart.
  SipHasher13 mixed;
  write_key(mixed, key);
  mixed.write_u64(ref ? 1 : 0);
  if (ref) {
    mixed.write_u64(ref->number);
    mixed.write_u64(ref->generation);
  }
  mixed.write_u64(stream ? 1 : 0);
  if (stream) {
    const ms::SyntaxStreamData stored = ms::maldrin_stream_filters(*stream);
    const support::ByteView data = stored.view();
    const XXH128_hash_t digest = XXH3_128bits(data.data(), data.size());
    mixed.write_u64(digest.low64);
    mixed.write_u64(digest.high64);
  }
  mixed.write_u64(space.named_key ? 1 : 0);
  if (space.named_key) write_key(mixed, *space.named_key);
  return mixed.finish();
}

template <std::size_t N, class T>
std::optional<std::array<T, N>> exactly(const ms::SyntaxDict& dict, std::string_view key) {
  std::optional<ms::FixedArray<T, N>> a = dict.get<ms::FixedArray<T, N>>(key);
  if (!a) return std::nullopt;
  return a->values;
}

bool small(float d) { return std::fabs(d) <= kNearGeometry; }  // NaN is never small

std::optional<ShadingKind> read_mesh(std::uint8_t type, const ms::SyntaxDict& dict, const ms::SyntaxStream* stream,
                                     const ColorSpace& space, bool& limit_hit) {
  if (!stream) return std::nullopt;
  MeshParams params;
  const std::optional<std::uint8_t> coord = dict.get<std::uint8_t>("BitsPerCoordinate");
  if (!coord) return std::nullopt;
  const std::optional<std::uint8_t> comp = dict.get<std::uint8_t>("BitsPerComponent");
  if (!comp) return std::nullopt;
  params.bits_per_coordinate = *coord;
  params.bits_per_component = *comp;
  if (type != 5) {
    const std::optional<std::uint8_t> flag = dict.get<std::uint8_t>("BitsPerFlag");
    if (!flag) return std::nullopt;
    params.bits_per_flag = *flag;
  }
  std::optional<ShadingFunction> function = ShadingFunction::parse(dict, space);
  params.has_function = function.has_value();
  std::optional<FunctionValues> decode = read_number_list(dict, "Decode");
  if (!decode) return std::nullopt;
  params.decode = std::move(*decode);
  if (type == 5) {
    const std::optional<std::uint32_t> per_row = dict.get<std::uint32_t>("VerticesPerRow");
    if (!per_row) return std::nullopt;
    params.vertices_per_row = *per_row;
  }
  // Only what the reader can consume at these widths is decoded.
  const std::uint64_t cap = mesh_data_cap(type, params);
  std::expected<support::Bytes, ms::SyntaxFilterFailure> data = ms::maldrin_stream_decoded_data_with(*stream, cap);
  if (!data) return std::nullopt;
  if (data->size() > cap) data->resize(cap);
  params.data = support::ByteView(data->data(), data->size());

  switch (type) {
    case 4:
    case 5: {
      std::optional<MeshRead<Triangle>> r = type == 4 ? read_free_triangles(params) : read_lattice_triangles(params);
      if (!r) return std::nullopt;
      limit_hit = r->limit_hit;
      return TriangleMeshShading{std::move(r->items), std::move(function)};
    }
    case 6: {
      std::optional<MeshRead<CoonsPatch>> r = read_coons_patches(params);
      if (!r) return std::nullopt;
      limit_hit = r->limit_hit;
      return CoonsMeshShading{std::move(r->items), std::move(function)};
    }
    default: {
      std::optional<MeshRead<TensorPatch>> r = read_tensor_patches(params);
      if (!r) return std::nullopt;
      limit_hit = r->limit_hit;
      return TensorMeshShading{std::move(r->items), std::move(function)};
    }
  }
}

std::optional<Shading> parse_with_space(const ms::SyntaxDict& dict, const ms::SyntaxStream* stream,
                                        const ShadingSpace& resolved, std::optional<ms::SyntaxObjRef> ref) {
  const std::optional<std::uint8_t> type = dict.get<std::uint8_t>("ShadingType");
  if (!type || *type < 1 || *type > 7) return std::nullopt;
  if (!resolved.space) return std::nullopt;
  Shading shading;
  shading.color_space = *resolved.space;
  shading.cache_key = shading_key(dict, stream, resolved, ref);
  shading.type = *type;
  const ColorSpace& space = *shading.color_space;

  std::optional<ShadingKind> kind;
  switch (*type) {
    case 1: {
      FunctionBasedShading f;
      if (auto d = exactly<4, float>(dict, "Domain")) f.domain = *d;
      if (auto m = exactly<6, double>(dict, "Matrix")) f.matrix = {(*m)[0], (*m)[1], (*m)[2], (*m)[3], (*m)[4], (*m)[5]};
      std::optional<ShadingFunction> function = ShadingFunction::parse(dict, space);
      if (!function) return std::nullopt;
      f.function = std::move(*function);
      kind = std::move(f);
      break;
    }
    case 2:
    case 3: {
      AxialRadialShading g;
      g.axial = *type == 2;
      if (auto d = exactly<2, float>(dict, "Domain")) g.domain = *d;
      std::optional<ShadingFunction> function = ShadingFunction::parse(dict, space);
      if (!function) return std::nullopt;
      if (auto e = exactly<2, bool>(dict, "Extend")) g.extend = *e;
      std::array<float, 6>& c = g.coords;
      if (g.axial) {
        auto coords = exactly<4, float>(dict, "Coords");
        if (!coords) return std::nullopt;
        c = {(*coords)[0], (*coords)[1], (*coords)[2], (*coords)[3], 0, 0};
        if (small(c[0] - c[2]) && small(c[1] - c[3])) {
          kind = EmptyShading{};
          break;
        }
      } else {
        auto coords = exactly<6, float>(dict, "Coords");
        if (!coords) return std::nullopt;
        c = *coords;
        if (small(c[0] - c[3]) && small(c[1] - c[4]) && small(c[2] - c[5])) {
          kind = EmptyShading{};
          break;
        }
      }
      g.function = std::move(*function);
      kind = std::move(g);
      break;
    }
    default:
      kind = read_mesh(*type, dict, stream, space, shading.reader_limit_hit);
      if (!kind) return std::nullopt;
      break;
  }
  shading.kind = std::make_shared<const ShadingKind>(std::move(*kind));

  if (std::optional<ms::SyntaxRect> r = dict.get<ms::SyntaxRect>("BBox"))
    shading.clip_path = rect_path({r->x0, r->y0, r->x1, r->y1});
  if (std::optional<ms::SyntaxArray> bg = dict.get<ms::SyntaxArray>("Background")) {
    ColorComponents values;
    ms::SyntaxArrayIter it = bg->iter();
    while (std::optional<float> v = it.next<float>()) values.push_back(*v);
    shading.background = std::move(values);
  }
  return shading;
}

}  // namespace

std::vector<bezier::PathEl> rect_path(const bezier::Rect& r) {
  return {bezier::PathEl::move_to({r.x0, r.y0}), bezier::PathEl::line_to({r.x1, r.y0}),
          bezier::PathEl::line_to({r.x1, r.y1}), bezier::PathEl::line_to({r.x0, r.y1}), bezier::PathEl::close()};
}

std::optional<ShadingFunction> ShadingFunction::parse(const ms::SyntaxDict& dict, const ColorSpace& space) {
  if (std::optional<ms::SyntaxArray> array = dict.get<ms::SyntaxArray>("Function")) {
    PerComponent per;
    ms::SyntaxArrayIter it = array->iter();
    while (std::optional<ms::SyntaxObject> element = it.next<ms::SyntaxObject>()) {
      std::optional<Function> f = Function::create(*element);
      if (!f) return std::nullopt;
      per.functions.push_back(std::move(*f));
    }
    if (per.functions.size() != space.num_components()) return std::nullopt;
    return ShadingFunction{std::move(per)};
  }
  std::optional<ms::SyntaxObject> object = dict.get<ms::SyntaxObject>("Function");
  if (!object) return std::nullopt;
  std::optional<Function> f = Function::create(*object);
  if (!f) return std::nullopt;
  return ShadingFunction{Single{std::move(*f)}};
}

std::optional<FunctionValues> ShadingFunction::eval(const FunctionValues& inputs) const {
  if (const auto* single = std::get_if<Single>(&value)) return single->function.eval(inputs);
  const auto& per = std::get<PerComponent>(value);
  FunctionValues out;
  for (const Function& f : per.functions) {
    std::optional<FunctionValues> r = f.eval(inputs);
    if (!r || r->empty()) return std::nullopt;
    out.push_back((*r)[0]);
  }
  return out;
}

std::optional<Shading> parse_shading(const ms::SyntaxDict& dict, const ms::SyntaxStream* stream,
                                     ColorSpaceContext& colors, std::optional<ms::SyntaxObjRef> ref) {
  const std::optional<std::uint8_t> type = dict.get<std::uint8_t>("ShadingType");
  if (!type || *type < 1 || *type > 7) return std::nullopt;
  std::optional<ShadingSpace> space = resolve_space(dict, colors);
  if (!space) return std::nullopt;
  std::optional<Shading> shading = parse_with_space(dict, stream, *space, ref);
  if (shading && shading->reader_limit_hit) interpreter_thread_state().limit_reached = true;
  return shading;
}

std::optional<SharedShading> shading_from_object(const ms::SyntaxObject& object, ColorSpaceContext& colors,
                                                 std::optional<ms::SyntaxObjRef> ref) {
  const ms::SyntaxDict* dict = object.get_if<ms::SyntaxDict>();
  const ms::SyntaxStream* stream = object.get_if<ms::SyntaxStream>();
  if (stream) dict = &stream->dict();
  if (!dict) return std::nullopt;
  std::optional<ShadingSpace> space = resolve_space(*dict, colors);
  if (!space) return std::nullopt;
  // The cache entry's key: the shading's key under a tag of its own, so that
  // no other kind of entry made from the same bytes is mistaken for it.
  SipHasher13 h;
  write_key(h, shading_key(*dict, stream, *space, ref));
  h.write(support::as_bytes(std::string_view("shading")));
  const CacheKey entry = h.finish();
  std::optional<SharedShading> result;
  if (std::optional<std::optional<SharedShading>> hit = colors.cache.get<SharedShading>(entry)) {
    result = *hit;
  } else {
    if (std::optional<Shading> parsed = parse_with_space(*dict, stream, *space, ref))
      result = std::make_shared<const Shading>(std::move(*parsed));
    colors.cache.insert<SharedShading>(entry, result);
  }
  if (result && (*result)->reader_limit_hit) interpreter_thread_state().limit_reached = true;
  return result;
}

std::optional<NamedObject> shading_resource(const ms::SharedResources& resources, std::string_view name) {
  for (const ms::SyntaxResources* r = resources.get(); r; r = r->parent.get()) {
    if (!r->shading) continue;
    const ms::Resolved<ms::SyntaxObject> written = r->shading->get_unresolved<ms::SyntaxObject>(name);
    if (written.is_value()) return NamedObject{written.value(), std::nullopt};
    if (written.is_reference()) {
      std::optional<ms::SyntaxObject> object = r->shading->get<ms::SyntaxObject>(name);
      if (object) return NamedObject{std::move(*object), written.reference()};
    }
  }
  return std::nullopt;
}

}  // namespace sarnitex::maldrin_interpret
