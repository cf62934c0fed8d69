#include "maldrin_interpret/mesh.hpp"

#include <algorithm>
#include <cmath>

namespace sarnitex::maldrin_interpret {

namespace {

constexpr float kNear = 1.0f / 256.0f;

std::uint64_t bytes_for_bits(std::uint64_t bits) { return bits / 8 + (bits % 8 != 0); }
constexpr std::uint64_t kMeshDataLimit = std::uint64_t{256} << 20;

// Values of 1 to 32 bits, most significant bit first, across bytes.
class BitReader {
 public:
  explicit BitReader(support::ByteView data) : data_(data) {}

  std::optional<std::uint32_t> read(std::uint8_t width) {
    if (width == 0 || width > 32) return std::nullopt;
    if (pos_ + width > std::uint64_t{data_.size()} * 8) return std::nullopt;
    std::uint64_t value = 0;
    std::uint32_t left = width;
    while (left > 0) {
      const std::uint64_t byte = data_[pos_ >> 3];
      const std::uint32_t offset = pos_ & 7;
      const std::uint32_t avail = 8 - offset;
      const std::uint32_t take = std::min(avail, left);
      const std::uint64_t bits = (byte >> (avail - take)) & ((1u << take) - 1);
      value = (value << take) | bits;
      pos_ += take;
      left -= take;
    }
    return static_cast<std::uint32_t>(value);
  }
  void align() { pos_ = (pos_ + 7) & ~std::uint64_t{7}; }
  // The byte that holds the current position lies within the data.
  bool in_data() const { return (pos_ >> 3) < data_.size(); }

 private:
  support::ByteView data_;
  std::uint64_t pos_ = 0;
};

float max_value(std::uint8_t bits) { return std::ldexp(1.0f, bits) - 1.0f; }

class MeshReader {
 public:
  explicit MeshReader(const MeshParams& p)
      : p_(p),
        bits_(p.data),
        max_coord_(max_value(p.bits_per_coordinate)),
        max_comp_(max_value(p.bits_per_component)) {}

  BitReader& bits() { return bits_; }

  std::optional<bezier::Point> point() {
    const std::optional<std::uint32_t> rx = bits_.read(p_.bits_per_coordinate);
    if (!rx) return std::nullopt;
    const std::optional<std::uint32_t> ry = bits_.read(p_.bits_per_coordinate);
    if (!ry) return std::nullopt;
    const float* d = p_.decode.data();
    const float x = d[0] + static_cast<float>(*rx) * (d[1] - d[0]) / max_coord_;
    const float y = d[2] + static_cast<float>(*ry) * (d[3] - d[2]) / max_coord_;
    return bezier::Point{x, y};
  }

  std::optional<MeshColor> color() {
    MeshColor out;
    const std::size_t n = p_.has_function ? 1 : (p_.decode.size() - 4) / 2;
    if (p_.has_function && p_.decode.size() < 6) return std::nullopt;
    for (std::size_t i = 0; i < n; ++i) {
      const std::optional<std::uint32_t> r = bits_.read(p_.bits_per_component);
      if (!r) return std::nullopt;
      const float d0 = p_.decode[4 + 2 * i], d1 = p_.decode[5 + 2 * i];
      out.push_back(d0 + static_cast<float>(*r) * (d1 - d0) / max_comp_);
    }
    return out;
  }

  // A free-form vertex: flag, point, colour, then the next byte boundary.
  std::optional<MeshVertex> flagged_vertex() {
    const std::optional<std::uint32_t> flag = bits_.read(p_.bits_per_flag);
    if (!flag) return std::nullopt;
    std::optional<MeshVertex> v = plain_vertex();
    if (v) v->flag = *flag;
    return v;
  }
  // A lattice vertex: point, colour, then the next byte boundary.
  std::optional<MeshVertex> plain_vertex() {
    std::optional<bezier::Point> pt = point();
    if (!pt) return std::nullopt;
    std::optional<MeshColor> c = color();
    if (!c) return std::nullopt;
    bits_.align();
    return MeshVertex{*pt, std::move(*c), 0};
  }

 private:
  const MeshParams& p_;
  BitReader bits_;
  float max_coord_;
  float max_comp_;
};

bool near(const bezier::Point& a, const bezier::Point& b) {
  const float dx = std::fabs(static_cast<float>(a.x) - static_cast<float>(b.x));
  const float dy = std::fabs(static_cast<float>(a.y) - static_cast<float>(b.y));
  return dx <= kNear && dy <= kNear;
}

template <class Patch, std::size_t N>
std::optional<MeshRead<Patch>> read_patches(const MeshParams& params) {
  if (params.decode.size() < 4) return std::nullopt;
  MeshRead<Patch> out;
  if (params.bits_per_flag == 0 || params.bits_per_flag > 32 || params.data.empty()) return out;
  MeshReader reader(params);
  while (reader.bits().in_data()) {
    const std::optional<std::uint32_t> flag = reader.bits().read(params.bits_per_flag);
    if (!flag) break;
    if (out.items.size() >= kMaxMeshPatches) {
      out.limit_hit = true;
      break;
    }
    if (*flag > 3) break;
    Patch patch;
    std::size_t first_point = 0, first_color = 0;
    if (*flag != 0) {
      if (out.items.empty()) return std::nullopt;
      const Patch& prev = out.items.back();
      static constexpr std::size_t kPoints[4][4] = {{}, {3, 4, 5, 6}, {6, 7, 8, 9}, {9, 10, 11, 0}};
      static constexpr std::size_t kColors[4][2] = {{}, {1, 2}, {2, 3}, {3, 0}};
      for (std::size_t i = 0; i < 4; ++i) patch.points[i] = prev.points[kPoints[*flag][i]];
      for (std::size_t i = 0; i < 2; ++i) patch.colors[i] = prev.colors[kColors[*flag][i]];
      first_point = 4;
      first_color = 2;
    }
    for (std::size_t i = first_point; i < N; ++i) {
      std::optional<bezier::Point> pt = reader.point();
      if (!pt) return std::nullopt;
      patch.points[i] = *pt;
    }
    for (std::size_t i = first_color; i < 4; ++i) {
      std::optional<MeshColor> c = reader.color();
      if (!c) return std::nullopt;
      patch.colors[i] = std::move(*c);
    }
    out.items.push_back(std::move(patch));
  }
  return out;
}

// Cubic Bernstein weights.
std::array<double, 4> bernstein(double t) {
  const double s = 1 - t;
  return {s * s * s, 3 * t * s * s, 3 * t * t * s, t * t * t};
}

bezier::Point cubic(const bezier::Point& p0, const bezier::Point& p1, const bezier::Point& p2,
                    const bezier::Point& p3, double t) {
  const std::array<double, 4> w = bernstein(t);
  return {w[0] * p0.x + w[1] * p1.x + w[2] * p2.x + w[3] * p3.x, w[0] * p0.y + w[1] * p1.y + w[2] * p2.y + w[3] * p3.y};
}

MeshColor corner_mix(const std::array<MeshColor, 4>& c, double u, double v) {
  MeshColor out;
  const std::size_t n = c[0].size();
  const float w0 = static_cast<float>((1 - u) * (1 - v)), w1 = static_cast<float>((1 - u) * v);
  const float w2 = static_cast<float>(u * v), w3 = static_cast<float>(u * (1 - v));
  for (std::size_t i = 0; i < n; ++i) {
    const float a = c[0][i];
    const float b = i < c[1].size() ? c[1][i] : 0.0f;
    const float d = i < c[2].size() ? c[2][i] : 0.0f;
    const float e = i < c[3].size() ? c[3][i] : 0.0f;
    out.push_back(a * w0 + b * w1 + d * w2 + e * w3);
  }
  return out;
}

constexpr int kGrid = 20;

template <class Surface>
void triangulate(const std::array<MeshColor, 4>& colors, Surface surface, std::vector<Triangle>& out) {
  std::vector<MeshVertex> grid(kGrid * kGrid);
  for (int i = 0; i < kGrid; ++i)
    for (int j = 0; j < kGrid; ++j) {
      const double u = i / 19.0, v = j / 19.0;
      grid[i * kGrid + j] = MeshVertex{surface(u, v), corner_mix(colors, u, v), 0};
    }
  auto at = [&](int i, int j) -> const MeshVertex& { return grid[i * kGrid + j]; };
  auto add = [&](const MeshVertex& a, const MeshVertex& b, const MeshVertex& c) {
    Triangle t = Triangle::make(a, b, c);
    const double mx = (a.point.x + b.point.x + c.point.x) / 3, my = (a.point.y + b.point.y + c.point.y) / 3;
    for (MeshVertex* v : {&t.a, &t.b, &t.c})
      v->point = {mx + 1.025 * (v->point.x - mx), my + 1.025 * (v->point.y - my)};
    out.push_back(std::move(t));
  };
  out.reserve(out.size() + kTrianglesPerPatch);
  for (int i = 0; i + 1 < kGrid; ++i)
    for (int j = 0; j + 1 < kGrid; ++j) {
      add(at(i, j), at(i + 1, j), at(i, j + 1));
      add(at(i + 1, j), at(i + 1, j + 1), at(i, j + 1));
    }
}

}  // namespace

Triangle Triangle::make(MeshVertex a, MeshVertex b, MeshVertex c) {
  Triangle t;
  t.corners = {a.point, b.point, c.point};
  const double bx = b.point.x - a.point.x, by = b.point.y - a.point.y;
  const double cx = c.point.x - a.point.x, cy = c.point.y - a.point.y;
  t.ab_ab = bx * bx + by * by;
  t.ac_ab = cx * bx + cy * by;
  t.ac_ac = cx * cx + cy * cy;
  t.a = std::move(a);
  t.b = std::move(b);
  t.c = std::move(c);
  return t;
}

std::optional<MeshRead<Triangle>> read_free_triangles(const MeshParams& params) {
  if (params.decode.size() < 4) return std::nullopt;
  MeshRead<Triangle> out;
  {
    // Every triangle after the first takes at least one more vertex.
    const std::size_t n = params.has_function ? 1 : (params.decode.size() - 4) / 2;
    const std::uint64_t bits = std::uint64_t{params.bits_per_flag} + 2 * std::uint64_t{params.bits_per_coordinate} +
                               n * params.bits_per_component;
    const std::uint64_t vertex_bytes = std::max<std::uint64_t>(1, bytes_for_bits(bits));
    out.items.reserve(std::min<std::uint64_t>(kMaxMeshTriangles, params.data.size() / vertex_bytes));
  }
  MeshReader reader(params);
  MeshVertex a, b, c;
  bool formed = false;
  for (;;) {
    std::optional<MeshVertex> v = reader.flagged_vertex();
    if (!v) break;
    switch (v->flag) {
      case 0: {
        std::optional<MeshVertex> v2 = reader.flagged_vertex();
        if (!v2) return std::nullopt;
        std::optional<MeshVertex> v3 = reader.flagged_vertex();
        if (!v3) return std::nullopt;
        a = std::move(*v);
        b = std::move(*v2);
        c = std::move(*v3);
        break;
      }
      case 1:
        if (!formed) return std::nullopt;
        a = std::move(b);
        b = std::move(c);
        c = std::move(*v);
        break;
      case 2:
        if (!formed) return std::nullopt;
        b = std::move(c);
        c = std::move(*v);
        break;
      default:
        if (!formed) return std::nullopt;
        break;
    }
    formed = true;
    if (near(a.point, b.point) || near(b.point, c.point)) continue;
    out.items.push_back(Triangle::make(a, b, c));
    if (out.items.size() >= kMaxMeshTriangles) {
      out.limit_hit = reader.bits().in_data();
      break;
    }
  }
  return out;
}

std::optional<MeshRead<Triangle>> read_lattice_triangles(const MeshParams& params) {
  if (params.decode.size() < 4) return std::nullopt;
  const std::size_t per_row = params.vertices_per_row;
  if (per_row < 2 || per_row > kMaxLatticeVertices) return std::nullopt;
  MeshRead<Triangle> out;
  MeshReader reader(params);
  std::vector<std::vector<MeshVertex>> rows;
  for (;;) {
    std::vector<MeshVertex> row;
    row.reserve(per_row);
    bool complete = true;
    for (std::size_t j = 0; j < per_row; ++j) {
      std::optional<MeshVertex> v = reader.plain_vertex();
      if (!v) {
        complete = false;
        break;
      }
      row.push_back(std::move(*v));
    }
    if (!complete) break;
    rows.push_back(std::move(row));
    if (rows.size() * per_row >= kMaxLatticeVertices) {
      out.limit_hit = reader.bits().in_data();
      break;
    }
  }
  if (rows.size() < 2) return out;
  out.items.reserve((rows.size() - 1) * (per_row - 1) * 2);
  for (std::size_t i = 0; i + 1 < rows.size(); ++i)
    for (std::size_t j = 0; j + 1 < per_row; ++j) {
      out.items.push_back(Triangle::make(rows[i][j], rows[i + 1][j], rows[i][j + 1]));
      out.items.push_back(Triangle::make(rows[i + 1][j + 1], rows[i + 1][j], rows[i][j + 1]));
    }
  return out;
}

std::optional<MeshRead<CoonsPatch>> read_coons_patches(const MeshParams& params) {
  return read_patches<CoonsPatch, 12>(params);
}

std::optional<MeshRead<TensorPatch>> read_tensor_patches(const MeshParams& params) {
  return read_patches<TensorPatch, 16>(params);
}

void triangulate_coons_patch(const CoonsPatch& patch, std::vector<Triangle>& out) {
  const auto& p = patch.points;
  triangulate(
      patch.colors,
      [&](double u, double v) {
        const bezier::Point c1 = cubic(p[0], p[11], p[10], p[9], u);
        const bezier::Point c2 = cubic(p[3], p[4], p[5], p[6], u);
        const bezier::Point d1 = cubic(p[0], p[1], p[2], p[3], v);
        const bezier::Point d2 = cubic(p[9], p[8], p[7], p[6], v);
        const double w00 = (1 - u) * (1 - v), w01 = (1 - u) * v, w11 = u * v, w10 = u * (1 - v);
        auto axis = [&](double bezier::Point::*m) {
          return (1 - v) * (c1.*m) + v * (c2.*m) + (1 - u) * (d1.*m) + u * (d2.*m) -
                 (w00 * (p[0].*m) + w01 * (p[3].*m) + w11 * (p[6].*m) + w10 * (p[9].*m));
        };
        return bezier::Point{axis(&bezier::Point::x), axis(&bezier::Point::y)};
      },
      out);
}

void triangulate_tensor_patch(const TensorPatch& patch, std::vector<Triangle>& out) {
  // Stream position of p[i][j] (i along u, j along v).
  static constexpr int kIndex[4][4] = {{0, 1, 2, 3}, {11, 12, 13, 4}, {10, 15, 14, 5}, {9, 8, 7, 6}};
  triangulate(
      patch.colors,
      [&](double u, double v) {
        const std::array<double, 4> bu = bernstein(u), bv = bernstein(v);
        double x = 0, y = 0;
        for (int i = 0; i < 4; ++i)
          for (int j = 0; j < 4; ++j) {
            const bezier::Point& q = patch.points[kIndex[i][j]];
            x += bu[i] * bv[j] * q.x;
            y += bu[i] * bv[j] * q.y;
          }
        return bezier::Point{x, y};
      },
      out);
}

std::uint64_t mesh_data_cap(std::uint8_t shading_type, const MeshParams& p) {
  const std::uint64_t components = p.has_function ? 1 : (p.decode.size() >= 4 ? (p.decode.size() - 4) / 2 : 0);
  const std::uint64_t color_bits = components * p.bits_per_component;
  const std::uint64_t point_bits = 2 * std::uint64_t{p.bits_per_coordinate};
  switch (shading_type) {
    case 5: {
      const std::uint64_t vertex = bytes_for_bits(point_bits + color_bits);
      return std::min(kMeshDataLimit, (kMaxLatticeVertices + p.vertices_per_row) * vertex);
    }
    case 6:
    case 7: {
      const std::uint64_t points = shading_type == 6 ? 12 : 16;
      const std::uint64_t patch = p.bits_per_flag + points * point_bits + 4 * color_bits;
      return std::min(kMeshDataLimit, bytes_for_bits((kMaxMeshPatches + 1) * patch) + 1);
    }
    default:
      // Dropped triangles do not count towards the limit, so a free-form
      // mesh can use all the data it is allowed.
      return kMeshDataLimit;
  }
}

}  // namespace sarnitex::maldrin_interpret
