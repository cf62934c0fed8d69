#include "fennic_common/types.hpp"

#include <cmath>

#include "support/cpu_features.hpp"

namespace sarnitex::fennic_common {

void internal_error(const std::string& message) { throw InternalError(message); }

WideTilesBbox WideTilesBbox::canvas(std::uint16_t width, std::uint16_t height) {
  return {{0, 0, static_cast<std::uint16_t>((std::uint32_t{width} + 255) / 256),
           static_cast<std::uint16_t>((std::uint32_t{height} + 3) / 4)}};
}

WideTilesBbox WideTilesBbox::intersect(const WideTilesBbox& o) const {
  return {{std::max(bbox.x0, o.bbox.x0), std::max(bbox.y0, o.bbox.y0), std::min(bbox.x1, o.bbox.x1),
           std::min(bbox.y1, o.bbox.y1)}};
}

void WideTilesBbox::union_with(const WideTilesBbox& o) {
  bbox.x0 = std::min(bbox.x0, o.bbox.x0);
  bbox.y0 = std::min(bbox.y0, o.bbox.y0);
  bbox.x1 = std::max(bbox.x1, o.bbox.x1);
  bbox.y1 = std::max(bbox.y1, o.bbox.y1);
}

std::uint8_t unit_to_u8(float x) {
  const float v = x * 255.0f + 0.5f;
  if (!(v > 0.0f)) return 0;  // NaN too
  if (v >= 255.0f) return 255;
  return static_cast<std::uint8_t>(v);
}

PremulColor PremulColor::from_straight(StraightColor c) {
  PremulColor p;
  p.premul_f32 = {c.r * c.a, c.g * c.a, c.b * c.a, c.a};
  p.premul_u8 = {unit_to_u8(p.premul_f32.r), unit_to_u8(p.premul_f32.g), unit_to_u8(p.premul_f32.b),
                 unit_to_u8(p.premul_f32.a)};
  return p;
}

bool Level::supported(Level level) {
  const support::CpuFeatures& cpu = support::cpu_features();
  switch (level.value) {
    case Fallback: return true;
    case Sse4_2: return cpu.sse4;
    case Avx2: return cpu.avx2;
  }
  return false;
}

Level Level::detect() {
  if (supported(Avx2)) return Avx2;
  if (supported(Sse4_2)) return Sse4_2;
  return Fallback;
}

const char* Level::name() const {
  switch (value) {
    case Fallback: return "fallback";
    case Sse4_2: return "sse42";
    case Avx2: return "avx2";
  }
  return "?";
}

}  // namespace sarnitex::fennic_common
