// pdfprobe FILE --render-pages A-B --workers K [--dpi D] [--password PW]
//                --out-dir DIR
// Renders pages A to B (1-based) at D dots per inch (96) through a raster
// pool of K workers (0: a pool that renders on this thread) with the
// settings of --render, into DIR/page-N.ppm (binary RGB over white).
// Messages as --render's, page by page in page order: "warning: page N:
// ..." lines on stderr, "pdfprobe: <message>" for a page that failed (no
// file is written for it, exit 1).
#include <charconv>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "probe.hpp"
#include "render/open_document.hpp"
#include "render/raster_pool.hpp"
#include "support/file_write.hpp"

namespace sarnitex::probe {

namespace {

int usage(const char* why) {
  std::fprintf(stderr, "pdfprobe: %s\n", why);
  return 2;
}

int fail(const std::string& message) {
  std::fprintf(stderr, "pdfprobe: %s\n", message.c_str());
  return 1;
}

template <class T>
bool parse_number(std::string_view s, T& out) {
  const auto r = std::from_chars(s.data(), s.data() + s.size(), out);
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

// Premultiplied RGBA8 as binary RGB over white.
std::string ppm(const render::PageRenderResult& r) {
  const auto* px = reinterpret_cast<const std::uint8_t*>(r.pixels.data());
  const std::size_t count = std::size_t{r.width} * r.height;
  std::string out = "P6\n" + std::to_string(r.width) + " " + std::to_string(r.height) + "\n255\n";
  const std::size_t header = out.size();
  out.resize(header + count * 3);
  char* o = out.data() + header;
  for (std::size_t i = 0; i < count; ++i, px += 4)
    for (int c = 0; c < 3; ++c) {
      const unsigned v = px[c] + 255u - px[3];
      *o++ = static_cast<char>(v > 255 ? 255 : v);
    }
  return out;
}

bool write_file(const std::string& path, const std::string& data) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool written = std::fwrite(data.data(), 1, data.size(), f) == data.size();
  if (std::fclose(f) != 0 || !written) {
    std::remove(path.c_str());
    return false;
  }
  return true;
}

}  // namespace

int probe_render_pages(const std::string& path, const std::vector<std::string>& args) {
  const std::string* range = option_value(args, "--render-pages");
  std::uint64_t first = 0, last = 0;
  const std::size_t dash = range ? range->find('-') : std::string::npos;
  if (!range || dash == std::string::npos || !parse_number(std::string_view(*range).substr(0, dash), first) ||
      !parse_number(std::string_view(*range).substr(dash + 1), last) || first == 0 || last < first)
    return usage("--render-pages needs pages A-B from 1, A not after B");
  std::uint64_t workers = 0;
  const std::string* workers_text = option_value(args, "--workers");
  if (!workers_text || !parse_number(*workers_text, workers)) return usage("--render-pages needs --workers K");
  double dpi = 96;
  if (const std::string* d = option_value(args, "--dpi"))
    if (!parse_number(*d, dpi) || !(dpi > 0)) return usage("--dpi needs a positive number");
  const std::string* out_dir = option_value(args, "--out-dir");
  if (!out_dir) return usage("--render-pages needs --out-dir DIR");
  std::error_code ec;
  if (!std::filesystem::is_directory(*out_dir, ec)) return fail("cannot write to " + *out_dir);

  // Read once into a buffer of the file's size.
  std::expected<support::Bytes, std::string> data = support::read_file(path);
  if (!data) return fail("cannot read " + path);
  const support::SharedBytes bytes(std::move(*data));
  const std::string* password = option_value(args, "--password");

  render::RenderDocumentSettings settings;
  settings.strict_scale = true;
  if (password) settings.password = support::SharedBytes(support::to_bytes(*password));
  std::map<std::uint64_t, render::PageRenderResult> results;
  {
    auto pool = render::raster_pool(bytes, workers, std::move(settings), workers == 0);
    for (std::uint64_t page = first; page <= last; ++page) {
      render::PageRenderOptions options;
      options.page_index = page - 1;
      options.scale = static_cast<float>(dpi / 72.0);
      pool->want(options, page - first);
    }
    while (auto result = pool->next_result()) results.emplace(result->options.page_index + 1, std::move(*result));
  }

  int status = 0;
  for (auto& [page, result] : results) {
    for (std::uint8_t code : result.warnings)
      std::fprintf(stderr, "warning: page %llu: %s\n", static_cast<unsigned long long>(page),
                   render::warning_sentence(code));
    if (result.error) {
      if (*result.error == "the document could not be parsed") {
        // The reason, as opening for reading gives it, once for the file.
        auto opened = render::open_document_checked(
            bytes, password ? std::optional<std::string_view>(*password) : std::nullopt);
        return fail(opened ? *result.error : opened.error().message());
      }
      status = fail(*result.error);
      continue;
    }
    const std::string file = (std::filesystem::path(*out_dir) / ("page-" + std::to_string(page) + ".ppm")).string();
    if (!write_file(file, ppm(result))) status = fail("cannot write " + file);
  }
  return status;
}

}  // namespace sarnitex::probe
