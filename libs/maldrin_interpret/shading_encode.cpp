#include "maldrin_interpret/shading_encode.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>
#include <limits>

#include "maldrin_interpret/thread_state.hpp"

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace sarnitex::maldrin_interpret {

namespace {

constexpr std::uint64_t kMaxWindowBytes = std::uint64_t{256} << 20;
constexpr std::uint64_t kUnboundedPixelBudget = 16'777'216;
constexpr double kMaxPixel = 65535;

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// A pixel coordinate clamped to 0 … 65535 (NaN gives 0).
std::uint32_t pixel_clamp(double v) {
  if (!(v > 0)) return 0;
  if (v >= kMaxPixel) return 65535;
  return static_cast<std::uint32_t>(v);
}

void note_limit() { interpreter_thread_state().limit_reached = true; }

}  // namespace

// What drawing a mesh needs, kept so that a band can be drawn again.
struct MeshDrawing {
  std::shared_ptr<const ShadingKind> kind;
  bezier::Affine matrix;
  bezier::Rect window;
  std::uint64_t pixel_budget = 0;
  // Triangles (triangle meshes) or patches the thread's budget allowed.
  std::size_t allowed = 0;
};

struct SampleMapAccess {
  static SampleMap& mut(const SampleMap& m) { return const_cast<SampleMap&>(m); }
  static std::shared_ptr<const SampleMap> build(const Shading& shading, const bezier::Affine& m,
                                                const std::optional<bezier::Rect>& bounds);
};

class MeshRasterizer {
 public:
  MeshRasterizer(SampleMap& map, const MeshDrawing& d, bool first)
      : map_(map), matrix_(d.matrix), window_(d.window), budget_(d.pixel_budget), first_(first) {}

  // False when the pixel budget ran out (what was written stays).
  bool triangle(const Triangle& t) {
    const bezier::Point p[3] = {matrix_.apply(t.a.point), matrix_.apply(t.b.point), matrix_.apply(t.c.point)};
    const MeshColor* colors[3] = {&t.a.color, &t.b.color, &t.c.color};
    const double minx = std::max(std::min({p[0].x, p[1].x, p[2].x}), window_.x0);
    const double maxx = std::min(std::max({p[0].x, p[1].x, p[2].x}), window_.x1);
    const double miny = std::max(std::min({p[0].y, p[1].y, p[2].y}), window_.y0);
    const double maxy = std::min(std::max({p[0].y, p[1].y, p[2].y}), window_.y1);
    if (!(maxx > minx) || !(maxy > miny)) return true;
    budget_ = saturating_add(budget_, 4);
    const std::uint32_t row0 = pixel_clamp(std::floor(miny)), row1 = pixel_clamp(std::ceil(maxy));
    const std::uint32_t col0 = pixel_clamp(std::floor(minx)), col1 = pixel_clamp(std::ceil(maxx));

    // Barycentric set-up in device space.
    const double v0x = p[1].x - p[0].x, v0y = p[1].y - p[0].y;
    const double v1x = p[2].x - p[0].x, v1y = p[2].y - p[0].y;
    const double d00 = v0x * v0x + v0y * v0y, d01 = v0x * v1x + v0y * v1y, d11 = v1x * v1x + v1y * v1y;
    const double denom = d00 * d11 - d01 * d01;
    const bool flat = denom == 0 || !std::isfinite(denom);
    const double inv = flat ? 0 : 1 / denom;
    auto weights = [&](double x, double y, double& wb, double& wc) {
      if (flat) {
        wb = wc = 0;
        return;
      }
      const double v2x = x - p[0].x, v2y = y - p[0].y;
      const double d20 = v2x * v0x + v2y * v0y, d21 = v2x * v1x + v2y * v1y;
      wb = (d11 * d20 - d01 * d21) * inv;
      wc = (d00 * d21 - d01 * d20) * inv;
    };
    auto edge = [](const bezier::Point& a, const bezier::Point& b, double x, double y) {
      return (b.x - a.x) * (y - a.y) - (b.y - a.y) * (x - a.x);
    };

    const std::size_t n = colors[0]->size();
    float values[64];
    std::vector<float> many;
    float* out = values;
    if (n > 64) {
      many.resize(n);
      out = many.data();
    }
    // The corners' values, a missing one counting as 0.
    std::vector<float> padded;
    const float* c0 = colors[0]->data();
    const float* c1 = colors[1]->data();
    const float* c2 = colors[2]->data();
    if (colors[1]->size() < n || colors[2]->size() < n) {
      padded.assign(2 * n, 0.0f);
      std::copy_n(colors[1]->data(), std::min(n, colors[1]->size()), padded.begin());
      std::copy_n(colors[2]->data(), std::min(n, colors[2]->size()), padded.begin() + n);
      c1 = padded.data();
      c2 = padded.data() + n;
    }
    // Steps of the weights of b and c along x, and from a corner to the
    // pixel centre.
    double step_b = 0, step_c = 0, centre_b = 0, centre_c = 0;
    if (!flat) {
      step_b = (d11 * v0x - d01 * v1x) * inv;
      step_c = (d00 * v1x - d01 * v0x) * inv;
      const double down_b = (d11 * v0y - d01 * v1y) * inv, down_c = (d00 * v1y - d01 * v0y) * inv;
      centre_b = 0.5 * (step_b + down_b);
      centre_c = 0.5 * (step_c + down_c);
    }
    for (std::uint32_t y = row0; y < row1; ++y) {
      std::uint32_t from = col0, to = col1;
      if (col1 - col0 >= 3) {
        const double lo = y - 0.001, hi = y + 0.501;
        double smin = std::numeric_limits<double>::infinity(), smax = -smin;
        auto take = [&](double x) {
          smin = std::min(smin, x);
          smax = std::max(smax, x);
        };
        for (int i = 0; i < 3; ++i) {
          if (p[i].y >= lo && p[i].y <= hi) take(p[i].x);
          const bezier::Point& a = p[i];
          const bezier::Point& b = p[(i + 1) % 3];
          if (a.y == b.y) continue;
          for (double border : {lo, hi})
            if ((border >= a.y && border <= b.y) || (border >= b.y && border <= a.y))
              take(a.x + (border - a.y) * (b.x - a.x) / (b.y - a.y));
        }
        if (smin <= smax) {
          const double f = std::floor(smin - 0.501), t = std::floor(smax + 0.001) + 1;
          from = std::clamp<std::uint32_t>(pixel_clamp(f), col0, col1);
          to = std::clamp<std::uint32_t>(pixel_clamp(t), col0, col1);
        } else {
          from = to = col0;
        }
      }
      if (from >= to) {
        if (budget_ == 0) return false;
        --budget_;
        continue;
      }
      // Every tested pixel costs one unit; the row stops where the budget does.
      std::uint64_t count = to - from;
      const bool runs_out = budget_ < count;
      if (runs_out) count = budget_;
      budget_ -= count;
      // The edge functions and the weights are linear along the row.
      const double x0 = from, yy = y;
      double e0 = edge(p[0], p[1], x0, yy), e1 = edge(p[1], p[2], x0, yy), e2 = edge(p[2], p[0], x0, yy);
      const double de0 = -(p[1].y - p[0].y), de1 = -(p[2].y - p[1].y), de2 = -(p[0].y - p[2].y);
      double wb = 0, wc = 0;
      weights(x0, yy, wb, wc);
      std::uint32_t first_x = 0, last_x = 0;
      bool any = false;
      for (std::uint64_t k = 0; k < count; ++k) {
        const std::uint32_t x = from + static_cast<std::uint32_t>(k);
        bool covered = (e0 >= 0 && e1 >= 0 && e2 >= 0) || (e0 <= 0 && e1 <= 0 && e2 <= 0);
        if (!covered && !flat) {
          const double u = wb + centre_b, v = wc + centre_c;
          covered = u >= -1e-9 && v >= -1e-9 && u + v <= 1 + 1e-9;
        }
        if (covered) {
          const float w1 = static_cast<float>(wb), w2 = static_cast<float>(wc), w0 = static_cast<float>(1 - wb - wc);
          for (std::size_t i = 0; i < n; ++i) out[i] = c0[i] * w0 + c1[i] * w1 + c2[i] * w2;
          write(x, y, out, n);
          if (!any) first_x = x;
          last_x = x;
          any = true;
        }
        e0 += de0;
        e1 += de1;
        e2 += de2;
        wb += step_b;
        wc += step_c;
      }
      if (any) note_written(first_x, last_x, y);
      if (runs_out) return false;
    }
    return true;
  }

 private:
  // The first pass records the bounds of every pixel written (also
  // outside the window): here the first and last of one row's run.
  void note_written(std::uint32_t first_x, std::uint32_t last_x, std::uint32_t y) {
    SampleMap& m = map_;
    if (!first_) return;
    if (!m.written_any_) {
      m.min_x_ = first_x;
      m.max_x_ = last_x;
      m.min_y_ = m.max_y_ = y;
      m.written_any_ = true;
    } else {
      m.min_x_ = std::min(m.min_x_, first_x);
      m.max_x_ = std::max(m.max_x_, last_x);
      m.min_y_ = std::min(m.min_y_, y);
      m.max_y_ = std::max(m.max_y_, y);
    }
  }

  void write(std::uint32_t x, std::uint32_t y, const float* v, std::size_t n) {
    SampleMap& m = map_;
    if (x < m.x0_ || x >= m.x1_ || y < m.band_y0_ || y >= m.band_y0_ + m.band_rows_ || y >= m.y1_) return;
    const std::size_t index = std::size_t{y - m.band_y0_} * (m.x1_ - m.x0_) + (x - m.x0_);
    const std::size_t c = m.channels_;
    float* dst = m.values_.get() + index * c;
    // A few values: plain loops rather than calls to copy and fill.
    const std::size_t copied = std::min(n, c);
    for (std::size_t i = 0; i < copied; ++i) dst[i] = v[i];
    for (std::size_t i = copied; i < c; ++i) dst[i] = 0.0f;
    m.written_[index >> 6] |= std::uint64_t{1} << (index & 63);
  }

  SampleMap& map_;
  bezier::Affine matrix_;
  bezier::Rect window_;
  std::uint64_t budget_;
  bool first_;
};

namespace {

// Draws the mesh into the band the map holds. The first pass charges the
// thread's mesh budget and records in `d` what it allowed; later passes
// draw exactly that again.
void draw_mesh(SampleMap& map, MeshDrawing& d, bool first) {
  MeshRasterizer r(map, d, first);
  const ShadingKind& kind = *d.kind;
  if (const auto* mesh = std::get_if<TriangleMeshShading>(&kind)) {
    if (first) {
      std::uint64_t& budget = mesh_budget();
      if (budget < mesh->triangles.size()) {
        budget = 0;
        d.allowed = 0;
        note_limit();
      } else {
        budget -= mesh->triangles.size();
        d.allowed = mesh->triangles.size();
      }
    }
    for (std::size_t i = 0; i < d.allowed; ++i)
      if (!r.triangle(mesh->triangles[i])) {
        if (first) note_limit();
        break;
      }
    return;
  }
  std::vector<Triangle> cut;
  auto patches = [&](const auto& list, auto triangulate) {
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (first) {
        std::uint64_t& budget = mesh_budget();
        if (budget == 0) {
          note_limit();
          break;
        }
        if (budget < kTrianglesPerPatch) {
          budget = 0;
          note_limit();
          break;
        }
        budget -= kTrianglesPerPatch;
        d.allowed = i + 1;
      } else if (i >= d.allowed) {
        break;
      }
      cut.clear();
      triangulate(list[i], cut);
      bool ran_out = false;
      for (const Triangle& t : cut)
        if (!r.triangle(t)) {
          ran_out = true;
          break;
        }
      if (ran_out) {
        if (first) note_limit();
        break;
      }
    }
  };
  if (const auto* coons = std::get_if<CoonsMeshShading>(&kind))
    patches(coons->patches, triangulate_coons_patch);
  else if (const auto* tensor = std::get_if<TensorMeshShading>(&kind))
    patches(tensor->patches, triangulate_tensor_patch);
}

// The device box the mesh can reach, or none when it has no finite point.
std::optional<bezier::Rect> mesh_box(const ShadingKind& kind, const bezier::Affine& m) {
  double x0 = std::numeric_limits<double>::infinity(), y0 = x0, x1 = -x0, y1 = -x0;
  auto take = [&](const bezier::Point& p) {
    const bezier::Point q = m.apply(p);
    if (!std::isfinite(q.x) || !std::isfinite(q.y)) return;
    x0 = std::min(x0, q.x);
    x1 = std::max(x1, q.x);
    y0 = std::min(y0, q.y);
    y1 = std::max(y1, q.y);
  };
  bool patches = false;
  if (const auto* mesh = std::get_if<TriangleMeshShading>(&kind)) {
    for (const Triangle& t : mesh->triangles) {
      take(t.a.point);
      take(t.b.point);
      take(t.c.point);
    }
  } else if (const auto* coons = std::get_if<CoonsMeshShading>(&kind)) {
    patches = true;
    for (const CoonsPatch& p : coons->patches)
      for (const bezier::Point& q : p.points) take(q);
  } else if (const auto* tensor = std::get_if<TensorMeshShading>(&kind)) {
    patches = true;
    for (const TensorPatch& p : tensor->patches)
      for (const bezier::Point& q : p.points) take(q);
  }
  if (!(x1 >= x0) || !(y1 >= y0)) return std::nullopt;
  // A patch surface stays inside its control points; its triangles are
  // enlarged a little beyond them.
  const double margin = patches ? 0.025 * ((x1 - x0) + (y1 - y0)) + 2 : 2;
  return bezier::Rect{x0 - margin, y0 - margin, x1 + margin, y1 + margin};
}

std::size_t mesh_channels(const ShadingKind& kind) {
  if (const auto* mesh = std::get_if<TriangleMeshShading>(&kind))
    return mesh->triangles.empty() ? 0 : mesh->triangles[0].a.color.size();
  if (const auto* coons = std::get_if<CoonsMeshShading>(&kind))
    return coons->patches.empty() ? 0 : coons->patches[0].colors[0].size();
  if (const auto* tensor = std::get_if<TensorMeshShading>(&kind))
    return tensor->patches.empty() ? 0 : tensor->patches[0].colors[0].size();
  return 0;
}

}  // namespace

std::shared_ptr<const SampleMap> SampleMapAccess::build(const Shading& shading, const bezier::Affine& m,
                                                        const std::optional<bezier::Rect>& bounds) {
  auto map = std::make_shared<SampleMap>();
  SampleMap& s = SampleMapAccess::mut(*map);
  auto drawing = std::make_shared<MeshDrawing>();
  drawing->kind = shading.kind;
  drawing->matrix = m;
  if (bounds) {
    drawing->window = *bounds;
    const double w = std::ceil(bounds->x1 - bounds->x0), h = std::ceil(bounds->y1 - bounds->y0);
    const double ww = w > 0 ? w : 0, hh = h > 0 ? h : 0;
    const double product = 8.0 * ww * hh;
    drawing->pixel_budget = !(product < 1.8e19) ? std::numeric_limits<std::uint64_t>::max()
                                                : static_cast<std::uint64_t>(product);
  } else {
    drawing->window = {0, 0, 65536, 65536};
    drawing->pixel_budget = kUnboundedPixelBudget;
  }
  // The dense window: the pixels of the fill area the mesh can reach.
  const bezier::Rect& win = drawing->window;
  double bx0 = win.x0, by0 = win.y0, bx1 = win.x1, by1 = win.y1;
  if (std::optional<bezier::Rect> box = mesh_box(*shading.kind, m)) {
    bx0 = std::max(bx0, box->x0);
    by0 = std::max(by0, box->y0);
    bx1 = std::min(bx1, box->x1);
    by1 = std::min(by1, box->y1);
  } else {
    bx1 = bx0;
    by1 = by0;
  }
  s.x0_ = pixel_clamp(std::floor(bx0));
  s.y0_ = pixel_clamp(std::floor(by0));
  s.x1_ = std::max(s.x0_, pixel_clamp(std::ceil(bx1)));
  s.y1_ = std::max(s.y0_, pixel_clamp(std::ceil(by1)));
  s.channels_ = mesh_channels(*shading.kind);
  const std::uint64_t width = s.x1_ - s.x0_, height = s.y1_ - s.y0_;
  const std::uint64_t row_bytes = width * s.channels_ * sizeof(float) + (width + 7) / 8;
  std::uint64_t rows = height;
  if (row_bytes > 0 && row_bytes * height > kMaxWindowBytes) rows = std::max<std::uint64_t>(1, kMaxWindowBytes / row_bytes);
  s.band_rows_ = static_cast<std::uint32_t>(rows);
  s.band_y0_ = s.y0_;
  s.value_count_ = width * rows * s.channels_;
  {
    // A large window is asked for in huge pages: it is written once, all
    // over, and small pages make that a fault every 4 KiB.
    constexpr std::size_t kHuge = std::size_t{2} << 20;
    const std::size_t bytes = std::max<std::size_t>(sizeof(float), s.value_count_ * sizeof(float));
    const bool huge = bytes >= kHuge;
    const std::size_t rounded = huge ? (bytes + kHuge - 1) / kHuge * kHuge : bytes;
    void* block = huge ? std::aligned_alloc(kHuge, rounded) : std::malloc(rounded);
    if (!block) throw std::bad_alloc();
#ifdef __linux__
    if (huge) madvise(block, rounded, MADV_HUGEPAGE);
#endif
    s.values_.reset(static_cast<float*>(block));
  }
  s.written_.assign((width * rows + 63) / 64, 0);
  draw_mesh(s, *drawing, true);
  s.passes_ = 1;
  s.drawing_ = std::move(drawing);
  return map;
}

void SampleMap::FreeDeleter::operator()(float* p) const { std::free(p); }

std::optional<std::span<const float>> SampleMap::at(std::uint16_t x, std::uint16_t y) const {
  if (x < x0_ || x >= x1_ || y < y0_ || y >= y1_) return std::nullopt;
  if (y < band_y0_ || y >= band_y0_ + band_rows_) draw_band(y);
  const std::size_t index = std::size_t{static_cast<std::uint32_t>(y) - band_y0_} * (x1_ - x0_) + (x - x0_);
  if (!(written_[index >> 6] >> (index & 63) & 1)) return std::nullopt;
  return std::span<const float>(values_.get() + index * channels_, channels_);
}

void SampleMap::draw_band(std::uint32_t row) const {
  SampleMap& s = SampleMapAccess::mut(*this);
  s.band_y0_ = row - (row - y0_) % band_rows_;
  std::fill(s.written_.begin(), s.written_.end(), 0);
  MeshDrawing again = *drawing_;
  draw_mesh(s, again, false);
  ++s.passes_;
}

std::uint64_t& mesh_budget() { return interpreter_thread_state().shading_budget; }

std::optional<bezier::Affine> invert_affine(const bezier::Affine& m) {
  const double det = m.a * m.d - m.b * m.c;
  if (det == 0 || !std::isfinite(det)) return std::nullopt;
  const double ia = m.d / det, ib = -m.b / det, ic = -m.c / det, id = m.a / det;
  return bezier::Affine{ia, ib, ic, id, -(ia * m.e + ic * m.f), -(ib * m.e + id * m.f)};
}

EncodedShading encode_shading(const ShadingPattern& pattern, const std::optional<bezier::Rect>& bounds) {
  EncodedShading out;
  out.transfer = pattern.transfer;
  out.opacity = pattern.opacity;
  if (!pattern.shading) return out;
  const Shading& shading = *pattern.shading;
  out.color_space = shading.color_space;
  if (shading.background && shading.color_space)
    out.background = convert_to_rgba(*shading.color_space, shading.background->span(), 1);
  const bezier::Affine& m = pattern.matrix;
  const std::optional<bezier::Affine> inverse = invert_affine(m);

  std::visit(
      [&](const auto& k) {
        using T = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<T, FunctionBasedShading>) {
          const std::optional<bezier::Affine> to_domain = invert_affine(m * k.matrix);
          if (!to_domain) return;  // a shading squeezed to a line shows nothing
          out.transform = *to_domain;
          out.kind = EncodedFunctionBased{k.function, {k.domain[0], k.domain[2], k.domain[1], k.domain[3]}};
        } else if constexpr (std::is_same_v<T, AxialRadialShading>) {
          if (!inverse) return;
          const double x0 = k.coords[0], y0 = k.coords[1];
          EncodedGradient g{k.function, !k.axial, 0, 0, 0, 0, k.domain, k.extend};
          bezier::Affine u;
          if (k.axial) {
            const double dx = k.coords[2] - x0, dy = k.coords[3] - y0, l = dx * dx + dy * dy;
            u = {dx / l, -dy / l, dy / l, dx / l, -(dx * x0 + dy * y0) / l, (dy * x0 - dx * y0) / l};
          } else {
            u = bezier::Affine::translate(-x0, -y0);
            g.cx = k.coords[3] - x0;
            g.cy = k.coords[4] - y0;
            g.r0 = k.coords[2];
            g.r1 = k.coords[5];
          }
          out.transform = u * *inverse;
          out.kind = std::move(g);
        } else if constexpr (std::is_same_v<T, EmptyShading>) {
        } else {
          EncodedSampled sampled{SampleMapAccess::build(shading, m, bounds), k.function};
          if (sampled.map->any_written()) {
            const auto b = sampled.map->written_bounds();
            out.sample_bounds = {double(b[0]), double(b[1]), double(b[2]), double(b[3])};
          }
          out.bounded_by_samples = !shading.background;
          out.kind = std::move(sampled);
        }
      },
      *shading.kind);
  return out;
}

std::optional<RgbaColor> EncodedShading::sample(double x, double y) const {
  auto colour = [&](const std::optional<FunctionValues>& values) -> std::optional<RgbaColor> {
    if (!values || !color_space) return std::nullopt;
    return convert_to_rgba(*color_space, values->span(), 1);
  };
  if (const auto* f = std::get_if<EncodedFunctionBased>(&kind)) {
    if (x >= f->domain.x0 && x < f->domain.x1 && y >= f->domain.y0 && y < f->domain.y1) {
      const float in[2] = {static_cast<float>(x), static_cast<float>(y)};
      return colour(f->function.eval(FunctionValues(in, 2)));
    }
    return background;
  }
  if (const auto* g = std::get_if<EncodedGradient>(&kind)) {
    float t;
    if (!g->radial) {
      t = static_cast<float>(x);
    } else {
      const float px = static_cast<float>(x), py = static_cast<float>(y);
      const float cx = static_cast<float>(g->cx), cy = static_cast<float>(g->cy);
      const float r0 = static_cast<float>(g->r0), dr = static_cast<float>(g->r1) - r0;
      const float a = cx * cx + cy * cy - dr * dr;
      const float b = -2.0f * (px * cx + py * cy + r0 * dr);
      const float c = px * px + py * py - r0 * r0;
      const float d = b * b - 4.0f * a * c;
      if (d < 0) return background;
      if (std::fabs(a) < 1e-6f) {
        if (std::fabs(b) < 1e-6f) return background;
        t = -c / b;
        if ((t < 0 && !g->extend[0]) || (t > 1 && !g->extend[1]) || r0 + t * dr < 0) return background;
      } else {
        const float root = std::sqrt(d);
        const float t1 = (-b + root) / (2.0f * a), t2 = (-b - root) / (2.0f * a);
        const float tmax = std::max(t1, t2), tmin = std::min(t1, t2);
        if ((tmax <= 1 || g->extend[1]) && r0 + tmax * dr >= 0)
          t = tmax;
        else if ((tmin >= 0 || g->extend[0]) && r0 + tmin * dr >= 0)
          t = tmin;
        else
          return background;
      }
    }
    if (t < 0) {
      if (!g->extend[0]) return background;
      t = 0;
    } else if (t > 1) {
      if (!g->extend[1]) return background;
      t = 1;
    } else if (std::isnan(t)) {
      return background;
    }
    const float s = g->domain[0] + t * (g->domain[1] - g->domain[0]);
    return colour(g->function.eval(FunctionValues(&s, 1)));
  }
  if (const auto* s = std::get_if<EncodedSampled>(&kind)) {
    const auto px = static_cast<std::uint16_t>(pixel_clamp(x)), py = static_cast<std::uint16_t>(pixel_clamp(y));
    std::optional<std::span<const float>> values = s->map->at(px, py);
    if (!values) return background;
    if (s->function) return colour(s->function->eval(FunctionValues(values->data(), values->size())));
    if (!color_space) return std::nullopt;
    // Device gray and RGB values straight to bytes, as the general
    // conversion makes them: each value quantised, gray repeated, a
    // missing channel 0, full alpha.
    const ColorSpace& base = color_space->without_pattern();
    const bool gray = base.get_if<DeviceGray>() != nullptr;
    if (gray || base.get_if<DeviceRgb>()) {
      std::uint8_t b[3] = {0, 0, 0};
      if (gray) {
        if (!values->empty()) b[0] = b[1] = b[2] = quantize((*values)[0]);
      } else {
        for (std::size_t i = 0; i < std::min<std::size_t>(values->size(), 3); ++i) b[i] = quantize((*values)[i]);
      }
      return RgbaColor{b[0] * 0.003921569f, b[1] * 0.003921569f, b[2] * 0.003921569f, quantize(1.0f) * 0.003921569f};
    }
    return convert_to_rgba(*color_space, *values, 1);
  }
  return RgbaColor{0, 0, 0, 0};
}

bezier::Rect device_rect_bounds(const std::array<float, 4>& rect, const bezier::Affine& ctm,
                                const bezier::Rect& clip_bounds) {
  const std::vector<bezier::PathEl> path = rect_path({rect[0], rect[1], rect[2], rect[3]});
  double x0 = std::numeric_limits<double>::infinity(), y0 = x0, x1 = -x0, y1 = -x0;
  for (const bezier::PathEl& el : path) {
    if (el.kind == bezier::PathElKind::ClosePath) continue;
    const bezier::Point p = ctm.apply(el.p[0]);
    x0 = std::min(x0, p.x);
    x1 = std::max(x1, p.x);
    y0 = std::min(y0, p.y);
    y1 = std::max(y1, p.y);
  }
  bezier::Rect r{std::max(x0, clip_bounds.x0), std::max(y0, clip_bounds.y0), std::min(x1, clip_bounds.x1),
                 std::min(y1, clip_bounds.y1)};
  if (!(r.x1 > r.x0) || !(r.y1 > r.y0)) {
    r.x1 = r.x0;
    r.y1 = r.y0;
  }
  return r;
}

bool inside_path(const std::vector<bezier::PathEl>& path, double x, double y) {
  int winding = 0;
  bezier::Point start{}, last{};
  auto edge = [&](const bezier::Point& a, const bezier::Point& b) {
    if (a.y <= y) {
      if (b.y > y && (b.x - a.x) * (y - a.y) - (x - a.x) * (b.y - a.y) > 0) ++winding;
    } else if (b.y <= y && (b.x - a.x) * (y - a.y) - (x - a.x) * (b.y - a.y) < 0) {
      --winding;
    }
  };
  for (const bezier::PathEl& el : path) {
    if (el.kind == bezier::PathElKind::MoveTo) {
      edge(last, start);
      start = last = el.p[0];
    } else if (el.kind == bezier::PathElKind::ClosePath) {
      edge(last, start);
      last = start;
    } else {
      const bezier::Point end = el.end();
      edge(last, end);
      last = end;
    }
  }
  edge(last, start);
  return winding != 0;
}

void sample_fill_rgb(const EncodedShading& encoded, std::span<std::uint8_t> rgb, std::uint32_t width,
                     std::uint32_t height, const std::vector<bezier::PathEl>* clip) {
  if (rgb.size() < std::size_t{width} * height * 3) return;
  double bx0 = 0, by0 = 0, bx1 = width, by1 = height;
  if (encoded.bounded_by_samples) {
    const bezier::Rect& b = encoded.sample_bounds;
    if (b.x1 <= b.x0 || b.y1 <= b.y0) return;
    bx0 = b.x0 - 1;
    by0 = b.y0 - 1;
    bx1 = b.x1 + 1;
    by1 = b.y1 + 1;
  }
  for (std::uint32_t py = 0; py < height; ++py) {
    if (py < by0 || py >= by1) continue;
    for (std::uint32_t px = 0; px < width; ++px) {
      if (px < bx0 || px >= bx1) continue;
      if (clip && !inside_path(*clip, px + 0.5, py + 0.5)) continue;
      const bezier::Point p = encoded.transform.apply({px + 0.5, py + 0.5});
      const std::optional<RgbaColor> c = encoded.sample(p.x, p.y);
      if (!c) continue;
      std::array<float, 4> v{c->r, c->g, c->b, c->a * encoded.opacity};
      if (encoded.transfer) v = encoded.transfer->apply(v);
      const std::uint8_t a8 = quantize(v[3]);
      std::uint8_t* o = &rgb[(std::size_t{py} * width + px) * 3];
      for (int i = 0; i < 3; ++i) {
        const std::uint8_t premul = quantize(v[i] * v[3]);
        o[i] = static_cast<std::uint8_t>(std::min(255, premul + (o[i] * (255 - a8) + 127) / 255));
      }
    }
  }
}

}  // namespace sarnitex::maldrin_interpret
