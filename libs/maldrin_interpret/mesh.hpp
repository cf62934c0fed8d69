#pragma once
// Mesh shadings: the bit-packed vertex streams of free-form and lattice
// triangle meshes and of Coons and tensor-product patch meshes, decoded
// into triangles and patches, and patches cut into triangles for drawing.
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "bezier/path.hpp"
#include "maldrin_interpret/function.hpp"
#include "support/bytes.hpp"

namespace sarnitex::maldrin_interpret {

using MeshColor = ms::SmallVec<float, 4>;

struct MeshVertex {
  bezier::Point point;
  // The colour components, or the one parametric value t of a shading with
  // a function.
  MeshColor color;
  std::uint32_t flag = 0;
};

struct Triangle {
  MeshVertex a, b, c;
  // The corners again (for triangles cut from a patch, before they were
  // enlarged) and three products of them: |b − a|², (c − a)·(b − a), |c − a|².
  std::array<bezier::Point, 3> corners;
  double ab_ab = 0;
  double ac_ab = 0;
  double ac_ac = 0;

  static Triangle make(MeshVertex a, MeshVertex b, MeshVertex c);
};

struct CoonsPatch {
  std::array<bezier::Point, 12> points;  // P0 … P11 in stream order
  std::array<MeshColor, 4> colors;       // at P0, P3, P6, P9
};

struct TensorPatch {
  // p00 p01 p02 p03 p13 p23 p33 p32 p31 p30 p20 p10 p11 p12 p22 p21.
  std::array<bezier::Point, 16> points;
  std::array<MeshColor, 4> colors;  // at p00, p03, p33, p30
};

// What the readers are given of a mesh shading.
struct MeshParams {
  support::ByteView data;
  std::uint8_t bits_per_flag = 0;
  std::uint8_t bits_per_coordinate = 0;
  std::uint8_t bits_per_component = 0;
  bool has_function = false;
  FunctionValues decode;
  std::uint32_t vertices_per_row = 0;  // lattice meshes only
};

// A reader's list, or nothing when the data is unusable. `limit_hit` says
// that reading stopped at a count limit with data left.
template <class T>
struct MeshRead {
  std::vector<T> items;
  bool limit_hit = false;
};

inline constexpr std::size_t kMaxMeshTriangles = 1'048'576;
inline constexpr std::size_t kMaxLatticeVertices = 524'288;
inline constexpr std::size_t kMaxMeshPatches = 65'536;
inline constexpr std::size_t kTrianglesPerPatch = 722;

std::optional<MeshRead<Triangle>> read_free_triangles(const MeshParams& params);
std::optional<MeshRead<Triangle>> read_lattice_triangles(const MeshParams& params);
std::optional<MeshRead<CoonsPatch>> read_coons_patches(const MeshParams& params);
std::optional<MeshRead<TensorPatch>> read_tensor_patches(const MeshParams& params);

// 722 triangles appended: a 20 × 20 grid over the patch, each triangle
// enlarged by 2.5 % about its centroid so that neighbours overlap.
void triangulate_coons_patch(const CoonsPatch& patch, std::vector<Triangle>& out);
void triangulate_tensor_patch(const TensorPatch& patch, std::vector<Triangle>& out);

// The most bytes a reader can consume of a mesh stream at these widths
// (never more than 256 MiB): the decoded data is cut there.
std::uint64_t mesh_data_cap(std::uint8_t shading_type, const MeshParams& params);

}  // namespace sarnitex::maldrin_interpret
