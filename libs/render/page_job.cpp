#include "render/page_job.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <charconv>
#include <cmath>
#include <limits>
#include <new>

#include <fmt/format.h>

#include "render/open_document.hpp"
#include "render/render_document.hpp"
#include "render/system_font.hpp"

namespace sarnitex::render {

namespace ms = maldrin_syntax;
namespace mi = maldrin_interpret;

namespace {

constexpr float kMaxSide = 8192;
constexpr double kMaxPixels = 64'000'000;
constexpr std::uint32_t kMaxRegionSide = 4096;

std::uint32_t region_side(std::uint32_t v) { return std::clamp<std::uint32_t>(v, 1, kMaxRegionSide); }

// ceil(extent x scale - 0.01) clamped to 1..8192; 1 when not finite.
std::uint32_t raster_side(float extent, float scale) {
  const float v = std::ceil(extent * scale - 0.01f);
  if (!std::isfinite(v)) return 1;
  return static_cast<std::uint32_t>(std::clamp(v, 1.0f, kMaxSide));
}

}  // namespace

bool operator==(const PageRenderOptions& a, const PageRenderOptions& b) {
  if (a.page_index != b.page_index || a.plain != b.plain || a.region != b.region) return false;
  if (a.region == 1 && (a.region_x != b.region_x || a.region_y != b.region_y || a.region_width != b.region_width ||
                        a.region_height != b.region_height))
    return false;
  return std::bit_cast<std::uint32_t>(a.scale) == std::bit_cast<std::uint32_t>(b.scale) &&
         a.extract_text == b.extract_text && a.skip_small_images == b.skip_small_images;
}

const char* warning_sentence(std::uint8_t code) {
  switch (code) {
    case 0:
      return "content past the page's safety budget, or a picture whose JBIG2 mask is past a decoder limit, was "
             "skipped";
    case 1: return "a colour that could not be computed was painted in a fallback colour";
    case 2: return "an image with a malformed Indexed colour table may be drawn wrongly or not at all";
    case 3: return "a Type 3 font has no /Widths; its glyphs were spaced by the widths their glyph procedures give";
  }
  return "unknown warning";
}

std::string crash_message(std::exception_ptr failure) {
  if (!failure) return "unknown panic";
  try {
    std::rethrow_exception(failure);
  } catch (const std::bad_alloc&) {
    return "out of memory";
  } catch (const std::exception& e) {
    const char* what = e.what();
    return what && *what ? std::string(what) : std::string("unknown panic");
  } catch (...) {
    return "unknown panic";
  }
}

WarningCollector::WarningCollector() : shared_(std::make_shared<Shared>()) {}

std::shared_ptr<const mi::WarningSink> WarningCollector::sink() const {
  return std::make_shared<const mi::WarningSink>([shared = shared_](mi::InterpreterWarning w) {
    const auto kind = static_cast<std::uint8_t>(w);
    if (kind < 2 || kind > 5) return;
    const auto code = static_cast<std::uint8_t>(kind - 2);
    std::lock_guard lock(shared->mutex);
    if (std::find(shared->codes.begin(), shared->codes.end(), code) == shared->codes.end())
      shared->codes.push_back(code);
  });
}

std::vector<std::uint8_t> WarningCollector::take() {
  std::lock_guard lock(shared_->mutex);
  return std::exchange(shared_->codes, {});
}

maldrin::PageInterpreterSettings interpreter_settings_for(const RenderDocumentSettings& settings) {
  maldrin::PageInterpreterSettings s;
  // Unembedded CJK fonts are drawn with an installed CJK font when the
  // system font fallback is on; every other font request gets the built-in
  // faces.
  s.interpreter.font_resolver = system_font_resolver(settings.system_fonts);
  s.interpreter.cancelled = settings.cancel_flag;
  s.forms_only = settings.forms_only;
  s.interpreter.apply_view_usage = !settings.ignore_usage_events;
  if (settings.jbig2_budget) s.interpreter.image_budget = *settings.jbig2_budget;
  return s;
}

std::variant<std::shared_ptr<const PageText>, std::string> text_device(const OpenedSyntaxDocument& pages,
                                                                       std::uint64_t page_count,
                                                                       std::uint64_t page_index,
                                                                       const maldrin::PageInterpreterSettings& settings,
                                                                       const mi::InterpreterCache& cache) {
  if (page_index >= page_count) return fmt::format("page {} does not exist", page_index + 1);
  if (!pages.document) return std::string("the document could not be parsed");
  const std::span<const ms::SyntaxPage> list(pages.pages.data(), std::min<std::uint64_t>(page_count, pages.pages.size()));
  std::expected<PageText, std::string> text =
      text::extract_page_text(*pages.document, list, page_index, settings, cache, TextExclusions{});
  if (!text) return std::move(text.error());
  // A job's text may wait among the pool's results while later pages are
  // extracted: it keeps none of the spare room its lists grew with.
  text->chars.shrink_to_fit();
  text->line_numbers.shrink_to_fit();
  text->space_before.shrink_to_fit();
  return std::make_shared<const PageText>(std::move(*text));
}

namespace {

std::atomic<PageJobFault> page_job_fault{nullptr};

void run_page_job_fault(const PageRenderOptions& options) {
  if (const PageJobFault fault = page_job_fault.load()) fault(options);
}

// A float as messages show it: the shortest digits that read back, never in
// exponent form; "NaN", "inf" and "-inf" for the others.
std::string display_float(float v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  char buffer[64];
  const auto r = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::fixed);
  return std::string(buffer, r.ptr);
}

// Steps of a render job after the page was found, inside its guard.
PageJobOutput render_job(const OpenedSyntaxDocument& pages, std::uint64_t page_count,
                         const maldrin::RenderCache& cache, const maldrin::PageInterpreterSettings& job,
                         const RenderDocumentSettings& doc, const PageRenderOptions& options) {
  run_page_job_fault(options);
  const std::uint64_t page_number = options.page_index + 1;
  if (options.page_index >= page_count || options.page_index >= pages.pages.size())
    return {PageJobOutput::Failure{fmt::format("page {} does not exist", page_number), false}};
  const ms::SyntaxPage& page = pages.pages[options.page_index];
  const maldrin::PageExtent extent = maldrin::page_extent(page);
  const float w = extent.width, h = extent.height;
  if (!std::isfinite(w) || !std::isfinite(h) || w < 0.5f || h < 0.5f)
    return {PageJobOutput::Failure{fmt::format("page {} has an empty or invalid page box ({}×{} pt)", page_number,
                                               display_float(w), display_float(h)),
                                   false}};

  maldrin::PageRasterSettings raster;
  std::uint32_t width = 0, height = 0;
  float scale = 0;
  if (options.region == 1) {
    scale = std::isnan(options.scale) ? 0.01f : std::clamp(options.scale, 0.01f, 400.0f);
    width = region_side(options.region_width);
    height = region_side(options.region_height);
    raster.offset_x = static_cast<float>(options.region_x);
    raster.offset_y = static_cast<float>(options.region_y);
  } else {
    const float fw = std::max(w, 1.0f), fh = std::max(h, 1.0f);
    const float limit = std::min(kMaxSide / std::max(fw, fh), std::sqrt(static_cast<float>(kMaxPixels) / (fw * fh)));
    scale = std::min(options.scale, limit);
    if (std::isnan(options.scale)) scale = limit;
    if (!(scale > 0) || !std::isfinite(scale)) scale = std::max(limit, std::numeric_limits<float>::min());
    if (doc.strict_scale && (!(options.scale > 0) || !std::isfinite(options.scale) || options.scale > scale))
      return {PageJobOutput::Failure{
          fmt::format("requested page {} raster scale {} exceeds renderer limits (maximum scale {})", page_number,
                      display_float(options.scale), display_float(scale)),
          false}};
    width = raster_side(w, scale);
    height = raster_side(h, scale);
  }
  if (static_cast<double>(width) * height > kMaxPixels)
    return {PageJobOutput::Failure{
        fmt::format("page {} raster size {}x{} exceeds renderer pixel limit", page_number, width, height), false}};

  // Past 1 GiB of coverage the canvas drops drawing and says so.
  raster.max_coverage = std::uint64_t{1} << 30;
  if (!options.plain) raster.reading_colors = doc.reading_colors;
  if (doc.transparent_background) {
    raster.background = {0, 0, 0, 0};
  } else if (raster.reading_colors) {
    const maldrin::ReadingColorMap& map = *raster.reading_colors;
    raster.background = {map.color_b[0] / 255.0f, map.color_b[1] / 255.0f, map.color_b[2] / 255.0f, 1};
  } else {
    raster.background = {1, 1, 1, 1};
  }
  raster.width = static_cast<std::uint16_t>(width);
  raster.height = static_cast<std::uint16_t>(height);
  raster.scale_x = scale;
  raster.scale_y = scale;

  std::vector<std::uint32_t> pixels(std::size_t{width} * height, 0);
  maldrin::render_page(*pages.document, page, cache, job, raster,
                       std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(pixels.data()), pixels.size() * 4));
  return {PageJobOutput::Pixels{std::move(pixels), width, height}};
}

}  // namespace

void set_page_job_fault(PageJobFault fault) { page_job_fault.store(fault); }

PageJobOutput render_page_job(const OpenedSyntaxDocument& pages, std::uint64_t page_count,
                              const maldrin::RenderCache& cache, const maldrin::PageInterpreterSettings& settings,
                              const RenderDocumentSettings& doc, const PageRenderOptions& options) {
  const std::uint64_t page_number = options.page_index + 1;
  // The job's settings: small images as asked, usage events off for plain
  // jobs; a plain job whose settings differ from the document's gets a
  // render cache of its own.
  maldrin::PageInterpreterSettings job = settings;
  job.small_image_skip = options.skip_small_images;
  std::optional<maldrin::RenderCache> own_cache;
  if (options.plain) {
    job.interpreter.apply_view_usage = false;
    // Print output is drawn without the system font fallback, in settings
    // of its own.
    if (doc.system_fonts || doc.plain_interpreter_list) {
      job.interpreter.font_resolver = system_font_resolver(false);
      own_cache = maldrin::new_render_cache();
    }
  }
  const maldrin::RenderCache& job_cache = own_cache ? *own_cache : cache;

  if (options.extract_text) {
    try {
      run_page_job_fault(options);
      auto text = text_device(pages, page_count, options.page_index, job, job_cache.interpreter_cache);
      if (auto* t = std::get_if<std::shared_ptr<const PageText>>(&text)) return {*t};
      return {PageJobOutput::Failure{std::get<std::string>(text), false}};
    } catch (...) {
      return {PageJobOutput::Failure{
          fmt::format("text extraction crashed on page {}: {}", page_number, crash_message(std::current_exception())),
          true}};
    }
  }
  try {
    return render_job(pages, page_count, job_cache, job, doc, options);
  } catch (...) {
    // The pixel buffer, when one was made, is gone with the unwinding.
    return {PageJobOutput::Failure{
        fmt::format("renderer crashed on page {}: {}", page_number, crash_message(std::current_exception())), true}};
  }
}

PageJobOutput render_page_job(const OpenedSyntaxDocument& pages, std::uint64_t page_count,
                              const maldrin::RenderCache& cache, const maldrin::PageInterpreterSettings& settings,
                              const RenderDocument& document, const PageRenderOptions& options) {
  return render_page_job(pages, page_count, cache, settings, document.settings(), options);
}

PageRenderResult page_job_result(const PageRenderOptions& options, std::chrono::steady_clock::time_point started,
                                 PageJobOutput output, std::vector<std::uint8_t> warnings) {
  PageRenderResult result;
  const auto now = std::chrono::steady_clock::now();
  if (now >= started)
    result.elapsed_ms =
        static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now - started).count());
  result.options = options;
  result.warnings = std::move(warnings);
  if (auto* p = std::get_if<PageJobOutput::Pixels>(&output.value)) {
    result.pixels = std::move(p->pixels);
    result.width = p->width;
    result.height = p->height;
  } else if (auto* t = std::get_if<std::shared_ptr<const PageText>>(&output.value)) {
    result.text = std::move(*t);
  } else {
    result.error = std::move(std::get<PageJobOutput::Failure>(output.value).message);
  }
  return result;
}

}  // namespace sarnitex::render
