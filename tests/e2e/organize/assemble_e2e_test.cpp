// Combining, extracting and splitting documents, document information and
// XMP, PDF/A and PDF/X identification and pages placed as forms, through
// pdfprobe on small made files, checked with qpdf, poppler-utils and
// xmllint by organize3/assemble_checks.py; and the same operations on the
// real PDF files the system ships, against what qpdf does with them.
#include <gtest/gtest.h>

#include <filesystem>

#include "testsupport/process.hpp"

namespace sarnitex {
namespace {

namespace fs = std::filesystem;

const std::string kScript = std::string(SARNITEX_SOURCE_DIR) + "/tests/e2e/organize3/assemble_checks.py";

void run_check(const std::vector<std::string>& check) {
  if (!testsupport::have_program("python3")) GTEST_SKIP() << "python3 is needed";
  std::vector<std::string> argv{"python3", kScript, testsupport::built_program("tests/tools/pdfprobe")};
  argv.insert(argv.end(), check.begin(), check.end());
  const testsupport::ProcessResult r = testsupport::run_process(argv);
  if (r.status == 77) GTEST_SKIP() << r.out;
  EXPECT_EQ(r.status, 0) << r.out << r.err;
}

TEST(AssembleProbe, CombineKeepsBookmarksLabelsAttachmentsFieldsAndAgreeingIntents) { run_check({"combine"}); }
TEST(AssembleProbe, InsertedFileGetsOneClosedBookmarkWhereItsPagesWent) { run_check({"insert"}); }
TEST(AssembleProbe, ExtractCarriesTitleLabelsBookmarksAndDrawnXObjectsOnly) { run_check({"extract"}); }
TEST(AssembleProbe, SplitMatchesQpdfSplitPages) { run_check({"split"}); }
TEST(AssembleProbe, DocumentInformationKeepsTheXmpPacketInStep) { run_check({"info"}); }
TEST(AssembleProbe, PageAsFormDrawsThePageAsShown) { run_check({"page-form"}); }
TEST(AssembleProbe, EncryptedSourcesAreRefusedWithoutTheOwnerPassword) { run_check({"encrypted"}); }

TEST(AssembleProbe, RealFilesOfAtMostSixtyPages) {
  if (!testsupport::have_program("qpdf")) GTEST_SKIP() << "qpdf is needed";
  std::vector<std::string> files;
  if (fs::exists("/usr/share/doc"))
    for (auto it = fs::recursive_directory_iterator("/usr/share/doc", fs::directory_options::skip_permission_denied);
         it != fs::recursive_directory_iterator() && files.size() < 4; ++it) {
      if (it->path().extension() != ".pdf" || fs::file_size(it->path()) > (4u << 20)) continue;
      const auto n = testsupport::run_process({"qpdf", "--show-npages", it->path().string()});
      if (n.status == 0 && std::stoi(n.out) <= 60) files.push_back(it->path().string());
    }
  if (files.empty()) GTEST_SKIP() << "no PDF files under /usr/share/doc";
  files.insert(files.begin(), "corpus");
  run_check(files);
}

}  // namespace
}  // namespace sarnitex
