#include "assemble_fixture.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include <fmt/format.h>

#include "testsupport/pdf_builder.hpp"

namespace sarnitex::assemble_test {

std::string numbered_document(int pages, const std::string& info) {
  testsupport::PdfBuilder b;
  std::string kids;
  for (int i = 0; i < pages; ++i) kids += fmt::format(" {} 0 R", 10 + 2 * i);
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.object(2, fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, pages));
  b.object(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  if (!info.empty()) b.object(4, "<< " + info + " >>");
  for (int i = 0; i < pages; ++i) {
    b.object(10 + 2 * i, fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] "
                                      "/Resources << /Font << /F1 3 0 R >> >> /Contents {} 0 R >>",
                                      11 + 2 * i));
    b.stream(11 + 2 * i, "", fmt::format("BT /F1 24 Tf 72 700 Td (Page {}) Tj ET", i + 1));
  }
  b.xref_table(info.empty() ? "/Root 1 0 R" : "/Root 1 0 R /Info 4 0 R");
  return b.str();
}

Fixture::Fixture() { testsupport::write_file(five, numbered_document(5)); }

ProcessResult Fixture::run(std::vector<std::string> args, const ProcessOptions& options) const {
  args.insert(args.begin(), cli);
  args.insert(args.begin(), runner.begin(), runner.end());
  return testsupport::run_process(args, options);
}

ProcessResult Fixture::shell(const std::string& command) const {
  return testsupport::run_process({"/bin/sh", "-c", "CLI='" + cli + "'; cd '" + dir.path() + "' && " + command});
}

std::string Fixture::encrypted(const std::string& name, const std::vector<std::string>& restrictions) const {
  if (!testsupport::have_program("qpdf")) return "";
  const std::string out = dir.file(name);
  std::vector<std::string> argv = {"qpdf", "--encrypt", "u", "o", "256"};
  argv.insert(argv.end(), restrictions.begin(), restrictions.end());
  argv.insert(argv.end(), {"--", five, out});
  const ProcessResult r = testsupport::run_process(argv);
  EXPECT_EQ(r.status, 0) << r.err;
  return out;
}

std::vector<std::string> page_texts(const std::string& path, const std::string& password) {
  std::vector<std::string> pages;
  std::vector<std::string> base = {"pdftotext", "-q"};
  if (!password.empty()) base.insert(base.end(), {"-upw", password});
  const ProcessResult info = testsupport::run_process({"qpdf", "--show-npages", "--password=" + password, path});
  const int count = info.status == 0 ? std::stoi(info.out) : 0;
  for (int n = 1; n <= count; ++n) {
    auto argv = base;
    argv.insert(argv.end(), {"-f", std::to_string(n), "-l", std::to_string(n), path, "-"});
    const ProcessResult r = testsupport::run_process(argv);
    std::string words;
    for (char c : r.out) {
      const bool space = c == ' ' || c == '\n' || c == '\f' || c == '\r' || c == '\t';
      if (space) {
        if (!words.empty() && words.back() != ' ') words += ' ';
      } else {
        words += c;
      }
    }
    while (!words.empty() && words.back() == ' ') words.pop_back();
    pages.push_back(words);
  }
  return pages;
}

bool qpdf_check_clean(const std::string& path, const std::string& password) {
  const ProcessResult r = testsupport::run_process({"qpdf", "--check", "--password=" + password, path});
  return r.status == 0 && r.err.empty() && r.out.find("WARNING") == std::string::npos;
}

void expect_refusals(const Fixture& f, const std::vector<Refusal>& cases, const std::vector<std::string>& absent) {
  for (const auto& c : cases) {
    const ProcessResult r = f.run(c.args);
    const std::string shown = fmt::format("{}", fmt::join(c.args, " "));
    EXPECT_EQ(r.status, 1) << shown;
    EXPECT_EQ(r.out, "") << shown;
    EXPECT_EQ(r.err, "sarnitex-cli: " + c.err + "\n") << shown;
    for (const auto& path : absent) EXPECT_FALSE(std::filesystem::exists(path)) << shown << ": " << path;
  }
}

bool have_pdf_tools() {
  return testsupport::have_program("qpdf") && testsupport::have_program("pdftotext") &&
         testsupport::have_program("pdfinfo");
}

}  // namespace sarnitex::assemble_test
