// pdfprobe's arguments: the file may stand anywhere among the options, and
// what each reader prints does not depend on where.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testsupport/pdf_builder.hpp"
#include "testsupport/process.hpp"

namespace sarnitex {
namespace {

using testsupport::PdfBuilder;
using testsupport::ProcessResult;
using testsupport::TempDir;

ProcessResult probe(std::vector<std::string> args) {
  args.insert(args.begin(), testsupport::built_program("tests/tools/pdfprobe"));
  return testsupport::run_process(args);
}

// "F" in a row stands for the fixture's path.
std::vector<std::string> with_file(std::vector<std::string> row, const std::string& file) {
  for (auto& a : row)
    if (a == "F") a = file;
  return row;
}

TEST(PdfprobeArgs, TheFileMayStandAnywhereAmongTheOptions) {
  TempDir dir;
  const std::string file = dir.file("in.pdf");
  testsupport::write_file(file, PdfBuilder::minimal(2).str());

  struct Case {
    std::vector<std::string> file_first;
    std::vector<std::vector<std::string>> other_orders;
  };
  const Case cases[] = {
      {{"F", "--reader", "maldrin"}, {{"--reader", "maldrin", "F"}}},
      {{"F", "--reader", "corvane", "--workers", "1"},
       {{"--reader", "corvane", "F", "--workers", "1"}, {"--workers", "1", "--reader", "corvane", "F"}}},
      {{"F", "--reader", "maldrin", "--page", "2", "--content"},
       {{"--content", "--page", "2", "--reader", "maldrin", "F"}, {"--reader", "maldrin", "--content", "F", "--page", "2"}}},
      {{"F", "--object", "3"}, {{"--object", "3", "F"}}},
      {{"F", "--stream", "4", "--password", ""}, {{"--password", "", "--stream", "4", "F"}}},
  };
  for (const Case& c : cases) {
    const ProcessResult expected = probe(with_file(c.file_first, file));
    ASSERT_EQ(expected.status, 0) << c.file_first[1] << ": " << expected.err;
    ASSERT_FALSE(expected.out.empty());
    for (const auto& order : c.other_orders) {
      const ProcessResult r = probe(with_file(order, file));
      EXPECT_EQ(r.status, 0) << order[0] << ": " << r.err;
      EXPECT_EQ(r.out, expected.out) << order[0];
    }
  }
}

TEST(PdfprobeArgs, SavingTakesTheFileAfterItsOptions) {
  TempDir dir;
  const std::string file = dir.file("in.pdf");
  testsupport::write_file(file, PdfBuilder::minimal().str());
  for (const char* option : {"--save", "--rewrite-content"}) {
    const std::string out = dir.file(std::string("out") + option + ".pdf");
    const std::vector<std::string> args =
        option == std::string("--save") ? std::vector<std::string>{"--full", "--save", out, file}
                                        : std::vector<std::string>{option, out, file};
    const ProcessResult r = probe(args);
    EXPECT_EQ(r.status, 0) << option << ": " << r.err;
    EXPECT_TRUE(testsupport::read_file(out).starts_with("%PDF-")) << option;
  }
}

TEST(PdfprobeArgs, OptionsWithoutAFileAreRefused) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--reader", "maldrin"}, {"--save", "out.pdf", "--full"}, {"--object", "1"}}) {
    const ProcessResult r = probe(args);
    EXPECT_EQ(r.status, 2) << args[0];
    EXPECT_EQ(r.err, "pdfprobe: no input file\n") << args[0];
  }
}

// A stream whose data decode to nothing prints nothing (and reaches no write
// with an absent buffer).
TEST(PdfprobeArgs, AnEmptyStreamPrintsNothing) {
  TempDir dir;
  PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  b.stream(3, "", "");
  b.flate_stream(4, "", "");
  b.xref_table("/Root 1 0 R");
  const std::string file = dir.file("empty.pdf");
  testsupport::write_file(file, b.str());
  for (const char* n : {"3", "4"}) {
    const ProcessResult r = probe({file, "--stream", n});
    EXPECT_EQ(r.status, 0) << n << ": " << r.err;
    EXPECT_EQ(r.out, "") << n;
  }
}

}  // namespace
}  // namespace sarnitex
