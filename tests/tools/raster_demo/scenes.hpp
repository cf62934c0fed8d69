#pragma once
// The demo's scenes: lists of paths to fill, stroke or clip with.
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "bezier/path.hpp"
#include "bezier/stroke.hpp"
#include "fennic_common/strip.hpp"

namespace sarnitex::raster_demo {

struct Fill {
  fennic_common::FillRule rule = fennic_common::FillRule::NonZero;
};
struct StrokeWith {
  bezier::Stroke style;
};
struct PushClip {
  fennic_common::FillRule rule = fennic_common::FillRule::NonZero;
};
struct PopClip {};

struct Item {
  bezier::BezPath path;
  bezier::Affine transform;
  std::variant<Fill, StrokeWith, PushClip, PopClip> op;
  std::optional<std::uint8_t> aliasing;
};

struct Scene {
  std::string name;
  bool peer = false;  // cairo draws it the same way
  std::uint16_t width = 256;
  std::uint16_t height = 256;
  std::vector<Item> items{};
};

std::vector<std::string> scene_names();
std::optional<Scene> make_scene(const std::string& name);

// Every glyph of a font file in a grid; nullopt when the file cannot be read.
std::optional<Scene> font_scene(const std::string& file, double size_px);

// A page of `count` glyphs of a font at sizes from min_px to max_px, set in
// lines on a width x height canvas; nullopt when the file cannot be read.
std::optional<Scene> text_page_scene(const std::string& file, int count, double min_px, double max_px,
                                     std::uint16_t width, std::uint16_t height);

}  // namespace sarnitex::raster_demo
