// The info subcommand: the document summary as one pretty-printed JSON
// object.
#include <cmath>

#include <nlohmann/json.hpp>

#include "commands.hpp"
#include "cos/document.hpp"
#include "input.hpp"
#include "output.hpp"
#include "preflight/conformance.hpp"
#include "render/open_document.hpp"

namespace sarnitex::cli {
namespace {

constexpr CliOptionSpec kOptions[] = {
    {"--password", true},
};

// Labels of at most this many first pages are listed.
constexpr std::size_t kListedLabels = 8;

nlohmann::json optional_text(const std::optional<std::string>& text) {
  return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

nlohmann::json finite_or_null(float value) {
  return std::isfinite(value) ? nlohmann::json(static_cast<double>(value)) : nlohmann::json(nullptr);
}

// Every bookmark of the outline, nested ones included.
std::size_t bookmark_count(const std::vector<render::OutlineItem>& items) {
  std::size_t count = items.size();
  for (const auto& item : items) count += bookmark_count(item.children);
  return count;
}

}  // namespace

CliResult run_info(CliArgs args) {
  if (auto checked = cli_parse_options("info", args, kOptions); !checked) return checked;
  const auto positionals = cli_positionals(args, kOptions);
  if (positionals.empty()) return cli_fail("info: missing file");
  const std::string input(positionals.front());

  auto bytes = cli_read_pdf(input);
  if (!bytes) return cli_fail(bytes.error());
  const std::optional<std::string_view> password = cli_option_value(args, "--password");

  // The object layer opened with the password as typed gives the renderer
  // password, the conformance claims and the repairs.
  const ObjectLayerOpen opened = open_object_document(*bytes, password);
  std::optional<std::string_view> renderer_password;
  if (opened.renderer_password) renderer_password = *opened.renderer_password;

  auto report = render::open_document_checked(*bytes, renderer_password);
  if (!report) return cli_fail(cli_open_error(report.error()));
  const render::DocumentInfoReport& r = *report;

  preflight::ConformanceIdentification claims;
  std::vector<std::string> repairs;
  if (opened.document) {
    try {
      claims = preflight::read_conformance_identification(*opened.document);
    } catch (const std::exception&) {
      claims = {};  // claims that cannot be read are left out
    }
    if (opened.document->warnings) repairs = *opened.document->warnings;
  }

  nlohmann::json labels = nlohmann::json::array();
  for (std::size_t i = 0; i < r.pages.size() && i < kListedLabels; ++i) labels.push_back(r.pages[i].label);
  nlohmann::json first_page = nullptr;
  if (!r.pages.empty()) first_page = {finite_or_null(r.pages[0].width), finite_or_null(r.pages[0].height)};

  nlohmann::json pdfa = nullptr;
  if (claims.pdfa) {
    std::string conformance = claims.pdfa->conformance;
    for (char& c : conformance)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    pdfa = "PDF/A-" + std::to_string(claims.pdfa->part) + conformance;
  }
  nlohmann::json xfa = nullptr;
  if (r.xfa_layout == render::XfaLayout::Static) xfa = "static";
  if (r.xfa_layout == render::XfaLayout::Dynamic) xfa = "dynamic";

  nlohmann::json summary = {
      {"acroform_fields", r.fields.size()},
      {"annotations", r.annotations.size()},
      {"attachments", r.attachments.size()},
      {"author", optional_text(r.author)},
      {"bookmarks", bookmark_count(r.outline)},
      {"creator", optional_text(r.creator)},
      {"custom_properties", r.custom.size()},
      {"encrypted", r.encrypted},
      {"fields", r.fields.size()},
      {"file", input},
      {"file_size", r.file_size},
      {"first_page_pt", first_page},
      {"javascript", r.has_javascript},
      {"layers", r.layers.size()},
      {"links", r.links.size()},
      {"output_intents", claims.output_conditions},
      {"page_labels", labels},
      {"pages", r.pages.size()},
      {"pdf_pages", r.pages.size()},
      {"pdf_version", r.pdf_version},
      {"pdfa", pdfa},
      {"pdfua", claims.pdfua_part ? nlohmann::json(*claims.pdfua_part) : nlohmann::json(nullptr)},
      {"producer", optional_text(r.producer)},
      {"repairs", repairs},
      {"tagged", r.tagged},
      {"title", optional_text(r.title)},
      {"transitions", r.transitions.size()},
      {"warnings", r.warnings},
      {"xfa", xfa},
      // A dynamic form is described as laid out once form layout is part of the build.
      {"xfa_layout", nullptr},
  };
  return write_stdout_line(summary.dump(2, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace sarnitex::cli
