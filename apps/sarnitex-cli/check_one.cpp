// The check-one subcommand: the check runner's child. It reads one file,
// opens it for rendering, renders and extracts the text of its first 500
// pages and prints one JSON record about it; a crash or a hang of this
// process is the runner's to record.
#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "check_edit_pass.hpp"
#include "check_text.hpp"
#include "commands.hpp"
#include "input.hpp"
#include "output.hpp"
#include "render/open_document.hpp"
#include "render/render_document.hpp"

namespace sarnitex::cli {
namespace {

constexpr CliOptionSpec kOptions[] = {
    {"--dpi", true},
    {"--edit", false},
};

// Pages past this many are neither rendered nor counted as failures.
constexpr std::uint64_t kMaxCheckedPages = 500;
// Characters of the failure text kept in the record.
constexpr std::size_t kMaxDetailChars = 400;

struct Outcome {
  std::string status;
  std::string detail;
  std::uint64_t failed_pages = 0;
  std::uint64_t pages = 0;
  std::uint64_t warnings = 0;
};

// Renders each page at the scale and extracts its text; the failures in
// page order, a page's text failure before its rendering failure.
void check_pages(render::RenderDocument& document, std::uint64_t page_count, float scale, Outcome& outcome) {
  std::vector<std::string> failures;
  const std::uint64_t checked = std::min(page_count, kMaxCheckedPages);
  for (std::uint64_t p = 0; p < checked; ++p) {
    render::PageRenderOptions pixels;
    pixels.page_index = p;
    pixels.scale = scale;
    std::optional<std::string> render_error = document.render_page(pixels).error;

    render::PageRenderOptions text;
    text.page_index = p;
    text.scale = 1;
    text.extract_text = true;
    std::optional<std::string> text_error = document.render_page(text).error;

    if (text_error) failures.push_back(fmt::format("p{} text: {}", p + 1, *text_error));
    if (render_error) failures.push_back(fmt::format("p{}: {}", p + 1, *render_error));
  }
  outcome.status = failures.empty() ? "ok" : "page-errors";
  outcome.failed_pages = failures.size();
  for (std::size_t i = 0; i < failures.size(); ++i) {
    if (i > 0) outcome.detail += " | ";
    outcome.detail += failures[i];
  }
}

// Steps 4 to 6: read, open, pages. The file's bytes are released on return.
Outcome examine(std::string_view file, float dpi) {
  Outcome outcome;
  auto bytes = cli_read_pdf(file);
  if (!bytes) {
    outcome.status = bytes.error().find("larger than") != std::string::npos ? "input-too-large" : "read-error";
    outcome.detail = std::move(bytes.error());
    return outcome;
  }
  auto opened = render::open_document_checked_keeping_parse(*bytes, std::nullopt);
  if (!opened) {
    outcome.detail = cli_open_error(opened.error());
    outcome.status = "open-error:" + open_error_slug(outcome.detail);
    return outcome;
  }
  outcome.pages = opened->report.pages.size();
  outcome.warnings = opened->report.warnings.size();
  // The report is not needed past its counts.
  opened->report = {};
  // Rendering starts from the open's parse: the file is parsed once.
  render::RenderDocument document(*bytes, render::RenderDocumentSettings{}, std::move(opened->parsed));
  check_pages(document, outcome.pages, dpi / 72.0f, outcome);
  return outcome;
}

std::string record_line(std::string_view file, const Outcome& outcome, std::uint64_t ms) {
  nlohmann::json record = nlohmann::json::object();
  record["detail"] = std::string(first_chars(outcome.detail, kMaxDetailChars));
  record["failed_pages"] = outcome.failed_pages;
  record["file"] = std::string(file);
  record["ms"] = ms;
  record["pages"] = outcome.pages;
  record["status"] = outcome.status;
  record["warnings"] = outcome.warnings;
  return record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

CliResult run_check_one(CliArgs args) {
  if (auto checked = cli_parse_options("check-one", args, kOptions); !checked) return checked;
  const auto positionals = cli_positionals(args, kOptions);
  if (positionals.empty()) return cli_fail("check-one: missing file");
  const std::string_view file = positionals.front();

  const std::string_view dpi_text = cli_option_value(args, "--dpi").value_or("36");
  const auto dpi = parse_dpi_option(dpi_text);
  if (!dpi) return cli_fail(bad_dpi_message(dpi_text));
  const auto started = std::chrono::steady_clock::now();

  const Outcome outcome = examine(file, *dpi);
  const bool read_failed = outcome.status == "read-error" || outcome.status == "input-too-large";
  if (!read_failed && std::find(args.begin(), args.end(), "--edit") != args.end()) {
    auto bytes = cli_read_pdf(file);
    if (!bytes) return cli_fail(std::move(bytes.error()));
    check_one_edit_pass(*bytes);
  }

  const auto elapsed = std::chrono::steady_clock::now() - started;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  return write_stdout_line(record_line(file, outcome, ms < 0 ? 0 : static_cast<std::uint64_t>(ms)));
}

}  // namespace sarnitex::cli
