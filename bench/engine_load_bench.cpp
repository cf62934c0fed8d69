// Loading and registering a document in an engine session, next to
// `pdfinfo` (as processes) and next to a bare guarded open for reading (in
// process), on a generated 2,000-page file and its
// `qpdf --object-streams=generate` copy; then the peak memory of loading a
// generated file of about 300 MiB against its size plus 128 MiB.
//
//   engine_load_bench [--benchmark options]
//   engine_load_bench --load FILE     (the measured side: load one file)
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "bench_files.hpp"
#include "engine/engine.hpp"
#include "measured_run.hpp"
#include "render/open_document.hpp"
#include "render/raster_pool.hpp"
#include "cos/document.hpp"

namespace {

namespace sb = sarnitex::bench;
namespace support = sarnitex::support;

// The whole file in one buffer of its exact size.
support::SharedBytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  const std::streamoff size = in.tellg();
  support::Bytes bytes(size > 0 ? static_cast<std::size_t>(size) : 0);
  in.seekg(0);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return support::SharedBytes(std::move(bytes));
}

int load_one(const std::string& path) {
  const sarnitex::render::RasterWorkerDrain drain;
  sarnitex::engine::Engine engine;
  auto id = engine.open_bytes_guarded(path, path, read_file(path), std::nullopt);
  if (!id) {
    std::fprintf(stderr, "%s\n", id.error().message().c_str());
    return 1;
  }
  std::printf("%zu\n", engine.find_session(*id)->report.pages.size());
  return 0;
}

// The measured side of a bare open for reading, for comparison.
int open_one(const std::string& path) {
  auto report = sarnitex::render::open_document_checked(read_file(path), std::nullopt);
  if (!report) {
    std::fprintf(stderr, "%s\n", report.error().message().c_str());
    return 1;
  }
  std::printf("%zu\n", report->pages.size());
  return 0;
}

struct Files {
  std::string plain = sb::large_pdf(2000);
  sb::PdfInFolder folder{plain};
  const std::string& plain_path = folder.in;
  sb::ObjectStreamFile objstm{plain};
};
Files& files() {
  static Files f;
  return f;
}

// A fresh buffer for each open: a second open of one buffer reuses its report.
support::SharedBytes fresh(const support::SharedBytes& bytes) { return support::SharedBytes(bytes.to_vector()); }

// The same engine load in process, for the ratio against a bare open.
void BM_EngineLoad(benchmark::State& state, bool objstm) {
  const std::string path = objstm ? files().objstm.path : files().plain_path;
  if (path.empty()) return state.SkipWithError("qpdf could not make the object-stream copy");
  const support::SharedBytes bytes = read_file(path);
  for (auto _ : state) {
    state.PauseTiming();
    support::SharedBytes copy = fresh(bytes);
    state.ResumeTiming();
    sarnitex::engine::Engine engine;
    benchmark::DoNotOptimize(engine.open_bytes_guarded("bench.pdf", std::nullopt, std::move(copy), std::nullopt));
  }
}
void BM_BareOpen(benchmark::State& state, bool objstm) {
  const std::string path = objstm ? files().objstm.path : files().plain_path;
  if (path.empty()) return state.SkipWithError("qpdf could not make the object-stream copy");
  const support::SharedBytes bytes = read_file(path);
  for (auto _ : state) benchmark::DoNotOptimize(sarnitex::render::open_document_checked(bytes, std::nullopt));
}
void BM_ObjectLayerOpen(benchmark::State& state, bool objstm) {
  const std::string path = objstm ? files().objstm.path : files().plain_path;
  if (path.empty()) return state.SkipWithError("qpdf could not make the object-stream copy");
  const support::SharedBytes bytes = read_file(path);
  for (auto _ : state)
    benchmark::DoNotOptimize(sarnitex::cos::Document::open(bytes.owner(), std::nullopt, 1u << 30));
}
BENCHMARK_CAPTURE(BM_EngineLoad, plain, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_BareOpen, plain, false)->Unit(benchmark::kMillisecond);
// Starting and releasing the renderer copy of a session (7 workers).
void BM_PoolStart(benchmark::State& state) {
  const support::SharedBytes bytes = read_file(files().plain_path);
  for (auto _ : state) benchmark::DoNotOptimize(sarnitex::render::raster_pool(bytes, 7, {}, false));
}
BENCHMARK(BM_PoolStart)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ObjectLayerOpen, plain, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_EngineLoad, objstm, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_BareOpen, objstm, true)->Unit(benchmark::kMillisecond);

void compare(const std::string& name, const std::string& path) {
  if (path.empty()) return;
  const support::SharedBytes bytes = read_file(path);
  const double load = sb::seconds_per_run(
      [&] {
        sarnitex::engine::Engine engine;
        benchmark::DoNotOptimize(engine.open_bytes_guarded("bench.pdf", std::nullopt, fresh(bytes), std::nullopt));
      },
      5);
  const double bare = sb::seconds_per_run(
      [&] { benchmark::DoNotOptimize(sarnitex::render::open_document_checked(bytes, std::nullopt)); }, 5);
  const sb::Run ours = sb::repeated({sb::self_path(), "--load", path}, 5);
  const sb::Run bare_process = sb::repeated({sb::self_path(), "--open", path}, 5);
  const sb::Run peer = sb::repeated({"pdfinfo", path}, 5);
  const double to_peer = ours.seconds / peer.seconds;
  const double to_bare = load / bare;
  std::printf("%s: load+register %.1f ms, bare open %.1f ms, ratio %.3f (goal <= 1.25 %s); as processes: load %.1f "
              "ms, bare open %.1f ms, pdfinfo %.1f ms, load/pdfinfo %.3f (goal <= 2.0 %s)\n",
              name.c_str(), load * 1e3, bare * 1e3, to_bare, to_bare <= 1.25 ? "met" : "MISSED", ours.seconds * 1e3,
              bare_process.seconds * 1e3, peer.seconds * 1e3, to_peer,
              ours.ok && peer.ok && to_peer <= 2.0 ? "met" : "MISSED");
}

// About 300 MiB: 2,000 pages whose content streams hold 150 KiB each.
void peak_on_large_file() {
  std::string out = "%PDF-1.7\n";
  std::vector<std::size_t> offsets;
  auto object = [&](const std::string& body) {
    offsets.push_back(out.size());
    out += fmt::format("{} 0 obj\n{}\nendobj\n", offsets.size(), body);
  };
  const int pages = 2000;
  std::string kids;
  for (int i = 0; i < pages; ++i) kids += fmt::format("{} 0 R ", 3 + 2 * i);
  object("<< /Type /Catalog /Pages 2 0 R >>");
  object(fmt::format("<< /Type /Pages /Kids [{}] /Count {} /MediaBox [0 0 612 792] >>", kids, pages));
  const std::string content(150 * 1024, ' ');
  for (int i = 0; i < pages; ++i) {
    object(fmt::format("<< /Type /Page /Parent 2 0 R /Contents {} 0 R >>", 4 + 2 * i));
    object(fmt::format("<< /Length {} >>\nstream\n{}\nendstream", content.size(), content));
  }
  out += sb::classic_xref_section(offsets, out.size());
  const std::string path = (files().folder.dir / "large.pdf").string();
  std::ofstream(path, std::ios::binary) << out;
  const std::size_t size_mib = out.size() >> 20;
  out.clear();
  out.shrink_to_fit();
  const sb::Run run = sb::measured({sb::self_path(), "--load", path});
  const sb::Run bare = sb::measured({sb::self_path(), "--open", path});
  const double peak_mib = run.peak_kib / 1024.0;
  std::printf("large file %zu MiB: load peak %.1f MiB (goal < size + 128 MiB: %s); bare open peak %.1f MiB\n",
              size_mib, peak_mib, run.ok && peak_mib < static_cast<double>(size_mib) + 128 ? "met" : "MISSED",
              bare.peak_kib / 1024.0);
  std::filesystem::remove(path);
}

}  // namespace

int main(int argc, char** argv) {
  if (sb::measure_entry(argc, argv)) return 0;
  if (argc == 3 && std::strcmp(argv[1], "--load") == 0) return load_one(argv[2]);
  if (argc == 3 && std::strcmp(argv[1], "--open") == 0) return open_one(argv[2]);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  compare("2,000 pages, classic table", files().plain_path);
  compare("2,000 pages, object streams", files().objstm.ok ? files().objstm.path : std::string());
  peak_on_large_file();
  sarnitex::render::drain_raster_workers();
  return 0;
}
