#pragma once
// What the peer-comparison benchmarks share: running a peer tool quietly,
// a large generated PDF, and that PDF rewritten by qpdf with object
// streams in a private temporary folder.
#include <fmt/format.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace sarnitex::bench {

// The extra PDFs a benchmark also runs on: the paths listed in
// SARNITEX_BENCH_PDFS, separated by ':' (empty entries skipped).
inline std::vector<std::string> bench_pdfs_from_environment() {
  std::vector<std::string> paths;
  const char* list = std::getenv("SARNITEX_BENCH_PDFS");
  if (!list) return paths;
  const std::string all = list;
  for (std::size_t start = 0; start <= all.size();) {
    const std::size_t end = std::min(all.find(':', start), all.size());
    if (end > start) paths.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return paths;
}

// The files a report benchmark reads: `generated`, the six largest PDFs
// under /usr/share/doc, then those of SARNITEX_BENCH_PDFS.
inline std::vector<std::string> bench_files(const std::string& generated) {
  std::vector<std::pair<std::uintmax_t, std::string>> found;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator("/usr/share/doc", ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->path().extension() == ".pdf" && it->is_regular_file(ec)) found.emplace_back(it->file_size(ec), it->path());
  }
  std::sort(found.rbegin(), found.rend());
  std::vector<std::string> files{generated};
  for (std::size_t i = 0; i < found.size() && i < 6; ++i) files.push_back(found[i].second);
  for (const std::string& p : bench_pdfs_from_environment()) files.push_back(p);
  return files;
}

// Starts a program with its standard error discarded and its standard
// output written to `stdout_path` (by default discarded too); its process
// id, or -1.
inline pid_t spawn_quiet(const std::vector<std::string>& args, const std::string& stdout_path = "/dev/null") {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

// Runs a program with its output discarded; the exit status, or -1.
inline int run_quiet(const std::vector<std::string>& args) {
  const pid_t pid = spawn_quiet(args);
  if (pid < 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The classic table and trailer for objects 1..n at the given offsets.
inline std::string classic_xref_section(const std::vector<std::size_t>& offsets, std::size_t xref_offset) {
  std::string out = fmt::format("xref\n0 {}\n0000000000 65535 f\r\n", offsets.size() + 1);
  for (std::size_t o : offsets) out += fmt::format("{:010} 00000 n\r\n", o);
  out += fmt::format("trailer\n<< /Size {} /Root 1 0 R >>\nstartxref\n{}\n%%EOF\n", offsets.size() + 1, xref_offset);
  return out;
}

// A plain PDF with a classic table: catalog, page tree, a font, and per
// page the page, its content stream and a link annotation.
inline std::string large_pdf(int pages) {
  std::string out = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
  std::vector<std::size_t> offsets;
  auto object = [&](const std::string& body) {
    offsets.push_back(out.size());
    out += fmt::format("{} 0 obj\n{}\nendobj\n", offsets.size(), body);
  };
  std::string kids;
  for (int i = 0; i < pages; ++i) kids += fmt::format("{} 0 R ", 4 + 3 * i);
  object("<< /Type /Catalog /Pages 2 0 R >>");
  object(fmt::format("<< /Type /Pages /Kids [{}] /Count {} /MediaBox [0 0 612 792] >>", kids, pages));
  object("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  for (int i = 0; i < pages; ++i) {
    const int page = 4 + 3 * i;
    object(fmt::format("<< /Type /Page /Parent 2 0 R /Contents {} 0 R /Annots [{} 0 R] /Resources << /Font << /F1 3 0 R >> "
                       "/ProcSet [/PDF /Text] >> /CropBox [0 0 612 792] /Rotate 0 >>",
                       page + 1, page + 2));
    std::string content;
    for (int k = 0; k < 20; ++k)
      content += fmt::format("BT /F1 10 Tf 72 {} Td (Page {} line {}: some text to fill the page) Tj ET\n", 740 - 14 * k, i, k);
    object(fmt::format("<< /Length {} >>\nstream\n{}\nendstream", content.size(), content));
    object(fmt::format("<< /Type /Annot /Subtype /Link /Rect [72 {} 300 {}] /Border [0 0 0] /A << /S /URI /URI "
                       "(https://example.invalid/page/{}) >> /P {} 0 R >>",
                       100, 120, i, page));
  }
  return out + classic_xref_section(offsets, out.size());
}

// A generated PDF rewritten by `qpdf --object-streams=generate` in a
// private temporary folder that is removed with this object.
// A PDF written as in.pdf into a private temporary folder, with out.pdf
// beside it for what a run writes; the folder goes with the object.
struct PdfInFolder {
  std::filesystem::path dir;
  std::string in;   // the PDF
  std::string out;  // where a run writes

  explicit PdfInFolder(const std::string& pdf) {
    char tmpl[] = "/tmp/sarnitex-bench-XXXXXX";
    if (!mkdtemp(tmpl)) std::abort();
    dir = tmpl;
    in = (dir / "in.pdf").string();
    out = (dir / "out.pdf").string();
    std::ofstream(in, std::ios::binary) << pdf;
  }
  ~PdfInFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
  PdfInFolder(const PdfInFolder&) = delete;
  PdfInFolder& operator=(const PdfInFolder&) = delete;
};

struct ObjectStreamFile {
  std::filesystem::path dir;
  std::string path;     // the object-stream file
  std::string bytes;    // its contents
  bool ok = false;      // false when qpdf could not make it

  explicit ObjectStreamFile(const std::string& plain_pdf) {
    char tmpl[] = "/tmp/sarnitex-bench-XXXXXX";
    if (!mkdtemp(tmpl)) return;
    dir = tmpl;
    const std::string source = (dir / "source.pdf").string();
    std::ofstream(source, std::ios::binary) << plain_pdf;
    path = (dir / "objstm.pdf").string();
    if (run_quiet({"qpdf", "--object-streams=generate", source, path}) != 0) return;
    std::ifstream in(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    ok = !bytes.empty();
  }
  ~ObjectStreamFile() {
    std::error_code ignored;
    if (!dir.empty()) std::filesystem::remove_all(dir, ignored);
  }
  ObjectStreamFile(const ObjectStreamFile&) = delete;
  ObjectStreamFile& operator=(const ObjectStreamFile&) = delete;
};

// Mean seconds of one call over `runs` calls, after one warm-up call.
inline double seconds_per_run(const std::function<void()>& f, int runs) {
  f();
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < runs; ++i) f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / runs;
}

}  // namespace sarnitex::bench
