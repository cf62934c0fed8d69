#pragma once
#include <optional>
#include <string>
#include <utility>

#include "fennic_common/types.hpp"

namespace sarnitex::raster_demo {

struct ColorOptions {
  std::string scene;
  fennic_common::Level level;
  std::optional<std::pair<int, int>> size;
  std::string out;
  std::string compare;  // "", "cairo" or "levels"
  bool cairo = false;   // --renderer cairo
  bool stats = false;
};

bool is_color_scene(const std::string& name);
void list_color_scenes();
int run_color(const ColorOptions& o);

}  // namespace sarnitex::raster_demo
