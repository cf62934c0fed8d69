#pragma once
// Pixmaps (premultiplied RGBA8 pictures) and masks (one byte per pixel that
// scales the coverage of what is drawn through it).
#include <cstdint>
#include <memory>
#include <vector>

#include "fennic_common/types.hpp"

namespace sarnitex::fennic_common {

class Pixmap {
 public:
  // A transparent-black picture.
  Pixmap(std::uint16_t width, std::uint16_t height);
  // Takes the pixels; their count must be width * height.
  static Pixmap from_parts(std::vector<PremulRgba8> data, std::uint16_t width, std::uint16_t height,
                           bool transparency_hint);

  std::vector<PremulRgba8> data;
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  bool transparency_hint = true;

 private:
  Pixmap() = default;
};

struct MaskRepr {
  std::vector<std::uint8_t> data;
  std::uint16_t width = 0;
  std::uint16_t height = 0;
};

// A shared, immutable mask.
class Mask {
 public:
  Mask(std::vector<std::uint8_t> data, std::uint16_t width, std::uint16_t height);
  // By alpha, or by the luminance of the premultiplied colour.
  static Mask from_pixmap(const Pixmap& pixmap, bool alpha);

  std::uint16_t width() const { return repr_->width; }
  std::uint16_t height() const { return repr_->height; }
  const std::vector<std::uint8_t>& data() const { return repr_->data; }
  std::uint8_t at(std::uint32_t x, std::uint32_t y) const { return repr_->data[std::size_t{y} * repr_->width + x]; }
  bool same_as(const Mask& o) const { return repr_ == o.repr_; }

 private:
  explicit Mask(std::shared_ptr<const MaskRepr> r) : repr_(std::move(r)) {}
  std::shared_ptr<const MaskRepr> repr_;
};

}  // namespace sarnitex::fennic_common
