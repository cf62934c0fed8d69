#pragma once
// Loaded fonts: the records of the four kinds of font (simple Type 1 and
// its substitutes, TrueType, Type 0 with its CIDFont, Type 3), their
// loaders, and `load_font`, which loads a font dictionary once per
// interpretation context and hands out the Helvetica substitute for
// anything that cannot be loaded.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <variant>
#include <vector>

#include "maldrin_cmap/cmap.hpp"
#include "maldrin_interpret/cache.hpp"
#include "maldrin_interpret/font/cff.hpp"
#include "maldrin_interpret/font/code_memo.hpp"
#include "maldrin_interpret/font/encodings.hpp"
#include "maldrin_interpret/font/font_dict.hpp"
#include "maldrin_interpret/font/sfnt.hpp"
#include "maldrin_interpret/font/standard_font.hpp"
#include "maldrin_interpret/font/type1.hpp"
#include "maldrin_syntax/dict.hpp"
#include "maldrin_syntax/object.hpp"

namespace sarnitex::maldrin_interpret {

// Font programs (embedded streams, faces from a resolver) decode under this.
inline constexpr std::uint64_t kFontProgramLimit = std::uint64_t{64} << 20;

// An opened font program of a composite font.
struct FontProgram {
  enum class Kind : std::uint8_t { Sfnt, Cff, Type1 };
  Kind kind = Kind::Sfnt;
  std::shared_ptr<const OpenTypeProgram> sfnt;
  std::shared_ptr<const CffProgram> cff;
  std::shared_ptr<const Type1Program> type1;
};

// A table over CIDs 0..65535 in 256-entry pages made on demand.
template <class T>
class CidTable {
 public:
  void set(std::uint32_t cid, const T& value) {
    if (cid > 0xFFFF) return;
    if (pages_.empty()) pages_.resize(256);
    auto& page = pages_[cid >> 8];
    if (!page) page = std::make_unique<Page>();
    (*page)[cid & 0xFF] = value;
  }
  const T* get(std::uint32_t cid) const {
    if (cid > 0xFFFF || pages_.empty()) return nullptr;
    const auto& page = pages_[cid >> 8];
    if (!page || !(*page)[cid & 0xFF]) return nullptr;
    return &*(*page)[cid & 0xFF];
  }
  bool empty() const { return pages_.empty(); }
  void clear() { pages_.clear(); }

 private:
  using Page = std::array<std::optional<T>, 256>;
  std::vector<std::unique_ptr<Page>> pages_;
};

struct VerticalMetric {
  float w1y = 0;
  float vx = 0;
  float vy = 0;
};

struct Type1Font {
  std::optional<maldrin_cmap::CMap> to_unicode;
  // Exactly one program: an embedded CFF or Type 1 program, or a substitute.
  std::shared_ptr<const CffProgram> cff;
  std::shared_ptr<const Type1Program> type1;
  GlyphNameMap names;  // the embedded program's glyph names
  std::shared_ptr<const StandardFontSubstitute> substitute;
  SimpleWidths widths;
  SimpleEncoding encoding;
  std::optional<StandardFont> standard_font;
  CacheKey id;
  mutable std::optional<bool> numbered_names_follow_codes;
  // Per code: the glyph id (of an embedded program), the advance, and the
  // Unicode text when it is one character or none.
  CodeMemo glyph_ids;
  CodeMemo advances;
  CodeMemo unicode;
};

struct TrueTypeFont {
  // Embedded: the program and what the glyph mapping reads.
  std::shared_ptr<const OpenTypeProgram> program;
  std::shared_ptr<const CffProgram> cff;
  GlyphNameMap post_names;
  std::unordered_map<std::uint32_t, std::u32string> glyph_unicode;
  SimpleWidths widths;
  SimpleEncoding encoding;
  std::optional<std::string> base_font;
  std::optional<std::uint32_t> flags;
  bool flags_valid = false;
  bool text_font_guess = false;
  // Per code: the glyph id (of the embedded program), the advance, and the
  // Unicode text when it is one character or none.
  CodeMemo glyph_ids;
  CodeMemo advances;
  CodeMemo unicode;
  // Otherwise the standard-font substitute.
  std::shared_ptr<const StandardFontSubstitute> substitute;
  std::optional<maldrin_cmap::CMap> to_unicode;
  CacheKey cache_key;
};

struct CidToGid {
  bool identity = true;
  std::vector<std::uint16_t> forward;  // by CID (at most 65,536 entries)
  std::unordered_map<std::uint16_t, std::uint16_t> reverse;  // glyph id to CID
};

struct Type0Font {
  maldrin_cmap::CMap encoding;
  bool horizontal = true;
  FontProgram program;
  bool program_substituted = false;
  std::optional<maldrin_cmap::CidSystemInfo> cid_system_info;
  bool known_collection = false;
  float default_width = 1000;
  CidTable<float> widths;
  float default_vy = 880;
  float default_w1y = -1000;
  CidTable<VerticalMetric> vertical_metrics;
  CidToGid cid_to_gid;
  std::optional<maldrin_cmap::CMap> to_unicode;
  bool to_unicode_is_identity_name = false;
  bool ucs2_as_to_unicode = false;
  // The collection's UCS2 CMap, parsed on first use.
  std::optional<support::SharedBytes> collection_ucs2_bytes;
  maldrin_cmap::CMapResolver cmap_resolver;
  mutable std::optional<std::optional<maldrin_cmap::CMap>> collection_ucs2;
  std::optional<std::string> base_font;
  std::uint32_t flags = 0;
  bool flags_valid = false;
  bool latin_face_name = false;
  CacheKey cache_key;

  const maldrin_cmap::CMap* collection_ucs2_cmap() const;
};

// Made-up glyph ids for the glyph names of a Type 3 font (".notdef" is 0).
class GlyphSimulator {
 public:
  std::uint32_t id_for_name(std::string_view name);
  std::optional<std::string> glyph_name(std::uint32_t id) const;

 private:
  std::vector<std::string> names_{".notdef"};
  std::unordered_map<std::string, std::uint32_t> ids_{{".notdef", 0}};
};

struct Type3Font {
  SimpleWidths widths;
  // Per code: not read yet, none (NaN), or the d0/d1 width.
  mutable std::array<std::optional<float>, 256> advance_cache{};
  std::optional<maldrin_cmap::CMap> to_unicode;
  SimpleEncoding encoding;
  std::unordered_map<std::string, maldrin_syntax::SyntaxStream> char_procs;
  maldrin_syntax::SyntaxDict font_dict;
  mutable GlyphSimulator glyph_names;
  std::array<double, 4> font_bbox{};
  FontMatrix font_matrix{0.001, 0, 0, 0.001, 0, 0};
  // Decoded glyph procedures by name.
  mutable std::unordered_map<std::string, std::shared_ptr<const support::Bytes>> proc_cache;
  mutable std::optional<bool> glyph_names_carry_codes;
  CacheKey id;
  // Per code: the glyph id, and the Unicode text when it is one character
  // or none.
  CodeMemo glyph_ids;
  CodeMemo unicode;

  // The glyph id of a code: its name through the encoding, then its
  // made-up id (0 without a name).
  std::uint32_t glyph_id(std::uint8_t code) const;
  std::optional<std::string_view> code_glyph_name(std::uint8_t code) const;
};

// A loaded font as the text state holds it.
struct InterpreterFont {
  enum class Kind : std::uint8_t { Type1 = 0, TrueType = 1, Type0 = 2, Type3 = 3 };
  std::variant<std::shared_ptr<const Type1Font>, std::shared_ptr<const TrueTypeFont>, std::shared_ptr<const Type0Font>,
               std::shared_ptr<const Type3Font>>
      body;
  CacheKey id;  // the zero key for the fallback font

  Kind kind() const { return static_cast<Kind>(body.index()); }
  const Type1Font* type1() const { return body.index() == 0 ? std::get<0>(body).get() : nullptr; }
  const TrueTypeFont* truetype() const { return body.index() == 1 ? std::get<1>(body).get() : nullptr; }
  const Type0Font* type0() const { return body.index() == 2 ? std::get<2>(body).get() : nullptr; }
  const Type3Font* type3() const { return body.index() == 3 ? std::get<3>(body).get() : nullptr; }
};

struct FontChoice {
  enum class Kind : std::uint8_t { Loaded, Fallback, Unavailable };
  Kind kind = Kind::Unavailable;
  std::optional<InterpreterFont> font;
};

// Every load of one interpretation context, failures included, by the key
// of the dictionary's bytes; and the context's Helvetica fallback.
struct FontLoadCache {
  std::unordered_map<CacheKey, std::optional<InterpreterFont>, CacheKeyHash> fonts;
  std::optional<std::optional<InterpreterFont>> fallback;
  std::uint64_t loads = 0;  // dictionaries actually loaded
};

// The document cache's loaded fonts: one set per thread that interprets
// its content.
struct FontCache {
  std::mutex mutex;
  std::unordered_map<std::thread::id, std::shared_ptr<FontLoadCache>> by_thread;
};

// What loading needs from the interpreter's settings.
struct FontLoadSettings {
  FontResolver font_resolver;
  maldrin_cmap::CMapResolver cmap_resolver;
  // Called with warning 5 whenever a Type 3 font without widths is handed out.
  std::function<void(std::uint8_t)> warn;
};

inline constexpr std::uint8_t kWarningType3WithoutWidths = 5;

// The key of a font dictionary: its source bytes, or (without any) the
// identity of its record.
CacheKey font_dict_key(const maldrin_syntax::SyntaxDict& font);

FontChoice load_font(FontLoadCache& cache, const FontLoadSettings& settings, const maldrin_syntax::SyntaxDict& font);
// The Helvetica substitute with no dictionary (id 0); none when the
// resolver has no usable face.
std::optional<InterpreterFont> fallback_standard_font(StandardFont standard, const FontResolver& resolver);
// The context's Helvetica fallback, made once per cache.
std::optional<InterpreterFont> fallback_font(FontLoadCache& cache, const FontResolver& resolver);

// The loaders; none when the font is unusable.
std::shared_ptr<const Type0Font> load_type0_font(const maldrin_syntax::SyntaxDict& font, const FontResolver& font_resolver,
                                                 const maldrin_cmap::CMapResolver& cmap_resolver);
std::shared_ptr<const TrueTypeFont> load_truetype_font(const maldrin_syntax::SyntaxDict& font,
                                                       const FontResolver& font_resolver,
                                                       const maldrin_cmap::CMapResolver& cmap_resolver);
std::shared_ptr<const Type3Font> load_type3_font(const maldrin_syntax::SyntaxDict& font,
                                                 const maldrin_cmap::CMapResolver& cmap_resolver);
std::shared_ptr<const Type1Font> load_type1_font(const maldrin_syntax::SyntaxDict& font, const FontResolver& font_resolver,
                                                 const maldrin_cmap::CMapResolver& cmap_resolver);

// The descriptor's "Flags" when present, and whether it sets only known bits.
struct DescriptorFlags {
  std::optional<std::uint32_t> flags;
  bool valid = false;
};
DescriptorFlags read_descriptor_flags(const maldrin_syntax::SyntaxDict* descriptor);

// Whether a base font name is that of a Latin core face (Arial, Times New
// Roman) in a plain style.
bool is_latin_core_face_name(std::string_view base_font);

}  // namespace sarnitex::maldrin_interpret
