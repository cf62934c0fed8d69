// interp_trace: a test-only tool that runs the content interpreter over a
// page and prints every call it makes on its output device.
//
//   interp_trace FILE (--page N | --all-pages) [--password PW] [--dpi D]
//                [--brief] [--fixed-paint type3|pattern] [--cancel-after MS]
//                [--images [--hint WxH|device] [--no-image-cache]] [--dump DIR]
//                [--shade OUT.ppm [--gradients]]
//
// Each page runs in device space at D dots per inch (72), y down, clipped
// to the page's visible box; the saves the content leaves open are undone
// and the interpreter's flags reported as the page renderer does. Per page:
//   page <n> size <w> <h> rotate <deg> annots <count>
//   one line per device call: its name and arguments in order
//   warning <kind>                    (whenever the warning sink is called)
//   end ops <n> unknown <n> calls <n> [cancelled|failed <message>]
// --brief prints paths as their control box, --fixed-paint puts the
// recorder behind a fixed-paint device painting DeviceRGB 1 0 0.
// --images decodes every drawn image as the page renderer would and adds an
// "image ..." line after its draw_image line, and a last line with the
// image cache's decodes, entries and cost; --dump writes the decoded pixels
// to DIR; --shade paints the page's shading fills on a white page of the
// page's pixel size, written as a PPM (one page only).
// Exit status 1 only when the file or a page cannot be opened, 2 on usage.
#include <atomic>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <cmath>
#include <stdexcept>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "interp_trace_recorder.hpp"
#include "maldrin_interpret/color_lookup.hpp"
#include "maldrin_interpret/fixed_paint.hpp"
#include "maldrin_interpret/interpret.hpp"
#include "maldrin_interpret/optional_content.hpp"
#include "maldrin_syntax/content.hpp"
#include "maldrin_syntax/pages.hpp"
#include "maldrin_syntax/repair.hpp"
#include "maldrin_syntax/resolve.hpp"
#include "maldrin_syntax/xref.hpp"

namespace {

using namespace sarnitex;
namespace ms = maldrin_syntax;
namespace mi = maldrin_interpret;
using interp_trace::TraceOut;
using interp_trace::TraceRecorder;

int usage() {
  std::fputs(
      "usage: interp_trace FILE (--page N | --all-pages) [--password PW] [--dpi D] [--brief]\n"
      "                    [--fixed-paint type3|pattern] [--cancel-after MS]\n"
      "                    [--images [--hint WxH|device] [--no-image-cache]] [--dump DIR]\n"
      "                    [--shade OUT.ppm [--gradients]] [--device text]\n",
      stderr);
  return 2;
}

struct Options {
  std::string file;
  std::optional<std::size_t> page;
  bool all_pages = false;
  std::string password;
  double dpi = 72;
  bool brief = false;
  std::optional<mi::FixedPaintKind> fixed_paint;
  std::optional<long> cancel_after_ms;
  mutable interp_trace::ImageTrace images;
  std::string shade;
  bool gradients = false;
  // The text-extraction device instead of the recording one.
  bool text_device = false;
};

template <class T>
bool parse_number(const std::string& s, T& out) {
  const auto r = std::from_chars(s.data(), s.data() + s.size(), out);
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

std::optional<Options> parse_args(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    if (a == "--page") {
      const char* v = value();
      std::size_t n = 0;
      if (!v || !parse_number(v, n) || n == 0) return std::nullopt;
      o.page = n;
    } else if (a == "--all-pages") {
      o.all_pages = true;
    } else if (a == "--password") {
      const char* v = value();
      if (!v) return std::nullopt;
      o.password = v;
    } else if (a == "--dpi") {
      const char* v = value();
      if (!v || !parse_number(v, o.dpi) || !(o.dpi > 0) || o.dpi > 1e5) return std::nullopt;
    } else if (a == "--brief") {
      o.brief = true;
    } else if (a == "--fixed-paint") {
      const char* v = value();
      if (!v) return std::nullopt;
      if (std::strcmp(v, "type3") == 0) o.fixed_paint = mi::FixedPaintKind::Type3Glyph;
      else if (std::strcmp(v, "pattern") == 0) o.fixed_paint = mi::FixedPaintKind::UncolouredPattern;
      else return std::nullopt;
    } else if (a == "--cancel-after") {
      const char* v = value();
      long ms = 0;
      if (!v || !parse_number(v, ms) || ms < 0) return std::nullopt;
      o.cancel_after_ms = ms;
    } else if (a == "--images") {
      o.images.images = true;
    } else if (a == "--hint") {
      const char* v = value();
      if (!v) return std::nullopt;
      const std::string h = v;
      const std::size_t x = h.find('x');
      std::uint32_t w = 0, ht = 0;
      if (h == "device") o.images.device_hint = true;
      else if (x != std::string::npos && parse_number(h.substr(0, x), w) && parse_number(h.substr(x + 1), ht) && w > 0 &&
               ht > 0)
        o.images.hint = std::pair{w, ht};
      else return std::nullopt;
    } else if (a == "--no-image-cache") {
      o.images.no_cache = true;
    } else if (a == "--dump") {
      const char* v = value();
      if (!v || !*v) return std::nullopt;
      o.images.dump_dir = v;
    } else if (a == "--shade") {
      const char* v = value();
      if (!v || !*v) return std::nullopt;
      o.shade = v;
    } else if (a == "--gradients") {
      o.gradients = true;
    } else if (a == "--device") {
      const char* v = value();
      if (!v || std::strcmp(v, "text") != 0) return std::nullopt;
      o.text_device = true;
    } else if (o.file.empty() && !a.starts_with("--")) {
      o.file = a;
    } else {
      return std::nullopt;
    }
  }
  if (o.file.empty() || o.page.has_value() == o.all_pages) return std::nullopt;
  // The image options belong to --images, --gradients to --shade, and a
  // shading picture is of one page.
  const bool image_options = o.images.hint || o.images.device_hint || o.images.no_cache;
  if ((image_options && !o.images.images) || (o.gradients && o.shade.empty()) || (!o.shade.empty() && o.all_pages))
    return std::nullopt;
  // Dumped images are the decoded ones.
  if (!o.images.dump_dir.empty()) o.images.images = true;
  if (o.text_device && (o.images.images || !o.shade.empty() || o.fixed_paint)) return std::nullopt;
  return o;
}

const char* load_error_text(ms::PdfLoadError e) {
  switch (e) {
    case ms::PdfLoadError::MissingIDEntry: return "the trailer has no ID entry";
    case ms::PdfLoadError::PasswordProtected: return "the file is password protected";
    case ms::PdfLoadError::InvalidEncryption: return "the file's encryption is invalid";
    case ms::PdfLoadError::UnsupportedAlgorithm: return "the file's encryption is not supported";
  }
  return "unknown error";
}

// Sets the cancellation flag once the time has passed, unless stopped.
class CancelTimer {
 public:
  CancelTimer(std::shared_ptr<std::atomic<bool>> flag, long ms)
      : thread_([this, flag, ms] {
          std::unique_lock lock(mutex_);
          if (!cv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stop_; })) flag->store(true);
        }) {}
  ~CancelTimer() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool stop_ = false;
  std::thread thread_;
};

// Device space at `scale` device units a point, y down, the visible box's
// top-left corner (after the page's rotation) at the origin.
bezier::Affine page_transform(const ms::SyntaxRect& box, ms::PageRotation rotation, double s) {
  switch (rotation) {
    case ms::PageRotation::None: return {s, 0, 0, -s, -s * box.x0, s * box.y1};
    case ms::PageRotation::Rotate90: return {0, s, s, 0, -s * box.y0, -s * box.x0};
    case ms::PageRotation::Rotate180: return {-s, 0, 0, s, s * box.x1, -s * box.y0};
    case ms::PageRotation::Rotate270: return {0, -s, -s, 0, s * box.y1, s * box.x1};
  }
  return {};
}

std::size_t annotation_count(const ms::SyntaxDict& page) {
  const std::optional<ms::SyntaxArray> annots = page.get<ms::SyntaxArray>("Annots");
  if (!annots) return 0;
  std::size_t n = 0;
  ms::SyntaxArrayIter it = annots->iter();
  while (it.next_or_ref()) ++n;
  return n;
}

struct RunCounts {
  std::uint64_t ops = 0;
  std::uint64_t unknown = 0;
};

// The page's content through the interpreter loop, counting operations.
template <mi::InterpreterDevice Device>
void run_page_content(ms::PageContentReader& content, const ms::SharedResources& resources,
                      mi::InterpreterContext& context, Device& device, RunCounts& counts) {
  mi::DefaultColorSpaces defaults;
  mi::ColorSpaceContext colors{resources, &defaults, context.cache()};
  ms::maldrin_for_each_content_operation(content, [&](const ms::ContentLexer& lexer) {
    if (context.settings().is_cancelled()) return false;
    ++counts.ops;
    if (const std::optional<mi::TypedOperation> op = mi::decode_operation(lexer)) {
      if (op->unknown()) ++counts.unknown;
      mi::dispatch_operation(*op, resources, colors, context, device);
    }
    return true;
  });
  interp_trace::end_page_run(context, device);
}

struct Document {
  ms::SyntaxDocument document;
  ms::SyntaxPageList pages;
  std::shared_ptr<const mi::OptionalContent> optional_content;
};

std::optional<Document> open_document(const Options& o) {
  std::ifstream in(o.file, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "interp_trace: cannot read %s\n", o.file.c_str());
    return std::nullopt;
  }
  in.seekg(0, std::ios::end);
  const std::streamoff length = in.tellg();
  in.seekg(0, std::ios::beg);
  support::Bytes bytes;
  if (length > 0) {
    bytes.resize(static_cast<std::size_t>(length));
    in.read(reinterpret_cast<char*>(bytes.data()), length);
    bytes.resize(static_cast<std::size_t>(in.gcount()));
  }
  const support::SharedBytes file(std::move(bytes));
  const support::ByteView password = support::as_bytes(o.password);
  const auto state = std::make_shared<ms::SyntaxFileState>(file);
  std::optional<ms::SyntaxDocument> document;
  auto loaded = ms::maldrin_load_document(file, password, state);
  if (loaded) {
    document = loaded->document;
  } else if (loaded.error().error) {
    std::fprintf(stderr, "interp_trace: cannot open %s: %s\n", o.file.c_str(), load_error_text(*loaded.error().error));
    return std::nullopt;
  }
  if (!document || ms::maldrin_has_late_objects(file.view())) {
    if (auto rebuilt = ms::maldrin_load_by_repair(file, password, state)) document = std::move(*rebuilt);
  }
  if (!document) {
    std::fprintf(stderr, "interp_trace: cannot open %s: no readable structure\n", o.file.c_str());
    return std::nullopt;
  }
  std::optional<ms::SyntaxPageList> pages = ms::maldrin_page_list(*document);
  if (!pages || pages->pages.empty()) {
    std::fprintf(stderr, "interp_trace: cannot open %s: no pages\n", o.file.c_str());
    return std::nullopt;
  }
  Document d{pages->document, std::move(*pages), nullptr};
  const ms::SyntaxDocumentFields& fields = d.document.fields();
  std::optional<ms::SyntaxDict> catalog;
  if (fields.catalog.number != 0) {
    auto r = ms::resolve_object<ms::SyntaxDict>(d.document.context(), fields.catalog);
    if (r.is_value()) catalog = r.value();
  }
  d.optional_content = std::make_shared<const mi::OptionalContent>(
      mi::OptionalContent::from_catalog(catalog ? &*catalog : nullptr, false, {}));
  return d;
}

void trace_page(const Document& doc, std::size_t index, const Options& o, const mi::InterpreterCache& cache,
                const std::shared_ptr<std::atomic<bool>>& cancelled, TraceOut& out) {
  const ms::SyntaxPage& page = doc.pages.pages[index];
  const double scale = o.dpi / 72.0 * (page.user_unit > 0 ? page.user_unit : 1.0f);
  const ms::SyntaxRect& box = page.crop_box;
  const bool turned = page.rotation == ms::PageRotation::Rotate90 || page.rotation == ms::PageRotation::Rotate270;
  const double width = scale * (turned ? box.y1 - box.y0 : box.x1 - box.x0);
  const double height = scale * (turned ? box.x1 - box.x0 : box.y1 - box.y0);
  // The size as the page view keeps it, in 32-bit floats.
  out.text("page ").integer(static_cast<std::int64_t>(index + 1)).text(" size ").num(static_cast<float>(width));
  out.space().num(static_cast<float>(height));
  out.text(" rotate ").integer(static_cast<int>(page.rotation) * 90);
  out.text(" annots ").integer(static_cast<std::int64_t>(annotation_count(page.dict)));
  out.end_line();

  mi::InterpreterSettings settings;
  settings.warning_sink = std::make_shared<const mi::WarningSink>([&out](mi::InterpreterWarning w) {
    out.text("warning ").integer(static_cast<int>(w));
    out.end_line();
  });
  settings.cancelled = cancelled;

  TraceRecorder recorder(out, o.brief);
  o.images.page = index + 1;
  o.images.inline_images = 0;
  recorder.set_image_trace(&o.images);
  std::optional<interp_trace::ShadeTarget> shade;
  if (!o.shade.empty()) {
    shade.emplace();
    shade->width = static_cast<std::uint32_t>(std::ceil(width - 1e-6));
    shade->height = static_cast<std::uint32_t>(std::ceil(height - 1e-6));
    shade->rgb.assign(std::size_t{shade->width} * shade->height * 3, 255);
    shade->gradients = o.gradients;
    recorder.set_shade_target(&*shade);
  }
  interp_trace::TextTraceSink text_sink(out);
  RunCounts counts;
  std::optional<std::string> failure;
  try {
    mi::InterpreterContext context =
        mi::InterpreterContext::create(page_transform(box, page.rotation, scale), {0, 0, width, height}, cache,
                                       doc.document.data(), settings);
    context.optional_content = doc.optional_content;
    ms::PageContentReader content = ms::maldrin_page_content_data(page.dict);
    const float rgb[3] = {1, 0, 0};
    const mi::Color red{mi::ColorSpace::device_rgb(), mi::ColorComponents(rgb, 3), 1};
    if (o.text_device) {
      mi::TextDevice device(text_sink, {0, 0, width, height});
      run_page_content(content, page.resources, context, device, counts);
      device.close_span();
    } else if (o.fixed_paint == mi::FixedPaintKind::Type3Glyph) {
      mi::Type3GlyphDevice<TraceRecorder> device(recorder, red);
      run_page_content(content, page.resources, context, device, counts);
    } else if (o.fixed_paint == mi::FixedPaintKind::UncolouredPattern) {
      mi::UncolouredPatternDevice<TraceRecorder> device(recorder, red);
      run_page_content(content, page.resources, context, device, counts);
    } else {
      run_page_content(content, page.resources, context, recorder, counts);
    }
  } catch (const std::bad_alloc&) {
    failure = "out of memory";
  } catch (const std::exception& e) {
    failure = e.what();
  }
  out.text("end ops ").integer(static_cast<std::int64_t>(counts.ops));
  out.text(" unknown ").integer(static_cast<std::int64_t>(counts.unknown));
  out.text(" calls ").integer(static_cast<std::int64_t>(recorder.calls() + text_sink.calls()));
  if (failure) out.text(" failed ").text(*failure);
  else if (cancelled->load()) out.text(" cancelled");
  out.end_line();
  if (shade) {
    const std::string header = "P6\n" + std::to_string(shade->width) + " " + std::to_string(shade->height) + "\n255\n";
    if (!interp_trace::write_pnm(o.shade, header, shade->rgb))
      throw std::runtime_error("cannot write " + o.shade);
    out.text("shade fills ").integer(static_cast<std::int64_t>(shade->painted));
    out.text(" gradients ").integer(static_cast<std::int64_t>(shade->native));
    out.text(" size ").integer(shade->width).text("x").integer(shade->height);
    out.end_line();
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::optional<Options> options = parse_args(argc, argv);
  if (!options) return usage();
  const Options& o = *options;
  try {
    const std::optional<Document> doc = open_document(o);
    if (!doc) return 1;
    if (o.page && *o.page > doc->pages.pages.size()) {
      std::fprintf(stderr, "interp_trace: %s has no page %zu (it has %zu)\n", o.file.c_str(), *o.page,
                   doc->pages.pages.size());
      return 1;
    }
    const auto cancelled = std::make_shared<std::atomic<bool>>(false);
    std::optional<CancelTimer> timer;
    if (o.cancel_after_ms) timer.emplace(cancelled, *o.cancel_after_ms);
    const mi::InterpreterCache cache = mi::new_interpreter_cache();
    TraceOut out(stdout);
    const std::size_t first = o.page ? *o.page - 1 : 0;
    const std::size_t last = o.page ? *o.page : doc->pages.pages.size();
    if (!o.images.dump_dir.empty()) {
      std::error_code ec;
      std::filesystem::create_directories(o.images.dump_dir, ec);
      if (ec) {
        std::fprintf(stderr, "interp_trace: cannot create %s: %s\n", o.images.dump_dir.c_str(), ec.message().c_str());
        return 1;
      }
    }
    for (std::size_t i = first; i < last; ++i) trace_page(*doc, i, o, cache, cancelled, out);
    if (o.images.images) {
      TraceRecorder summary(out, o.brief);
      summary.set_image_trace(&o.images);
      summary.image_summary(o.images.no_cache ? nullptr : cache.images());
    }
    out.flush();
    return std::fflush(stdout) == 0 ? 0 : 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "interp_trace: cannot open %s: %s\n", o.file.c_str(), e.what());
    return 1;
  }
}
