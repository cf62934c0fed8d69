#include "usage.hpp"

#include <fmt/format.h>

namespace sarnitex::cli {
namespace {

// The command summary; "…" is U+2026 on purpose, `batch` spells out "...".
constexpr std::string_view kCommands = R"USAGE(
sarnitex-cli info   <file.pdf> [--password PW]            document summary as JSON
                                                          (includes any declared PDF/A or PDF/UA level)
sarnitex-cli render <file.pdf> --page N [--dpi 96] --out x.png   (.png, .jpg, .tif or .pam)
sarnitex-cli text   <file.pdf> [--page N]                  extracted text (pages separated by form feeds)
sarnitex-cli edit   <in.pdf> --out out.pdf [--rotate 1,3:90] [--delete 2,4] [--move 5:1]
                      [--insert-blank 1] [--title T] [--author A] [--full]
                      (options run in order; page numbers refer to the document after the earlier options)
sarnitex-cli combine <a.pdf> <b.pdf> … --out combined.pdf
sarnitex-cli extract <in.pdf> --pages 1,3,5-8 --out out.pdf    (pages and ranges, in the order given)
sarnitex-cli split   <in.pdf> (--every N | --before 3,7) [--out-dir DIR]
sarnitex-cli check  <files or dirs…> [--timeout 20] [--dpi 36] [--json out.json]
sarnitex-cli audit  <file.pdf> [--password PW]            find faux redactions (fails when found)
sarnitex-cli batch <files or dirs...> --steps convert,ocr,optimize --out-dir DIR
                      [--recursive] [--root DIR] [--stop-on-error]
                      [--ppi 150] [--quality 60] [--dpi 300] [--language en] [--ocr-all-pages]
sarnitex-cli tools                                       automation tools and their JSON Schemas
sarnitex-cli run    <tool> [key=value …] [--root DIR] [--out image.png]
sarnitex-cli run    --script steps.json [--root DIR] [--report]
                      [{"tool": "doc_open", "args": {…}}, …]; --report prints one JSON document for the run
sarnitex-cli mcp    [--root DIR] [--compact] [--automation-read-root DIR] [--automation-write-root DIR]
                                                           MCP server on stdin/stdout (opt-in)
                                                           --compact lists a core set of tools plus tool_search and tool_call
                                                           --automation-read-root / --automation-write-root confine the files the
                                                           agent's tools read (open, combine, import, fonts, certificates…) and
                                                           write (save, export, extract, split, reports…) to DIR, links followed;
                                                           a root left out grants none of its access. --root, when also given,
                                                           applies as well
sarnitex-cli ui     --control FILE <method> [key=value …] [--out shot.png]
                                                           drive a running app started with --control FILE)USAGE";

}  // namespace

const std::string& usage_text() {
  // The literal opens with a newline so its first line starts in column one.
  static const std::string text =
      fmt::format("{}\nhelp and feedback: {}", kCommands.substr(1), kHelpAddress);
  return text;
}

std::array<std::string, 4> version_lines() {
  // The labels are padded to nine columns so that the addresses line up.
  return {
      fmt::format("{} {}", kProgramName, kVersion),
      fmt::format("{:<9}{}  (help and feedback)", "Forum:", kHelpAddress),
      fmt::format("{:<9}{}", "Web:", kWebAddress),
      fmt::format("{:<9}{}", "Source:", kSourceAddress),
  };
}

}  // namespace sarnitex::cli
