#include "fonts/standard14.hpp"

#include <gtest/gtest.h>

#include "fonts/builtin_fonts.hpp"

namespace sarnitex::fonts {
namespace {

TEST(Standard14Match, NamesAliasesAndHints) {
  struct Case {
    std::string_view name;
    StandardFont font;
    MatchCertainty certainty;
  };
  const Case cases[] = {
      {"Helvetica", StandardFont::Helvetica, MatchCertainty::Sure},
      {"Helvetica-BoldOblique", StandardFont::HelveticaBoldOblique, MatchCertainty::Sure},
      {"ArialMT", StandardFont::Helvetica, MatchCertainty::Sure},
      {"Arial,BoldItalic", StandardFont::HelveticaBoldOblique, MatchCertainty::Sure},
      {"Times-Roman", StandardFont::TimesRoman, MatchCertainty::Sure},
      {"TimesNewRomanPS-ItalicMT", StandardFont::TimesItalic, MatchCertainty::Sure},
      {"Courier-Bold", StandardFont::CourierBold, MatchCertainty::Sure},
      {"Symbol", StandardFont::Symbol, MatchCertainty::Sure},
      {"ZapfDingbats", StandardFont::ZapfDingbats, MatchCertainty::Sure},
      {"Wingdings-Dingbats", StandardFont::ZapfDingbats, MatchCertainty::Sure},
      {"DejaVuSansMono-Bold", StandardFont::CourierBold, MatchCertainty::Guessed},
      {"NimbusRoman-Italic", StandardFont::TimesItalic, MatchCertainty::Guessed},
      {"DejaVuSerif", StandardFont::TimesRoman, MatchCertainty::Guessed},
  };
  for (const Case& c : cases) {
    const Standard14Match m = standard14_match(c.name);
    EXPECT_EQ(m.font, c.font) << c.name;
    EXPECT_EQ(m.certainty, c.certainty) << c.name;
  }
  EXPECT_EQ(standard14_match("DejaVuSans").certainty, MatchCertainty::None);
  EXPECT_EQ(standard14_match("LiberationSansSerif").certainty, MatchCertainty::None);
  EXPECT_EQ(standard14_match("").certainty, MatchCertainty::None);
}

TEST(Standard14NameForFont, ReasonsInOrder) {
  EXPECT_EQ(standard14_name_for_font("Helvetica", 0, true, std::nullopt).reason, 0);
  EXPECT_EQ(standard14_name_for_font("Helvetica", 0, true, std::nullopt).kind, SubstituteKind::None);

  const FontSubstitute sure = standard14_name_for_font("Helvetica-Bold", 0, false, std::nullopt);
  EXPECT_EQ(sure.kind, SubstituteKind::Standard14);
  EXPECT_EQ(standard14_face_name(sure.font), "Helvetica-Bold");
  EXPECT_EQ(sure.reason, 1);

  EXPECT_EQ(standard14_name_for_font("SomeMono", 0, false, std::nullopt).reason, 2);

  const FontSubstitute cjk = standard14_name_for_font("MSMincho", 0, false, std::string_view("Japan1"));
  EXPECT_EQ(cjk.kind, SubstituteKind::NothingDrawn);
  EXPECT_EQ(cjk.reason, 5);
  EXPECT_EQ(standard14_name_for_font("X", 0, false, std::string_view("Identity")).reason, 6);

  const FontSubstitute flags =
      standard14_name_for_font("Unknown", kFlagSerif | kFlagItalic | kFlagForceBold, false, std::nullopt);
  EXPECT_EQ(flags.reason, 6);
  EXPECT_EQ(standard14_face_name(flags.font), "Times-BoldItalic");
  EXPECT_EQ(standard14_face_name(standard14_name_for_font("Unknown", kFlagFixedPitch, false, std::nullopt).font),
            "Courier");
  EXPECT_EQ(standard14_face_name(standard14_name_for_font("Unknown", 0, false, std::nullopt).font), "Helvetica");
}

TEST(FindFontsByName, NormalisedFamilyOrFamilyAndStyle) {
  const FontListEntry list[] = {{"Noto Sans", "Bold", {}}, {"Noto Serif", "Regular", {}}, {"Noto Sans", "Regular", {}}};
  auto found = find_fonts_by_name("NotoSans-Bold", list);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].style, "Bold");
  EXPECT_EQ(find_fonts_by_name("noto sans", list).size(), 2u);
  EXPECT_TRUE(find_fonts_by_name("Noto", list).empty());
  // No faces are built in yet.
  EXPECT_TRUE(find_fonts_by_name("Helvetica").empty());
}

}  // namespace
}  // namespace sarnitex::fonts
