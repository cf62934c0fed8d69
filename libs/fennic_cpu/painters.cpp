#include "fennic_cpu/painters.hpp"

namespace sarnitex::fennic_cpu {

void paint_gradient(fennic_common::Level, const fennic_common::GradientEntry&, double, double, float*, std::uint8_t*,
                    std::size_t) {
  fennic_common::internal_error("not implemented: gradients");
}

void paint_image(fennic_common::Level, const fennic_common::ImageEntry&, const fennic_common::Pixmap&, double, double,
                 std::uint8_t*, std::size_t) {
  fennic_common::internal_error("not implemented: images");
}

}  // namespace sarnitex::fennic_cpu
