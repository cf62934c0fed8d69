#pragma once
// CJK text in fonts a document names but does not embed: a font resolver
// that answers such requests with an installed CJK font found at fixed
// places under the system font folders (a face that covers the script and
// fits the requested weight), and hands every other request to the inner
// resolver unchanged. SARNITEX_SYSTEM_FONTS set to exactly "0" turns the
// lookup off.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "maldrin_interpret/font/standard_font.hpp"

namespace sarnitex::render {

enum class CjkScript : std::uint8_t { Japanese, SimplifiedChinese, TraditionalChinese, Korean };
enum class CjkFontClass : std::uint8_t { Default, Song, Hei, Kai, FangSong };

// The variant names the log line prints ("SimplifiedChinese", "Hei", ...).
std::string_view cjk_script_name(CjkScript script);
std::string_view cjk_font_class_name(CjkFontClass font_class);

// The style class a font name gives (after a six-capital subset prefix).
CjkFontClass cjk_font_class(std::string_view font_name);

// How well a face fits: 1, or 5 when a word of its family names (name ID 1,
// split at white space) is one of the script's label words ("SC", "JP",
// ...); plus 2 when its style (name ID 2) fits the weight asked for.
int cjk_face_score(std::string_view family, std::string_view style, CjkScript script, bool wants_bold);

// Font files larger than this are never read.
inline constexpr std::uint64_t kMaxSystemFontFileBytes = 100663296;  // 96 MiB
// The most faces examined in one file.
inline constexpr std::uint32_t kMaxSystemFontFaces = 32;
// The log target of the fallback's one record.
inline constexpr std::string_view kSystemFontLogTarget = "sarnitex_render::system_font";

struct SystemFontCaches;

// The font folders and the two caches of the lookup: answers per (wants
// bold, script, class) and file bytes per path, both outcomes kept and
// never emptied. The process-wide one searches "/usr/share/fonts" and
// "/usr/local/share/fonts"; tests make their own over other folders.
class SystemFontLibrary {
 public:
  explicit SystemFontLibrary(std::vector<std::string> roots);
  ~SystemFontLibrary();
  SystemFontLibrary(const SystemFontLibrary&) = delete;
  SystemFontLibrary& operator=(const SystemFontLibrary&) = delete;

  static const std::shared_ptr<SystemFontLibrary>& process();

  const std::vector<std::string>& roots() const { return roots_; }
  // How many times a candidate file was looked at on disk.
  std::uint64_t file_probes() const;

 private:
  friend struct SystemFontSearch;
  std::vector<std::string> roots_;
  std::unique_ptr<SystemFontCaches> caches_;
};

// Fixed when the resolver is made.
struct SystemFontResolverState {
  maldrin_interpret::FontResolver inner;
  bool enabled = true;
  std::shared_ptr<SystemFontLibrary> library = SystemFontLibrary::process();
};

// Answers one request: a standard-font query and every request the lookup
// does not answer go to the inner resolver. `script` is the request's CJK
// script, taken from its character collection.
std::optional<maldrin_interpret::ResolvedFont> system_font_match(const SystemFontResolverState& state,
                                                                 const maldrin_interpret::FontQuery& query,
                                                                 std::optional<CjkScript> script);

// The script of a character collection: Japan1, GB1, CNS1 and Korea1 give
// theirs; other collections and none give none.
std::optional<CjkScript> cjk_script_of(std::optional<maldrin_cmap::CharacterCollection> collection);

// The fallback as the interpreter's font resolver around the built-in faces,
// on or off; each is made once per process and shared.
maldrin_interpret::FontResolver system_font_resolver(bool enabled);

}  // namespace sarnitex::render
