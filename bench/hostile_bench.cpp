// The hostile files next to qpdf --check: each reader runs on each file in
// a child process of its own (this program again, with --child), so that
// its time and peak resident memory are its own; a child is stopped past
// the time limit and cannot map more than the memory limit. Prints one row
// per file and reader with the ratios of its time and memory to qpdf's, and
// marks rows over the targets of 2 s and 512 MiB.
//
//   hostile_bench [--timeout SECONDS] [--memory-limit MIB] [--only NAME-PREFIX]
#include <fmt/format.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "content/content.hpp"
#include "corvane/reader.hpp"
#include "cos/document.hpp"
#include "cos/save.hpp"
#include "cos/writer.hpp"
#include "maldrin_syntax/pages.hpp"
#include "maldrin_syntax/repair.hpp"
#include "maldrin_syntax/xref.hpp"
#include "support/file_write.hpp"
#include "testsupport/hostile.hpp"
#include "bench_files.hpp"

namespace {

using namespace sarnitex;
namespace ms = sarnitex::maldrin_syntax;

constexpr double kTargetSeconds = 2.0;
constexpr double kTargetMib = 512.0;

// ---------------------------------------------------------------- the children

// The file read as pdfprobe reads it (an unreadable file reads as empty).
std::shared_ptr<const support::Bytes> read_bytes(const std::string& path) {
  auto data = support::read_file(path);
  return std::make_shared<const support::Bytes>(data ? std::move(*data) : support::Bytes());
}

// Each prints one line on what it made of the file; 0 for a result, 1 for
// a clean error.
int child_cos(const std::string& path) {
  auto doc = cos::Document::open(read_bytes(path), std::nullopt, cos::Document::kMaxDecodeLimit);
  if (!doc) return std::printf("%s\n", doc.error().message().c_str()), 1;
  std::size_t loaded = 0, failed = 0;
  for (std::uint32_t n : doc->object_numbers()) ++(doc->load_object(n) ? loaded : failed);
  std::printf("%zu objects, %zu unreadable\n", loaded, failed);
  return 0;
}

int child_cos_save_full(const std::string& path) {
  auto doc = cos::Document::open(read_bytes(path), std::nullopt, cos::Document::kMaxDecodeLimit);
  if (!doc) return std::printf("%s\n", doc.error().message().c_str()), 1;
  // Written as pdfprobe --save --full writes: into a temporary file as it
  // is produced, renamed into place, then removed.
  const std::string target = path + ".saved.pdf";
  auto file = support::AtomicFileWriter::create(target);
  if (!file) return std::printf("%s\n", file.error().c_str()), 1;
  cos::FileSink sink(*file);
  if (auto saved = doc->save(cos::SaveOptions{}, sink); !saved)
    return std::printf("%s\n", saved.error().message().c_str()), 1;
  if (auto committed = file->commit(); !committed) return std::printf("%s\n", committed.error().c_str()), 1;
  std::printf("%ju bytes written\n", static_cast<std::uintmax_t>(std::filesystem::file_size(target)));
  std::filesystem::remove(target);
  return 0;
}

// The content of every page object tokenized and written back.
int child_content(const std::string& path) {
  auto doc = cos::Document::open(read_bytes(path), std::nullopt, cos::Document::kMaxDecodeLimit);
  if (!doc) return std::printf("%s\n", doc.error().message().c_str()), 1;
  std::size_t pages = 0, operations = 0, skipped = 0;
  for (std::uint32_t n : doc->object_numbers()) {
    auto object = doc->load_object(n);
    const cos::Dictionary* dict = object ? (*object)->as_dictionary() : nullptr;
    const cos::Object* type = dict ? dict->get("Type") : nullptr;
    const cos::Object* contents = dict ? dict->get("Contents") : nullptr;
    if (!type || !type->is_name("Page") || !contents) continue;
    ++pages;
    auto budget = cos::DecodeBudget::of(cos::Document::kMaxDecodeLimit);
    content::JoinedContent joined;
    for (auto& stream : doc->decode_content_streams(budget, *contents)) {
      if (!stream) return std::printf("%s\n", stream.error().message().c_str()), 1;
      joined.bytes.insert(joined.bytes.end(), stream->first.begin(), stream->first.end());
      joined.bytes.push_back(' ');
      joined.stream_ends.push_back(joined.bytes.size());
    }
    const content::ParsedContent parsed = content::parse_content(joined.bytes, joined.stream_ends);
    operations += parsed.operations.size();
    skipped += parsed.skipped;
    (void)content::encode_operations(parsed.operations);
  }
  std::printf("%zu pages, %zu operations, %zu skipped\n", pages, operations, skipped);
  return 0;
}

int child_maldrin(const std::string& path) {
  const support::SharedBytes file(read_bytes(path));
  std::optional<ms::SyntaxDocument> document;
  auto loaded = ms::maldrin_load_document(file, {});
  if (loaded) document = loaded->document;
  else if (loaded.error().error) return std::printf("load refused\n"), 1;
  if (!document || ms::maldrin_has_late_objects(file.view())) {
    if (auto rebuilt = ms::maldrin_load_by_repair(file, {})) document = std::move(*rebuilt);
  }
  if (!document) return std::printf("no readable structure\n"), 1;
  auto list = ms::maldrin_page_list(*document);
  if (!list) return std::printf("no pages\n"), 1;
  std::printf("%zu pages\n", list->pages.size());
  return 0;
}

int child_corvane(const std::string& path) {
  const auto bytes = read_bytes(path);
  corvane::CorvaneReadOptions options;
  options.decode_limit = corvane::kDocumentDecodeLimit;
  auto doc = corvane::corvane_read_document(*bytes, options);
  if (!doc) return std::printf("%s\n", doc.error().message().c_str()), 1;
  std::printf("%zu objects\n", doc->objects.size());
  return 0;
}

// Writes the files into `dir`, in a process of its own so that the parent,
// whose memory every child it starts begins with, stays small.
int write_files(const std::filesystem::path& dir, const std::string& only) {
  for (const auto& file : testsupport::hostile::all_files())
    if (file.name.starts_with(only)) std::ofstream(dir / (file.name + ".pdf"), std::ios::binary) << file.bytes;
  return 0;
}

int run_child(const std::string& reader, const std::string& path, std::uint64_t memory_limit) {
  const rlimit limit{memory_limit, memory_limit};
  setrlimit(RLIMIT_AS, &limit);
  try {
    if (reader == "cos") return child_cos(path);
    if (reader == "cos-save-full") return child_cos_save_full(path);
    if (reader == "content") return child_content(path);
    if (reader == "maldrin") return child_maldrin(path);
    if (reader == "corvane") return child_corvane(path);
  } catch (const std::exception& e) {
    std::printf("exception: %s\n", e.what());
    return 3;
  }
  std::printf("unknown reader %s\n", reader.c_str());
  return 2;
}

// ---------------------------------------------------------------- the parent

struct Run {
  double seconds = 0;
  double peak_mib = 0;
  std::string outcome;  // the child's line, or how it ended
  bool finished = false;
};

// Runs argv with standard output to `out_path` (or discarded), stops it
// past the time limit and reads its peak resident size.
Run measure(const std::vector<std::string>& args, double timeout, const std::string& out_path) {
  Run run;
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = bench::spawn_quiet(args, out_path);
  if (pid < 0) {
    run.outcome = fmt::format("cannot start {}", args[0]);
    return run;
  }
  int status = 0;
  rusage usage{};
  bool stopped = false;
  for (;;) {
    const pid_t done = wait4(pid, &status, WNOHANG, &usage);
    if (done == pid) break;
    if (!stopped && std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() > timeout) {
      kill(pid, SIGKILL);
      stopped = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.peak_mib = static_cast<double>(usage.ru_maxrss) / 1024.0;
  std::ifstream out(out_path);
  std::getline(out, run.outcome);
  if (stopped) {
    run.outcome = fmt::format("stopped after {:.0f} s", timeout);
  } else if (WIFSIGNALED(status)) {
    run.outcome = fmt::format("killed by signal {} {}", WTERMSIG(status), run.outcome);
  } else {
    run.finished = true;
    const int code = WEXITSTATUS(status);
    if (code > 1) run.outcome = fmt::format("exit {} {}", code, run.outcome);
    if (code == 1) run.outcome = "error: " + run.outcome;
  }
  if (run.outcome.size() > 60) run.outcome = run.outcome.substr(0, 57) + "...";
  return run;
}

std::string self_path() {
  std::error_code ec;
  const auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string("hostile_bench") : p.string();
}

// The readers run on a file: every reader, and the tokenizer and the saver
// on the files made for them.
std::vector<std::string> readers_for(const std::string& name) {
  std::vector<std::string> readers{"cos", "maldrin", "corvane"};
  if (name.starts_with("4-")) readers.push_back("content");
  if (name.starts_with("6-")) readers.push_back("cos-save-full");
  return readers;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  double timeout = 15;
  std::uint64_t memory_mib = 2048;
  std::string only;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const bool has_value = i + 1 < args.size();
    if (args[i] == "--child" && i + 3 < args.size()) {
      return run_child(args[i + 1], args[i + 2], std::stoull(args[i + 3]) << 20);
    } else if (args[i] == "--write-files" && i + 2 < args.size()) {
      return write_files(args[i + 1], args[i + 2]);
    } else if (args[i] == "--timeout" && has_value) {
      timeout = std::stod(args[++i]);
    } else if (args[i] == "--memory-limit" && has_value) {
      memory_mib = std::stoull(args[++i]);
    } else if (args[i] == "--only" && has_value) {
      only = args[++i];
    } else {
      std::fprintf(stderr, "usage: hostile_bench [--timeout SECONDS] [--memory-limit MIB] [--only NAME-PREFIX]\n");
      return 2;
    }
  }

  char dir_template[] = "/tmp/hostile_bench.XXXXXX";
  if (!mkdtemp(dir_template)) {
    std::perror("mkdtemp");
    return 2;
  }
  const std::filesystem::path dir(dir_template);
  const std::string self = self_path();
  const std::string out_path = (dir / "child-output.txt").string();
  const bool have_qpdf = std::system("qpdf --version > /dev/null 2>&1") == 0;

  std::printf("time limit %.0f s, memory limit %llu MiB; targets %.0f s and %.0f MiB\n", timeout,
              static_cast<unsigned long long>(memory_mib), kTargetSeconds, kTargetMib);
  std::printf("%-30s %10s %-14s %9s %9s %17s  %s\n", "file", "size", "reader", "time s", "peak MiB",
              "x qpdf time, mem", "result");
  if (const Run written = measure({self, "--write-files", dir.string(), only}, 600, out_path);
      !written.finished || !written.outcome.empty()) {
    std::fprintf(stderr, "hostile_bench: cannot write the files\n");
    return 2;
  }
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    if (entry.path().extension() == ".pdf") files.push_back(entry.path());
  // The names begin with their number in the table.
  std::sort(files.begin(), files.end());
  bool all_within = true;
  for (const auto& file_path : files) {
    const std::string name = file_path.stem().string();
    const std::string path = file_path.string();
    const auto size = std::filesystem::file_size(file_path);
    std::optional<Run> qpdf;
    if (have_qpdf) {
      qpdf = measure({"qpdf", "--check", path}, timeout, out_path);
      std::printf("%-30s %10ju %-14s %9.2f %9.1f %17s  %s\n", name.c_str(), static_cast<std::uintmax_t>(size), "qpdf --check",
                  qpdf->seconds, qpdf->peak_mib, "", qpdf->finished ? "answered" : qpdf->outcome.c_str());
    }
    for (const std::string& reader : readers_for(name)) {
      const Run run = measure({self, "--child", reader, path, std::to_string(memory_mib)}, timeout, out_path);
      const bool within = run.finished && run.seconds <= kTargetSeconds && run.peak_mib <= kTargetMib;
      all_within = all_within && within;
      const std::string ratio = qpdf && qpdf->seconds > 0 && qpdf->peak_mib > 0
                                    ? fmt::format("{:.2f}, {:.2f}", run.seconds / qpdf->seconds, run.peak_mib / qpdf->peak_mib)
                                    : "";
      std::printf("%-30s %10s %-14s %9.2f %9.1f %17s  %s%s\n", "", "", reader.c_str(), run.seconds, run.peak_mib,
                  ratio.c_str(), within ? "" : "OVER ", run.outcome.c_str());
      std::fflush(stdout);
    }
    std::filesystem::remove(path);
  }
  std::filesystem::remove_all(dir);
  std::printf(all_within ? "every reader within the targets\n" : "some readers over the targets (OVER)\n");
  return 0;
}
