#include "preflight/xmp_reader.hpp"

#include <gtest/gtest.h>

namespace sarnitex::preflight {
namespace {

std::string packet(const std::string& description_attributes, const std::string& body) {
  return "<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
         "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
         "<rdf:Description rdf:about=\"\" xmlns:pdfaid=\"http://www.aiim.org/pdfa/ns/id/\" "
         "xmlns:pdfuaid=\"http://www.aiim.org/pdfua/ns/id/\" " +
         description_attributes + ">" + body + "</rdf:Description></rdf:RDF></x:xmpmeta>\n<?xpacket end=\"w\"?>";
}

std::string nested(std::size_t depth) {
  std::string s;
  for (std::size_t i = 0; i < depth; ++i) s += "<a>";
  for (std::size_t i = 0; i < depth; ++i) s += "</a>";
  return s;
}

TEST(ParseXmpLimited, Limits) {
  EXPECT_TRUE(parse_xmp_limited(nested(1024)));
  EXPECT_FALSE(parse_xmp_limited(nested(1025)));
  std::string attrs;
  for (int i = 0; i < 128; ++i) attrs += " a" + std::to_string(i) + "=\"x=y\"";  // '=' inside quotes not counted
  EXPECT_TRUE(parse_xmp_limited("<r" + attrs + "/>"));
  EXPECT_FALSE(parse_xmp_limited("<r" + attrs + " b=\"1\"/>"));
  // Self-closing tags and tags in comments do not deepen.
  EXPECT_TRUE(parse_xmp_limited(nested(1023).insert(1023 * 3, "<b/><!-- <c> -->")));
  EXPECT_FALSE(parse_xmp_limited("<!DOCTYPE r [<!ENTITY e \"x\">]><r>&e;</r>"));
  EXPECT_FALSE(parse_xmp_limited("<!DOCTYPE r><r/>"));
  EXPECT_FALSE(parse_xmp_limited("<r><unclosed></r>"));
  std::string many = "<r>";
  for (int i = 0; i < 100'000; ++i) many += "<b/>";
  EXPECT_FALSE(parse_xmp_limited(many + "</r>"));
  // 4096 attributes in all pass, one more does not.
  std::string spread = "<r>";
  for (int i = 0; i < 32; ++i) {
    spread += "<b";
    for (int j = 0; j < 128; ++j) spread += " a" + std::to_string(j) + "='1'";
    spread += "/>";
  }
  EXPECT_TRUE(parse_xmp_limited(spread + "</r>"));
  EXPECT_FALSE(parse_xmp_limited(spread + "<c d='1'/></r>"));
}

TEST(FindXmpProperty, AttributeOrElementInTheNamespace) {
  struct Case {
    std::string packet;
    const char* ns;
    const char* local;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {packet("pdfaid:part=\"2\"", ""), "http://www.aiim.org/pdfa/ns/id/", "part", "2"},
      {packet("pdfaid:part=\" 2 \"", ""), "http://www.aiim.org/pdfa/ns/id/", "part", "2"},
      {packet("", "<pdfaid:part>2</pdfaid:part>"), "http://www.aiim.org/pdfa/ns/id/", "part", "2"},
      {packet("", "<pdfuaid:part>1</pdfuaid:part>"), "http://www.aiim.org/pdfua/ns/id/", "part", "1"},
      // Another prefix bound to the same namespace is the same property.
      {packet("xmlns:a=\"http://www.aiim.org/pdfa/ns/id/\" a:part=\"3\"", ""), "http://www.aiim.org/pdfa/ns/id/",
       "part", "3"},
      // The right prefix bound to another namespace is not.
      {"<r xmlns:pdfaid=\"urn:other\" pdfaid:part=\"3\"/>", "http://www.aiim.org/pdfa/ns/id/", "part", std::nullopt},
      {packet("", "<pdfaid:part> <rdf:Alt><rdf:li>2</rdf:li></rdf:Alt></pdfaid:part>"),
       "http://www.aiim.org/pdfa/ns/id/", "part", ""},
      {packet("", "<pdfaid:part><rdf:Alt><rdf:li>2</rdf:li></rdf:Alt></pdfaid:part>"),
       "http://www.aiim.org/pdfa/ns/id/", "part", std::nullopt},
      {packet("", "<pdfaid:part>&amp;lt;</pdfaid:part>"), "http://www.aiim.org/pdfa/ns/id/", "part", "&lt;"},
      {packet("", ""), "http://www.aiim.org/pdfa/ns/id/", "part", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(find_xmp_property(c.packet, c.ns, c.local), c.want) << c.packet;
}

TEST(FindXmpProperty, UnparsablePacketsAreScannedForIdentificationOnly) {
  const std::string pdfa = "http://www.aiim.org/pdfa/ns/id/";
  struct Case {
    std::string packet;
    std::string ns;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"<x><pdfaid:part>3</pdfaid:part><unclosed>", pdfa, "3"},
      {"<x><pdfaid:part><rdf:Alt><rdf:li xml:lang='x'> 3 </rdf:li></rdf:Alt></pdfaid:part><unclosed>", pdfa, "3"},
      {"<x><pdfaid:part>&amp;lt;</pdfaid:part><unclosed>", pdfa, "&lt;"},
      {"<x pdfaid:part=' 2'><unclosed>", pdfa, " 2"},  // an attribute value is not trimmed
      {"<x pdfaid:part=\"2><unclosed>", pdfa, std::nullopt},
      {"<x><pdfaid:part>3</pdfaid:part><unclosed>", "http://ns.adobe.com/pdf/1.3/", std::nullopt},
      {"<!DOCTYPE x><x><pdfuaid:part>1</pdfuaid:part></x>", "http://www.aiim.org/pdfua/ns/id/", "1"},
  };
  for (const auto& c : cases) EXPECT_EQ(find_xmp_property(c.packet, c.ns, "part"), c.want) << c.packet;

  std::string big = packet("pdfaid:part=\"2\"", "");
  big.append(kMaxXmpPacketBytes + 1 - big.size(), ' ');
  EXPECT_EQ(find_xmp_property(big, pdfa, "part"), std::nullopt);
}

TEST(XmpUnescapeText, AmpersandLast) {
  EXPECT_EQ(xmp_unescape_text("&lt;a&gt; &quot;b&apos; &amp;lt; &#65;"), "<a> \"b' &lt; &#65;");
}

}  // namespace
}  // namespace sarnitex::preflight
