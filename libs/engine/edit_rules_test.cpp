#include "engine/edit_rules.hpp"

#include <gtest/gtest.h>

namespace sarnitex::engine {
namespace {

crypt::Permissions perms(std::int64_t revision, std::int32_t flags, bool owner = false) {
  return crypt::Permissions{revision, flags, owner};
}

std::string refusal(const Edit& edit, const crypt::Permissions& p) {
  auto words = change_summary_text(edit, p);
  return words ? *words : "allowed";
}

TEST(EditPermission, EachKindAsksForItsBit) {
  constexpr std::int32_t kAll = 0xF3C;
  struct Case {
    Edit edit;
    crypt::Permissions p;
    std::string expected;
  };
  const std::vector<Case> cases = {
      // Assembly: revision 3 asks for the assemble bit alone, revision 2 for modify.
      {Edit::RotatePages{}, perms(3, 8), "page changes"},
      {Edit::RotatePages{}, perms(2, 8), "allowed"},
      {Edit::RotatePages{}, perms(4, 1024), "allowed"},
      {Edit::NumberPages{}, perms(6, 8), "page changes"},
      {Edit::BookmarksFromTextStyles{}, perms(4, 1024), "copying text and images"},
      {Edit::BookmarksFromTextStyles{}, perms(4, 16), "page changes"},
      // Document information needs the modify bit, not assembly.
      {Edit::SetDocumentInfo{.key = "Title"}, perms(4, 1024), "changes to the document"},
      {Edit::SetDocumentInfo{.key = "Title"}, perms(4, 8), "allowed"},
      {Edit::AddComment{}, perms(4, 8), "comments"},
      {Edit::PasteComments{}, perms(4, 32), "allowed"},
      // Filling: revision 3 takes fill-in or annotations; revision 2 only annotations.
      {Edit::FillField{}, perms(3, 256), "allowed"},
      {Edit::FillField{}, perms(2, 256), "filling in form fields"},
      {Edit::ConvertColours{.annotations = true}, perms(4, 8), "comments"},
      {Edit::ConvertColours{.annotations = true}, perms(4, 32), "changes to the document"},
      {Edit::ConvertColours{}, perms(4, 8), "allowed"},
      {Edit::ProtectWithPassword{}, perms(4, kAll & ~2048), "changing security"},
      {Edit::RemoveSecurity{}, perms(4, kAll), "allowed"},
      {Edit::SaveAsPdfA{}, perms(4, 8), "removing the encryption, which PDF/A forbids"},
      {Edit::Flatten{}, perms(4, 0), "changes to the document"},
      // Owner rights pass whatever P says.
      {Edit::ProtectWithPassword{}, perms(6, 0, true), "allowed"},
  };
  for (const Case& c : cases) EXPECT_EQ(refusal(c.edit, c.p), c.expected) << c.edit.history_label().text;
}

TEST(EditPermission, AGroupAnswersWithItsFirstRefusedMember) {
  Edit::EditGroup group{"Tidy", {}};
  group.edits.push_back(Edit::SetDocumentInfo{.key = "Title"});
  group.edits.push_back(Edit::AddComment{});
  group.edits.push_back(Edit::RotatePages{});
  EXPECT_EQ(refusal(Edit(group), perms(4, 8)), "comments");
  auto refused = check_edit_permission(Edit(group), perms(4, 8));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "the document's security settings don't allow comments; open it with the owner password to make this "
            "change");
}

TEST(EditRules, SecurityChangeDeletionsAndFilledFieldsLookIntoGroups) {
  Edit::EditGroup inner{"inner", {}};
  inner.edits.push_back(Edit::ProtectWithPassword{.open_password = "u", .permissions_password = std::nullopt});
  inner.edits.push_back(Edit::DeletePages{.pages = {1}});
  Edit::EditGroup outer{"outer", {}};
  outer.edits.push_back(Edit::RemoveSecurity{});
  outer.edits.push_back(Edit::FillField{.name = "a"});
  outer.edits.push_back(inner);
  // The last member with a change decides; a missing permissions password takes the open one.
  EXPECT_EQ(edit_security_change(Edit(outer)), (SecurityPair{"u", "u"}));
  outer.edits.push_back(Edit::RemoveSecurity{});
  EXPECT_EQ(edit_security_change(Edit(outer)), SecurityPair{});
  EXPECT_FALSE(edit_security_change(Edit(Edit::RotatePages{})));
  EXPECT_TRUE(edit_deletes_pages(Edit(outer)));
  EXPECT_FALSE(edit_deletes_pages(Edit(Edit::RotatePages{})));
  std::vector<std::string> names;
  bool clears = false;
  outer.edits.push_back(Edit::ClearForm{});
  edit_filled_fields(Edit(outer), names, clears);
  EXPECT_EQ(names, std::vector<std::string>{"a"});
  EXPECT_TRUE(clears);
}

}  // namespace
}  // namespace sarnitex::engine
