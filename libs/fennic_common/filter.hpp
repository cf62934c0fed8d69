#pragma once
// The filter model a layer may carry, its conversion into the form the fine
// stage executes under a layer's transform, and the render graph that
// records filter layers and their execution order.
#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "bezier/path.hpp"
#include "fennic_common/small_vec.hpp"
#include "fennic_common/types.hpp"

namespace sarnitex::fennic_common {

enum class EdgeMode : std::uint8_t { Duplicate = 0, Wrap, Mirror, None };
enum class MorphologyOperator : std::uint8_t { Erode = 0, Dilate };
enum class TurbulenceType : std::uint8_t { FractalNoise = 0, Turbulence };
enum class ChannelSelector : std::uint8_t { Red = 0, Green, Blue, Alpha };

struct CompositeOperator {
  enum class Kind : std::uint8_t { Over = 0, In, Out, Atop, Xor, Arithmetic } kind = Kind::Over;
  float k1 = 0, k2 = 0, k3 = 0, k4 = 0;
};

struct TransferFunction {
  enum class Kind : std::uint8_t { Identity = 0, Table, Discrete, Linear, Gamma } kind = Kind::Identity;
  std::vector<float> values;
  float slope = 0, intercept = 0;
  float amplitude = 0, exponent = 0, offset = 0;
};

struct LightSource {
  enum class Kind : std::uint8_t { Distant = 0, Point, Spot } kind = Kind::Distant;
  float azimuth = 0, elevation = 0;
  float x = 0, y = 0, z = 0;
  float points_at_x = 0, points_at_y = 0, points_at_z = 0, specular_exponent = 0;
  std::optional<float> limiting_cone_angle;
};

struct ConvolutionKernel {
  std::uint32_t size = 0;
  std::vector<float> values;
  float divisor = 0, bias = 0;
  bool preserve_alpha = false;
};

namespace primitive {
struct Flood { std::array<float, 4> color{}; };
struct GaussianBlur { float std_deviation = 0; EdgeMode edge_mode = EdgeMode::None; };
struct DropShadow { float dx = 0, dy = 0, std_deviation = 0; std::array<float, 4> color{}; EdgeMode edge_mode = EdgeMode::None; };
struct ColorMatrix { std::array<float, 20> matrix{}; };
struct Offset { float dx = 0, dy = 0; };
struct Composite { CompositeOperator op; };
struct Blend { MixMode mode = MixMode::Normal; };
struct Morphology { MorphologyOperator op = MorphologyOperator::Erode; float radius = 0; };
struct ConvolveMatrix { ConvolutionKernel kernel; };
struct Turbulence { float base_frequency = 0; std::uint32_t num_octaves = 0, seed = 0; TurbulenceType turbulence_type = TurbulenceType::FractalNoise; };
struct DisplacementMap { float scale = 0; ChannelSelector x_channel = ChannelSelector::Red, y_channel = ChannelSelector::Red; };
struct ComponentTransfer { std::optional<TransferFunction> red_function, green_function, blue_function, alpha_function; };
struct Image { std::uint32_t image_id = 0; std::optional<std::array<float, 6>> transform; };
struct Tile {};
struct DiffuseLighting { float surface_scale = 0, diffuse_constant = 0, kernel_unit_length = 0; LightSource light_source; };
struct SpecularLighting { float surface_scale = 0, specular_constant = 0, specular_exponent = 0, kernel_unit_length = 0; LightSource light_source; };
}  // namespace primitive

using FilterPrimitive =
    std::variant<primitive::Flood, primitive::GaussianBlur, primitive::DropShadow, primitive::ColorMatrix,
                 primitive::Offset, primitive::Composite, primitive::Blend, primitive::Morphology,
                 primitive::ConvolveMatrix, primitive::Turbulence, primitive::DisplacementMap,
                 primitive::ComponentTransfer, primitive::Image, primitive::Tile, primitive::DiffuseLighting,
                 primitive::SpecularLighting>;

struct FilterId {
  std::uint16_t value = 0;
};

struct FilterGraph {
  // The usual graph of one primitive needs no list allocation.
  SmallVec<FilterPrimitive, 1> primitives;
  FilterId output;
  std::uint16_t next_id = 0;
  bezier::Rect expansion_rect;
};

// A filter shares its graph; the graph never changes once attached.
struct Filter {
  std::shared_ptr<const FilterGraph> graph;
};

struct BlurParams {
  std::uint64_t n_decimations = 0;
  float std_deviation = 0;
  std::array<float, 13> kernel{};
  std::uint8_t kernel_size = 1;
};

namespace instantiated {
struct Flood { std::array<float, 4> color{}; };
struct GaussianBlur { BlurParams blur; EdgeMode edge_mode = EdgeMode::None; };
struct DropShadow { std::array<float, 4> color{}; float dx = 0, dy = 0; BlurParams blur; EdgeMode edge_mode = EdgeMode::None; };
struct Offset { float dx = 0, dy = 0; };
}  // namespace instantiated

using InstantiatedFilter =
    std::variant<instantiated::Flood, instantiated::GaussianBlur, instantiated::DropShadow, instantiated::Offset>;

struct FilterError {
  enum class Kind : std::uint8_t { MultiPrimitive, UnsupportedPrimitive } kind;
  std::string message() const;
};

std::expected<InstantiatedFilter, FilterError> instantiate_filter(const Filter& filter, const bezier::Affine& transform);

// ---- render graph ----

struct RootLayerNode {
  std::uint32_t layer_id = 0;
  WideTilesBbox wtile_bbox;
};
struct FilterLayerNode {
  std::uint32_t layer_id = 0;
  Filter filter;
  WideTilesBbox wtile_bbox;
  bezier::Affine transform;
};

struct RenderNode {
  std::uint64_t id = 0;
  std::variant<RootLayerNode, FilterLayerNode> kind;
};

struct RenderEdge {
  std::uint64_t from = 0;
  std::uint64_t to = 0;
  std::uint32_t layer_id = 0;  // the one kind, Sequential
};

struct RenderGraph {
  std::vector<RenderNode> nodes;
  std::vector<RenderEdge> edges;
  std::uint64_t next_node_id = 0;
  std::vector<std::uint64_t> node_execution_order;
  std::optional<std::uint64_t> root_node;
  bool has_filters = false;

  // Drops every node and starts again from the root of a width x height target.
  void reset(std::uint16_t width, std::uint16_t height);
  // A filter layer's node, linked to the enclosing filter node `parent`.
  std::uint64_t add_filter_layer(std::uint32_t layer_id, const Filter& filter, const bezier::Affine& transform,
                                 std::uint64_t parent);
  void record_execution(std::uint64_t node) { node_execution_order.push_back(node); }
};

}  // namespace sarnitex::fennic_common
