#include "engine/error.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace sarnitex::engine {
namespace {

using Kind = EngineError::Kind;

struct ErrorCase {
  EngineError error;
  Kind kind;
  std::string text;
};

TEST(EngineErrorTest, EveryKindInOrderWithItsSentence) {
  const std::vector<ErrorCase> cases = {
      {EngineError::no_such_document(), Kind::NoSuchDocument, "no such document"},
      {EngineError::not_editable("object 3 0 R is not a dictionary"), Kind::NotEditable,
       "this document can't be edited: object 3 0 R is not a dictionary"},
      {EngineError::not_permitted("comments"), Kind::NotPermitted,
       "the document's security settings don't allow comments; open it with the owner password to make this "
       "change"},
      {EngineError::organize(organize::OrganizeError::page_not_found(8)), Kind::Organize, "page 9 does not exist"},
      {EngineError::outline("there is no bookmark 2.1"), Kind::Outline, "there is no bookmark 2.1"},
      {EngineError::annot("the comment is locked"), Kind::Annot, "the comment is locked"},
      {EngineError::measure("measurement label and author must be at most 512 bytes"), Kind::Measure,
       "measurement label and author must be at most 512 bytes"},
      {EngineError::invalid("the two passwords must differ"), Kind::Invalid, "the two passwords must differ"},
      {EngineError::wrong_password(), Kind::WrongPassword, "the password is incorrect"},
      {EngineError::form("no field is named Total"), Kind::Form, "no field is named Total"},
      {EngineError::redact("no redaction marks to apply"), Kind::Redact, "no redaction marks to apply"},
      {EngineError::failed("printing failed"), Kind::Failed, "printing failed"},
      {EngineError::tagging("the document has no tags"), Kind::Tagging, "the document has no tags"},
      {EngineError::form_data("the file holds no form data"), Kind::FormData, "the file holds no form data"},
      {EngineError::content_edit("no font can show these characters"), Kind::ContentEdit,
       "no font can show these characters"},
      {EngineError::create("the image could not be read"), Kind::Create, "the image could not be read"},
      {EngineError::write_failed("disk full"), Kind::WriteFailed,
       "the edited document could not be written: disk full"},
      {EngineError::reopen_failed("the file is not a readable PDF: no trailer"), Kind::ReopenFailed,
       "the edited document could not be reopened: the file is not a readable PDF: no trailer"},
      {EngineError::source_unusable("b.pdf", "it is password-protected"), Kind::SourceUnusable,
       "couldn't use b.pdf: it is password-protected"},
      {EngineError::nothing_to_undo(), Kind::NothingToUndo, "nothing to undo"},
      {EngineError::nothing_to_redo(), Kind::NothingToRedo, "nothing to redo"},
      {EngineError::sign("the certificate has expired"), Kind::Sign, "the certificate has expired"},
      {EngineError::optimize("the image could not be recompressed"), Kind::Optimize,
       "the image could not be recompressed"},
      {EngineError::cancelled(), Kind::Cancelled, "cancelled"},
      {EngineError::signed_rewrite("Delete pages"), Kind::SignedRewrite,
       "Delete pages isn't possible in a signed document: it would rewrite the file and invalidate the "
       "signatures"},
      {EngineError::signed_full_save(), Kind::SignedFullSave,
       "this document is signed: rewriting it would invalidate its signatures (save it incrementally instead)"},
      {EngineError::refused("reversing needs at least two pages"), Kind::Refused, "reversing needs at least two pages"},
  };
  ASSERT_EQ(cases.size(), EngineError::kKindCount);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].text);
    EXPECT_EQ(static_cast<std::size_t>(cases[i].kind), i);
    EXPECT_EQ(cases[i].error.kind(), cases[i].kind);
    EXPECT_EQ(cases[i].error.message(), cases[i].text);
  }
}

TEST(EngineErrorTest, PermissionPhrasesSitBetweenTheFixedParts) {
  for (const char* phrase : {EngineError::kChangesPhrase, EngineError::kPageChangesPhrase, EngineError::kCommentsPhrase,
                             EngineError::kFillingPhrase, EngineError::kSecurityPhrase,
                             EngineError::kPdfaEncryptionPhrase, EngineError::kCopyingPhrase}) {
    EXPECT_EQ(EngineError::not_permitted(phrase).message(),
              std::string("the document's security settings don't allow ") + phrase +
                  "; open it with the owner password to make this change");
  }
}

TEST(EngineErrorTest, WrappedAndPlainTextsAreNotReworded) {
  // Text that looks like a sentence of another kind stays exactly as given.
  const std::string inner = "couldn't use x: no such document ";
  EXPECT_EQ(EngineError::annot(inner).message(), inner);
  EXPECT_EQ(EngineError::form_data("").message(), "");
  EXPECT_EQ(EngineError::source_unusable("", "").message(), "couldn't use : ");
  const EngineError pages = EngineError::organize(organize::OrganizeError::not_a_dictionary({4, 0}));
  EXPECT_EQ(pages.message(), "object 4 0 R is not a dictionary");
  ASSERT_TRUE(pages.organize_error().has_value());
  EXPECT_EQ(pages.organize_error()->kind(), organize::OrganizeError::Kind::Cos);
}

}  // namespace
}  // namespace sarnitex::engine
