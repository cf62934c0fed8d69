// The split subcommand: cutting a document into parts, each written to its
// own file and its path printed as soon as it is in place.
#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "commands.hpp"
#include "engine/assemble.hpp"
#include "input.hpp"
#include "output.hpp"
#include "support/file_write.hpp"
#include "write_output.hpp"

namespace sarnitex::cli {
namespace {

namespace fs = std::filesystem;

constexpr CliOptionSpec kOptions[] = {
    {"--every", true},
    {"--before", true},
    {"--out-dir", true},
    {"--password", true},
};

// "+" and decimal digits within 64 bits, at least 1.
std::optional<std::uint64_t> parse_every(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  if (value == 0) return std::nullopt;
  return value;
}

// Creates the folder and its missing parents (0777 less the umask); an
// existing folder is fine. The error is the system's text.
std::expected<void, std::string> make_folders(const fs::path& folder, int depth = 0) {
  if (folder.empty()) return {};
  if (::mkdir(folder.c_str(), 0777) == 0) return {};
  int error = errno;
  if (error == ENOENT && depth < 4096 && folder.has_relative_path() && folder.parent_path() != folder) {
    // The parents first, then the folder itself once more.
    if (auto parents = make_folders(folder.parent_path(), depth + 1); !parents) return parents;
    if (::mkdir(folder.c_str(), 0777) == 0) return {};
    error = errno;
  }
  struct stat info {};
  if (::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return {};
  return std::unexpected(std::strerror(error));
}

std::string part_name(std::string_view stem, const engine::SplitPart& part) {
  if (part.first_page == part.last_page) return fmt::format("{}-p{}.pdf", stem, part.first_page);
  return fmt::format("{}-p{}-{}.pdf", stem, part.first_page, part.last_page);
}

// Prints the paths of the parts put in place, in page order; printing
// stops at the first failed line, and the parts are still all written.
class PathPrinter {
 public:
  void print(std::vector<fs::path> paths) {
    for (const fs::path& path : paths) {
      if (stdout_failure_) return;
      if (auto printed = write_stdout_line(path.string()); !printed) stdout_failure_ = printed.error();
    }
  }
  const std::optional<CliError>& stdout_failure() const { return stdout_failure_; }

 private:
  std::optional<CliError> stdout_failure_;
};

}  // namespace

CliResult run_split(CliArgs args) {
  if (auto checked = cli_parse_options("split", args, kOptions); !checked) return checked;
  const auto positionals = cli_positionals(args, kOptions);
  if (positionals.empty()) return cli_fail("split: missing file");
  const std::string_view input = positionals.front();

  const std::optional<std::string_view> every = cli_option_value(args, "--every");
  const std::optional<std::string_view> before = cli_option_value(args, "--before");
  if (every.has_value() == before.has_value()) return cli_fail("split: give either --every N or --before PAGES");
  organize::SplitRule rule;
  if (every) {
    const auto count = parse_every(*every);
    if (!count) return cli_fail(fmt::format("bad --every: expected a positive whole number of pages, got {}", *every));
    rule = organize::SplitEvery{*count};
  } else {
    auto pages = parse_page_list(*before);
    if (!pages) return cli_fail(pages.error());
    rule = organize::SplitBefore{std::vector<std::size_t>(pages->begin(), pages->end())};
  }
  const std::string folder(cli_option_value(args, "--out-dir").value_or("."));

  engine::Engine engine;
  auto bytes = cli_read_pdf(input);
  if (!bytes) return cli_fail(bytes.error());
  auto id = cli_open_session(engine, input, std::nullopt, *bytes, cli_option_value(args, "--password"));
  if (!id) return cli_fail(cli_open_error(id.error()));
  const std::string stem = file_stem_text(input);

  // The folder is made once the engine has agreed to split (a refusal
  // leaves nothing behind) and before the first part is written.
  bool folder_made = false;
  std::optional<std::string> failure;
  auto make_folder = [&]() -> bool {
    if (folder_made) return true;
    if (auto made = make_folders(folder); !made) {
      failure = fmt::format("split: --out-dir {}: {}", folder, made.error());
      return false;
    }
    folder_made = true;
    return true;
  };

  // Each part is written as it comes; the parts are flushed to the disk
  // side by side while the next ones are built, and put in place in order.
  support::AtomicSaveQueue queue;
  PathPrinter printer;
  auto split = engine::split_document_each(engine, *id, rule, [&](engine::SplitPart part) {
    if (!make_folder()) return false;
    const bool queued = queue.add(fs::path(folder) / part_name(stem, part), std::move(part.bytes));
    printer.print(queue.take_saved());
    return queued;
  });
  // Every part handed over is finished (and its path printed) whatever
  // failed after it.
  auto finished = queue.finish();
  printer.print(queue.take_saved());
  if (!finished && !failure) failure = finished.error().target.string() + ": " + finished.error().error.text;
  if (failure) return cli_fail(*failure);
  if (!split) return cli_fail(split.error().message());
  if (!make_folder()) return cli_fail(*failure);
  if (printer.stdout_failure()) return std::unexpected(*printer.stdout_failure());
  return {};
}

}  // namespace sarnitex::cli
