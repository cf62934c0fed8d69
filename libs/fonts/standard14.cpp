#include "fonts/standard14.hpp"

#include <array>

#include "fonts/builtin_fonts.hpp"

namespace sarnitex::fonts {

namespace {

constexpr std::array<std::string_view, 14> kFaceNames = {
    "Helvetica", "Helvetica-Bold", "Helvetica-Oblique", "Helvetica-BoldOblique",
    "Times-Roman", "Times-Bold", "Times-Italic", "Times-BoldItalic",
    "Courier", "Courier-Bold", "Courier-Oblique", "Courier-BoldOblique",
    "Symbol", "ZapfDingbats"};

// The member of a four-face family (regular, bold, slanted, bold slanted).
StandardFont family_member(StandardFont regular, bool bold, bool slanted) {
  const auto base = static_cast<std::uint8_t>(regular);
  return static_cast<StandardFont>(base + (bold ? 1 : 0) + (slanted ? 2 : 0));
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

}  // namespace

std::string_view standard14_face_name(StandardFont font) {
  const auto i = static_cast<std::size_t>(font);
  return i < kFaceNames.size() ? kFaceNames[i] : kFaceNames[0];
}

Standard14Match standard14_match(std::string_view name) {
  const std::string n = normalize_font_name(name);
  if (contains(n, "symbol")) return {StandardFont::Symbol, MatchCertainty::Sure};
  if (contains(n, "zapf") || contains(n, "dingbat")) return {StandardFont::ZapfDingbats, MatchCertainty::Sure};
  const bool bold = contains(n, "bold");
  const bool slanted = contains(n, "italic") || contains(n, "oblique");
  if (contains(n, "courier")) return {family_member(StandardFont::Courier, bold, slanted), MatchCertainty::Sure};
  if (contains(n, "times")) return {family_member(StandardFont::TimesRoman, bold, slanted), MatchCertainty::Sure};
  if (contains(n, "helvetica") || contains(n, "arial"))
    return {family_member(StandardFont::Helvetica, bold, slanted), MatchCertainty::Sure};
  if (contains(n, "mono")) return {family_member(StandardFont::Courier, bold, slanted), MatchCertainty::Guessed};
  if ((contains(n, "serif") && !contains(n, "sans")) || contains(n, "roman"))
    return {family_member(StandardFont::TimesRoman, bold, slanted), MatchCertainty::Guessed};
  return {};
}

FontSubstitute standard14_name_for_font(std::string_view name, std::uint32_t flags, bool embedded,
                                        std::optional<std::string_view> ordering) {
  FontSubstitute out;
  if (embedded) return out;
  const Standard14Match match = standard14_match(name);
  if (match.certainty != MatchCertainty::None) {
    out.kind = SubstituteKind::Standard14;
    out.font = match.font;
    out.reason = match.certainty == MatchCertainty::Sure ? 1 : 2;
    return out;
  }
  if (auto found = find_fonts_by_name(name); !found.empty()) {
    out.kind = SubstituteKind::System;
    out.family = found.front().family;
    out.style = found.front().style;
    out.reason = 3;
    return out;
  }
  if (ordering && (*ordering == "GB1" || *ordering == "CNS1" || *ordering == "Japan1" || *ordering == "Korea1" ||
                   *ordering == "KR")) {
    out.kind = SubstituteKind::NothingDrawn;
    out.reason = 5;
    return out;
  }
  const StandardFont regular = (flags & kFlagFixedPitch) ? StandardFont::Courier
                               : (flags & kFlagSerif)    ? StandardFont::TimesRoman
                                                         : StandardFont::Helvetica;
  out.kind = SubstituteKind::Standard14;
  out.font = family_member(regular, (flags & kFlagForceBold) != 0, (flags & kFlagItalic) != 0);
  out.reason = 6;
  return out;
}

}  // namespace sarnitex::fonts
