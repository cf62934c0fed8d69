// The dispatcher: page edits reach the page library, refusals change
// nothing, groups run in order, and the dispatcher's own refusals.
#include "engine/apply_edit.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "engine/comment_context.hpp"
#include "organize/info.hpp"
#include "organize/page_labels.hpp"
#include "organize/pages.hpp"
#include "testsupport/pdf_builder.hpp"

namespace sarnitex::engine {
namespace {

cos::Document open(const std::string& pdf) {
  auto d = cos::Document::open(std::make_shared<const support::Bytes>(pdf.begin(), pdf.end()), std::nullopt,
                               cos::Document::kMaxDecodeLimit);
  EXPECT_TRUE(d) << d.error().message();
  return std::move(*d);
}

support::SharedBytes shared(const std::string& s) { return support::SharedBytes(support::to_bytes(s)); }

std::vector<cos::ObjectId> page_ids(const cos::Document& d) {
  std::vector<cos::ObjectId> ids;
  const auto entries = organize::page_tree_entries(d);
  for (const auto& e : entries.value()) ids.push_back(e.id);
  return ids;
}

std::string message(const std::expected<void, EngineError>& r) { return r ? "ok" : r.error().message(); }

TEST(ApplyEdit, PageKindsReachThePageLibrary) {
  const std::string pdf = testsupport::PdfBuilder::minimal(3).str();
  cos::Document d = open(pdf);
  const auto ids = page_ids(d);
  EditContext context;
  ASSERT_EQ(message(apply_edit(d, Edit::MovePages{.pages = {2}, .to = 0}, context)), "ok");
  EXPECT_EQ(page_ids(d), (std::vector{ids[2], ids[0], ids[1]}));
  ASSERT_EQ(message(apply_edit(d, Edit::ReversePages{.pages = {0, 1, 2}}, context)), "ok");
  EXPECT_EQ(page_ids(d), (std::vector{ids[1], ids[0], ids[2]}));
  ASSERT_EQ(message(apply_edit(d, Edit::RotatePages{.pages = {1}, .degrees = -90}, context)), "ok");
  EXPECT_EQ(*organize::page_rotation_at(d, 1), 270);
  ASSERT_EQ(message(apply_edit(d, Edit::InsertBlankPage{.at = 99, .width = 200, .height = 300}, context)), "ok");
  ASSERT_EQ(message(apply_edit(d, Edit::DuplicatePages{.pages = {1, 1, 0}}, context)), "ok");
  // The copies of pages 0 and 1 follow page 1, once each.
  EXPECT_EQ(*organize::page_count(d), 6u);
  ASSERT_EQ(message(apply_edit(d,
                               Edit::DuplicatePages{.pages = {0}, .mode = Edit::DuplicatePlacement::At, .value = 0},
                               context)),
            "ok");
  EXPECT_EQ(*organize::page_count(d), 7u);
  ASSERT_EQ(message(apply_edit(d, Edit::DeletePages{.pages = {0, 6}}, context)), "ok");
  EXPECT_EQ(*organize::page_count(d), 5u);
  ASSERT_EQ(message(apply_edit(d, Edit::SetDocumentInfo{.key = "Title", .value = "T"}, context)), "ok");
  EXPECT_EQ(organize::document_info(d, "Title"), "T");
  ASSERT_EQ(message(apply_edit(d, Edit::NumberPages{.pages = {3, 1}, .style = 2, .prefix = "p-", .first = 4}, context)),
            "ok");
  const auto labels = organize::read_page_labels(d);
  ASSERT_TRUE(labels);
  ASSERT_EQ(labels->size(), 3u);
  EXPECT_EQ((*labels)[1], (organize::PageLabelRange{"p-", 1, 4, organize::LabelStyle::LowerRoman}));
  EXPECT_EQ((*labels)[2].start_page, 4u);
}

TEST(ApplyEdit, PageLibraryRefusalsPassUnchanged) {
  const std::string pdf = testsupport::PdfBuilder::minimal(1).str();
  struct Case {
    Edit edit;
    std::string text;
  };
  const Case cases[] = {
      {Edit::RotatePages{.pages = {0}, .degrees = 45}, "rotation must be a multiple of 90 degrees"},
      {Edit::RotatePages{.pages = {0}, .degrees = (std::int64_t{1} << 40) + 1}, "rotation must be a multiple of 90 degrees"},
      {Edit::RotatePages{.pages = {8}, .degrees = 90}, "page 9 does not exist"},
      {Edit::DeletePages{.pages = {0}}, "a document must keep at least one page"},
      {Edit::ReversePages{.pages = {}}, "reversing needs at least two pages"},
      {Edit::NumberPages{.pages = {0}, .style = 0, .prefix = std::string(1025, 'x')},
       "Page labels could not be processed: a prefix exceeds 1024 UTF-8 bytes"},
  };
  for (const Case& c : cases) {
    cos::Document d = open(pdf);
    EditContext context;
    EXPECT_EQ(message(apply_edit(d, c.edit, context)), c.text);
    EXPECT_TRUE(d.edited_numbers().empty()) << c.text;
  }
}

TEST(ApplyEdit, KindsWithoutTheirLibraryAreRefusedByLabel) {
  const std::string pdf = testsupport::PdfBuilder::minimal(2).str();
  // One kind of each family not carried out in this build.
  const Edit refused[] = {Edit::SetPageBoxes{.pages = {0}, .crop = true},
                          Edit::SaveAsPdfA{},
                          Edit::AddBookmark{},
                          Edit::AddComment{},
                          Edit::FillField{.name = "f"},
                          Edit::AddPrinterMarks{},
                          Edit::EditText{},
                          Edit::AutoTagText{},
                          Edit::ApplyRedactions{}};
  for (const Edit& edit : refused) {
    cos::Document d = open(pdf);
    EditContext context;
    const auto r = apply_edit(d, edit, context);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), EngineError::Kind::Refused);
    EXPECT_EQ(r.error().message(), edit.history_label().text + ": not available in this build");
    EXPECT_FALSE(edit_kind_available(edit.kind()));
    EXPECT_TRUE(d.edited_numbers().empty());
  }
  std::size_t available = 0;
  for (std::size_t k = 0; k < kEditKindCount; ++k) available += edit_kind_available(static_cast<EditKind>(k));
  EXPECT_EQ(available, 12u);
}

TEST(ApplyEdit, GroupsRunInOrderAndStopAtTheFirstFailure) {
  const std::string pdf = testsupport::PdfBuilder::minimal(2).str();
  cos::Document d = open(pdf);
  EditContext context;
  Edit::EditGroup group{"Tidy", {}};
  group.edits.push_back(Edit::InsertBlankPage{.at = 0, .width = 100, .height = 100});
  group.edits.push_back(Edit::DeletePages{.pages = {1, 2}});
  ASSERT_EQ(message(apply_edit(d, group, context)), "ok");
  EXPECT_EQ(*organize::page_count(d), 1u);
  group.edits.push_back(Edit::ReversePages{.pages = {0}});
  cos::Document again = open(pdf);
  EXPECT_EQ(message(apply_edit(again, group, context)), "reversing needs at least two pages");

  // A form script event refuses the whole group before any item.
  cos::Document untouched = open(pdf);
  Edit::EditGroup scripted{"Run", {Edit::RotatePages{.pages = {0}}, Edit::RunFormScript{}}};
  EXPECT_EQ(message(apply_edit(untouched, scripted, context)), "a form script event can't be part of a batch of edits");
  EXPECT_TRUE(untouched.edited_numbers().empty());
}

TEST(ApplyEdit, ClearFormWithoutScriptsWhenAScriptItemFollows) {
  const std::vector<Edit> edits = {Edit::ClearForm{}, Edit::RotatePages{}, Edit::RunJavaScript{}, Edit::ClearForm{}};
  EXPECT_TRUE(suppresses_field_scripts(edits, 0));
  EXPECT_FALSE(suppresses_field_scripts(edits, 1));
  EXPECT_FALSE(suppresses_field_scripts(edits, 3));
  EXPECT_FALSE(suppresses_field_scripts(edits, 9));
}

TEST(ApplyEdit, DuplicatingAfterAppliedRedactionsIsRefused) {
  const std::string pdf = testsupport::PdfBuilder::minimal(2).str();
  cos::Document d = open(pdf);
  EditContext context;
  context.redaction.applied = true;
  context.redaction.marks.push_back({.page = 0, .x0 = 0, .y0 = 0, .x1 = 10, .y1 = 10});
  EXPECT_EQ(message(apply_edit(d, Edit::DuplicatePages{.pages = {0}}, context)),
            "a batch that applies redactions can't also copy pages: the copies can't be checked against the marks; "
            "the document was not changed");
  EXPECT_TRUE(d.edited_numbers().empty());
  // Other page edits after redactions are not the dispatcher's to refuse.
  EXPECT_EQ(message(apply_edit(d, Edit::MovePages{.pages = {1}, .to = 0}, context)), "ok");
  EXPECT_EQ(message(apply_edit(d, Edit::DeletePages{.pages = {1}}, context)), "ok");
}

TEST(ApplyEdit, InsertAndReplaceFromASecondFile) {
  const std::string target_pdf = testsupport::PdfBuilder::minimal(2).str();
  const support::SharedBytes source = shared(testsupport::PdfBuilder::minimal(3).str());
  cos::Document d = open(target_pdf);
  EditContext context;
  context.script_worker = ScriptWorkerCache{{"total"}, {{"a", "b"}}, std::make_shared<int>(1)};
  context.page_import_renames = {{"old", "new"}};
  ASSERT_EQ(message(apply_edit(d, Edit::InsertPagesFromFile{.name = "b.pdf", .source = source, .at = 1}, context)),
            "ok");
  EXPECT_EQ(*organize::page_count(d), 5u);
  EXPECT_TRUE(context.page_import_renames.empty());
  EXPECT_TRUE(context.script_worker->calculated_fields.empty());
  EXPECT_TRUE(context.script_worker->field_state.empty());
  EXPECT_FALSE(context.script_worker->field_snapshot);

  ASSERT_EQ(message(apply_edit(d,
                               Edit::InsertPagesFromFile{
                                   .name = "b.pdf", .source = source, .source_pages = {{2, 2}}, .at = 0},
                               context)),
            "ok");
  EXPECT_EQ(*organize::page_count(d), 7u);
  const auto before = page_ids(d);
  ASSERT_EQ(message(apply_edit(
                d, Edit::ReplacePages{.pages = {0}, .source_name = "b.pdf", .source = source, .source_pages = {1}},
                context)),
            "ok");
  EXPECT_EQ(page_ids(d), before);  // the page objects stay

  const support::SharedBytes notes = shared("just some notes\n");
  EXPECT_EQ(message(apply_edit(d, Edit::InsertPagesFromFile{.name = "notes.txt", .source = notes}, context))
                .rfind("couldn't use notes.txt: ", 0),
            0u);
}

TEST(CommentContext, FreshVersion4NamesAndTheAuthor) {
  EditContext context;
  context.identity_seed = 42;
  context.comment_author = "Ann";
  const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    const CommentContext c = new_comment_context(context);
    EXPECT_TRUE(std::regex_match(c.name, uuid)) << c.name;
    EXPECT_EQ(c.author, "Ann");
    seen.insert(c.name);
  }
  EXPECT_EQ(seen.size(), 100u);
  EXPECT_EQ(context.identity_counter, 200u);
  // The same generator state gives the same name; no author, none written.
  EditContext again;
  again.identity_seed = 42;
  again.identity_counter = 198;
  EditContext last = context;
  last.identity_counter = 198;
  EXPECT_EQ(new_comment_context(again).name, new_comment_context(last).name);
  EXPECT_FALSE(new_comment_context(again).author);
}

}  // namespace
}  // namespace sarnitex::engine
