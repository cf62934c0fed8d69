#include "content/inline_image.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "cos/writer.hpp"

namespace sarnitex::content {
namespace {

using namespace std::string_literals;

ByteView bytes(std::string_view s) { return support::as_bytes(s); }

std::string data_of(const InlineImageRead& r) {
  return r.image ? std::string(r.image->data.begin(), r.image->data.end()) : "<skipped>";
}

std::string dict_text(const cos::Dictionary& d) {
  Bytes out;
  cos::write_dictionary(d, out);
  return std::string(out.begin(), out.end());
}

// Reads the image at the first "BI" of the content.
InlineImageRead read(std::string_view content, detail::FirstReader first = &lex_inline_image) {
  const std::size_t bi = content.find("BI");
  return detail::read_inline_image_with(bytes(content), bi, bi + 2, first);
}

std::optional<LexedInlineImage> no_renderer(ByteView) { return std::nullopt; }

struct ReadCase {
  const char* name;
  std::string content;
  std::string data;        // "<skipped>" for a skip
  std::string_view after;  // the content that follows the end offset
  int repaired;
};

void check(const ReadCase& c, const InlineImageRead& r) {
  EXPECT_EQ(data_of(r), c.data) << c.name;
  EXPECT_EQ(std::string_view(c.content).substr(r.end), c.after) << c.name;
  EXPECT_EQ(r.repaired, c.repaired) << c.name;
}

TEST(InlineImage, ConfirmedByTheRenderersLexer) {
  const ReadCase cases[] = {
      {"declared size", "q BI /W 2 /H 1 /CS /G /BPC 8 ID \x01\x02 EI Q", "\x01\x02", " Q", 0},
      {"empty data", "BI ID EI Q", "", " Q", 0},
      {"binary data with filter", "BI /F /Fl ID \x80\x81\xff EI Q", "\x80\x81\xff", " Q", 0},
      {"first key a number", "BI 1 /W 2 ID xx EI Q", "<skipped>", " Q", 1},
  };
  for (const auto& c : cases) check(c, read(c.content));

  const auto r = read("BI /W 2 /H 1 /CS /G /BPC 8 ID \x01\x02 EI");
  ASSERT_TRUE(r.image);
  EXPECT_EQ(dict_text(r.image->dictionary), "<</W 2/H 1/CS /G/BPC 8>>");
}

TEST(InlineImage, DictionaryCutOffByTheEnd) {
  const std::string content = "BI /W 2 /H 1 % no ID\n";
  const auto r = read(content);
  ASSERT_TRUE(r.image);
  EXPECT_EQ(dict_text(r.image->dictionary), "<</W 2/H 1>>");
  EXPECT_TRUE(r.image->data.empty());
  EXPECT_EQ(r.end, content.size());
  EXPECT_EQ(r.repaired, 0);

  // A value cut off by the end is a failed dictionary: a skip to the end.
  const std::string cut = "BI /W 2 /H";
  const auto s = read(cut);
  EXPECT_FALSE(s.image);
  EXPECT_EQ(s.end, cut.size());
  EXPECT_EQ(s.repaired, 1);
}

TEST(InlineImage, FallbackRules) {
  const ReadCase cases[] = {
      // The declared size steps over an " EI " inside the data.
      {"declared size", "BI /W 6 /H 1 /CS /G /BPC 8 ID \xff EI \xff EI Q", "\xff EI \xff", " Q", 1},
      {"declared size, EI right after the data", "BI /W 2 /H 1 /CS /G /BPC 8 ID abEI Q", "ab", " Q", 1},
      // Width and W disagree: the size is not used and the search stops at
      // the first EI, which only ASCII follows.
      {"conflicting width", "BI /Width 10 /W 12 /H 1 /CS /G /BPC 8 ID ab EI cdef EI Q", "ab", " cdef EI Q", 1},
      {"width without conflict", "BI /Width 10 /H 1 /CS /G /BPC 8 ID ab EI cdef EI Q", "ab EI cdef", " Q", 1},
      {"declared length", "BI /L 6 ID a EI b EI Q", "a EI b", " Q", 1},
      {"Length as a whole real", "BI /Length 6.0 ID a EI b EI Q", "a EI b", " Q", 1},
      // Without a size: binary bytes after a false EI and no BI before the
      // next EI put the false one inside the data.
      {"search past binary", "BI /CS /G ID \xff EI \xfe\xfd EI Q", "\xff EI \xfe\xfd", " Q", 1},
      {"search stops before a BI", "BI ID \xff EI \xfe BI ID x EI Q", "\xff", " \xfe BI ID x EI Q", 1},
      {"ASCII85 end marker", "BI /F /A85 ID 87cURD~>EI Q", "87cURD~>", " Q", 1},
      {"ASCIIHex end marker", "BI /F [/AHx] ID 0a0b>EI Q", "0a0b>", " Q", 1},
      {"no EI at all", "BI /F /Fl ID \x01\x02", "\x01\x02", "", 1},
      {"failed dictionary", "BI 1 /W 2 ID xx EI Q", "<skipped>", " Q", 1},
      {"key not a name", "BI (s) 1 ID xx EI Q", "<skipped>", " Q", 1},
  };
  for (const auto& c : cases) check(c, read(c.content, &no_renderer));
}

TEST(InlineImage, EndSearch) {
  struct Case {
    std::string content;
    std::size_t start;
    std::string_view marker;
    std::optional<std::pair<std::size_t, std::size_t>> found;
  };
  const Case cases[] = {
      {"EI x", 0, "", {{0, 2}}},
      {"ab EI", 0, "", {{2, 5}}},
      {"abEI EIx", 0, "", std::nullopt},  // EI needs white space before it and must end properly
      {"abEIx EI", 0, "", {{5, 8}}},
      {"ab~>EI", 0, "~>", {{4, 6}}},
      {"ab>EI/", 0, ">", {{3, 5}}},
      {"x~>EI", 2, "~>", std::nullopt},  // the marker must not begin before the start
      {"ab\nEI", 0, "~>", {{2, 5}}},
  };
  for (const auto& c : cases) {
    auto r = find_inline_image_end(bytes(c.content), c.start, c.marker);
    std::optional<std::pair<std::size_t, std::size_t>> got;
    if (r) got = std::pair{r->data_end, r->end};
    EXPECT_EQ(got, c.found) << c.content;
  }
}

}  // namespace
}  // namespace sarnitex::content
