#include "maldrin_syntax/build.hpp"

#include <gtest/gtest.h>

#include <string>

#include "maldrin_syntax/resolve.hpp"
#include "testsupport/pdf_builder.hpp"

namespace sarnitex::maldrin_syntax {
namespace {

using testsupport::PdfBuilder;

std::expected<SyntaxLoaded, SyntaxLoadFailure> load(const std::string& bytes) {
  return maldrin_load_document(support::SharedBytes(support::to_bytes(bytes)), {});
}

TEST(DocumentBuild, TrailerCatalogAndInformation) {
  PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R /Version /1.7ext /OCProperties << /OCGs [] >> >>");
  b.object(2, "<< /Type /Pages /Kids [] >>");
  b.object(3, "<< /Title (A title) /Author <414243> /CreationDate (D:2023) /ModDate (D:20230102030405-05'30) >>");
  b.xref_table("/Root 1 0 R /Info 3 0 R /Encrypt 99 0 R");  // Encrypt names a missing object
  auto loaded = load(b.str());
  ASSERT_TRUE(loaded);
  const SyntaxDocumentFields& f = loaded->document.fields();
  EXPECT_EQ(f.catalog_version, PdfVersion::Pdf17);
  EXPECT_TRUE(f.optional_content);
  EXPECT_EQ(std::string(f.info->title->begin(), f.info->title->end()), "A title");
  EXPECT_EQ(std::string(f.info->author->begin(), f.info->author->end()), "ABC");
  EXPECT_FALSE(f.info->producer);
  EXPECT_EQ(f.info->creation_date, (PdfDate{2023, 1, 1, 0, 0, 0, 0, 0}));
  EXPECT_EQ(f.info->modification_date, (PdfDate{2023, 1, 2, 3, 4, 5, -5, 30}));
  EXPECT_FALSE(loaded->document.data()->services()->decrypts());

  struct Bad {
    const char* what;
    std::string trailer;
    std::string catalog;
  } bad[] = {
      {"inline Root", "/Root << /Type /Catalog /Pages 2 0 R >>", "<< /Type /Catalog /Pages 2 0 R >>"},
      {"Root not a dictionary", "/Root 1 0 R", "(catalog)"},
      {"Pages inline", "/Root 1 0 R", "<< /Type /Catalog /Pages << /Kids [] >> >>"},
      {"no Pages", "/Root 1 0 R", "<< /Type /Catalog >>"},
  };
  for (const auto& c : bad) {
    PdfBuilder f;
    f.object(1, c.catalog);
    f.object(2, "<< /Type /Pages /Kids [] >>");
    f.xref_table(c.trailer);
    auto r = load(f.str());
    ASSERT_FALSE(r) << c.what;
    EXPECT_FALSE(r.error().error) << c.what;
  }
}

TEST(DocumentBuild, DatesAndVersions) {
  struct Date {
    std::string_view in;
    std::optional<PdfDate> out;
  } dates[] = {
      {"D:2023", PdfDate{2023, 1, 1, 0, 0, 0, 0, 0}},
      {"D:20231231235959Z", PdfDate{2023, 12, 31, 23, 59, 59, 0, 0}},
      {"D:20230102030405-05'30", PdfDate{2023, 1, 2, 3, 4, 5, -5, 30}},
      {"D:20230102030405+0530", PdfDate{2023, 1, 2, 3, 4, 5, 5, 30}},
      {"D:20231302", PdfDate{2023, 1, 2, 0, 0, 0, 0, 0}},  // a bad month takes its default
      {"2023", std::nullopt},
      {"D:20", std::nullopt},
      {"D:", std::nullopt},
  };
  for (const auto& d : dates) EXPECT_EQ(maldrin_parse_pdf_date(support::as_bytes(d.in)), d.out) << d.in;
  EXPECT_EQ(maldrin_catalog_version(support::as_bytes("1.7ext")), PdfVersion::Pdf17);
  EXPECT_EQ(maldrin_catalog_version(support::as_bytes("1.0")), PdfVersion::Pdf10);
  EXPECT_EQ(maldrin_catalog_version(support::as_bytes("2.0")), PdfVersion::Pdf20);
  EXPECT_EQ(maldrin_catalog_version(support::as_bytes("1.8")), PdfVersion::Unknown);
  EXPECT_EQ(maldrin_catalog_version(support::as_bytes("1.")), PdfVersion::Unknown);
}

}  // namespace
}  // namespace sarnitex::maldrin_syntax
