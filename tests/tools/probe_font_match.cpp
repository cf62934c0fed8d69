// pdfprobe --font-match SCRIPT [--name NAME] [--weight W] [--bold] [--serif]
// [--font-root DIR]...: asks the CJK system font fallback for a font of the
// script (japanese, simplified-chinese, traditional-chinese, korean) and
// prints the fallback's log line, or "inner" when the request falls through
// to the inner resolver. Without --font-root the system font folders are
// searched.
#include <charconv>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "probe.hpp"
#include "render/system_font.hpp"
#include "support/log.hpp"

namespace sarnitex::probe {

namespace {

std::optional<render::CjkScript> script_named(const std::string& name) {
  if (name == "japanese") return render::CjkScript::Japanese;
  if (name == "simplified-chinese") return render::CjkScript::SimplifiedChinese;
  if (name == "traditional-chinese") return render::CjkScript::TraditionalChinese;
  if (name == "korean") return render::CjkScript::Korean;
  return std::nullopt;
}

}  // namespace

int probe_font_match(const std::vector<std::string>& args) {
  namespace mi = maldrin_interpret;
  const std::string* script_arg = option_value(args, "--font-match");
  const auto script = script_arg ? script_named(*script_arg) : std::nullopt;
  if (!script) {
    std::fprintf(stderr, "pdfprobe: unknown script %s (japanese, simplified-chinese, traditional-chinese, korean)\n",
                 script_arg ? script_arg->c_str() : "");
    return 2;
  }
  mi::FallbackFontQuery query;
  if (const std::string* name = option_value(args, "--name")) query.base_font = *name;
  if (const std::string* weight = option_value(args, "--weight")) {
    const auto [end, ec] = std::from_chars(weight->data(), weight->data() + weight->size(), query.weight);
    if (ec != std::errc() || end != weight->data() + weight->size()) {
      std::fprintf(stderr, "pdfprobe: bad weight %s\n", weight->c_str());
      return 2;
    }
  }
  query.bold = has_flag(args, "--bold");
  query.serif = has_flag(args, "--serif");

  std::vector<std::string> roots;
  for (std::size_t i = 0; i + 1 < args.size(); ++i)
    if (args[i] == "--font-root") roots.push_back(args[i + 1]);
  render::SystemFontResolverState state;
  state.inner = std::make_shared<const mi::FontResolverFn>([](const mi::FontQuery&) { return std::nullopt; });
  if (!roots.empty()) state.library = std::make_shared<render::SystemFontLibrary>(std::move(roots));

  support::ScopedCapture capture;
  const auto answer = render::system_font_match(state, mi::FontQuery{query}, script);
  if (!answer) {
    std::puts("inner");
    return 0;
  }
  for (const std::string& line : capture.sink().messages(render::kSystemFontLogTarget)) std::puts(line.c_str());
  return 0;
}

}  // namespace sarnitex::probe
