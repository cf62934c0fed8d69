// The text subcommand: the extracted text of one page or of every page,
// pages separated by form-feed lines.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "commands.hpp"
#include "input.hpp"
#include "output.hpp"
#include "render/open_document.hpp"
#include "render/render_document.hpp"

namespace sarnitex::cli {
namespace {

constexpr CliOptionSpec kOptions[] = {
    {"--page", true},
    {"--password", true},
};

constexpr const char* kBadPage = "bad --page: expected a positive page number";
constexpr const char* kNotPermitted =
    "text: the document's permissions don't allow copying its text; pass the owner password with --password to "
    "extract it";

// Every --page must carry a page number; the first one counts. Any other
// option is passed over with the argument after it.
std::expected<std::optional<std::uint64_t>, std::string> page_option(CliArgs args) {
  std::optional<std::uint64_t> page;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--page") {
      if (i + 1 >= args.size()) return std::unexpected(kBadPage);
      const auto number = parse_page_number(args[i + 1]);
      if (!number) return std::unexpected(kBadPage);
      if (!page) page = *number;
      ++i;
    } else if (args[i].starts_with("--")) {
      ++i;
    }
  }
  return page;
}

}  // namespace

CliResult run_text(CliArgs args) {
  if (auto checked = cli_parse_options("text", args, kOptions); !checked) return checked;
  const auto positionals = cli_positionals(args, kOptions);
  if (positionals.empty()) return cli_fail("text: missing file");
  const std::string input(positionals.front());
  const auto page = page_option(args);
  if (!page) return cli_fail(page.error());
  const std::optional<std::string_view> password = cli_option_value(args, "--password");

  auto bytes = cli_read_pdf(input);
  if (!bytes) return cli_fail(bytes.error());
  const ObjectLayerOpen opened = open_object_document(*bytes, password);

  render::RenderDocumentSettings settings;
  if (opened.renderer_password) settings.password = support::SharedBytes(support::to_bytes(*opened.renderer_password));
  render::RenderDocument document(*bytes, std::move(settings));

  if (document.parsed() && !cli_copy_allowed(opened, renderer_reports_encrypted, *bytes))
    return cli_fail(kNotPermitted);
  if (!document.parsed() || document.page_count() == 0) {
    std::optional<std::string_view> renderer_password;
    if (opened.renderer_password) renderer_password = *opened.renderer_password;
    const auto report = render::open_document_checked(*bytes, renderer_password);
    if (!report) return cli_fail("text: " + cli_open_error(report.error()));
    if (!report->pages.empty()) return cli_fail("text: the document could not be parsed");
  }

  std::vector<std::uint64_t> indexes;
  if (*page) {
    indexes.push_back(**page - 1);
  } else {
    for (std::uint64_t i = 0; i < document.page_count(); ++i) indexes.push_back(i);
  }

  std::vector<std::string> failed;
  bool first = true;
  for (const std::uint64_t index : indexes) {
    // A separator stands before every page after the first attempted, failed ones too.
    if (!first) {
      if (auto written = write_stdout_line("\f"); !written) return written;
    }
    first = false;
    render::PageRenderOptions options;
    options.page_index = index;
    options.scale = 1.0f;
    options.extract_text = true;
    const render::PageRenderResult result = document.render_page(options);
    if (result.error) {
      write_stderr_line(fmt::format("page {}: {}", index + 1, *result.error));
      failed.push_back(std::to_string(index + 1));
      continue;
    }
    const std::string text = result.text ? result.text->text_range(0, result.text->chars.size()) : std::string();
    if (auto written = write_stdout_line(text); !written) return written;
  }
  if (!failed.empty()) return cli_fail(fmt::format("text: page(s) {} could not be read", fmt::join(failed, ", ")));
  return {};
}

}  // namespace sarnitex::cli
