// Registering sessions and opening earlier revisions.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include <fmt/format.h>

#include "engine/engine.hpp"
#include "engine/load.hpp"
#include "testsupport/pdf_builder.hpp"
#include "testsupport/process.hpp"

namespace sarnitex::engine {
namespace {

using testsupport::PdfBuilder;

support::SharedBytes shared(const std::string& text) { return support::SharedBytes(support::to_bytes(text)); }

// One page in the first revision; each update adds a page.
std::string revisions_file(int count) {
  PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>");
  b.xref_table("/Root 1 0 R");
  for (int r = 2; r <= count; ++r) {
    const int page = 2 + r;  // 4, 5, ...
    std::string kids;
    for (int k = 3; k <= page; ++k) kids += fmt::format("{} 0 R ", k);
    b.object(2, fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, page - 2));
    b.object(page, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] >>");
    b.xref_table("/Root 1 0 R");
  }
  return b.str();
}

TEST(Registration, IdsCountUpAndAreNeverReused) {
  Engine engine;
  const support::SharedBytes bytes = shared(PdfBuilder::minimal(1).str());
  EXPECT_EQ(*engine.open_bytes_guarded("a.pdf", "/tmp/a.pdf", bytes, std::nullopt), 1u);
  EXPECT_EQ(*engine.open_bytes_guarded("b.pdf", std::nullopt, bytes, std::nullopt), 2u);
  engine.close_session(1);
  EXPECT_EQ(*engine.open_bytes_guarded("c.pdf", std::nullopt, bytes, std::nullopt), 3u);
  ASSERT_EQ(engine.sessions.size(), 2u);
  EXPECT_EQ(engine.sessions[0]->name, "b.pdf");
  EXPECT_EQ(engine.sessions[1]->id, 3u);
}

TEST(Registration, SessionTakesTheEngineTrustStoreAndLabels) {
  Engine engine;
  const SessionLoadContext context = engine.load_context();
  auto loaded = DocumentSession::load(context, "a.pdf", std::nullopt, shared(PdfBuilder::minimal(1).str()),
                                      std::nullopt);
  ASSERT_TRUE(loaded);
  EXPECT_EQ((*loaded)->trust_store, engine.trust_store);
  // The engine's labels and trust store change between loading and registering.
  engine.status_labels = std::make_shared<const StatusLabels>(StatusLabels{"ok", "?", "bad"});
  engine.set_trust_store(TrustStore{});
  const DocId id = engine.add_session(std::move(*loaded));
  const DocumentSession* s = engine.find_session(id);
  EXPECT_EQ(s->trust_store, engine.trust_store);
  EXPECT_EQ(s->status_labels, engine.status_labels);
}

TEST(Registration, LoadContextFollowsTheEngine) {
  Engine engine;
  engine.now_hook = [] { return std::int64_t{1700000000}; };
  engine.script_time_factor = 4;
  engine.scripts_disabled = true;
  SessionLoadContext c = engine.load_context();
  EXPECT_EQ(c.now, 1700000000u);
  EXPECT_EQ(c.script_time_factor, 4u);
  EXPECT_TRUE(c.scripts_off);
  engine.now_hook = [] { return std::int64_t{-5}; };
  engine.script_time_factor.reset();
  c = engine.load_context();
  EXPECT_FALSE(c.now);
  EXPECT_EQ(c.script_time_factor, 1u);
}

TEST(OpenRevision, EarlierRevisionsOpenAsDocumentsOfTheirOwn) {
  Engine engine;
  const std::string file = revisions_file(3);
  auto id = engine.open_bytes_guarded("report.pdf", "/tmp/report.pdf", shared(file), std::nullopt);
  ASSERT_TRUE(id) << id.error().message();
  ASSERT_EQ(engine.find_session(*id)->report.pages.size(), 3u);

  for (const std::uint64_t bad : {0u, 4u}) {
    auto refused = engine.open_revision(*id, bad);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "the document has 3 revision(s)");
  }
  for (const std::uint64_t r : {1u, 2u, 3u}) {
    auto opened = engine.open_revision(*id, r);
    ASSERT_TRUE(opened) << opened.error();
    const DocumentSession* s = engine.find_session(*opened);
    EXPECT_EQ(s->report.pages.size(), r);
    EXPECT_EQ(s->name, fmt::format("report (revision {}).pdf", r));
    EXPECT_FALSE(s->path);
  }
  EXPECT_EQ(engine.open_revision(99, 1).error(), "no such document");
}

TEST(OpenRevision, EncryptedRevisionNeedsTheSessionPassword) {
  if (!testsupport::have_program("qpdf")) GTEST_SKIP() << "qpdf is not installed";
  testsupport::TempDir dir;
  std::ofstream(dir.file("in.pdf"), std::ios::binary) << PdfBuilder::minimal(2).str();
  const auto run = testsupport::run_process(
      {"qpdf", "--encrypt", "user", "owner", "256", "--", dir.file("in.pdf"), dir.file("out.pdf")});
  ASSERT_EQ(run.status, 0) << run.err;
  std::ifstream in(dir.file("out.pdf"), std::ios::binary);
  const support::SharedBytes bytes(
      support::Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
  Engine engine;
  auto id = engine.open_bytes_guarded("e.pdf", std::nullopt, bytes, "user");
  ASSERT_TRUE(id);
  auto revision = engine.open_revision(*id, 1);
  ASSERT_TRUE(revision) << revision.error();
  EXPECT_EQ(*engine.find_session(*revision)->password_view(), "user");
}

}  // namespace
}  // namespace sarnitex::engine
