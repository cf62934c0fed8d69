// pdfprobe FILE --render N [--dpi D] [--password PW] [--transparent]
//                          [--reading-colours MODE] --out X.ppm|X.pam
// Renders page N (1-based) at D dots per inch (96) with the settings of the
// command line's render (a scale above the renderer's limits is refused).
// .ppm is binary RGB over white, .pam RGB_ALPHA with straight alpha.
// Success: exit 0, nothing on stdout, one "warning: page N: ..." line per
// warning code on stderr. Failure: "pdfprobe: <message>", exit 1, no file.
// MODE is off, a preset (black-on-white, white-on-black, yellow-on-black,
// green-on-black) or custom:#rrggbb:#rrggbb (text, then background).
#include <charconv>
#include <cstdio>
#include <expected>
#include <string>
#include <vector>

#include "probe.hpp"
#include "render/open_document.hpp"
#include "render/reading_colors.hpp"
#include "render/render_document.hpp"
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
bool parse_number(const std::string& s, T& out) {
  const auto r = std::from_chars(s.data(), s.data() + s.size(), out);
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

// Writes premultiplied RGBA8 as RGB over white (P6), or as straight RGBA
// (P7), a row at a time.
bool write_image(std::FILE* f, const render::PageRenderResult& r, bool pam) {
  const std::string header = pam ? "P7\nWIDTH " + std::to_string(r.width) + "\nHEIGHT " + std::to_string(r.height) +
                                       "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n"
                                 : "P6\n" + std::to_string(r.width) + " " + std::to_string(r.height) + "\n255\n";
  if (std::fwrite(header.data(), 1, header.size(), f) != header.size()) return false;
  const auto* px = reinterpret_cast<const std::uint8_t*>(r.pixels.data());
  std::vector<std::uint8_t> row(std::size_t{r.width} * (pam ? 4 : 3));
  for (std::uint32_t y = 0; y < r.height; ++y) {
    std::uint8_t* o = row.data();
    for (std::uint32_t x = 0; x < r.width; ++x, px += 4) {
      const unsigned a = px[3];
      if (pam) {
        for (int c = 0; c < 3; ++c) {
          const unsigned v = a == 0 ? 0 : (px[c] * 255u + a / 2) / a;
          *o++ = static_cast<std::uint8_t>(v > 255 ? 255 : v);
        }
        *o++ = static_cast<std::uint8_t>(a);
      } else {
        for (int c = 0; c < 3; ++c) {
          const unsigned v = px[c] + 255u - a;
          *o++ = static_cast<std::uint8_t>(v > 255 ? 255 : v);
        }
      }
    }
    if (std::fwrite(row.data(), 1, row.size(), f) != row.size()) return false;
  }
  return true;
}

}  // namespace

int probe_render(const std::string& path, const std::vector<std::string>& args) {
  std::uint64_t page = 0;
  const std::string* page_text = option_value(args, "--render");
  if (!page_text || !parse_number(*page_text, page) || page == 0) return usage("--render needs a page number from 1");
  double dpi = 96;
  if (const std::string* d = option_value(args, "--dpi"))
    if (!parse_number(*d, dpi) || !(dpi > 0)) return usage("--dpi needs a positive number");
  const std::string* out = option_value(args, "--out");
  if (!out) return usage("--render needs --out X.ppm or X.pam");
  const bool pam = out->ends_with(".pam");
  if (!pam && !out->ends_with(".ppm")) return usage("--out must name a .ppm or .pam file");
  render::ReadingColors reading_colors;
  if (const std::string* mode = option_value(args, "--reading-colours")) {
    // custom:TEXT:BACKGROUND gives the two colours of the custom mode.
    std::string_view name = *mode;
    std::optional<std::string_view> text, background;
    if (const std::size_t colon = name.find(':'); colon != std::string_view::npos) {
      std::string_view rest = name.substr(colon + 1);
      name = name.substr(0, colon);
      const std::size_t second = rest.find(':');
      text = rest.substr(0, second);
      if (second != std::string_view::npos) background = rest.substr(second + 1);
    }
    auto parsed = render::reading_colors::parse(name, text, background, std::nullopt, std::nullopt);
    if (!parsed) return fail(parsed.error());
    reading_colors = *parsed;
  }

  // Read once into a buffer of the file's size.
  std::expected<support::Bytes, std::string> data = support::read_file(path);
  if (!data) return fail("cannot read " + path);
  const support::SharedBytes bytes(std::move(*data));
  const std::string* password = option_value(args, "--password");

  render::RenderDocumentSettings settings;
  settings.strict_scale = true;
  settings.transparent_background = has_flag(args, "--transparent");
  settings.reading_colors = reading_colors;
  if (password) settings.password = support::SharedBytes(support::to_bytes(*password));
  render::RenderDocument document(bytes, std::move(settings));
  if (!document.parsed()) {
    // The reason, as opening for reading gives it.
    auto opened = render::open_document_checked(
        bytes, password ? std::optional<std::string_view>(*password) : std::nullopt);
    return fail(opened ? std::string("the document could not be parsed") : opened.error().message());
  }
  render::PageRenderOptions options;
  options.page_index = page - 1;
  options.scale = static_cast<float>(dpi / 72.0);
  const render::PageRenderResult result = document.render_page(options);
  for (std::uint8_t code : result.warnings)
    std::fprintf(stderr, "warning: page %llu: %s\n", static_cast<unsigned long long>(page),
                 render::warning_sentence(code));
  if (result.error) return fail(*result.error);

  std::FILE* f = std::fopen(out->c_str(), "wb");
  if (!f) return fail("cannot write " + *out);
  const bool written = write_image(f, result, pam);
  if (std::fclose(f) != 0 || !written) {
    std::remove(out->c_str());
    return fail("cannot write " + *out);
  }
  return 0;
}

}  // namespace sarnitex::probe
