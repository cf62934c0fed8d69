// The combine subcommand: joining whole documents, in the order given,
// into one new document.
#include "commands.hpp"
#include "engine/assemble.hpp"
#include "input.hpp"
#include "write_output.hpp"

namespace sarnitex::cli {
namespace {

constexpr CliOptionSpec kOptions[] = {
    {"--out", true},
};

}  // namespace

CliResult run_combine(CliArgs args) {
  if (auto checked = cli_parse_options("combine", args, kOptions); !checked) return checked;
  const std::optional<std::string_view> out = cli_option_value(args, "--out");
  if (!out) return cli_fail("combine: missing --out");
  const auto positionals = cli_positionals(args, kOptions);
  if (positionals.size() < 2) return cli_fail("combine: give at least two input files");

  // Every input is read before anything is written, so the output may be
  // one of the inputs.
  std::vector<engine::NamedInput> inputs;
  inputs.reserve(positionals.size());
  for (const std::string_view path : positionals) {
    auto bytes = cli_read_pdf(path);
    if (!bytes) return cli_fail(bytes.error());
    inputs.push_back(engine::NamedInput{file_stem_text(path), whole_buffer(*bytes)});
  }

  engine::Engine engine;
  auto combined = engine::combine_files(engine, inputs);
  if (!combined) return cli_fail(combined.error().message());
  if (auto written = cli_write_output(std::string(*out), **combined); !written) return cli_fail(written.error());
  return {};
}

}  // namespace sarnitex::cli
