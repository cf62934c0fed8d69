// The extract subcommand: copying chosen pages into a new document, in the
// order listed, repeats included.
#include "commands.hpp"
#include "engine/assemble.hpp"
#include "input.hpp"
#include "write_output.hpp"

namespace sarnitex::cli {
namespace {

constexpr CliOptionSpec kOptions[] = {
    {"--out", true},
    {"--pages", true},
    {"--password", true},
};

}  // namespace

CliResult run_extract(CliArgs args) {
  if (auto checked = cli_parse_options("extract", args, kOptions); !checked) return checked;
  const auto positionals = cli_positionals(args, kOptions);
  if (positionals.empty()) return cli_fail("extract: missing file");
  const std::optional<std::string_view> out = cli_option_value(args, "--out");
  if (!out) return cli_fail("extract: missing --out");
  const std::optional<std::string_view> page_list = cli_option_value(args, "--pages");
  if (!page_list) return cli_fail("extract: missing --pages");
  // The list is checked before the file is read; its pages are checked
  // against the document by the engine.
  auto pages = parse_page_list(*page_list);
  if (!pages) return cli_fail(pages.error());

  engine::Engine engine;
  const std::string_view input = positionals.front();
  auto bytes = cli_read_pdf(input);
  if (!bytes) return cli_fail(bytes.error());
  auto id = cli_open_session(engine, input, std::nullopt, *bytes, cli_option_value(args, "--password"));
  if (!id) return cli_fail(cli_open_error(id.error()));

  const std::vector<std::size_t> indices(pages->begin(), pages->end());
  auto extracted = engine::extract_pages(engine, *id, indices);
  if (!extracted) return cli_fail(extracted.error().message());
  if (auto written = cli_write_output(std::string(*out), **extracted); !written) return cli_fail(written.error());
  return {};
}

}  // namespace sarnitex::cli
