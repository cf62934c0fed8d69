// A full rewrite (`pdfprobe FILE --save OUT --full`: open, rewrite every
// reachable object, stream the output into a temporary file) next to
// `qpdf in out`, on two generated files: one made mostly of large Flate and
// DCT images (at least 30 MB), and the 2,000-page file rewritten by qpdf
// with object streams. Each side runs as its own process, so the figures
// are its wall time and its peak resident memory (from wait4). Prints, per
// file, the time ratio and both peaks, against the goals: time at most half
// of qpdf's, peak at most the input's size plus 32 MiB.
#include <benchmark/benchmark.h>
#include <jpeglib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>

#include "bench_files.hpp"
#include "measured_run.hpp"
#include "cos/document.hpp"
#include "cos/save.hpp"
#include "support/file_write.hpp"

using namespace sarnitex;

namespace {

// ---------------------------------------------------------------- the rewrite itself

// Open, rewrite in full and write the file as pdfprobe --save --full does.
bool rewrite_file(const std::shared_ptr<const support::Bytes>& bytes, const std::string& out, bool object_streams) {
  auto doc = cos::Document::open(bytes, std::nullopt, cos::Document::kMaxDecodeLimit);
  if (!doc) return false;
  auto file = support::AtomicFileWriter::create(out);
  if (!file) return false;
  cos::FileSink sink(*file);
  cos::SaveOptions options;
  options.use_object_streams = object_streams;
  return doc->save(options, sink) && file->commit();
}

// ---------------------------------------------------------------- the image-heavy file

// Deterministic bytes that compress a little: a smooth ramp with noise.
std::vector<std::uint8_t> pixels(int width, int height, std::uint32_t seed) {
  std::vector<std::uint8_t> out(static_cast<std::size_t>(width) * height * 3);
  std::uint32_t x = seed * 2654435761u + 1;
  for (std::size_t i = 0; i < out.size(); ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    out[i] = static_cast<std::uint8_t>((i / 3 % static_cast<std::size_t>(width)) / 4 + (x & 0x3F));
  }
  return out;
}

std::string jpeg_of(const std::vector<std::uint8_t>& rgb, int width, int height) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &buffer, &size);
  c.image_width = static_cast<JDIMENSION>(width);
  c.image_height = static_cast<JDIMENSION>(height);
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 92, TRUE);
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(rgb.data() + static_cast<std::size_t>(c.next_scanline) * width * 3);
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::string out(reinterpret_cast<const char*>(buffer), size);
  std::free(buffer);
  return out;
}

std::string flate_of(const std::vector<std::uint8_t>& data) {
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  std::string out(size, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &size, data.data(), static_cast<uLong>(data.size()), 1);
  out.resize(size);
  return out;
}

// One page per image, alternately DCT and Flate, until the images hold at
// least `min_image_bytes`.
std::string image_heavy_pdf(std::size_t min_image_bytes) {
  constexpr int kSide = 1024;
  std::string out = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
  std::vector<std::size_t> offsets;
  auto object = [&](const std::string& body) {
    offsets.push_back(out.size());
    out += fmt::format("{} 0 obj\n{}\nendobj\n", offsets.size(), body);
  };
  std::vector<std::string> images;
  std::size_t total = 0;
  for (std::uint32_t i = 0; total < min_image_bytes; ++i) {
    const auto rgb = pixels(kSide, kSide, i);
    images.push_back(i % 2 == 0 ? jpeg_of(rgb, kSide, kSide) : flate_of(rgb));
    total += images.back().size();
  }
  const int pages = static_cast<int>(images.size());
  std::string kids;
  for (int i = 0; i < pages; ++i) kids += fmt::format("{} 0 R ", 3 + 3 * i);
  object("<< /Type /Catalog /Pages 2 0 R >>");
  object(fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, pages));
  for (int i = 0; i < pages; ++i) {
    const int page = 3 + 3 * i;
    object(fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 612] /Contents {} 0 R "
                       "/Resources << /XObject << /Im0 {} 0 R >> >> >>",
                       page + 1, page + 2));
    const std::string content = "q 612 0 0 612 0 0 cm /Im0 Do Q";
    object(fmt::format("<< /Length {} >>\nstream\n{}\nendstream", content.size(), content));
    const std::string& data = images[static_cast<std::size_t>(i)];
    object(fmt::format("<< /Type /XObject /Subtype /Image /Width {} /Height {} /ColorSpace /DeviceRGB "
                       "/BitsPerComponent 8 /Filter /{} /Length {} >>\nstream\n",
                       kSide, kSide, i % 2 == 0 ? "DCTDecode" : "FlateDecode", data.size()) +
           data + "\nendstream");
  }
  return out + bench::classic_xref_section(offsets, out.size());
}

// ---------------------------------------------------------------- one process, measured

std::unique_ptr<bench::ObjectStreamFile> g_pages;
std::shared_ptr<const support::Bytes> g_pages_bytes;

// Prints the side-by-side figures of one file; false when a goal is missed
// or the rewrite does not pass qpdf --check.
bool compare(const std::string& name, const std::string& input, const std::filesystem::path& dir) {
  const std::string ours = (dir / "ours.pdf").string(), theirs = (dir / "qpdf.pdf").string();
  const bench::Run a = bench::repeated({bench::self_path(), "--rewrite", input, ours}, 3, true);
  const bench::Run b = bench::repeated({"qpdf", input, theirs}, 3, true);
  const bool checked = bench::run_quiet({"qpdf", "--check", ours}) == 0;
  const double input_mib = static_cast<double>(std::filesystem::file_size(input)) / (1 << 20);
  const double ratio = a.seconds / b.seconds;
  const double ours_mib = a.peak_kib / 1024.0, theirs_mib = b.peak_kib / 1024.0;
  const bool goals = a.ok && b.ok && checked && ratio <= 0.5 && ours_mib <= input_mib + 32;
  std::printf("%s: input %.1f MiB; full rewrite %.1f ms, peak %.1f MiB; qpdf in out %.1f ms, peak %.1f MiB; "
              "time ratio %.3f; qpdf --check %s; goals (ratio <= 0.5, peak <= %.1f MiB) %s\n",
              name.c_str(), input_mib, a.seconds * 1e3, ours_mib, b.seconds * 1e3, theirs_mib, ratio,
              checked ? "passes" : "FAILS", input_mib + 32, goals ? "met" : "MISSED");
  return goals;
}

void BM_CosFullRewriteObjectStreams(benchmark::State& state) {
  const std::string out = (g_pages->dir / "ours.pdf").string();
  for (auto _ : state) benchmark::DoNotOptimize(rewrite_file(g_pages_bytes, out, true));
}
BENCHMARK(BM_CosFullRewriteObjectStreams)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CosFullRewritePlain(benchmark::State& state) {
  const std::string out = (g_pages->dir / "ours.pdf").string();
  for (auto _ : state) benchmark::DoNotOptimize(rewrite_file(g_pages_bytes, out, false));
}
BENCHMARK(BM_CosFullRewritePlain)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_QpdfRewrite(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(bench::run_quiet({"qpdf", g_pages->path, (g_pages->dir / "qpdf.pdf").string()}));
}
BENCHMARK(BM_QpdfRewrite)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // The measured child: cos_save_bench --rewrite IN OUT.
  if (argc == 4 && std::strcmp(argv[1], "--rewrite") == 0) {
    auto bytes = support::read_file(argv[2]);
    return bytes && rewrite_file(std::make_shared<const support::Bytes>(std::move(*bytes)), argv[3], false) ? 0 : 1;
  }
  // The image-heavy file alone, for runs by hand: cos_save_bench --make-images OUT.
  if (argc == 3 && std::strcmp(argv[1], "--make-images") == 0) {
    std::ofstream(argv[2], std::ios::binary) << image_heavy_pdf(30u << 20);
    return 0;
  }
  // The measuring copy: cos_save_bench --measure CMD... prints "ok seconds peak-KiB".
  if (bench::measure_entry(argc, argv)) return 0;
  g_pages = std::make_unique<bench::ObjectStreamFile>(bench::large_pdf(2000));
  if (!g_pages->ok) {
    std::fprintf(stderr, "cos_save_bench: qpdf is needed to make the object-stream file\n");
    return 1;
  }
  g_pages_bytes = std::make_shared<const support::Bytes>(g_pages->bytes.begin(), g_pages->bytes.end());
  const std::string images = (g_pages->dir / "images.pdf").string();
  std::ofstream(images, std::ios::binary) << image_heavy_pdf(30u << 20);

  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  bool goals = compare("image-heavy file", images, g_pages->dir);
  goals = compare("2,000-page object-stream file", g_pages->path, g_pages->dir) && goals;
  benchmark::Shutdown();
  g_pages.reset();
  return goals ? 0 : 1;
}
