#pragma once
// One page as the document report lists it.
#include <cstdint>
#include <string>

namespace sarnitex::render {

struct PageView {
  // The page label, or the 1-based position in decimal.
  std::string label;
  float box[4] = {0, 0, 0, 0};  // left, bottom, right, top (unscaled page units)
  float width = 612;            // displayed size in points (user unit and rotation applied)
  float height = 792;
  std::uint16_t rotation = 0;  // degrees: 0, 90, 180 or 270
  bool operator==(const PageView&) const = default;
};

}  // namespace sarnitex::render
