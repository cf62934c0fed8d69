#include "forms/fields.hpp"

#include <gtest/gtest.h>

#include "testsupport/pdf_builder.hpp"

namespace sarnitex::forms {
namespace {

// A one-page form: a password field with a typed value and a drawn widget,
// a plain text field, and a group "g" with a kid field "pin" (password).
std::shared_ptr<const support::Bytes> form_file() {
  testsupport::PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [5 0 R 6 0 R 7 0 R] >> >>");
  b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Annots [5 0 R 6 0 R 8 0 R] >>");
  b.stream(4, "/Type /XObject /Subtype /Form /BBox [0 0 100 20]", "BT (hunter2) Tj ET");
  b.object(5, "<< /FT /Tx /Ff 8192 /T (secret) /V (hunter2) /Subtype /Widget /Rect [0 0 100 20] /AP << /N 4 0 R >> >>");
  b.object(6, "<< /FT /Tx /T (name) /V (Ada) /Subtype /Widget /Rect [0 30 100 50] >>");
  b.object(7, "<< /T (g) /FT /Tx /Ff 8192 /Kids [8 0 R] >>");
  b.object(8, "<< /T (pin) /Parent 7 0 R /V (1234) /Subtype /Widget /Rect [0 60 100 80] >>");
  b.xref_table("/Root 1 0 R");
  const std::string s = b.str();
  return std::make_shared<const support::Bytes>(s.begin(), s.end());
}

std::string value_of(const cos::Document& d, std::uint32_t n) {
  const cos::SharedObject o = d.object_or_null(n, 0);
  const cos::Object* v = o->as_dictionary()->get("V");
  return v && v->as_string() ? v->as_string()->bytes : "<none>";
}

TEST(FormFields, ListsTerminalFieldsWithInheritedTypeAndFlags) {
  auto d = cos::Document::open(form_file(), std::nullopt, cos::Document::kMaxDecodeLimit);
  ASSERT_TRUE(d);
  const auto fields = read_form_widgets(*d);
  ASSERT_EQ(fields.size(), 3u);
  EXPECT_EQ(fields[0].name, "secret");
  EXPECT_EQ(fields[2].name, "g.pin");
  EXPECT_EQ(fields[2].field_type, "Tx");
  EXPECT_EQ(fields[2].flags, kPasswordFlag);
  EXPECT_EQ(fields[2].widgets.size(), 1u);
}

TEST(FormFields, PasswordValuesAreEmptiedAndTheirDrawingDropped) {
  auto d = cos::Document::open(form_file(), std::nullopt, cos::Document::kMaxDecodeLimit);
  ASSERT_TRUE(d);
  ASSERT_TRUE(clear_password_field_values(*d));
  EXPECT_EQ(value_of(*d, 5), "");
  EXPECT_EQ(value_of(*d, 8), "");
  EXPECT_EQ(value_of(*d, 6), "Ada");
  // The widget now draws an empty form instead of object 4.
  const cos::SharedObject widget = d->object_or_null(5, 0);
  const auto* ap = widget->as_dictionary()->get("AP")->as_dictionary();
  EXPECT_NE(ap->get_reference("N")->number, 4u);
}

TEST(FormFields, ValuesRestoreByQualifiedName) {
  auto before = cos::Document::open(form_file(), std::nullopt, cos::Document::kMaxDecodeLimit);
  ASSERT_TRUE(before);
  const FieldValues values = read_field_values(*before);
  ASSERT_TRUE(clear_password_field_values(*before));
  ASSERT_TRUE(restore_field_values(*before, values));
  EXPECT_EQ(value_of(*before, 5), "hunter2");
  EXPECT_EQ(value_of(*before, 8), "1234");
}

}  // namespace
}  // namespace sarnitex::forms
