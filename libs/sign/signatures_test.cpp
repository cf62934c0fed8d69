#include "sign/signatures.hpp"

#include <gtest/gtest.h>

#include "testsupport/pdf_builder.hpp"

namespace sarnitex::sign {
namespace {

using testsupport::PdfBuilder;

cos::Document open(const PdfBuilder& b) {
  auto doc = cos::Document::open(std::make_shared<const support::Bytes>(b.bytes()), std::nullopt, 1u << 30);
  EXPECT_TRUE(doc) << (doc ? "" : doc.error().message());
  return std::move(*doc);
}

// A one-page file whose form holds the given field objects (from 10 on)
// and lists `fields` in /Fields.
PdfBuilder with_form(const std::vector<std::string>& objects, std::string_view fields) {
  PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm 5 0 R >>");
  b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>");
  b.object(5, "<< /Fields [" + std::string(fields) + "] >>");
  for (std::size_t i = 0; i < objects.size(); ++i) b.object(10 + i, objects[i]);
  b.xref_table("/Root 1 0 R");
  return b;
}

TEST(ListSignatures, OneEntryPerSignatureFieldSignedWhenTheValueIsADictionary) {
  const PdfBuilder b = with_form(
      {
          "<< /FT /Sig /T (Approval) /V 13 0 R /Type /Annot /Subtype /Widget /Rect [0 0 0 0] >>",  // 10
          "<< /FT /Tx /T (Name) >>",                                                               // 11
          "<< /T (Group) /FT /Sig /Kids [14 0 R 15 0 R] >>",                                       // 12: a parent
          "<< /Type /Sig /Filter /Adobe.PPKLite /Contents <00> >>",                                // 13
          "<< /T (Empty) >>",                                                                      // 14: inherits /Sig
          "<< /T (Text) /FT /Tx /V (x) >>",                                                        // 15
      },
      "10 0 R 11 0 R 12 0 R 10 0 R");
  const cos::Document doc = open(b);
  const auto list = list_signatures_with_defaults(doc, {}, TrustStore{});
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].field_name, "Approval");
  EXPECT_TRUE(list[0].is_signed);
  EXPECT_EQ(list[0].verdict, Verdict::Unknown);
  EXPECT_EQ(list[1].field_name, "Group.Empty");
  EXPECT_FALSE(list[1].is_signed);
}

TEST(ListSignatures, NoFormOrDamagedFormListsNothing) {
  EXPECT_TRUE(list_signatures_with_defaults(open(PdfBuilder::minimal(1)), {}, TrustStore{}).empty());
  // A field whose kids point back at it is visited once.
  const PdfBuilder cyclic = with_form({"<< /T (A) /Kids [11 0 R] >>", "<< /T (B) /Kids [10 0 R] /FT /Sig >>"},
                                      "10 0 R 7 0 R (junk)");
  EXPECT_TRUE(list_signatures_with_defaults(open(cyclic), {}, TrustStore{}).empty());
}

}  // namespace
}  // namespace sarnitex::sign
