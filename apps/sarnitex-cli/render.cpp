// The render subcommand: one page of a document drawn into an image file
// (PNG, JPEG, TIFF, or PAM written here).
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "check_text.hpp"
#include "commands.hpp"
#include "engine/page_image.hpp"
#include "input.hpp"
#include "output.hpp"
#include "render/open_document.hpp"
#include "render/render_document.hpp"
#include "support/utf8.hpp"

namespace sarnitex::cli {
namespace {

constexpr CliOptionSpec kOptions[] = {
    {"--page", true},
    {"--dpi", true},
    {"--out", true},
    {"--password", true},
};

constexpr const char* kBadPage = "bad --page: expected a positive page number";
constexpr const char* kNotPermitted =
    "render: the document's permissions don't allow copying its pages as images; pass the owner password with "
    "--password to render it";

enum class OutputFormat { Png, Jpeg, Tiff, Pam };

// The format named by the extension of the path's last component.
std::optional<OutputFormat> format_of(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  const std::string_view component = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = component.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  const std::string_view extension = component.substr(dot + 1);
  if (!support::is_valid_utf8(extension)) return std::nullopt;
  std::string lower(extension);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (lower == "png") return OutputFormat::Png;
  if (lower == "jpg" || lower == "jpeg") return OutputFormat::Jpeg;
  if (lower == "tif" || lower == "tiff") return OutputFormat::Tiff;
  if (lower == "pam") return OutputFormat::Pam;
  return std::nullopt;
}

// The PAM file of an RGBA pixmap (unassociated alpha).
support::Bytes pam_image(std::uint32_t width, std::uint32_t height, const std::uint8_t* rgba, std::size_t length) {
  const std::string header =
      fmt::format("P7\nWIDTH {}\nHEIGHT {}\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n", width, height);
  support::Bytes bytes;
  bytes.reserve(header.size() + length);
  bytes.insert(bytes.end(), header.begin(), header.end());
  bytes.insert(bytes.end(), rgba, rgba + length);
  engine::unpremultiply_rgba(bytes.data() + header.size(), length / 4);
  return bytes;
}

// Creates or truncates the file and writes the bytes in place.
CliResult write_image(const std::string& path, const support::Bytes& bytes) {
  const auto fail = [&path](int error) { return cli_fail(path + ": " + std::strerror(error)); };
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return fail(errno);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd);
      return fail(error);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) return fail(errno);
  return {};
}

}  // namespace

CliResult run_render(CliArgs args) {
  if (auto checked = cli_parse_options("render", args, kOptions); !checked) return checked;
  const auto positionals = cli_positionals(args, kOptions);
  if (positionals.empty()) return cli_fail("render: missing file");
  const std::string input(positionals.front());

  const std::string_view page_text = cli_option_value(args, "--page").value_or("1");
  const auto page = parse_page_number(page_text);
  if (!page) return cli_fail(kBadPage);

  const std::string_view dpi_text = cli_option_value(args, "--dpi").value_or("96");
  const std::optional<float> dpi = parse_dpi_option(dpi_text);
  if (!dpi) return cli_fail(bad_dpi_message(dpi_text));

  const std::optional<std::string_view> out = cli_option_value(args, "--out");
  if (!out) return cli_fail("render: missing --out (.png, .jpg, .tif or .pam)");
  const std::optional<OutputFormat> format = format_of(*out);
  if (!format) return cli_fail(fmt::format("render: --out {}: use a .png, .jpg, .tif or .pam name", *out));

  auto bytes = cli_read_pdf(input);
  if (!bytes) return cli_fail(bytes.error());
  const std::optional<std::string_view> password = cli_option_value(args, "--password");

  const ObjectLayerOpen opened = open_object_document(*bytes, password);

  // The renderer's parse; a document it cannot open is diagnosed below.
  render::RenderDocumentSettings settings;
  if (opened.renderer_password) settings.password = support::SharedBytes(support::to_bytes(*opened.renderer_password));
  settings.strict_scale = true;
  const support::SharedBytes to_draw = engine::prepare_render_bytes(*bytes, opened.renderer_password);
  render::RenderDocument document(to_draw, std::move(settings));

  if (document.parsed()) {
    if (!cli_copy_allowed(opened, renderer_reports_encrypted, *bytes)) return cli_fail(kNotPermitted);
  } else {
    std::optional<std::string_view> renderer_password;
    if (opened.renderer_password) renderer_password = *opened.renderer_password;
    const auto report = render::open_document_checked(*bytes, renderer_password);
    if (!report) return cli_fail("render: " + cli_open_error(report.error()));
  }

  render::PageRenderOptions options;
  options.page_index = *page - 1;
  options.scale = *dpi / 72.0f;
  const render::PageRenderResult result = document.render_page(options);
  if (result.error) return cli_fail(*result.error);

  const auto* rgba = reinterpret_cast<const std::uint8_t*>(result.pixels.data());
  const std::size_t length = result.pixels.size() * 4;
  support::Bytes encoded;
  if (*format == OutputFormat::Pam) {
    encoded = pam_image(result.width, result.height, rgba, length);
  } else {
    const engine::PageImageFormat kind = *format == OutputFormat::Png    ? engine::PageImageFormat::Png
                                         : *format == OutputFormat::Jpeg ? engine::PageImageFormat::Jpeg
                                                                         : engine::PageImageFormat::Tiff;
    auto image = engine::encode_page_image(result.width, result.height, rgba, length, kind, *dpi, 90);
    if (!image) return cli_fail(image.error());
    encoded = std::move(*image);
  }
  if (auto written = write_image(std::string(*out), encoded); !written) return written;

  write_stderr_line(fmt::format("rendered page {} at {} dpi: {}\u00d7{} px in {} ms", *page, shortest_float_text(*dpi),
                                result.width, result.height, result.elapsed_ms));
  for (const std::uint8_t code : result.warnings)
    write_stderr_line(fmt::format("warning: page {}: {}", *page, render::warning_sentence(code)));
  return {};
}

}  // namespace sarnitex::cli
