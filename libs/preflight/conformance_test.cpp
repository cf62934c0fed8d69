#include "preflight/conformance.hpp"

#include <gtest/gtest.h>

#include "testsupport/pdf_builder.hpp"

namespace sarnitex::preflight {
namespace {

cos::Document open_with(const std::string& catalog_extra, const std::string& metadata,
                        const std::vector<std::pair<int, std::string>>& more = {}) {
  testsupport::PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R " + catalog_extra + " >>");
  b.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  if (!metadata.empty()) b.stream(3, "/Type /Metadata /Subtype /XML", metadata);
  for (const auto& [n, body] : more) b.object(static_cast<std::uint64_t>(n), body);
  b.xref_table("/Root 1 0 R");
  auto d = cos::Document::open(std::make_shared<const support::Bytes>(b.bytes()), std::nullopt,
                               cos::Document::kMaxDecodeLimit);
  EXPECT_TRUE(d.has_value());
  return d ? std::move(*d) : cos::Document::new_empty();
}

std::string xmp(const std::string& attributes) {
  return "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
         "<rdf:Description rdf:about=\"\" xmlns:pdfaid=\"http://www.aiim.org/pdfa/ns/id/\" "
         "xmlns:pdfuaid=\"http://www.aiim.org/pdfua/ns/id/\" " +
         attributes + "/></rdf:RDF></x:xmpmeta>";
}

TEST(ConformanceIdentification, ReadsPartsAndConformance) {
  struct Case {
    const char* attributes;
    std::optional<PdfaIdentification> pdfa;
    std::optional<std::uint8_t> ua;
  };
  const Case cases[] = {
      {"pdfaid:part=\"2\" pdfaid:conformance=\"b\"", PdfaIdentification{2, "B"}, std::nullopt},
      {"pdfaid:part=\"02\" pdfaid:conformance=\"u\"", PdfaIdentification{2, "U"}, std::nullopt},
      {"pdfaid:part=\"+3\"", PdfaIdentification{3, ""}, std::nullopt},
      {"pdfaid:part=\"2a\" pdfaid:conformance=\"b\"", std::nullopt, std::nullopt},
      {"pdfaid:part=\"-2\"", std::nullopt, std::nullopt},
      {"pdfaid:part=\"256\"", std::nullopt, std::nullopt},
      {"pdfaid:conformance=\"b\" pdfuaid:part=\"1\"", std::nullopt, 1},
  };
  for (const auto& c : cases) {
    const cos::Document d = open_with("/Metadata 3 0 R", xmp(c.attributes));
    const ConformanceIdentification id = read_conformance_identification(d);
    EXPECT_EQ(id.pdfa, c.pdfa) << c.attributes;
    EXPECT_EQ(id.pdfua_part, c.ua) << c.attributes;
  }
  const ConformanceIdentification none = read_conformance_identification(open_with("", ""));
  EXPECT_FALSE(none.pdfa);
  EXPECT_FALSE(none.pdfua_part);
  EXPECT_TRUE(none.output_conditions.empty());
}

TEST(ConformanceIdentification, OutputIntentsInOrderOnceEach) {
  const std::string long_id(2000, 'x');
  const cos::Document d = open_with("/OutputIntents [4 0 R 4 0 R 5 0 R 7 /x 6 0 R]", "",
                                    {{4, "<< /S /GTS_PDFA1 /OutputConditionIdentifier (sRGB) >>"},
                                     {5, "<< /S /GTS_PDFA1 >>"},
                                     {6, "<< /OutputConditionIdentifier (" + long_id + ") >>"}});
  const ConformanceIdentification id = read_conformance_identification(d);
  ASSERT_EQ(id.output_conditions.size(), 3u);
  EXPECT_EQ(id.output_conditions[0], "sRGB");
  EXPECT_EQ(id.output_conditions[1], "");
  EXPECT_EQ(id.output_conditions[2], std::string(1024, 'x'));
}

}  // namespace
}  // namespace sarnitex::preflight
