// Page geometry from the page dictionary with its inherited attributes.
#include "measure/geometry.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

namespace sarnitex::measure {
namespace {

std::optional<double> number_of(const cos::Object& object) {
  if (auto i = object.as_integer()) return static_cast<double>(*i);
  if (auto r = object.as_real(); r && std::isfinite(*r)) return *r;
  return std::nullopt;
}

// Four finite numbers with their corners put in order.
std::optional<std::array<double, 4>> rect_entry(const cos::Dictionary& page, const cos::Document& document,
                                                std::string_view key) {
  const cos::Object* entry = page.get(key);
  if (!entry) return std::nullopt;
  const cos::SharedObject value = document.resolve(*entry);
  const cos::Array* array = value->as_array();
  if (!array || array->size() != 4) return std::nullopt;
  std::array<double, 4> n{};
  for (std::size_t i = 0; i < 4; ++i) {
    const cos::SharedObject item = document.resolve(array->at(i));
    const auto v = number_of(*item);
    if (!v) return std::nullopt;
    n[i] = *v;
  }
  return std::array<double, 4>{std::min(n[0], n[2]), std::min(n[1], n[3]), std::max(n[0], n[2]),
                               std::max(n[1], n[3])};
}

bool has_area(const std::array<double, 4>& r) { return r[2] > r[0] && r[3] > r[1]; }

double clamped_user_unit(const cos::Dictionary& page, const cos::Document& document) {
  return std::clamp(page_user_unit(page, document), kMinUserUnit, kMaxUserUnit);
}

}  // namespace

std::array<double, 4> page_box(const cos::Dictionary& page, const cos::Document& document) {
  std::array<double, 4> media = kDefaultPageBox;
  if (auto m = rect_entry(page, document, "MediaBox"); m && has_area(*m)) media = *m;
  if (auto crop = rect_entry(page, document, "CropBox")) {
    const std::array<double, 4> clipped = {std::max(media[0], (*crop)[0]), std::max(media[1], (*crop)[1]),
                                           std::min(media[2], (*crop)[2]), std::min(media[3], (*crop)[3])};
    if (has_area(clipped)) return clipped;
  }
  return media;
}

int page_rotation(const cos::Dictionary& page, const cos::Document& document) {
  const cos::Object* entry = page.get("Rotate");
  if (!entry) return 0;
  const cos::SharedObject value = document.resolve(*entry);
  const std::optional<std::int64_t> degrees = cos::integral_value(*value);
  if (!degrees) return 0;
  const std::int64_t reduced = ((*degrees % 360) + 360) % 360;
  return reduced % 90 == 0 ? static_cast<int>(reduced) : 0;
}

double page_user_unit(const cos::Dictionary& page, const cos::Document& document) {
  const cos::Object* entry = page.get("UserUnit");
  if (!entry) return 1;
  const cos::SharedObject value = document.resolve(*entry);
  return number_of(*value).value_or(1);
}

std::array<double, 2> page_display_size(const cos::Dictionary& page, const cos::Document& document) {
  const std::array<double, 4> box = page_box(page, document);
  const double unit = clamped_user_unit(page, document);
  const double width = (box[2] - box[0]) * unit;
  const double height = (box[3] - box[1]) * unit;
  const int rotation = page_rotation(page, document);
  if (rotation == 90 || rotation == 270) return {height, width};
  return {width, height};
}

content::Matrix page_transform(const cos::Dictionary& page, const cos::Document& document) {
  const std::array<double, 4> box = page_box(page, document);
  const double s = 1 / clamped_user_unit(page, document);
  const double x0 = box[0], y0 = box[1], x1 = box[2], y1 = box[3];
  switch (page_rotation(page, document)) {
    case 90: return {0, s, -s, 0, x1, y0};
    case 180: return {-s, 0, 0, -s, x1, y1};
    case 270: return {0, -s, s, 0, x0, y1};
    default: return {s, 0, 0, s, x0, y0};
  }
}

}  // namespace sarnitex::measure
