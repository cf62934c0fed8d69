// The XMP packet edited as text, document information with the packet kept
// in step, custom properties, and PDF/A and PDF/X identification.
#include <gtest/gtest.h>

#include <string>

#include "organize/conformance.hpp"
#include "organize/info.hpp"
#include "organize/test_util.hpp"
#include "organize/xmp.hpp"

namespace sarnitex::organize {
namespace {

using testing::dict_of;
using testing::Objects;
using testing::open_objects;

constexpr const char* kHead =
    "<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
    "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n";
constexpr const char* kTail = "</rdf:RDF>\n</x:xmpmeta>\n<?xpacket end=\"w\"?>  ";

std::string packet(const std::string& body) { return std::string(kHead) + body + kTail; }

std::string stream_object(const std::string& dict, const std::string& data) {
  return "<< " + dict + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

// Catalog 1 with page 3 under 2; Metadata 4 holding the packet; Info 5.
cos::Document with_packet(const std::string& xmp, const std::string& info = "<< >>") {
  return open_objects({{1, "<< /Type /Catalog /Pages 2 0 R /Metadata 4 0 R >>"},
                       {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
                       {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] >>"},
                       {4, stream_object("/Type /Metadata /Subtype /XML", xmp)},
                       {5, info}},
                      "/Root 1 0 R /Info 5 0 R");
}

std::string packet_of(const cos::Document& d) {
  auto p = load_xmp_packet(d);
  return p ? p->text : std::string("<none>");
}

TEST(Xmp, ReadsElementsListsAndAttributes) {
  using K = XmpPropertyKind;
  struct Case {
    std::string body;
    const char* name;
    K kind;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"<dc:title/>", "dc:title", K::LanguageAlternative, std::nullopt},
      {"<dc:title>  \n </dc:title>", "dc:title", K::LanguageAlternative, std::nullopt},
      {"<dc:creator><rdf:Seq><rdf:li>A &amp; B</rdf:li><rdf:li><b>x</b></rdf:li><rdf:li> C&#x41; </rdf:li>"
       "</rdf:Seq></dc:creator>",
       "dc:creator", K::OrderedArray, "A & B; CA"},
      {"<dc:title><rdf:Alt><rdf:li xml:lang=\"en\">E</rdf:li><rdf:li xml:lang='x-default'>D</rdf:li></rdf:Alt>"
       "</dc:title>",
       "dc:title", K::LanguageAlternative, "D"},
      {"<dc:title><rdf:Alt><rdf:li xml:lang=\"en\">E</rdf:li></rdf:Alt></dc:title>", "dc:title",
       K::LanguageAlternative, "E"},
      // A longer name that starts with the one sought does not match.
      {"<pdf:ProducerX>no</pdf:ProducerX><rdf:Description pdf:Producer=\" P1 \"/>", "pdf:Producer", K::Simple, "P1"},
      // Inside content or another attribute's value it is no attribute.
      {"<x:a>pdf:Producer=\"no\"</x:a><rdf:Description q=' pdf:Producer=\"no\"'/>", "pdf:Producer", K::Simple,
       std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(read_xmp_property(packet(c.body), c.name, c.kind), c.want) << c.body;
}

TEST(Xmp, SettingCutsAndSplicesOnlyWhatItMust) {
  using K = XmpPropertyKind;
  // A Simple attribute in apostrophes keeps its form.
  const std::string attr = packet("<rdf:Description rdf:about='u' pdf:Keywords='old'/>\n");
  EXPECT_EQ(*set_xmp_property(attr, "pdf:Keywords", kNsPdf, K::Simple, "it's <new>"),
            packet("<rdf:Description rdf:about='u' pdf:Keywords='it&apos;s &lt;new&gt;'/>\n"));
  // A title written as an attribute moves into a new description that
  // repeats the first rdf:about.
  const std::string title = packet("<rdf:Description rdf:about='a\"b'\n  dc:title=\"T\"/>\n");
  EXPECT_EQ(*set_xmp_property(title, "dc:title", kNsDc, K::LanguageAlternative, "N"),
            std::string(kHead) + "<rdf:Description rdf:about='a\"b'/>\n" +
                "<rdf:Description rdf:about=\"a&quot;b\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\">"
                "<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">N</rdf:li></rdf:Alt></dc:title>"
                "</rdf:Description>\n" +
                kTail);
  // Removing the element leaves everything around it.
  const std::string element = packet("<rdf:Description>\n<pdf:Keywords>k</pdf:Keywords>\n</rdf:Description>\n");
  EXPECT_EQ(*set_xmp_property(element, "pdf:Keywords", kNsPdf, K::Simple, ""),
            packet("<rdf:Description>\n\n</rdf:Description>\n"));
  // Nothing to remove, or nowhere to add: no change.
  EXPECT_FALSE(set_xmp_property(element, "dc:title", kNsDc, K::Simple, ""));
  EXPECT_FALSE(set_xmp_property("<x/>", "dc:title", kNsDc, K::Simple, "v"));
  // An ordered array is one item, whatever its semicolons.
  EXPECT_NE(set_xmp_property(element, "dc:creator", kNsDc, K::OrderedArray, "a; b")
                ->find("<dc:creator><rdf:Seq><rdf:li>a; b</rdf:li></rdf:Seq></dc:creator>"),
            std::string::npos);
}

TEST(Xmp, EscapingAndCustomProperties) {
  EXPECT_EQ(xml_escape("a\x01\tb<&>\"'\xc2\x85"), "a\tb&lt;&amp;&gt;&quot;'");
  EXPECT_EQ(xml_unescape("&#65;&#x42;&bogus;&amp&lt;&#xD800;"), "AB&bogus;&amp<&#xD800;");
  EXPECT_EQ(xml_unescape_basic("&amp;lt;"), "&lt;");

  const std::string other = packet("<rdf:Description xmlns:pdfx='http://example/'/>");
  EXPECT_TRUE(pdfx_prefix_taken(other));
  EXPECT_FALSE(set_custom_xmp_property(other, "pdfx:Company", "A"));
  EXPECT_FALSE(pdfx_prefix_taken(packet("<rdf:Description xmlns:pdfxid='x' xmlns:pdfx = \"http://ns.adobe.com/pdfx/1.3/\"/>")));
  // A PDF/A packet: an existing custom property changes, a new one is not added.
  const std::string pdfa = packet("<rdf:Description pdfaid:part=\"2\" pdfx:Old=\"o\"/>\n");
  EXPECT_FALSE(set_custom_xmp_property(pdfa, "pdfx:Company", "A"));
  EXPECT_EQ(*set_custom_xmp_property(pdfa, "pdfx:Old", "n"),
            packet("<rdf:Description pdfaid:part=\"2\" pdfx:Old=\"n\"/>\n"));
}

TEST(DocumentInfo, InformationWinsOverXmpAndSettingKeepsThePacketInStep) {
  const std::string xmp = packet("<rdf:Description rdf:about=\"\"><dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">"
                                 "From XMP</rdf:li></rdf:Alt></dc:title></rdf:Description>\n");
  EXPECT_EQ(document_info(with_packet(xmp, "<< /Title (   ) >>"), "Title"), "From XMP");
  EXPECT_EQ(document_info(with_packet(xmp, "<< /Title /Name >>"), "Title"), "From XMP");
  EXPECT_EQ(document_info(with_packet(xmp, "<< /Title (Info) >>"), "Title"), "Info");
  EXPECT_EQ(document_info(with_packet(packet(""), "<< /Title () >>"), "Title"), std::nullopt);

  cos::Document d = with_packet(xmp, "<< /Keywords (k) >>");
  ASSERT_TRUE(set_document_info(d, "Title", "  New  "));
  EXPECT_EQ(dict_of(d, 5).get("Title")->as_string()->bytes, "New");
  EXPECT_NE(packet_of(d).find("<rdf:li xml:lang=\"x-default\">New</rdf:li>"), std::string::npos);
  ASSERT_TRUE(set_document_info(d, "Keywords", " "));
  EXPECT_FALSE(dict_of(d, 5).find("Keywords"));
  // Dates are stored unchecked and leave the packet alone.
  const std::string before = packet_of(d);
  ASSERT_TRUE(set_document_info(d, "ModDate", "yesterday"));
  EXPECT_EQ(packet_of(d), before);
  // Custom names: an XML name goes to the packet too, others stay in Info.
  ASSERT_TRUE(set_document_info(d, "Company-Name", "ACME"));
  ASSERT_TRUE(set_document_info(d, "1st", "x"));
  EXPECT_NE(packet_of(d).find("<pdfx:Company-Name>ACME</pdfx:Company-Name>"), std::string::npos);
  EXPECT_EQ(packet_of(d).find("1st"), std::string::npos);
  EXPECT_EQ(custom_properties(d), (std::vector<std::pair<std::string, std::string>>{{"Company-Name", "ACME"}, {"1st", "x"}}));
}

TEST(DocumentInfo, CustomNamesAreChecked) {
  const std::pair<std::string, std::string> refused[] = {
      {"", "a custom property needs a name"},
      {std::string(128, 'a'), "a custom property name is at most 127 bytes"},
      {"a b", "a custom property name can't contain ' '"},
      {"a/b", "a custom property name can't contain '/'"},
      {"a\tb", "a custom property name can't contain '\\t'"},
      {"a\x7f", "a custom property name can't contain '\\u{7f}'"},
      {"a\xc2\xa0", "a custom property name can't contain '\\u{a0}'"},
  };
  for (const auto& [name, message] : refused) {
    auto r = check_custom_property_name(name);
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error().message(), message);
  }
  EXPECT_TRUE(check_custom_property_name(std::string(127, 'a')));
}

TEST(DocumentInfo, TheInformationDictionaryIsMadeWhenNeeded) {
  cos::Document none = open_objects({{1, "<< /Type /Catalog /Pages 2 0 R >>"}, {2, "<< /Type /Pages /Kids [] /Count 0 >>"}});
  ASSERT_TRUE(set_info_entry(none, "Title", std::nullopt));
  EXPECT_FALSE(none.trailer.find("Info"));
  ASSERT_TRUE(set_document_info(none, "Author", "Ann"));
  const auto id = none.trailer.get_reference("Info");
  ASSERT_TRUE(id);
  EXPECT_EQ(dict_of(none, id->number).get("Author")->as_string()->bytes, "Ann");

  cos::Document direct = open_objects({{1, "<< /Type /Catalog /Pages 2 0 R >>"}, {2, "<< /Type /Pages /Kids [] /Count 0 >>"}},
                                      "/Root 1 0 R /Info << /Title (T) >>");
  ASSERT_TRUE(set_document_info(direct, "Subject", "S"));
  const auto made = direct.trailer.get_reference("Info");
  ASSERT_TRUE(made);
  EXPECT_EQ(dict_of(direct, made->number).size(), 2u);

  // Custom properties: UTF-16 values lose trailing NULs; numbers and blanks are skipped.
  cos::Document listed = open_objects({{1, "<< /Type /Catalog /Pages 2 0 R >>"}, {2, "<< /Type /Pages /Kids [] /Count 0 >>"},
                                       {3, "<< /Title (t) /Company <FEFF00410042000000> /N 3 /Blank (  ) /Date (D:2020) >>"}},
                                      "/Root 1 0 R /Info 3 0 R");
  EXPECT_EQ(custom_properties(listed),
            (std::vector<std::pair<std::string, std::string>>{{"Company", "AB"}, {"Date", "D:2020"}}));
}

TEST(Conformance, RemovingClaims) {
  const std::string pdfa = packet("<rdf:Description pdfaid:part=\"2\"><pdfaid:part>2</pdfaid:part>"
                                  "<pdfaid:conformance>B</pdfaid:conformance></rdf:Description>\n");
  cos::Document a = with_packet(pdfa);
  ASSERT_TRUE(remove_conformance_identification(a, ConformanceStandard::PdfA));
  EXPECT_EQ(packet_of(a).find("pdfaid:"), std::string::npos);
  auto again = remove_conformance_identification(a, ConformanceStandard::PdfA);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "the document doesn't declare PDF/A");

  cos::Document x = with_packet(packet("<rdf:Description pdfx:GTS_PDFXVersion=\"PDF/X-3\"/>\n"),
                                "<< /GTS_PDFXVersion (PDF/X-3) >>");
  ASSERT_TRUE(remove_conformance_identification(x, ConformanceStandard::PdfX));
  EXPECT_FALSE(dict_of(x, 5).find("GTS_PDFXVersion"));
  EXPECT_EQ(packet_of(x).find("GTS_PDFXVersion"), std::string::npos);
  // Only the pdfx copy, or a version that is a name: no claim.
  for (const char* info : {"<< >>", "<< /GTS_PDFXVersion /PDFX3 >>", "<< /GTS_PDFXVersion ( ) >>"}) {
    cos::Document trace = with_packet(packet("<rdf:Description pdfx:GTS_PDFXVersion=\"PDF/X-3\"/>\n"), info);
    auto r = remove_conformance_identification(trace, ConformanceStandard::PdfX);
    ASSERT_FALSE(r) << info;
    EXPECT_EQ(r.error().message(), "the document doesn't declare PDF/X");
  }
}

cos::Document with_intent(const std::string& profile, const std::string& info) {
  return open_objects({{1, "<< /Type /Catalog /Pages 2 0 R /OutputIntents [<< /S /GTS_PDFX "
                           "/OutputConditionIdentifier (F39) /DestOutputProfile 4 0 R >>] >>"},
                       {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
                       {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] >>"},
                       {4, stream_object("/N 3", profile)},
                       {5, info}},
                      "/Root 1 0 R /Info 5 0 R");
}

TEST(Conformance, ClaimsAreComparedAndWrittenAgain) {
  const char* info = "<< /GTS_PDFXVersion (PDF/X-1a) /Trapped (True) /Title (a<b) >>";
  const ConformanceState one = read_conformance_state(with_intent("PROFILE1", info));
  EXPECT_EQ(one.trapped, "True");
  EXPECT_EQ(one.pdfx_version, "PDF/X-1a");
  EXPECT_TRUE(conformance_states_equal(one, read_conformance_state(with_intent("PROFILE1", info))));
  EXPECT_FALSE(conformance_states_equal(one, read_conformance_state(with_intent("PROFILE2", info))));
  EXPECT_EQ(read_conformance_state(with_intent("PROFILE1", "<< /Trapped /true >>")).trapped, std::nullopt);

  const cos::Document source = with_intent("PROFILE1", info);
  cos::Document target = cos::Document::new_empty();
  ASSERT_TRUE(set_document_info(target, "Title", "a<b"));
  ASSERT_TRUE(apply_conformance_state(target, &source, one, {}));
  const auto info_id = target.trailer.get_reference("Info");
  ASSERT_TRUE(info_id);
  EXPECT_TRUE(dict_of(target, info_id->number).get("Trapped")->is_name("True"));
  const cos::Dictionary catalog = dict_of(target, cos::trailer_root(target.trailer)->number);
  ASSERT_TRUE(catalog.get("OutputIntents"));
  // No packet in the source: the target's XMP is left alone.
  EXPECT_FALSE(catalog.find("Metadata"));
  EXPECT_FALSE(apply_conformance_state(target, nullptr, one, {}));

  ConformanceState with_packet_state = one;
  with_packet_state.has_packet = true;
  const std::string p = conformance_packet(target, with_packet_state, "PDF/X-1a");
  EXPECT_NE(p.find("<rdf:li xml:lang=\"x-default\">a&lt;b</rdf:li>"), std::string::npos);
  EXPECT_NE(p.find("   <pdf:Trapped>True</pdf:Trapped>\n   <pdfxid:GTS_PDFXVersion>PDF/X-1a</pdfxid:GTS_PDFXVersion>\n"),
            std::string::npos);
  EXPECT_TRUE(p.ends_with("</x:xmpmeta>\n<?xpacket end=\"w\"?>"));
}

}  // namespace
}  // namespace sarnitex::organize
