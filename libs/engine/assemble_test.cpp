// Combining files, extracting pages and splitting documents in the engine:
// the refusals, and results that are written in full and read back.
#include "engine/assemble.hpp"

#include <gtest/gtest.h>

#include "organize/pages.hpp"
#include "testsupport/pdf_builder.hpp"
#include "testsupport/process.hpp"

namespace sarnitex::engine {
namespace {

SharedBytes shared(const std::string& bytes) { return std::make_shared<const support::Bytes>(support::to_bytes(bytes)); }

std::size_t pages_in(const SharedBytes& bytes) {
  auto d = cos::Document::open(bytes, std::nullopt, kReopenLimit);
  if (!d) return 0;
  return organize::page_count(*d).value_or(0);
}

std::int64_t fixed_now() { return 1'700'000'000; }

DocId open_in(Engine& engine, const std::string& bytes, std::optional<std::string> password = std::nullopt) {
  auto d = cos::Document::open(shared(bytes), std::move(password), cos::Document::kMaxDecodeLimit);
  if (!d) throw std::runtime_error(d.error().message());
  auto s = std::make_unique<DocumentSession>();
  s->document = std::move(*d);
  return engine.add_session(std::move(s));
}

TEST(Assemble, CombineExtractAndSplitWriteCheckedDocuments) {
  Engine engine;
  engine.now_hook = &fixed_now;
  const std::string five = testsupport::PdfBuilder::minimal(5).str();
  auto combined = combine_files(engine, {{"a", shared(five)}, {"b", shared(testsupport::PdfBuilder::minimal(2).str())}});
  ASSERT_TRUE(combined) << combined.error().message();
  EXPECT_EQ(pages_in(*combined), 7u);
  // A fixed clock gives the same bytes twice.
  auto again = combine_files(engine, {{"a", shared(five)}, {"b", shared(testsupport::PdfBuilder::minimal(2).str())}});
  EXPECT_EQ(**again, **combined);

  auto bad = combine_files(engine, {{"a", shared(five)}, {"notes", shared("just text")}});
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message().starts_with("couldn't use notes: ")) << bad.error().message();

  const DocId id = open_in(engine, five);
  const std::vector<std::size_t> pages{2, 0, 0};
  auto extracted = extract_pages(engine, id, pages);
  ASSERT_TRUE(extracted);
  EXPECT_EQ(pages_in(*extracted), 3u);
  const std::vector<std::size_t> missing{5};
  auto refused = extract_pages(engine, id, missing);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "page 6 does not exist");
  EXPECT_EQ(extract_pages(engine, id + 1, pages).error().message(), "no such document");

  auto parts = split_document(engine, id, organize::SplitEvery{2});
  ASSERT_TRUE(parts);
  ASSERT_EQ(parts->size(), 3u);
  EXPECT_EQ((*parts)[2].first_page, 5u);
  EXPECT_EQ((*parts)[2].last_page, 5u);
  EXPECT_EQ(pages_in((*parts)[0].bytes), 2u);
}

TEST(Assemble, RestrictedDocumentsAreRefusedWithoutTheOwnerPassword) {
  if (!testsupport::have_program("qpdf")) GTEST_SKIP() << "qpdf is needed";
  testsupport::TempDir dir;
  testsupport::write_file(dir.file("in.pdf"), testsupport::PdfBuilder::minimal(3).str());
  const auto r = testsupport::run_process({"qpdf", "--encrypt", "", "own", "256", "--extract=n", "--",
                                           dir.file("in.pdf"), dir.file("out.pdf")});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string bytes = testsupport::read_file(dir.file("out.pdf"));
  Engine engine;
  const DocId user = open_in(engine, bytes);
  const std::vector<std::size_t> one{0};
  EXPECT_EQ(extract_pages(engine, user, one).error().message(),
            "the document's security settings don't allow extracting pages; open it with the owner password to make "
            "this change");
  EXPECT_EQ(split_document(engine, user, organize::SplitEvery{1}).error().message(),
            "the document's security settings don't allow splitting the document; open it with the owner password "
            "to make this change");
  const DocId owner = open_in(engine, bytes, "own");
  auto extracted = extract_pages(engine, owner, one);
  ASSERT_TRUE(extracted);
  auto reopened = cos::Document::open(*extracted, std::nullopt, kReopenLimit);
  ASSERT_TRUE(reopened);
  EXPECT_FALSE(reopened->security);
}

}  // namespace
}  // namespace sarnitex::engine
