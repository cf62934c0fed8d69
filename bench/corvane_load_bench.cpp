// Whole-file loading through the secondary object reader: a large file
// whose objects sit in object streams, read with one worker and with every
// core, next to `qpdf --check` on the same file (skipped without qpdf).
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "bench_files.hpp"
#include "corvane/reader.hpp"

namespace {

constexpr int kPages = 40000;

std::string deflate(const std::string& data) {
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  std::string out(size, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
            static_cast<uLong>(data.size()), 6);
  out.resize(size);
  return out;
}

// A plain file: catalog, page tree, a font, and per page the page, its
// content stream and a text annotation.
std::string plain_file() {
  std::string out = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
  std::vector<std::size_t> offsets;
  const auto object = [&](const std::string& body) {
    offsets.push_back(out.size());
    out += fmt::format("{} 0 obj\n{}\nendobj\n", offsets.size(), body);
  };
  std::string kids;
  for (int i = 0; i < kPages; ++i) kids += fmt::format("{} 0 R ", 4 + 3 * i);
  object("<< /Type /Catalog /Pages 2 0 R >>");
  object(fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, kPages));
  object("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  for (int i = 0; i < kPages; ++i) {
    const int page = 4 + 3 * i;
    object(fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> "
                       "/Contents {} 0 R /Annots [{} 0 R] >>",
                       page + 1, page + 2));
    const std::string content =
        deflate(fmt::format("BT /F1 12 Tf 72 720 Td (Page {} of the benchmark file) Tj ET\n0.5 g 72 72 {} 144 re f\n",
                            i + 1, 100 + i % 300));
    offsets.push_back(out.size());
    out += fmt::format("{} 0 obj\n<< /Filter /FlateDecode /Length {} >>\nstream\n", offsets.size(), content.size());
    out += content + "\nendstream\nendobj\n";
    object(fmt::format("<< /Type /Annot /Subtype /Text /Rect [10.5 10.5 30 30] /Contents (Note {} \\(reviewed\\)) "
                       "/C [1 0.5 0] /Open false /NM (n{}) >>",
                       i, i));
  }
  return out + sarnitex::bench::classic_xref_section(offsets, out.size());
}

using LargeFile = sarnitex::bench::ObjectStreamFile;

const LargeFile& large_file() {
  static const LargeFile f(plain_file());
  return f;
}

void BM_CorvaneLoad(benchmark::State& state) {
  const LargeFile& f = large_file();
  if (!f.ok) {
    state.SkipWithError("qpdf could not write the object-stream file");
    return;
  }
  sarnitex::corvane::CorvaneReadOptions options;
  options.decode_limit = sarnitex::corvane::kDocumentDecodeLimit;
  options.workers = static_cast<unsigned>(state.range(0));
  std::size_t objects = 0;
  for (auto _ : state) {
    auto doc = sarnitex::corvane::corvane_read_document(sarnitex::support::as_bytes(f.bytes), options);
    if (!doc) {
      state.SkipWithError("load failed");
      return;
    }
    objects = doc->objects.size();
    benchmark::DoNotOptimize(objects);
  }
  state.counters["objects"] = static_cast<double>(objects);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.bytes.size()));
}
// 1 worker, then every core (0).
BENCHMARK(BM_CorvaneLoad)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_QpdfCheck(benchmark::State& state) {
  const LargeFile& f = large_file();
  if (!f.ok) {
    state.SkipWithError("qpdf could not write the object-stream file");
    return;
  }
  for (auto _ : state) {
    if (sarnitex::bench::run_quiet({"qpdf", "--check", f.path}) != 0) {
      state.SkipWithError("qpdf --check failed");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.bytes.size()));
}
BENCHMARK(BM_QpdfCheck)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
