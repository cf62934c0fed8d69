#include "render/system_font.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <span>
#include <tuple>
#include <unordered_map>

#include <fmt/format.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include "render/font_names.hpp"
#include "render/text_trim.hpp"
#include "support/log.hpp"

namespace sarnitex::render {

namespace mi = maldrin_interpret;

namespace {

struct ScriptTable {
  std::span<const std::string_view> labels;
  char32_t test_character;
  std::span<const std::string_view> candidates;
};

constexpr std::string_view kJapaneseLabels[] = {"JP", "Japanese"};
constexpr std::string_view kSimplifiedLabels[] = {"SC", "GB"};
constexpr std::string_view kTraditionalLabels[] = {"TC", "HK", "CNS"};
constexpr std::string_view kKoreanLabels[] = {"KR", "Korean"};

constexpr std::string_view kJapaneseFiles[] = {
    "truetype/fonts-japanese-gothic.ttf", "ipa-gothic/ipag.ttf", "truetype/takao-gothic/TakaoGothic.ttf",
    "truetype/vlgothic/VL-Gothic-Regular.ttf"};
constexpr std::string_view kChineseFiles[] = {
    "truetype/wqy/wqy-microhei.ttc",
    "wenquanyi/wqy-microhei/wqy-microhei.ttc",
    "wqy-microhei/wqy-microhei.ttc",
    "truetype/wqy/wqy-zenhei.ttc",
    "wenquanyi/wqy-zenhei/wqy-zenhei.ttc",
    "wqy-zenhei/wqy-zenhei.ttc",
    "truetype/droid/DroidSansFallbackFull.ttf",
    "google-droid-sans-fonts/DroidSansFallbackFull.ttf",
    "truetype/arphic/uming.ttc",
    "arphic-uming/uming.ttc"};
constexpr std::string_view kKoreanFiles[] = {"truetype/nanum/NanumGothic.ttf", "nanum/NanumGothic.ttf",
                                             "truetype/baekmuk/gulim.ttf", "truetype/unfonts-core/UnDotum.ttf"};

ScriptTable script_table(CjkScript script) {
  switch (script) {
    case CjkScript::Japanese: return {kJapaneseLabels, U'\u7269', kJapaneseFiles};
    case CjkScript::SimplifiedChinese: return {kSimplifiedLabels, U'\u6B22', kChineseFiles};
    case CjkScript::TraditionalChinese: return {kTraditionalLabels, U'\u8AAA', kChineseFiles};
    case CjkScript::Korean: break;
  }
  return {kKoreanLabels, U'\uD55C', kKoreanFiles};
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool contains_any(std::string_view s, std::initializer_list<std::string_view> words) {
  for (std::string_view w : words)
    if (s.find(w) != std::string_view::npos) return true;
  return false;
}

bool starts_with_any(std::string_view s, std::initializer_list<std::string_view> words) {
  for (std::string_view w : words)
    if (s.starts_with(w)) return true;
  return false;
}

// The built-in Japanese fallback faces of the build: none in this build.
std::span<const support::SharedBytes> new_font_list() { return {}; }

using LookupKey = std::tuple<bool, CjkScript, CjkFontClass>;

}  // namespace

struct SystemFontCaches {
  // Held for a whole search; taken before the file cache.
  std::mutex lookup_mutex;
  std::map<LookupKey, std::optional<mi::ResolvedFont>> answers;
  std::mutex file_mutex;
  // Path -> the file's bytes, or none when it is not loadable.
  std::unordered_map<std::string, std::optional<support::SharedBytes>> files;
  std::uint64_t probes = 0;
  // Used only under the lookup lock.
  FT_Library freetype = nullptr;
  bool freetype_failed = false;

  ~SystemFontCaches() {
    if (freetype) FT_Done_FreeType(freetype);
  }
};

std::string_view cjk_script_name(CjkScript script) {
  switch (script) {
    case CjkScript::Japanese: return "Japanese";
    case CjkScript::SimplifiedChinese: return "SimplifiedChinese";
    case CjkScript::TraditionalChinese: return "TraditionalChinese";
    case CjkScript::Korean: return "Korean";
  }
  return "Korean";
}

std::string_view cjk_font_class_name(CjkFontClass font_class) {
  switch (font_class) {
    case CjkFontClass::Default: return "Default";
    case CjkFontClass::Song: return "Song";
    case CjkFontClass::Hei: return "Hei";
    case CjkFontClass::Kai: return "Kai";
    case CjkFontClass::FangSong: return "FangSong";
  }
  return "Default";
}

CjkFontClass cjk_font_class(std::string_view font_name) {
  std::string_view name = font_name;
  if (name.size() > 6 && name.find('+') == 6) {
    bool capitals = true;
    for (std::size_t i = 0; i < 6; ++i) capitals = capitals && name[i] >= 'A' && name[i] <= 'Z';
    if (capitals) name.remove_prefix(7);
  }
  const std::string n = ascii_lower(name);
  if (contains_any(n, {"fangsong", "simfang", "仿宋"}) || n.starts_with("fzfs")) return CjkFontClass::FangSong;
  if (contains_any(n, {"simsun", "stsong", "songti", "song", "宋"}) || starts_with_any(n, {"fzss", "fzbs", "fzxbs", "fzcs"}))
    return CjkFontClass::Song;
  if (contains_any(n, {"simhei", "stheiti", "stxihei", "heiti", "黑"}) ||
      starts_with_any(n, {"fzht", "fzhei", "fzlth", "fzdh"}))
    return CjkFontClass::Hei;
  if (contains_any(n, {"kaiti", "stkaiti", "kai", "楷"}) || starts_with_any(n, {"fzkt", "fzkai"}))
    return CjkFontClass::Kai;
  return CjkFontClass::Default;
}

SystemFontLibrary::SystemFontLibrary(std::vector<std::string> roots)
    : roots_(std::move(roots)), caches_(std::make_unique<SystemFontCaches>()) {}

SystemFontLibrary::~SystemFontLibrary() = default;

const std::shared_ptr<SystemFontLibrary>& SystemFontLibrary::process() {
  static const std::shared_ptr<SystemFontLibrary> library =
      std::make_shared<SystemFontLibrary>(std::vector<std::string>{"/usr/share/fonts", "/usr/local/share/fonts"});
  return library;
}

std::uint64_t SystemFontLibrary::file_probes() const {
  std::lock_guard lock(caches_->file_mutex);
  return caches_->probes;
}

namespace {

// The whole file, when it is a regular file of at most 96 MiB that reads
// completely; none otherwise.
std::optional<support::SharedBytes> read_font_file(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
      static_cast<std::uint64_t>(info.st_size) > kMaxSystemFontFileBytes)
    return std::nullopt;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
      static_cast<std::uint64_t>(info.st_size) > kMaxSystemFontFileBytes)
    return std::nullopt;
  // Read at most one byte past the limit, so that a file that grew since
  // is noticed without reading all of it.
  constexpr std::size_t kReadLimit = kMaxSystemFontFileBytes + 1;
  support::Bytes bytes;
  try {
    bytes.resize(std::min<std::size_t>(static_cast<std::size_t>(info.st_size) + 1, kReadLimit));
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
  std::size_t total = 0;
  for (;;) {
    if (total == bytes.size()) {
      if (bytes.size() >= kReadLimit) break;
      try {
        bytes.resize(std::min(bytes.size() * 2, kReadLimit));
      } catch (const std::bad_alloc&) {
        return std::nullopt;
      }
    }
    const ssize_t n = ::read(fd, bytes.data() + total, bytes.size() - total);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    total += static_cast<std::size_t>(n);
  }
  if (total >= kReadLimit) return std::nullopt;
  bytes.resize(total);
  bytes.shrink_to_fit();
  return support::SharedBytes(std::move(bytes));
}

std::string joined_names(FT_Face face, std::uint16_t name_id) {
  std::string out;
  FontNameCursor cursor{face, name_id};
  while (auto name = font_names_with_id(cursor)) {
    if (!out.empty()) out.push_back(' ');
    out += *name;
  }
  return out;
}

// The words of a text split at Unicode white space.
std::vector<std::string_view> words_of(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t start = std::string_view::npos;
  for (std::size_t pos = 0; pos < text.size();) {
    const Utf8Char c = utf8_char_at(text, pos);
    const bool space = is_unicode_white_space(c.value);
    if (space && start != std::string_view::npos) {
      words.push_back(text.substr(start, pos - start));
      start = std::string_view::npos;
    } else if (!space && start == std::string_view::npos) {
      start = pos;
    }
    pos += c.length;
  }
  if (start != std::string_view::npos) words.push_back(text.substr(start));
  return words;
}

int face_score(std::string_view family, std::string_view style_names, const ScriptTable& table, bool wants_bold) {
  int score = 1;
  for (std::string_view word : words_of(family))
    for (std::string_view label : table.labels)
      if (word == label) score = 5;
  const std::string style = ascii_lower(style_names);
  const bool bold = contains_any(style, {"bold", "semibold", "heavy"});
  const bool plain = style.empty() || contains_any(style, {"regular", "normal", "medium"});
  if ((plain && bold == wants_bold) || (!plain && bold && wants_bold)) score += 2;
  return score;
}

}  // namespace

int cjk_face_score(std::string_view family, std::string_view style, CjkScript script, bool wants_bold) {
  return face_score(family, style, script_table(script), wants_bold);
}

// One search under the lookup lock.
struct SystemFontSearch {
  static std::optional<support::SharedBytes> load(SystemFontCaches& caches, const std::string& path) {
    std::lock_guard lock(caches.file_mutex);
    auto it = caches.files.find(path);
    if (it != caches.files.end()) return it->second;
    ++caches.probes;
    auto bytes = read_font_file(path);
    caches.files.emplace(path, bytes);
    return bytes;
  }

  // The best face of the file for the script and weight, if any.
  static std::optional<std::uint32_t> choose_face(SystemFontCaches& caches, const support::SharedBytes& data,
                                                  const ScriptTable& table, bool wants_bold) {
    if (!caches.freetype && !caches.freetype_failed)
      caches.freetype_failed = FT_Init_FreeType(&caches.freetype) != 0;
    if (!caches.freetype) return std::nullopt;
    std::optional<std::uint32_t> best;
    int best_score = -1;
    long face_count = kMaxSystemFontFaces;
    for (std::uint32_t i = 0; i < kMaxSystemFontFaces && i < face_count; ++i) {
      FT_Face face = nullptr;
      if (FT_New_Memory_Face(caches.freetype, data.data(), static_cast<FT_Long>(data.size()), static_cast<FT_Long>(i),
                             &face) != 0)
        continue;
      struct Done {
        FT_Face face;
        ~Done() { FT_Done_Face(face); }
      } done{face};
      if (face->num_faces > 0) face_count = face->num_faces;
      if (!face->charmap || FT_Get_Char_Index(face, table.test_character) == 0) continue;
      const int score = face_score(joined_names(face, 1), joined_names(face, 2), table, wants_bold);
      if (score > best_score) {
        best_score = score;
        best = i;
      }
    }
    return best;
  }

  static std::optional<mi::ResolvedFont> find(SystemFontLibrary& library, CjkScript script, CjkFontClass font_class,
                                              bool wants_bold) {
    SystemFontCaches& caches = *library.caches_;
    std::lock_guard lock(caches.lookup_mutex);
    const LookupKey key{wants_bold, script, font_class};
    if (auto it = caches.answers.find(key); it != caches.answers.end()) return it->second;
    const ScriptTable table = script_table(script);
    std::optional<mi::ResolvedFont> answer;
    for (const std::string& root : library.roots_) {
      for (std::string_view relative : table.candidates) {
        std::string path = root;
        if (!path.empty() && path.back() != '/') path.push_back('/');
        path.append(relative);
        auto data = load(caches, path);
        if (!data) continue;
        auto face = choose_face(caches, *data, table, wants_bold);
        if (!face) continue;
        support::log_info(kSystemFontLogTarget,
                          fmt::format("CJK font fallback for {}/{}: {} (face {})", cjk_script_name(script),
                                      cjk_font_class_name(font_class), path, *face));
        answer = mi::ResolvedFont{*data, *face};
        break;
      }
      if (answer) break;
    }
    caches.answers.emplace(key, answer);
    return answer;
  }
};

std::optional<mi::ResolvedFont> system_font_match(const SystemFontResolverState& state, const mi::FontQuery& query,
                                                  std::optional<CjkScript> script) {
  auto inner = [&]() -> std::optional<mi::ResolvedFont> {
    if (!state.inner || !*state.inner) return std::nullopt;
    return (*state.inner)(query);
  };
  const auto* request = std::get_if<mi::FallbackFontQuery>(&query);
  if (!request) return inner();  // a standard-14 font
  const std::string_view name = request->base_font ? std::string_view(*request->base_font) : std::string_view();

  if (script == CjkScript::Japanese) {
    const std::string lower = ascii_lower(name);
    const bool mincho = lower.find("min") != std::string::npos ||
                        (!contains_any(lower, {"goth", "kakugo", "kozgo", "kaku", "maru"}) && request->serif);
    const auto builtin = new_font_list();
    if (mincho && !builtin.empty()) return mi::ResolvedFont{builtin.front(), 0};
  }
  if (!state.enabled || !state.library) return inner();
  if (const char* env = std::getenv("SARNITEX_SYSTEM_FONTS"); env && std::string_view(env) == "0") return inner();
  if (!script) return inner();
  const bool wants_bold = request->weight >= 600 || request->bold;
  auto answer = SystemFontSearch::find(*state.library, *script, cjk_font_class(name), wants_bold);
  return answer ? answer : inner();
}

std::optional<CjkScript> cjk_script_of(std::optional<maldrin_cmap::CharacterCollection> collection) {
  if (!collection) return std::nullopt;
  switch (*collection) {
    case maldrin_cmap::CharacterCollection::AdobeJapan1: return CjkScript::Japanese;
    case maldrin_cmap::CharacterCollection::AdobeGB1: return CjkScript::SimplifiedChinese;
    case maldrin_cmap::CharacterCollection::AdobeCNS1: return CjkScript::TraditionalChinese;
    case maldrin_cmap::CharacterCollection::AdobeKorea1: return CjkScript::Korean;
    default: return std::nullopt;
  }
}

mi::FontResolver system_font_resolver(bool enabled) {
  const auto make = [](bool on) {
    SystemFontResolverState state{mi::default_font_resolver(), on, SystemFontLibrary::process()};
    return std::make_shared<const mi::FontResolverFn>([state = std::move(state)](const mi::FontQuery& query) {
      const auto* request = std::get_if<mi::FallbackFontQuery>(&query);
      return system_font_match(state, query, request ? cjk_script_of(request->collection) : std::nullopt);
    });
  };
  static const mi::FontResolver on = make(true);
  static const mi::FontResolver off = make(false);
  return enabled ? on : off;
}

}  // namespace sarnitex::render
