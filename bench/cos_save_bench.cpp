// A full rewrite of a large object-stream file (open, write every object
// anew with object streams, write the file), next to `qpdf in out` on the
// same file. The file is made here as in cos_open_bench: a 2,000-page PDF
// written directly, then rewritten by qpdf with object streams. Prints the
// ratio of the two at the end.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "cos/document.hpp"
#include "cos/save.hpp"
#include "support/file_write.hpp"

extern char** environ;

using namespace sarnitex;

namespace {

std::string g_dir;
std::string g_file;  // the object-stream file
std::shared_ptr<const support::Bytes> g_bytes;

int run(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A plain PDF of `pages` pages, each with its own content stream and an annotation.
std::string make_source(int pages) {
  std::string out = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
  std::vector<std::size_t> offsets;
  auto object = [&](const std::string& body) {
    offsets.push_back(out.size());
    out += fmt::format("{} 0 obj\n{}\nendobj\n", offsets.size(), body);
  };
  // 1 catalog, 2 pages, 3 font; then per page: page, contents, annotation.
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
  const std::size_t xref = out.size();
  out += fmt::format("xref\n0 {}\n0000000000 65535 f\r\n", offsets.size() + 1);
  for (std::size_t o : offsets) out += fmt::format("{:010} 00000 n\r\n", o);
  out += fmt::format("trailer\n<< /Size {} /Root 1 0 R >>\nstartxref\n{}\n%%EOF\n", offsets.size() + 1, xref);
  return out;
}

bool prepare() {
  char tmpl[] = "/tmp/sarnitex-bench-XXXXXX";
  if (!mkdtemp(tmpl)) return false;
  g_dir = tmpl;
  const std::string source = g_dir + "/source.pdf";
  std::ofstream(source, std::ios::binary) << make_source(2000);
  g_file = g_dir + "/objstm.pdf";
  if (run({"qpdf", "--object-streams=generate", source, g_file}) != 0) return false;
  std::ifstream in(g_file, std::ios::binary);
  g_bytes = std::make_shared<const support::Bytes>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

// Open, rewrite in full (object streams kept, as qpdf keeps them) and write the file.
std::size_t rewrite(bool object_streams) {
  auto doc = cos::Document::open(g_bytes, std::nullopt, cos::Document::kMaxDecodeLimit);
  if (!doc) return 0;
  cos::SaveOptions options;
  options.use_object_streams = object_streams;
  auto bytes = doc->save(options);
  if (!bytes) return 0;
  if (!support::write_file_atomic(g_dir + "/ours.pdf", *bytes)) return 0;
  return bytes->size();
}

void BM_CosFullRewriteObjectStreams(benchmark::State& state) {
  std::size_t size = 0;
  for (auto _ : state) benchmark::DoNotOptimize(size = rewrite(true));
  state.counters["bytes"] = static_cast<double>(size);
}
BENCHMARK(BM_CosFullRewriteObjectStreams)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CosFullRewritePlain(benchmark::State& state) {
  std::size_t size = 0;
  for (auto _ : state) benchmark::DoNotOptimize(size = rewrite(false));
  state.counters["bytes"] = static_cast<double>(size);
}
BENCHMARK(BM_CosFullRewritePlain)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_QpdfRewrite(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(run({"qpdf", g_file, g_dir + "/qpdf.pdf"}));
}
BENCHMARK(BM_QpdfRewrite)->Unit(benchmark::kMillisecond)->UseRealTime();

double seconds_per_run(const std::function<void()>& f, int runs) {
  f();  // warm up
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < runs; ++i) f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / runs;
}

}  // namespace

int main(int argc, char** argv) {
  if (!prepare()) {
    std::fprintf(stderr, "cos_save_bench: qpdf is needed to make the object-stream file\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  const double ours = seconds_per_run([] { benchmark::DoNotOptimize(rewrite(true)); }, 10);
  const double qpdf = seconds_per_run([] { benchmark::DoNotOptimize(run({"qpdf", g_file, g_dir + "/qpdf.pdf"})); }, 5);
  const bool checked = run({"qpdf", "--check", g_dir + "/ours.pdf"}) == 0;
  std::printf("file: %zu bytes; rewritten: %zu bytes (qpdf --check %s)\n", g_bytes->size(), rewrite(true),
              checked ? "passes" : "FAILS");
  std::printf("cos full rewrite: %.1f ms; qpdf in out: %.1f ms; ratio %.3f\n", ours * 1e3, qpdf * 1e3, ours / qpdf);
  benchmark::Shutdown();
  for (const char* name : {"/source.pdf", "/objstm.pdf", "/ours.pdf", "/qpdf.pdf"}) std::remove((g_dir + name).c_str());
  rmdir(g_dir.c_str());
  return checked ? 0 : 1;
}
