#include "engine/page_export.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "support/thread_name.hpp"

namespace sarnitex::engine {
namespace {

constexpr std::uint64_t kMaxWorkersAvailable = 8;
constexpr float kMinDpi = 18.0f;
constexpr float kMaxDpi = 1200.0f;
constexpr float kMaxSide = 8192.0f;
constexpr float kMaxArea = 64'000'000.0f;

std::size_t decimal_digits(std::uint64_t value) {
  std::size_t digits = 1;
  while (value >= 10) {
    value /= 10;
    ++digits;
  }
  return digits;
}

void append_padded(std::string& out, std::uint64_t value, std::size_t width) {
  const std::string digits = std::to_string(value);
  if (digits.size() < width) out.append(width - digits.size(), '0');
  out.append(digits);
}

// A minimum that ignores a NaN operand.
float min_ignoring_nan(float a, float b) {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return std::min(a, b);
}

// ceil(x) as a count of pixels; NaN is 0, too large saturates.
std::uint64_t pixels(float x) {
  const float c = std::ceil(x);
  if (!(c > 0.0f)) return 0;
  if (c >= 18446744073709551616.0f) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(c);
}

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t product = 0;
  if (__builtin_mul_overflow(a, b, &product)) return std::numeric_limits<std::uint64_t>::max();
  return product;
}

std::uint64_t page_memory(const PageGeometry& page, float scale) {
  // NaN and sizes below a point count as one point.
  const float width = std::isnan(page.width) ? 1.0f : std::max(page.width, 1.0f);
  const float height = std::isnan(page.height) ? 1.0f : std::max(page.height, 1.0f);
  float s = min_ignoring_nan(scale, kMaxSide / std::max(width, height));
  s = min_ignoring_nan(s, std::sqrt(kMaxArea / (width * height)));
  if (!(s >= std::numeric_limits<float>::min())) s = std::numeric_limits<float>::min();
  return saturating_mul(saturating_mul(pixels(width * s), pixels(height * s)), 8);
}

}  // namespace

std::string export_image_file_name(std::string_view stem, std::uint64_t page_index, std::string_view extension,
                                   std::uint64_t image_number, std::uint64_t count) {
  std::string name(stem);
  name.append("_Page_");
  const std::uint64_t page_number =
      page_index == std::numeric_limits<std::uint64_t>::max() ? page_index : page_index + 1;
  append_padded(name, page_number, decimal_digits(std::max<std::uint64_t>(count, 1)));
  name.append("_Image_");
  append_padded(name, image_number, 4);
  name.push_back('.');
  name.append(extension);
  return name;
}

std::size_t render_worker_count(std::span<const PageGeometry> pages, std::span<const std::uint32_t> requested,
                                float dots_per_inch) {
  return render_worker_count(pages, requested, dots_per_inch, support::available_parallelism());
}

std::size_t render_worker_count(std::span<const PageGeometry> pages, std::span<const std::uint32_t> requested,
                                float dots_per_inch, unsigned parallelism) {
  if (requested.size() < 2) return 1;
  const std::uint64_t available = std::min<std::uint64_t>(parallelism == 0 ? 0 : parallelism - 1, kMaxWorkersAvailable);
  // A NaN resolution takes the lowest.
  const float dpi = std::isnan(dots_per_inch) ? kMinDpi : std::clamp(dots_per_inch, kMinDpi, kMaxDpi);
  const float scale = dpi / 72.0f;

  std::uint64_t largest = 0;
  for (std::uint32_t index : requested) {
    if (index >= pages.size()) continue;
    largest = std::max(largest, page_memory(pages[index], scale));
  }
  std::uint64_t workers = std::min<std::uint64_t>(requested.size(), available);
  if (largest > 0 && kRenderWorkersMemory / largest < available) {
    workers = std::min(workers, kRenderWorkersMemory / largest);
  }
  return static_cast<std::size_t>(std::max<std::uint64_t>(workers, 1));
}

std::optional<ExportFormat> export_format_from_name(std::string_view name) {
  std::string lower(name);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (lower == "docx") return ExportFormat::Docx;
  if (lower == "pptx") return ExportFormat::Pptx;
  if (lower == "html" || lower == "htm") return ExportFormat::Html;
  if (lower == "rtf") return ExportFormat::Rtf;
  if (lower == "md" || lower == "markdown") return ExportFormat::Markdown;
  return std::nullopt;
}

}  // namespace sarnitex::engine
