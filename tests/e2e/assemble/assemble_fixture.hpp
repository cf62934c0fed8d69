#pragma once
// The shared fixture of the assembling commands' tests: a five-page
// document whose page N shows "Page N", the program, and readers of the
// written files through Debian's PDF tools.
#include <string>
#include <vector>

#include "testsupport/process.hpp"

namespace sarnitex::assemble_test {

using testsupport::ProcessOptions;
using testsupport::ProcessResult;
using testsupport::TempDir;

// Pages of US Letter, page N showing "Page N"; `info` goes into /Info.
std::string numbered_document(int pages, const std::string& info = "");

struct Fixture {
  TempDir dir;
  std::string cli = testsupport::built_program("apps/sarnitex-cli/sarnitex-cli");
  std::string five = dir.file("five.pdf");
  // Put before the program (e.g. to run it as another user).
  std::vector<std::string> runner;

  Fixture();
  ProcessResult run(std::vector<std::string> args, const ProcessOptions& options = {}) const;
  // Runs a shell command line (for pipes, limits and umasks); $CLI names the program.
  ProcessResult shell(const std::string& command) const;
  // An encrypted copy of five.pdf made by qpdf (user "u", owner "o", AES-256)
  // with the extra qpdf options; empty when qpdf is missing.
  std::string encrypted(const std::string& name, const std::vector<std::string>& restrictions) const;
};

// The words of each page of a file (pdftotext), one entry per page.
std::vector<std::string> page_texts(const std::string& path, const std::string& password = "");
// qpdf --check's status and whether it printed a warning.
bool qpdf_check_clean(const std::string& path, const std::string& password = "");

// One refusal: the arguments, the whole standard error and a file that must
// not exist afterwards.
struct Refusal {
  std::vector<std::string> args;
  std::string err;
};
void expect_refusals(const Fixture& f, const std::vector<Refusal>& cases, const std::vector<std::string>& absent);

bool have_pdf_tools();

}  // namespace sarnitex::assemble_test
