#pragma once
// Naming exported page images, choosing how many workers render pages in
// parallel, and reading an office export format from its name.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace sarnitex::engine {

// "{stem}_Page_{page}_Image_{image}.{extension}": the page number (index + 1)
// padded to as many digits as the count has (a count of at least 1), the
// image number padded to 4 digits.
std::string export_image_file_name(std::string_view stem, std::uint64_t page_index, std::string_view extension,
                                   std::uint64_t image_number, std::uint64_t count);

// A page's displayed size in points.
struct PageGeometry {
  float width = 0;
  float height = 0;
};

// Rendering a page at most uses this much memory per worker in all.
inline constexpr std::uint64_t kRenderWorkersMemory = 1ull << 30;

// How many workers render the requested pages (0-based indices into the
// page list) at the resolution: one per page up to the processors but one
// (at most 8), fewer when the largest page's raster would let 1 GiB hold
// fewer; at least 1.
std::size_t render_worker_count(std::span<const PageGeometry> pages, std::span<const std::uint32_t> requested,
                                float dots_per_inch);
// The same with the processor count given.
std::size_t render_worker_count(std::span<const PageGeometry> pages, std::span<const std::uint32_t> requested,
                                float dots_per_inch, unsigned parallelism);

enum class ExportFormat : std::uint8_t { Docx, Pptx, Html, Rtf, Markdown };

// "docx", "pptx", "html" or "htm", "rtf", "md" or "markdown", in any ASCII
// case; none for any other name.
std::optional<ExportFormat> export_format_from_name(std::string_view name);

}  // namespace sarnitex::engine
