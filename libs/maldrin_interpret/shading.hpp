#pragma once
// Shading dictionaries: the seven shading types read once into an immutable
// value shared by `sh` and shading patterns. Nothing here reports an error:
// a shading that cannot be used gives nothing and draws nothing.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "bezier/path.hpp"
#include "maldrin_interpret/cache.hpp"
#include "maldrin_interpret/color_lookup.hpp"
#include "maldrin_interpret/color_space.hpp"
#include "maldrin_interpret/function.hpp"
#include "maldrin_interpret/mesh.hpp"

namespace sarnitex::maldrin_interpret {

// A shading's "Function": one function giving every component, or one
// function per component contributing its first output.
struct ShadingFunction {
  struct Single {
    Function function;
  };
  struct PerComponent {
    std::vector<Function> functions;
  };
  std::variant<Single, PerComponent> value;

  static std::optional<ShadingFunction> parse(const ms::SyntaxDict& dict, const ColorSpace& space);
  std::optional<FunctionValues> eval(const FunctionValues& inputs) const;
};

struct FunctionBasedShading {
  std::array<float, 4> domain{0, 1, 0, 1};  // x0 x1 y0 y1
  bezier::Affine matrix;                    // domain space to shading space
  ShadingFunction function;
};

struct AxialRadialShading {
  std::array<float, 6> coords{};  // axial: x0 y0 x1 y1 0 0; radial: x0 y0 r0 x1 y1 r1
  std::array<float, 2> domain{0, 1};
  ShadingFunction function;
  std::array<bool, 2> extend{false, false};
  bool axial = true;
};

struct TriangleMeshShading {
  std::vector<Triangle> triangles;
  std::optional<ShadingFunction> function;
};

struct CoonsMeshShading {
  std::vector<CoonsPatch> patches;
  std::optional<ShadingFunction> function;
};

struct TensorMeshShading {
  std::vector<TensorPatch> patches;
  std::optional<ShadingFunction> function;
};

// An axial or radial shading whose geometry is degenerate: it paints nothing.
struct EmptyShading {};

using ShadingKind = std::variant<FunctionBasedShading, AxialRadialShading, TriangleMeshShading, CoonsMeshShading,
                                 TensorMeshShading, EmptyShading>;

struct Shading {
  std::shared_ptr<const ShadingKind> kind;
  SharedColorSpace color_space;
  // The "BBox" rectangle as a closed path in shading space.
  std::optional<std::vector<bezier::PathEl>> clip_path;
  std::optional<ColorComponents> background;
  CacheKey cache_key;
  // "ShadingType" (1 to 7), for listings: types 4 and 5 share a kind.
  std::uint8_t type = 0;
  // The mesh reader stopped at a count limit with data left; every draw
  // of the shading records that content was cut.
  bool reader_limit_hit = false;
};
using SharedShading = std::shared_ptr<const Shading>;

// Reads a shading dictionary, or a shading stream's dictionary with the
// stream. `ref` is the object the shading was named through, when it was
// a reference; it becomes part of the key.
std::optional<Shading> parse_shading(const ms::SyntaxDict& dict, const ms::SyntaxStream* stream,
                                     ColorSpaceContext& colors, std::optional<ms::SyntaxObjRef> ref = std::nullopt);

// The same through the interpreter cache: a shading object is read once per
// document (a failure too) and shared. Only dictionaries and streams are
// shadings; anything else gives nothing.
std::optional<SharedShading> shading_from_object(const ms::SyntaxObject& object, ColorSpaceContext& colors,
                                                 std::optional<ms::SyntaxObjRef> ref = std::nullopt);

// The "Shading" resource `name` with the reference it was written as.
struct NamedObject {
  ms::SyntaxObject object;
  std::optional<ms::SyntaxObjRef> ref;
};
std::optional<NamedObject> shading_resource(const ms::SharedResources& resources, std::string_view name);

// The rectangle's closed path: (x0 y0) (x1 y0) (x1 y1) (x0 y1), closed.
std::vector<bezier::PathEl> rect_path(const bezier::Rect& r);

}  // namespace sarnitex::maldrin_interpret
