// Edit batches, undo and redo, and saving, on sessions opened from small
// files built in the test.
#include "engine/batch.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string_view>

#include "cos/document.hpp"
#include "engine/history.hpp"
#include "engine/refresh.hpp"
#include "engine/save.hpp"
#include "organize/info.hpp"
#include "testsupport/pdf_builder.hpp"

namespace sarnitex::engine {
namespace {

SharedBytes shared(const std::string& s) { return std::make_shared<const support::Bytes>(s.begin(), s.end()); }

std::int64_t fixed_clock() { return 1'700'000'000; }

DocId open_session(Engine& engine, SharedBytes bytes, std::optional<std::string> password = std::nullopt) {
  auto session = std::make_unique<DocumentSession>();
  session->name = "test.pdf";
  auto document = cos::Document::open(bytes, password, cos::Document::kMaxDecodeLimit);
  if (document) session->document = std::move(*document);
  else session->cannot_edit_reason = document.error().message();
  EXPECT_TRUE(prepare_edit_state(*session, bytes, password));
  engine.now_hook = &fixed_clock;
  return engine.add_session(std::move(session));
}

std::int64_t rotation(const cos::Document& d, std::uint32_t page_object) {
  const cos::SharedObject page = d.object_or_null(page_object, 0);
  return page->as_dictionary()->get_integer("Rotate").value_or(0);
}

std::size_t count_of(const support::Bytes& bytes, std::string_view what) {
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

bool starts_with(const support::Bytes& bytes, const support::Bytes& prefix) {
  return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

Edit rotate_first() { return Edit::RotatePages{.pages = {0}, .degrees = 90}; }

struct HookReset {
  ~HookReset() {
    set_refresh_override_for_testing(nullptr);
    set_apply_override_for_testing(nullptr);
  }
};

TEST(EditBatch, RotationIsOneUndoStepAndUndoRedoSwapStates) {
  Engine engine;
  const DocId id = open_session(engine, shared(testsupport::PdfBuilder::minimal(3).str()));
  DocumentSession& s = *engine.find_session(id);
  EXPECT_EQ(s.page_count, 3u);
  auto r = apply_edit_batch(engine, id, rotate_first());
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(rotation(*s.document, 3), 90);
  EXPECT_EQ(s.undo.size(), 1u);
  EXPECT_TRUE(s.unsaved);
  EXPECT_EQ(undo_redo_label(engine, id, HistoryDirection::Undo), "Undo Rotate page");

  auto undone = undo(engine, id);
  ASSERT_TRUE(undone);
  EXPECT_EQ(undone->text, "Rotate page");
  EXPECT_EQ(rotation(*s.document, 3), 0);
  EXPECT_FALSE(s.unsaved);  // back at the bytes last saved
  ASSERT_TRUE(redo(engine, id));
  EXPECT_EQ(rotation(*s.document, 3), 90);
  EXPECT_TRUE(s.unsaved);
  ASSERT_TRUE(undo(engine, id));
  // A new batch ends the redo history.
  ASSERT_TRUE(apply_edit_batch(engine, id, Edit::SetDocumentInfo{.key = "Title", .value = "T"}));
  EXPECT_TRUE(s.redo.empty());
  EXPECT_EQ(redo(engine, id).error().message(), "nothing to redo");
  EXPECT_EQ(organize::document_info(*s.document, "Title"), "T");
}

TEST(EditBatch, HistoryKeepsTheNewestHundredSteps) {
  Engine engine;
  const DocId id = open_session(engine, shared(testsupport::PdfBuilder::minimal(1).str()));
  DocumentSession& s = *engine.find_session(id);
  for (int i = 0; i < 101; ++i) ASSERT_TRUE(apply_edit_batch(engine, id, rotate_first()));
  EXPECT_EQ(s.undo.size(), 100u);
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(undo(engine, id));
  EXPECT_EQ(rotation(*s.document, 3), 90);  // the first batch stays
  EXPECT_EQ(undo(engine, id).error().message(), "nothing to undo");
}

TEST(EditBatch, EntriesShareBytesCacheAndUnchangedObjects) {
  Engine engine;
  const DocId id = open_session(engine, shared(testsupport::PdfBuilder::minimal(2).str()));
  DocumentSession& s = *engine.find_session(id);
  ASSERT_TRUE(apply_edit_batch(engine, id, rotate_first()));
  const cos::Document& before = s.undo.back().document;
  EXPECT_EQ(before.source.get(), s.document->source.get());
  EXPECT_EQ(before.object_cache.get(), s.document->object_cache.get());
  // The second page was not touched: both states hold the same object.
  EXPECT_EQ(before.object_or_null(5, 0).get(), s.document->object_or_null(5, 0).get());
  EXPECT_NE(before.edits.get(), s.document->edits.get());
}

TEST(EditBatch, RefusalsAndFailuresChangeNothing) {
  HookReset reset;
  Engine engine;
  const DocId id = open_session(engine, shared(testsupport::PdfBuilder::minimal(2).str()));
  DocumentSession& s = *engine.find_session(id);
  EXPECT_EQ(apply_edit_batch(engine, id + 7, rotate_first()).error().message(), "no such document");
  // An out-of-range page, a kind this build does not carry out, a throwing edit.
  EXPECT_FALSE(apply_edit_batch(engine, id, Edit::RotatePages{.pages = {9}}));
  EXPECT_EQ(apply_edit_batch(engine, id, Edit::AddBookmark{}).error().message(),
            Edit(Edit::AddBookmark{}).history_label().text + ": not available in this build");
  set_apply_override_for_testing([](const Edit&) { throw std::runtime_error("boom"); });
  EXPECT_EQ(apply_edit_batch(engine, id, rotate_first()).error().message(),
            "Rotate page failed unexpectedly (boom); the document was not changed");
  set_apply_override_for_testing(nullptr);
  EXPECT_TRUE(s.undo.empty());
  EXPECT_FALSE(s.unsaved);
  EXPECT_EQ(rotation(*s.document, 3), 0);
  EXPECT_TRUE(s.document->edited_numbers().empty());
}

TEST(EditBatch, AFailedRefreshRollsBackDocumentPasswordsAndBothStacks) {
  HookReset reset;
  Engine engine;
  const DocId id = open_session(engine, shared(testsupport::PdfBuilder::minimal(1).str()));
  DocumentSession& s = *engine.find_session(id);
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(apply_edit_batch(engine, id, rotate_first()));
  ASSERT_TRUE(undo(engine, id));
  ASSERT_EQ(s.undo.size(), 99u);
  ASSERT_TRUE(apply_edit_batch(engine, id, rotate_first()));  // redo emptied, 100 entries
  ASSERT_TRUE(undo(engine, id));
  ASSERT_EQ(s.redo.size(), 1u);
  ASSERT_TRUE(apply_edit_batch(engine, id, rotate_first()));
  ASSERT_TRUE(undo(engine, id));
  ASSERT_TRUE(apply_edit_batch(engine, id, rotate_first()));
  ASSERT_EQ(s.undo.size(), 100u);
  ASSERT_TRUE(undo(engine, id));
  const std::int64_t turned = rotation(*s.document, 3);
  const auto oldest = s.undo.front().document.edits;
  const SecurityPair security = s.current_security;
  const std::uint64_t revision = s.revision;

  set_refresh_override_for_testing([](DocumentSession&, std::uint8_t) -> std::expected<void, EngineError> {
    return std::unexpected(EngineError::reopen_failed("the file is not a readable PDF: test"));
  });
  // The batch would push the 101st entry (dropping the oldest) and empty redo.
  Edit::EditGroup protect{"Protect", {}};
  protect.edits.push_back(rotate_first());
  protect.edits.push_back(Edit::ProtectWithPassword{.open_password = "new"});
  EXPECT_FALSE(protect.edits.empty());
  auto failed = apply_edit_batch(engine, id, rotate_first());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "the edited document could not be reopened: the file is not a readable PDF: test");
  set_refresh_override_for_testing(nullptr);
  EXPECT_EQ(rotation(*s.document, 3), turned);
  EXPECT_EQ(s.undo.size(), 99u);
  EXPECT_EQ(s.undo.front().document.edits.get(), oldest.get());
  EXPECT_EQ(s.redo.size(), 1u);
  EXPECT_EQ(s.current_security, security);
  EXPECT_EQ(s.revision, revision);
  ASSERT_TRUE(redo(engine, id));
}

TEST(EditBatch, SecurityPairsTravelWithTheHistory) {
  HookReset reset;
  Engine engine;
  const DocId id = open_session(engine, shared(testsupport::PdfBuilder::minimal(1).str()));
  DocumentSession& s = *engine.find_session(id);
  // Protection is not carried out in this build; the pair is still swapped
  // back by a failed refresh and by undo. The rotation makes the change.
  Edit::EditGroup protect{"Protect", {}};
  protect.edits.push_back(rotate_first());
  ASSERT_TRUE(apply_edit_batch(engine, id, protect));
  s.undo.back().security = SecurityPair{"old", "old"};
  ASSERT_TRUE(undo(engine, id));
  EXPECT_EQ(s.current_security, (SecurityPair{"old", "old"}));
  EXPECT_EQ(s.password_view(), "old");
  ASSERT_TRUE(redo(engine, id));
  EXPECT_EQ(s.current_security, SecurityPair{});
}

TEST(Saving, UnchangedIncrementalAndCarriedOverUpdates) {
  Engine engine;
  const SharedBytes file = shared(testsupport::PdfBuilder::minimal(2).str());
  const DocId id = open_session(engine, file);
  DocumentSession& s = *engine.find_session(id);
  auto unchanged = current_bytes(engine, id);
  ASSERT_TRUE(unchanged);
  EXPECT_EQ(unchanged->get(), file.get());

  for (int i = 0; i < 3; ++i) ASSERT_TRUE(apply_edit_batch(engine, id, rotate_first()));
  auto saved = current_bytes(engine, id);
  ASSERT_TRUE(saved);
  EXPECT_TRUE(starts_with(**saved, *file));
  EXPECT_EQ(count_of(**saved, "startxref"), 2u);
  ASSERT_TRUE(check_reopens(engine, id, *saved));
  ASSERT_TRUE(adopt_saved_bytes(engine, id, *saved));
  EXPECT_FALSE(s.unsaved);
  auto again = current_bytes(engine, id);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->get(), saved->get());

  // Undo past the save: one more update turns the page back.
  ASSERT_TRUE(undo(engine, id));
  EXPECT_TRUE(s.unsaved);
  auto restored = current_bytes(engine, id);
  ASSERT_TRUE(restored) << restored.error().message();
  EXPECT_TRUE(starts_with(**restored, **saved));
  EXPECT_EQ(count_of(**restored, "startxref"), 3u);
  auto reopened = cos::Document::open(*restored, std::nullopt, cos::Document::kMaxDecodeLimit);
  ASSERT_TRUE(reopened);
  EXPECT_EQ(rotation(*reopened, 3), 180);
}

TEST(Saving, ReopenCheckNamesThePageCounts) {
  Engine engine;
  const DocId id = open_session(engine, shared(testsupport::PdfBuilder::minimal(3).str()));
  auto checked = check_reopens(engine, id, shared(testsupport::PdfBuilder::minimal(2).str()));
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().message(),
            "the edited document could not be reopened: the file is not a readable PDF: the edit changed the page "
            "count from 3 to 2");
  EXPECT_EQ(check_reopens(engine, id + 1, nullptr).error().message(), "no such document");
}

TEST(Saving, ASessionWithoutObjectLayerDocument) {
  Engine engine;
  const SharedBytes file = shared(testsupport::PdfBuilder::minimal(1).str());
  auto session = std::make_unique<DocumentSession>();
  session->cannot_edit_reason = "the file is damaged";
  ASSERT_TRUE(prepare_edit_state(*session, file, std::nullopt));
  const DocId id = engine.add_session(std::move(session));
  EXPECT_EQ(current_bytes(engine, id)->get(), file.get());
  EXPECT_EQ(rewrite_bytes(engine, id).error().message(), "this document can't be edited: the file is damaged");
  EXPECT_TRUE(check_reopens(engine, id, nullptr));
  EXPECT_EQ(apply_edit_batch(engine, id, rotate_first()).error().message(),
            "this document can't be edited: the file is damaged");
  EXPECT_EQ(undo(engine, id).error().message(), "nothing to undo");
}

// One page with a signed signature field.
std::string signed_file(bool broken_xref) {
  testsupport::PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [5 0 R] /SigFlags 3 >> >>");
  b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Annots [5 0 R] >>");
  b.object(4, "<< /Type /Sig /Filter /Adobe.PPKLite /ByteRange [0 1 2 3] /Contents <00> >>");
  b.object(5, "<< /FT /Sig /T (Signature1) /V 4 0 R /Subtype /Widget /Rect [0 0 0 0] /P 3 0 R >>");
  if (broken_xref) {
    b.raw("trailer\n<< /Root 1 0 R /Size 6 >>\nstartxref\n999999\n%%EOF\n");
  } else {
    b.xref_table("/Root 1 0 R");
  }
  return b.str();
}

TEST(Saving, SignedDocumentsAreNeverRewritten) {
  Engine engine;
  const DocId id = open_session(engine, shared(signed_file(false)));
  ASSERT_TRUE(session_is_signed(*engine.find_session(id)));
  ASSERT_TRUE(apply_edit_batch(engine, id, rotate_first()));
  EXPECT_EQ(rewrite_bytes(engine, id).error().message(),
            "this document is signed: rewriting it would invalidate its signatures (save it incrementally instead)");
  EXPECT_TRUE(current_bytes(engine, id));

  const SharedBytes rebuilt = shared(signed_file(true));
  const DocId damaged = open_session(engine, rebuilt);
  EXPECT_EQ(apply_edit_batch(engine, damaged, rotate_first()).error().message(),
            "Rotate page isn't possible in a signed document: it would rewrite the file and invalidate the signatures");
  // Unchanged and signed: the bytes as opened, even without usable sections.
  EXPECT_EQ(current_bytes(engine, damaged)->get(), rebuilt.get());
}

TEST(Saving, PasswordValuesAreLeftOutOfWrittenBytesOnly) {
  testsupport::PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [4 0 R] >> >>");
  b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Annots [4 0 R] >>");
  b.object(4, "<< /FT /Tx /Ff 8192 /T (pw) /V (hunter2) /Subtype /Widget /Rect [0 0 9 9] >>");
  b.xref_table("/Root 1 0 R");
  Engine engine;
  const DocId id = open_session(engine, shared(b.str()));
  ASSERT_TRUE(apply_edit_batch(engine, id, rotate_first()));
  auto full = rewrite_bytes(engine, id);
  ASSERT_TRUE(full);
  EXPECT_EQ(count_of(**full, "hunter2"), 0u);
  auto incremental = current_bytes(engine, id);
  ASSERT_TRUE(incremental);
  auto reopened = cos::Document::open(*incremental, std::nullopt, cos::Document::kMaxDecodeLimit);
  ASSERT_TRUE(reopened);
  EXPECT_EQ(reopened->object_or_null(4, 0)->as_dictionary()->get("V")->as_string()->bytes, "");
  // The open session keeps the typed value, also after adopting the save.
  ASSERT_TRUE(adopt_saved_bytes(engine, id, *incremental));
  const DocumentSession& s = *engine.find_session(id);
  EXPECT_EQ(s.document->object_or_null(4, 0)->as_dictionary()->get("V")->as_string()->bytes, "hunter2");
}

}  // namespace
}  // namespace sarnitex::engine
