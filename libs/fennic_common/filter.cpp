#include "fennic_common/filter.hpp"

#include <cmath>

namespace sarnitex::fennic_common {

std::string FilterError::message() const {
  switch (kind) {
    case Kind::MultiPrimitive: return "not implemented: Multi-primitive filter graphs are not yet supported";
    case Kind::UnsupportedPrimitive: return "not implemented: Other filter primitives not yet implemented";
  }
  return {};
}

namespace {

BlurParams blur_params(float std_deviation, const bezier::Affine& t) {
  const float a = static_cast<float>(t.a), b = static_cast<float>(t.b), c = static_cast<float>(t.c),
              d = static_cast<float>(t.d);
  const float s = a * a + b * b + c * c + d * d;
  const float p = a * b + c * d;
  const float q = a * a - b * b + c * c - d * d;
  const float root = std::sqrt(4.0f * p * p + q * q);
  const float s1 = std::sqrt((s + root) * 0.5f);
  const float s2 = std::sqrt((s - root) * 0.5f);
  auto floor6 = [](float v) { return std::isnan(v) ? 1e-6f : std::max(v, 1e-6f); };
  const float scale = (floor6(s1) + floor6(s2)) * 0.5f;
  BlurParams out;
  const float sigma = scale * std_deviation;
  out.std_deviation = sigma;
  out.kernel.fill(0);
  if (!(sigma > 0)) {
    out.kernel[0] = 1;
    out.kernel_size = 1;
    return out;
  }
  float v = sigma * sigma;
  while (v > 4.0f) {
    v = (v - 3.0f) * 0.25f;
    ++out.n_decimations;
  }
  const float sr = std::sqrt(v);
  const float rf = std::ceil(3.0f * sr);
  const std::uint64_t r = !(rf > 0) ? 0 : (rf >= 1.8e19f ? ~std::uint64_t{0} : static_cast<std::uint64_t>(rf));
  const std::uint64_t size = r >= 6 ? 13 : 2 * r + 1;
  out.kernel_size = static_cast<std::uint8_t>(size);
  const auto centre = static_cast<float>(size / 2);
  float sum = 0;
  for (std::uint64_t k = 0; k < size; ++k) {
    const float x = static_cast<float>(k) - centre;
    out.kernel[k] = std::pow(2.7182817f, -(x * x) / (2.0f * sr * sr));
    sum += out.kernel[k];
  }
  const float inv = 1.0f / sum;
  for (std::uint64_t k = 0; k < size; ++k) out.kernel[k] *= inv;
  return out;
}

std::pair<float, float> map_offset(float dx, float dy, const bezier::Affine& t) {
  return {static_cast<float>(t.a * dx + t.c * dy), static_cast<float>(t.b * dx + t.d * dy)};
}

}  // namespace

std::expected<InstantiatedFilter, FilterError> instantiate_filter(const Filter& filter, const bezier::Affine& t) {
  if (!filter.graph || filter.graph->primitives.size() != 1)
    return std::unexpected(FilterError{FilterError::Kind::MultiPrimitive});
  const FilterPrimitive& p = filter.graph->primitives.front();
  if (const auto* f = std::get_if<primitive::Flood>(&p)) return instantiated::Flood{f->color};
  if (const auto* o = std::get_if<primitive::Offset>(&p)) {
    const auto [dx, dy] = map_offset(o->dx, o->dy, t);
    return instantiated::Offset{dx, dy};
  }
  if (const auto* g = std::get_if<primitive::GaussianBlur>(&p))
    return instantiated::GaussianBlur{blur_params(g->std_deviation, t), g->edge_mode};
  if (const auto* s = std::get_if<primitive::DropShadow>(&p)) {
    const auto [dx, dy] = map_offset(s->dx, s->dy, t);
    return instantiated::DropShadow{s->color, dx, dy, blur_params(s->std_deviation, t), s->edge_mode};
  }
  return std::unexpected(FilterError{FilterError::Kind::UnsupportedPrimitive});
}

void RenderGraph::reset(std::uint16_t width, std::uint16_t height) {
  nodes.clear();
  edges.clear();
  node_execution_order.clear();
  has_filters = false;
  nodes.push_back({0, RootLayerNode{0, WideTilesBbox::canvas(width, height)}});
  root_node = 0;
  next_node_id = 1;
}

std::uint64_t RenderGraph::add_filter_layer(std::uint32_t layer_id, const Filter& filter,
                                            const bezier::Affine& transform, std::uint64_t parent) {
  const std::uint64_t id = next_node_id++;
  has_filters = true;
  nodes.push_back({id, FilterLayerNode{layer_id, filter, WideTilesBbox::empty_union(), transform}});
  edges.push_back({id, parent, layer_id});
  return id;
}

}  // namespace sarnitex::fennic_common
