// The edit subcommand: page and document changes in the order given, each
// applied as its own engine step, saved as one incremental update (or in
// full with --full), read back and written in one piece. It reads its own
// options, so there is no option table here.
#include <fmt/format.h>

#include "commands.hpp"
#include "edit_args.hpp"
#include "engine/batch.hpp"
#include "engine/save.hpp"
#include "input.hpp"
#include "write_output.hpp"

namespace sarnitex::cli {
namespace {

// Blank pages are US Letter.
constexpr double kBlankWidth = 612;
constexpr double kBlankHeight = 792;

std::string page_missing(std::string_view option, std::uint64_t page, std::uint64_t count) {
  return fmt::format("{}: page {} does not exist; after the earlier options the document has {} pages", option,
                     page + 1, count);
}

std::string past_the_end(std::string_view option, std::uint64_t position, std::uint64_t count) {
  return fmt::format("{} {} is past the end: it must be between 1 and {} (the document has {} pages)", option,
                     position, count + 1, count);
}

// Every page of the list exists in a document of `count` pages.
std::expected<std::vector<std::uint32_t>, std::string> checked_pages(std::string_view option,
                                                                    const std::vector<std::uint64_t>& pages,
                                                                    std::uint64_t count) {
  std::vector<std::uint32_t> indices;
  indices.reserve(pages.size());
  for (const std::uint64_t page : pages) {
    if (page >= count) return std::unexpected(page_missing(option, page, count));
    indices.push_back(static_cast<std::uint32_t>(page));
  }
  return indices;
}

// The step as an engine edit, checked against the document's page count
// as the earlier steps left it.
std::expected<engine::Edit, std::string> edit_for(const EditStep& step, std::uint64_t count) {
  using Kind = EditStep::Kind;
  switch (step.kind) {
    case Kind::Rotate: {
      auto pages = checked_pages("--rotate", step.pages, count);
      if (!pages) return std::unexpected(pages.error());
      return engine::Edit::RotatePages{.pages = std::move(*pages), .degrees = step.degrees};
    }
    case Kind::Delete: {
      auto pages = checked_pages("--delete", step.pages, count);
      if (!pages) return std::unexpected(pages.error());
      return engine::Edit::DeletePages{.pages = std::move(*pages)};
    }
    case Kind::Move: {
      if (step.position - 1 > count) return std::unexpected(past_the_end("--move target", step.position, count));
      auto pages = checked_pages("--move", step.pages, count);
      if (!pages) return std::unexpected(pages.error());
      return engine::Edit::MovePages{.pages = std::move(*pages), .to = static_cast<std::uint32_t>(step.position - 1)};
    }
    case Kind::InsertBlank:
      if (step.position - 1 > count) return std::unexpected(past_the_end("--insert-blank", step.position, count));
      return engine::Edit::InsertBlankPage{
          .at = static_cast<std::uint32_t>(step.position - 1), .width = kBlankWidth, .height = kBlankHeight};
    case Kind::Title:
      return engine::Edit::SetDocumentInfo{.key = "Title", .value = step.text};
    case Kind::Author:
      return engine::Edit::SetDocumentInfo{.key = "Author", .value = step.text};
  }
  return std::unexpected("edit: unknown step");
}

}  // namespace

CliResult run_edit(CliArgs args) {
  auto parsed = parse_edit_arguments(args);
  if (!parsed) return cli_fail(parsed.error());
  if (!parsed->input) return cli_fail("edit: missing file");
  if (!parsed->out) return cli_fail("edit: missing --out");
  const std::string& input = *parsed->input;

  engine::Engine engine;
  auto bytes = cli_read_pdf(input);
  if (!bytes) return cli_fail(bytes.error());
  std::optional<std::string_view> password;
  if (parsed->password) password = *parsed->password;
  auto id = cli_open_session(engine, input, input, *bytes, password);
  if (!id) return cli_fail(cli_open_error(id.error()));

  for (const EditStep& step : parsed->steps) {
    const engine::DocumentSession* session = engine.find_session(*id);
    if (!session) return cli_fail("no such document");
    auto edit = edit_for(step, session->page_count);
    if (!edit) return cli_fail(edit.error());
    if (auto applied = engine::apply_edits(engine, *id, std::move(*edit)); !applied)
      return cli_fail(applied.error().message());
  }

  auto result = parsed->full ? engine::rewrite_bytes(engine, *id) : engine::current_bytes(engine, *id);
  if (!result) return cli_fail(result.error().message());
  if (auto reopens = engine::check_reopens(engine, *id, *result); !reopens) return cli_fail(reopens.error().message());
  if (auto written = cli_write_output(*parsed->out, **result); !written) return cli_fail(written.error());
  return {};
}

}  // namespace sarnitex::cli
