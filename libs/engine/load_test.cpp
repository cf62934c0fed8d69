// Loading sessions: renderer errors, passwords and permissions over files
// encrypted by qpdf, the page-tree repair, view-only documents, the small
// services of the loader and opening a file in an engine of its own.
#include "engine/load.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include <fmt/format.h>

#include "engine/engine.hpp"
#include "engine/fresh_engine.hpp"
#include "organize/pages.hpp"
#include "render/raster_pool.hpp"
#include "testsupport/pdf_builder.hpp"
#include "testsupport/process.hpp"

namespace sarnitex::engine {
namespace {

using testsupport::PdfBuilder;

support::SharedBytes shared(const std::string& text) { return support::SharedBytes(support::to_bytes(text)); }

support::SharedBytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return support::SharedBytes(support::Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
}

std::expected<std::unique_ptr<DocumentSession>, render::PdfLoadError> load(
    const support::SharedBytes& bytes, std::optional<std::string_view> password = std::nullopt) {
  Engine engine;
  return DocumentSession::load(engine.load_context(), "test.pdf", std::nullopt, bytes, password);
}

std::vector<std::string> repairs(const DocumentSession& s) {
  if (!s.document || !s.document->warnings) return {};
  return *s.document->warnings;
}

TEST(SessionLoad, NotAPdfFailsWithTheRendererReasonAndMakesNoSession) {
  auto loaded = load(shared("hello, this is no PDF at all"));
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().kind, render::PdfLoadError::Kind::NotReadable);
  EXPECT_TRUE(loaded.error().message().starts_with("the file is not a readable PDF: ")) << loaded.error().message();
}

TEST(SessionLoad, PlainFileOpensEditableWithItsPagesAndAnUnregisteredSession) {
  auto loaded = load(shared(PdfBuilder::minimal(3).str()));
  ASSERT_TRUE(loaded) << loaded.error().message();
  const DocumentSession& s = **loaded;
  EXPECT_EQ(s.id, 0u);
  EXPECT_EQ(s.zoom, 100.0);
  EXPECT_EQ(s.report.pages.size(), 3u);
  EXPECT_TRUE(s.document);
  EXPECT_FALSE(s.cannot_edit_reason);
  EXPECT_FALSE(s.encrypted);
  EXPECT_TRUE(session_copy_allowed(s));
  EXPECT_TRUE(session_print_allowed(s));
  EXPECT_TRUE(repairs(s).empty());
  EXPECT_TRUE(s.opening_notes.empty());
  EXPECT_GE(s.worker_count, 1u);
  EXPECT_LE(s.worker_count, 7u);
  EXPECT_FALSE(s.raster_pool);
  EXPECT_FALSE(s.password);
  // The renderer copy starts with its first use and draws the document.
  render::RasterPool& pool = (*loaded)->renderer_copy();
  EXPECT_EQ(pool.worker_target(), s.worker_count);
  render::PageRenderOptions job;
  job.page_index = 2;
  job.scale = 0.25f;
  ASSERT_TRUE(pool.want(job, 0));
  const auto result = pool.next_result();
  ASSERT_TRUE(result);
  EXPECT_FALSE(result->error) << *result->error;
  EXPECT_GT(result->width, 0u);
}

// ---- encrypted files made by qpdf

struct EncryptionCase {
  const char* name;
  std::vector<std::string> options;  // between the key length and "--"
  std::string key_length;
};

class EncryptedFiles : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!testsupport::have_program("qpdf")) return;
    dir_ = new testsupport::TempDir();
    const std::string plain = dir_->file("plain.pdf");
    std::ofstream(plain, std::ios::binary) << PdfBuilder::minimal(2).str();
    for (const EncryptionCase& c : cases()) {
      std::vector<std::string> argv = {"qpdf", "--allow-weak-crypto", "--encrypt", "user", "owner", c.key_length};
      argv.insert(argv.end(), c.options.begin(), c.options.end());
      argv.insert(argv.end(), {"--", plain, dir_->file(std::string(c.name) + ".pdf")});
      const auto run = testsupport::run_process(argv);
      ASSERT_EQ(run.status, 0) << run.err;
    }
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    if (!dir_) GTEST_SKIP() << "qpdf is not installed";
  }
  static std::vector<EncryptionCase> cases() {
    return {
        {"r2", {"--print=n", "--extract=n"}, "40"},
        {"r3", {"--print=none", "--extract=n"}, "128"},
        {"r4-rc4", {"--print=none", "--extract=n", "--force-V4", "--use-aes=n"}, "128"},
        {"r4-aes", {"--print=none", "--extract=n", "--use-aes=y"}, "128"},
        {"r6", {"--print=none", "--extract=n"}, "256"},
    };
  }
  static testsupport::TempDir* dir_;
};
testsupport::TempDir* EncryptedFiles::dir_ = nullptr;

TEST_F(EncryptedFiles, PasswordSentencesAndPermissionsByRole) {
  for (const EncryptionCase& c : cases()) {
    SCOPED_TRACE(c.name);
    const support::SharedBytes bytes = read_file(dir_->file(std::string(c.name) + ".pdf"));

    auto none = load(bytes);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message(), "the document is protected by a password");
    auto wrong = load(bytes, "nope");
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().message(), "the password is incorrect");

    auto user = load(bytes, "user");
    ASSERT_TRUE(user) << user.error().message();
    EXPECT_TRUE((*user)->encrypted);
    EXPECT_TRUE((*user)->document);
    EXPECT_FALSE(session_copy_allowed(**user));
    EXPECT_FALSE(session_print_allowed(**user));
    ASSERT_TRUE((*user)->password_view());
    EXPECT_EQ(*(*user)->password_view(), "user");

    auto owner = load(bytes, "owner");
    ASSERT_TRUE(owner) << owner.error().message();
    EXPECT_TRUE(session_copy_allowed(**owner));
    EXPECT_TRUE(session_print_allowed(**owner));
    EXPECT_EQ((*owner)->report.pages.size(), 2u);
  }
}

TEST_F(EncryptedFiles, AcceptedPasswordComesBackAsText) {
  const support::SharedBytes bytes = read_file(dir_->file("r4-aes.pdf"));
  auto opened = cos::Document::open(bytes.owner(), std::string("user"), cos::Document::kMaxDecodeLimit);
  ASSERT_TRUE(opened);
  EXPECT_EQ(accepted_password_text(&*opened), "user");
  auto plain = cos::Document::open(std::make_shared<const support::Bytes>(PdfBuilder::minimal(1).bytes()),
                                   std::nullopt, cos::Document::kMaxDecodeLimit);
  ASSERT_TRUE(plain);
  EXPECT_EQ(accepted_password_text(&*plain), std::nullopt);
  EXPECT_EQ(accepted_password_text(nullptr), std::nullopt);
}

TEST_F(EncryptedFiles, ObjectDocumentPasswordAsTheHandlerAcceptedIt) {
  const support::SharedBytes bytes = read_file(dir_->file("r3.pdf"));
  EXPECT_EQ(open_object_document(bytes.owner(), std::nullopt), std::nullopt);
  EXPECT_EQ(open_object_document(bytes.owner(), "owner"), "owner");
  // A password that does not open the file is kept as given.
  EXPECT_EQ(open_object_document(bytes.owner(), "nope"), "nope");
  const PreparedPageExport prepared = prepare_page_export(RenderSource{bytes, std::string("user")});
  ASSERT_TRUE(prepared.document);
  EXPECT_EQ(prepared.document->page_count(), 2u);
}

TEST(AcceptedPassword, NonAsciiPasswordDecodesFromPdfDocEncoding) {
  if (!testsupport::have_program("qpdf")) GTEST_SKIP() << "qpdf is not installed";
  testsupport::TempDir dir;
  std::ofstream(dir.file("in.pdf"), std::ios::binary) << PdfBuilder::minimal(1).str();
  const auto run = testsupport::run_process({"qpdf", "--allow-weak-crypto", "--encrypt", "caf\xC3\xA9", "boss", "128",
                                             "--use-aes=y", "--", dir.file("in.pdf"), dir.file("out.pdf")});
  ASSERT_EQ(run.status, 0) << run.err;
  const support::SharedBytes bytes = read_file(dir.file("out.pdf"));
  auto opened = cos::Document::open(bytes.owner(), std::string("caf\xC3\xA9"), cos::Document::kMaxDecodeLimit);
  ASSERT_TRUE(opened) << opened.error().message();
  // The handler matched the PDFDocEncoding bytes 63 61 66 E9.
  EXPECT_EQ(accepted_password_text(&*opened), "caf\xC3\xA9");
}

// ---- the page-tree repair

// A catalog whose /Pages names no object and three page objects (with
// content, which the renderer's page scan asks for) at increasing offsets;
// optionally a signed signature field in the form.
std::string lost_page_tree(bool signed_field) {
  PdfBuilder b;
  b.object(1, signed_field ? "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [20 0 R] >> >>"
                          : "<< /Type /Catalog /Pages 2 0 R >>");
  b.object(4, "<< /Type /Page /MediaBox [0 0 300 400] /Contents 6 0 R >>");
  b.object(3, "<< /Type /Page /MediaBox [0 0 500 600] /Contents 6 0 R >>");
  b.object(5, "<< /Type /Page /MediaBox [0 0 200 200] /Rotate 90 /Contents 6 0 R >>");
  b.stream(6, "", "0 0 10 10 re f\n");
  if (signed_field) {
    b.object(20, "<< /FT /Sig /T (Sig1) /V << /Type /Sig /Filter /Adobe.PPKLite /Contents <00> >> >>");
  }
  b.xref_table("/Root 1 0 R");
  return b.str();
}

TEST(SessionLoad, LostPageTreeIsRebuiltFromThePageObjects) {
  auto loaded = load(shared(lost_page_tree(false)));
  ASSERT_TRUE(loaded) << loaded.error().message();
  const DocumentSession& s = **loaded;
  ASSERT_EQ(s.report.pages.size(), 3u);
  const auto warnings = repairs(s);
  ASSERT_FALSE(warnings.empty());
  EXPECT_EQ(warnings.back(), "the page tree is missing; its 3 pages were found by scanning the file");
  // The session opens on the repaired bytes: the original followed by an update.
  const std::string original = lost_page_tree(false);
  ASSERT_GT(s.opened_bytes->size(), original.size());
  EXPECT_EQ(std::string(s.opened_bytes->begin(), s.opened_bytes->begin() + static_cast<std::ptrdiff_t>(original.size())),
            original);
  auto pages = organize::page_count(*s.document);
  ASSERT_TRUE(pages);
  EXPECT_EQ(*pages, 3u);
}

TEST(SessionLoad, SignedDocumentIsNeverRepaired) {
  auto loaded = load(shared(lost_page_tree(true)));
  ASSERT_TRUE(loaded) << loaded.error().message();
  const DocumentSession& s = **loaded;
  EXPECT_EQ(s.report.pages.size(), 3u);
  EXPECT_TRUE(repairs(s).empty());
  EXPECT_EQ(s.opened_bytes->size(), lost_page_tree(true).size());
  ASSERT_EQ(s.signature_fields->size(), 1u);
  EXPECT_TRUE(s.signature_fields->front().is_signed);
}

// ---- documents the object layer refuses

// A catalog written as a stream: the object layer finds no catalog, the
// renderer reads its entries.
TEST(SessionLoad, DocumentTheObjectLayerRefusesOpensForViewingWithItsReason) {
  PdfBuilder b;
  b.stream(1, "/Type /Catalog /Pages 2 0 R", "");
  b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>");
  b.xref_table("/Root 1 0 R");
  const support::SharedBytes bytes = shared(b.str());
  auto refused = cos::Document::open(bytes.owner(), std::nullopt, cos::Document::kMaxDecodeLimit);
  ASSERT_FALSE(refused);

  auto loaded = load(bytes);
  ASSERT_TRUE(loaded) << loaded.error().message();
  const DocumentSession& s = **loaded;
  EXPECT_FALSE(s.document);
  EXPECT_EQ(s.cannot_edit_reason, refused.error().message());
  EXPECT_EQ(s.report.pages.size(), 1u);
  EXPECT_TRUE(s.signature_fields->empty());
  EXPECT_TRUE(s.fields->empty());
  EXPECT_FALSE(s.layer_states);
  EXPECT_FALSE(s.encrypted);
  EXPECT_TRUE(session_copy_allowed(s));
  EXPECT_EQ(EngineError::not_editable(*s.cannot_edit_reason).message().find(refused.error().message()) !=
                std::string::npos,
            true);
}

TEST(SessionLoad, ThrowingLoadIsCaughtAndTheNextOpenGetsTheNextId) {
  Engine engine;
  const support::SharedBytes good = shared(PdfBuilder::minimal(1).str());
  engine.load_fault_hook = [] { throw std::runtime_error("boom"); };
  auto failed = engine.open_bytes_guarded("a.pdf", std::nullopt, good, std::nullopt);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "reading it failed unexpectedly (boom)");
  engine.load_fault_hook = [] { throw 42; };
  failed = engine.open_bytes_guarded("a.pdf", std::nullopt, good, std::nullopt);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "reading it failed unexpectedly (unknown error)");
  EXPECT_TRUE(engine.sessions.empty());

  engine.load_fault_hook = nullptr;
  auto first = engine.open_bytes_guarded("a.pdf", std::nullopt, good, std::nullopt);
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, 1u);
  auto second = engine.open_bytes_guarded("b.pdf", std::nullopt, good, std::nullopt);
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, 2u);
  engine.close_session(1);
  EXPECT_EQ(*engine.open_bytes_guarded("c.pdf", std::nullopt, good, std::nullopt), 3u);
}

// ---- small services

TEST(OpenDocumentCheckedOnce, ReusesTheReportOfTheSameBufferAsACopy) {
  const support::SharedBytes bytes = shared(PdfBuilder::minimal(2).str());
  auto first = open_document_checked_once(bytes, std::nullopt);
  ASSERT_TRUE(first);
  first->warnings.push_back("appended by the first caller");
  auto second = open_document_checked_once(bytes, std::nullopt);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->pages.size(), 2u);
  EXPECT_TRUE(second->warnings.empty());
  // Another password is another open: a plain file ignores it, an empty
  // password on it still opens.
  auto other = open_document_checked_once(bytes, "x");
  ASSERT_TRUE(other);
  EXPECT_EQ(other->pages.size(), 2u);
  auto broken = open_document_checked_once(shared("not a pdf"), std::nullopt);
  EXPECT_FALSE(broken);
}

TEST(PushUniqueStrings, KeepsFiftyDistinctTexts) {
  std::vector<std::string> texts;
  for (int i = 0; i < 60; ++i) texts.push_back(fmt::format("warning {}", i));
  std::vector<std::string> list;
  push_unique_strings(list, texts, kMaxOpeningNotes);
  ASSERT_EQ(list.size(), 50u);
  EXPECT_EQ(list.back(), "warning 49");
  std::vector<std::string> uncapped;
  push_unique_strings(uncapped, texts);
  EXPECT_EQ(uncapped, texts);
  std::vector<std::string> repeated;
  push_unique_strings(repeated, {"a", "b", "a", "b", "c"});
  EXPECT_EQ(repeated, (std::vector<std::string>{"a", "b", "c"}));
}

TEST(SessionWorkerCount, FromTheProcessorCount) {
  const std::vector<std::pair<std::optional<std::uint64_t>, std::uint64_t>> cases = {
      {std::nullopt, 3}, {1, 1}, {2, 1}, {4, 3}, {8, 7}, {64, 7}};
  for (const auto& [n, want] : cases) EXPECT_EQ(session_worker_count(n), want) << n.value_or(0);
}

TEST(ViewLayerStates, DefaultConfigurationThenViewRules) {
  PdfBuilder b;
  b.object(1,
           "<< /Type /Catalog /Pages 2 0 R /OCProperties << /OCGs [10 0 R 11 0 R 12 0 R 13 0 R] "
           "/D << /BaseState /OFF /ON [10 0 R 12 0 R] /OFF [12 0 R] "
           "/AS [<< /Event /View /OCGs [11 0 R 13 0 R] /Category [/View] >> "
           "<< /Event /Print /OCGs [10 0 R] /Category [/Print] >>] >> >> >>");
  b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] >>");
  b.object(10, "<< /Type /OCG /Name (A) /Usage << /Print << /PrintState /OFF >> >> >>");
  b.object(11, "<< /Type /OCG /Name (B) /Usage << /View << /ViewState /ON >> >> >>");
  b.object(12, "<< /Type /OCG /Name (C) >>");
  b.object(13, "<< /Type /OCG /Name (D) /Usage << /View << /ViewState /OFF >> >> >>");
  b.xref_table("/Root 1 0 R");
  auto doc = cos::Document::open(std::make_shared<const support::Bytes>(b.bytes()), std::nullopt,
                                 cos::Document::kMaxDecodeLimit);
  ASSERT_TRUE(doc);
  const LayerStates states = view_layer_states(&*doc);
  ASSERT_TRUE(states);
  EXPECT_EQ(*states, (std::vector<LayerState>{{10, 0, 1}, {11, 0, 1}, {12, 0, 0}, {13, 0, 0}}));

  auto plain = cos::Document::open(std::make_shared<const support::Bytes>(PdfBuilder::minimal(1).bytes()),
                                   std::nullopt, cos::Document::kMaxDecodeLimit);
  EXPECT_FALSE(view_layer_states(&*plain));
  EXPECT_FALSE(view_layer_states(nullptr));
}

// ---- a file opened in an engine of its own

std::string text_page(const char* shown) {
  PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.object(3,
           "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Contents 4 0 R "
           "/Resources << /Font << /F1 5 0 R >> >> >>");
  b.stream(4, "", fmt::format("BT /F1 24 Tf 20 150 Td ({}) Tj ET\n", shown));
  b.object(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  b.xref_table("/Root 1 0 R");
  return b.str();
}

RecognitionInputProvider all_pages() {
  return [](Engine& engine, DocId id, const RecognitionOptions& options) -> std::expected<RecognitionInput, std::string> {
    const DocumentSession* s = engine.find_session(id);
    RecognitionInput input;
    input.bytes = support::SharedBytes(s->opened_bytes);
    for (std::uint64_t i = 0; i < s->report.pages.size(); ++i) input.pages.push_back(i);
    input.options = options;
    return input;
  };
}

TEST(DocumentContainsText, WhiteSpaceIsNoText) {
  RecognitionInput input;
  input.pages = {0};
  input.bytes = shared(text_page("Hello"));
  EXPECT_TRUE(document_contains_text(input));
  input.bytes = shared(text_page("   "));
  EXPECT_FALSE(document_contains_text(input));
  input.bytes = shared(PdfBuilder::minimal(2).str());
  input.pages = {0, 1};
  EXPECT_FALSE(document_contains_text(input));
}

TEST(OpenFileInNewEngine, FailedSkippedOrJob) {
  auto not_pdf = open_file_in_new_engine("x.pdf", shared("nothing here"), std::nullopt, {}, true, all_pages());
  ASSERT_TRUE(std::holds_alternative<RecognitionFailed>(not_pdf));
  EXPECT_TRUE(std::get<RecognitionFailed>(not_pdf).message.starts_with("the file is not a readable PDF: "));

  const support::SharedBytes with_text = shared(text_page("Hello"));
  auto skipped = open_file_in_new_engine("t.pdf", with_text, std::nullopt, {true, false}, true, all_pages());
  ASSERT_TRUE(std::holds_alternative<RecognitionSkipped>(skipped));
  ASSERT_EQ(std::get<RecognitionSkipped>(skipped).pages.size(), 1u);
  EXPECT_EQ(std::get<RecognitionSkipped>(skipped).pages[0].reason, "the file already contains text");

  auto forced = open_file_in_new_engine("t.pdf", with_text, std::nullopt, {true, true}, false, all_pages());
  ASSERT_TRUE(std::holds_alternative<RecognitionJob>(forced));
  EXPECT_EQ(std::get<RecognitionJob>(forced).id, 1u);

  auto unreadable = open_file_in_new_engine(
      "t.pdf", with_text, std::nullopt, {}, true,
      [](Engine&, DocId, const RecognitionOptions&) -> std::expected<RecognitionInput, std::string> {
        return std::unexpected("no");
      });
  ASSERT_TRUE(std::holds_alternative<RecognitionFailed>(unreadable));
  EXPECT_EQ(std::get<RecognitionFailed>(unreadable).message, "the document could not be read");
}

TEST(StartSessionScriptWorker, PoisonedSlotIsLeftAsItIs) {
  auto slot = new_script_worker_slot();
  slot->poisoned = true;
  const auto before = slot;
  start_session_script_worker(slot);
  EXPECT_EQ(slot, before);

  auto healthy = new_script_worker_slot();
  const auto old = healthy;
  start_session_script_worker(healthy);
  EXPECT_NE(healthy, old);
  EXPECT_FALSE(healthy->poisoned);
}

}  // namespace
}  // namespace sarnitex::engine
