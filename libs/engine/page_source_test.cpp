// Opening the source of copied pages, and the stem of its name.
#include "engine/page_source.hpp"

#include <gtest/gtest.h>

#include "testsupport/pdf_builder.hpp"

namespace sarnitex::engine {
namespace {

cos::Document target() {
  const std::string pdf = testsupport::PdfBuilder::minimal(1).str();
  return *cos::Document::open(std::make_shared<const support::Bytes>(pdf.begin(), pdf.end()), std::nullopt,
                              cos::Document::kMaxDecodeLimit);
}

support::SharedBytes shared(const std::string& s) { return support::SharedBytes(support::to_bytes(s)); }

TEST(FileStem, LastComponentWithoutItsFinalExtension) {
  const std::pair<const char*, const char*> cases[] = {
      {"archive.tar.pdf", "archive.tar"}, {".hidden", ".hidden"}, {"..", ".."},
      {".hidden.pdf", ".hidden"},         {"dir/report.pdf", "report"}, {"dir/report.pdf/", "report"},
      {"noext", "noext"},                 {"a/b.c/", "b"},            {"", ""},
      {"dir/./x.pdf", "x"},               {"trailing.", "trailing"},
  };
  for (const auto& [name, stem] : cases) EXPECT_EQ(file_stem(name), stem) << name;
  EXPECT_EQ(file_stem("caf\xE9.pdf"), "caf\xEF\xBF\xBD");
}

TEST(OpenPageSource, JunkBeforeTheHeaderAndUnreadableFiles) {
  const cos::Document t = target();
  auto junk = open_page_source("j.pdf", shared("garbage\n" + testsupport::PdfBuilder::minimal(2).str()), t);
  ASSERT_TRUE(junk) << junk.error().message();
  EXPECT_EQ(all_page_indices(*junk).value(), (std::vector<std::size_t>{0, 1}));

  auto text = open_page_source("notes.txt", shared("hello\n"), t);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().kind(), SourceOpenError::Kind::ObjectLayer);
  EXPECT_FALSE(text.error().message().empty());
  auto empty = open_page_source("e.pdf", support::SharedBytes(), t);
  ASSERT_FALSE(empty);
}

}  // namespace
}  // namespace sarnitex::engine
