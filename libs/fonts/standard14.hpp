#pragma once
// The standard 14 fonts: matching a font name to one of them, and the face
// a viewer draws in place of a font that is not embedded, with the reason
// for that choice.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sarnitex::fonts {

// Numbered as the width tables and the annotation writers number them.
enum class StandardFont : std::uint8_t {
  Helvetica = 0,
  HelveticaBold = 1,
  HelveticaOblique = 2,
  HelveticaBoldOblique = 3,
  TimesRoman = 4,
  TimesBold = 5,
  TimesItalic = 6,
  TimesBoldItalic = 7,
  Courier = 8,
  CourierBold = 9,
  CourierOblique = 10,
  CourierBoldOblique = 11,
  Symbol = 12,
  ZapfDingbats = 13,
};

// "Helvetica", "Times-BoldItalic", "ZapfDingbats", ...
std::string_view standard14_face_name(StandardFont font);

enum class MatchCertainty : std::uint8_t { None, Guessed, Sure };

struct Standard14Match {
  StandardFont font = StandardFont::Helvetica;
  MatchCertainty certainty = MatchCertainty::None;
  bool operator==(const Standard14Match&) const = default;
};

// Matches a font name on its ASCII letters and digits, lower-cased: a
// family name or a well-known alias is sure, a hint in the name (mono,
// serif, roman) is guessed; "bold", "italic" and "oblique" pick the member
// of the family. An unmatched name has certainty None.
Standard14Match standard14_match(std::string_view name);

// What is drawn for a font.
enum class SubstituteKind : std::uint8_t { None, Standard14, System, NothingDrawn };

struct FontSubstitute {
  SubstituteKind kind = SubstituteKind::None;
  StandardFont font = StandardFont::Helvetica;  // Standard14
  std::string family;                            // System
  std::string style;                             // System
  // 0 none (embedded), 1 a standard-14 name or alias, 2 a family hinted by
  // the name, 3 a font of this family is available, 4 a face for the
  // declared script, 5 nothing drawn for a CJK collection, 6 chosen from
  // the descriptor flags.
  std::uint8_t reason = 0;
};

// The descriptor flag bits the choice reads.
inline constexpr std::uint32_t kFlagFixedPitch = 1u << 0;
inline constexpr std::uint32_t kFlagSerif = 1u << 1;
inline constexpr std::uint32_t kFlagItalic = 1u << 6;
inline constexpr std::uint32_t kFlagForceBold = 1u << 18;

// The substitute for a font: nothing for an embedded one; else the
// standard-14 match of its name; else an available font of the same name;
// else nothing drawn for the CJK collections (GB1, CNS1, Japan1, Korea1,
// KR); else the standard-14 face the descriptor flags suggest.
FontSubstitute standard14_name_for_font(std::string_view name, std::uint32_t flags, bool embedded,
                                        std::optional<std::string_view> ordering);

}  // namespace sarnitex::fonts
