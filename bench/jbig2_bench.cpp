// JBIG2 page decoding: eight 300-dpi pages (2550 x 3300) made here, three
// text-like and three dithered pages coded as generic regions (template 0
// with typical prediction, as the program's encoder writes them) and two
// MMR pages, decoded through the JBIG2Decode filter into the object layer's
// row sink, next to `jbig2dec -e -q -t pbm -o /dev/null` on the same
// streams run as a child process (its time on a 1 x 1 page taken off for
// start-up). Prints per page the time of both (wall time, the goal's
// measure, and processor time, steadier on a busy machine), the ratio
// ours/theirs (goal at most 0.8), whether the pixels equal jbig2dec's, and
// the bytes the decoder allocates for the page (counted through a replaced
// operator new; goal at most the page bitmap + 128 KiB).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "bench_files.hpp"
#include "filters/ccitt_encode.hpp"
#include "filters/jbig2.hpp"
#include "filters/jbig2_encode.hpp"
#include "filters/jbig2_test_util.hpp"
#include "maldrin_jbig2/decoder.hpp"

// ---------------------------------------------------------------- allocation counting

namespace {
std::atomic<bool> g_counting{false};
std::atomic<std::uint64_t> g_allocated{0};

void* counted_alloc(std::size_t size, std::size_t align = 0) {
  if (g_counting.load(std::memory_order_relaxed)) g_allocated.fetch_add(size, std::memory_order_relaxed);
  void* p = nullptr;
  if (align > alignof(std::max_align_t)) {
    if (posix_memalign(&p, align, size == 0 ? 1 : size) != 0) p = nullptr;
  } else {
    p = std::malloc(size == 0 ? 1 : size);
  }
  return p;
}
}  // namespace

void* operator new(std::size_t size) {
  if (void* p = counted_alloc(size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
  if (void* p = counted_alloc(size)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t size, std::align_val_t align) {
  if (void* p = counted_alloc(size, static_cast<std::size_t>(align))) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t align) {
  if (void* p = counted_alloc(size, static_cast<std::size_t>(align))) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return counted_alloc(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return counted_alloc(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

using namespace sarnitex;
namespace jt = filters::jbig2_test;

namespace {

constexpr std::uint32_t kWidth = 2550;
constexpr std::uint32_t kHeight = 3300;

// ---------------------------------------------------------------- the pages

jt::Image text_page(std::uint32_t seed, std::uint32_t max_w, std::uint32_t max_h, std::uint32_t margin) {
  std::mt19937 rng(seed);
  std::vector<filters::Jbig2ByteBitmap> alphabet;
  for (int i = 0; i < 70; ++i) alphabet.push_back(jt::glyph(rng, max_w, max_h));
  return jt::text_page(kWidth, kHeight, alphabet, rng, margin);
}

// A smooth grey field between 0 (white) and 1 (black).
double grey(std::uint32_t x, std::uint32_t y, int kind) {
  const double u = x / double(kWidth), v = y / double(kHeight);
  switch (kind) {
    case 0: return 0.5 + 0.45 * std::sin(u * 9.0) * std::cos(v * 7.0);
    case 1: return std::clamp(0.15 + 0.7 * u * v + 0.1 * std::sin((u + v) * 40.0), 0.0, 1.0);
    default: {
      const double dx = u - 0.5, dy = v - 0.45;
      return 0.5 + 0.5 * std::cos(std::sqrt(dx * dx + dy * dy) * 30.0);
    }
  }
}

// Ordered (8 x 8 Bayer) dithering of a grey field.
jt::Image bayer_page(int kind) {
  static const int kBayer[8][8] = {{0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26},
                                   {12, 44, 4, 36, 14, 46, 6, 38},  {60, 28, 52, 20, 62, 30, 54, 22},
                                   {3, 35, 11, 43, 1, 33, 9, 41},   {51, 19, 59, 27, 49, 17, 57, 25},
                                   {15, 47, 7, 39, 13, 45, 5, 37},  {63, 31, 55, 23, 61, 29, 53, 21}};
  jt::Image img = jt::white(kWidth, kHeight);
  for (std::uint32_t y = 0; y < kHeight; ++y)
    for (std::uint32_t x = 0; x < kWidth; ++x)
      if (grey(x, y, kind) * 64.0 > kBayer[y % 8][x % 8] + 0.5) img.set_black(x, y);
  return img;
}

// Error diffusion (Floyd-Steinberg) of a grey field with a little noise.
jt::Image diffused_page(int kind, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> noise(-0.08, 0.08);
  jt::Image img = jt::white(kWidth, kHeight);
  std::vector<double> row(kWidth + 2), next(kWidth + 2);
  for (std::uint32_t x = 0; x < kWidth; ++x) row[x + 1] = grey(x, 0, kind);
  for (std::uint32_t y = 0; y < kHeight; ++y) {
    for (std::uint32_t x = 0; x < kWidth; ++x) next[x + 1] = y + 1 < kHeight ? grey(x, y + 1, kind) + noise(rng) : 0;
    for (std::uint32_t x = 0; x < kWidth; ++x) {
      const double v = row[x + 1];
      const double out = v >= 0.5 ? 1.0 : 0.0;
      if (out == 1.0) img.set_black(x, y);
      const double e = v - out;
      row[x + 2] += e * 7 / 16;
      next[x] += e * 3 / 16;
      next[x + 1] += e * 5 / 16;
      next[x + 2] += e * 1 / 16;
    }
    std::swap(row, next);
  }
  return img;
}

// A page with one MMR-coded generic region covering it.
support::Bytes mmr_stream(const jt::Image& img) {
  auto coded = filters::encode_ccitt_g4(img.rows, img.width, img.height);
  if (!coded) return {};
  support::Bytes page_info, region;
  filters::write_page_info(page_info, img.width, img.height);
  filters::write_region_info(region, img.width, img.height, 0, 0);
  region.push_back(0x01);  // MMR
  region.insert(region.end(), coded->begin(), coded->end());
  support::Bytes out;
  filters::write_jbig2_segment(out, 1, 0, filters::kJbig2PageInformation, {}, false, page_info);
  filters::write_jbig2_segment(out, 1, 1, filters::kJbig2ImmediateLosslessGenericRegion, {}, false, region);
  return out;
}

struct Page {
  std::string name;
  bool mmr = false;
  jt::Image image;     // PDF rows: 1 white
  support::Bytes stream;
  std::string path;    // the stream as a file, for jbig2dec
};

std::vector<Page> make_pages() {
  std::vector<Page> pages;
  auto generic = [&](std::string name, jt::Image img) {
    auto s = filters::encode_jbig2_generic(img.rows, img.width, img.height);
    pages.push_back({std::move(name), false, std::move(img), s ? std::move(*s) : support::Bytes{}, {}});
  };
  auto mmr = [&](std::string name, jt::Image img) {
    support::Bytes s = mmr_stream(img);
    pages.push_back({std::move(name), true, std::move(img), std::move(s), {}});
  };
  generic("text-small", text_page(1, 14, 18, 40));
  generic("text-large", text_page(2, 26, 34, 120));
  generic("text-dense", text_page(3, 10, 12, 12));
  generic("dither-bayer", bayer_page(0));
  generic("dither-diffused", diffused_page(1, 4));
  generic("dither-rings", diffused_page(2, 5));
  mmr("mmr-text", text_page(6, 14, 18, 40));
  mmr("mmr-bayer", bayer_page(2));
  return pages;
}

// ---------------------------------------------------------------- the two sides

std::shared_ptr<const filters::Jbig2Decoder> g_decoder;
std::vector<Page> g_pages;
std::filesystem::path g_dir;
std::string g_tiny_path;

// Ours: the JBIG2Decode filter's page decode into PDF rows, as the object
// layer calls it.
std::optional<support::Bytes> decode_ours(const Page& p) {
  std::uint64_t budget = 16ull << 30;
  auto r = filters::decode_jbig2_page(*g_decoder, p.stream, std::nullopt, p.image.width, p.image.height, 1ull << 30,
                                      budget);
  if (!r) return std::nullopt;
  return std::move(*r);
}

int run_jbig2dec(const std::string& path, const std::string& out = "/dev/null") {
  return bench::run_quiet({"jbig2dec", "-e", "-q", "-t", "pbm", "-o", out, path});
}

// Wall and processor seconds of one run.
struct Times {
  double wall = 1e30;
  double cpu = 1e30;
};

double cpu_now() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The best of `runs` runs of our decode, each figure on its own.
Times best_ours(const std::function<void()>& f, int runs) {
  Times best;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    const double cpu = cpu_now();
    f();
    best.cpu = std::min(best.cpu, cpu_now() - cpu);
    best.wall = std::min(best.wall, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

// The best of `runs` runs of jbig2dec on a stream: its wall time, and the
// processor time the child used (from wait4).
Times best_jbig2dec(const std::string& path, int runs) {
  Times best;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = bench::spawn_quiet({"jbig2dec", "-e", "-q", "-t", "pbm", "-o", "/dev/null", path});
    if (pid < 0) return {};
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
    best.wall = std::min(best.wall, wall);
    best.cpu = std::min(best.cpu, cpu);
  }
  return best;
}

// A PDF-row sink writing into a buffer made beforehand, so that only the
// decoder's own allocations are counted.
class CountingRowSink final : public filters::PixelSink {
 public:
  CountingRowSink(std::uint8_t* out, std::uint32_t width) : out_(out), row_bytes_((std::size_t{width} + 7) / 8) {}
  void push_pixel(unsigned colour) override {
    if (colour == 0) out_[x_ / 8] |= static_cast<std::uint8_t>(0x80u >> (x_ % 8));
    ++x_;
  }
  void push_pixel_chunk(unsigned colour, std::size_t n) override {
    if (colour == 0) std::memset(out_ + x_ / 8, 0xFF, n);
    x_ += n * 8;
  }
  void next_line() override {
    out_ += row_bytes_;
    x_ = 0;
  }
  void push_row(std::span<const std::uint32_t> words, std::uint32_t width) override {
    filters::feed_row(*this, words, width);
  }

 private:
  std::uint8_t* out_;
  std::size_t row_bytes_;
  std::size_t x_ = 0;
};

// The bytes the decoder allocates to parse and decode one page.
std::uint64_t decoder_bytes(const Page& p) {
  support::Bytes out((std::size_t{p.image.width} + 7) / 8 * p.image.height, 0);
  CountingRowSink sink(out.data(), p.image.width);
  std::uint64_t budget = 16ull << 30;
  g_allocated = 0;
  g_counting = true;
  auto parsed = g_decoder->parse(p.stream, std::nullopt);
  bool ok = parsed.has_value();
  if (ok) ok = g_decoder->decode_to_sink(*parsed, sink, budget).has_value();
  g_counting = false;
  return ok ? g_allocated.load() : 0;
}

// jbig2dec's page as PDF rows (1 white), for the pixel comparison.
std::optional<support::Bytes> decode_theirs(const Page& p) {
  const std::string out = (g_dir / (p.name + ".pbm")).string();
  if (run_jbig2dec(p.path, out) != 0) return std::nullopt;
  std::ifstream in(out, std::ios::binary);
  std::string pbm((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t row_bytes = (std::size_t{p.image.width} + 7) / 8, size = row_bytes * p.image.height;
  const std::string header = "P4\n" + std::to_string(p.image.width) + " " + std::to_string(p.image.height) + "\n";
  if (!pbm.starts_with(header) || pbm.size() < header.size() + size) return std::nullopt;
  support::Bytes rows(size);
  for (std::size_t i = 0; i < size; ++i) rows[i] = static_cast<std::uint8_t>(~pbm[header.size() + i]);
  const unsigned tail = p.image.width % 8;
  if (tail != 0)
    for (std::uint32_t y = 0; y < p.image.height; ++y) rows[(y + 1) * row_bytes - 1] &= static_cast<std::uint8_t>(0xFF00u >> tail);
  return rows;
}

void BM_Jbig2Decode(benchmark::State& state, std::size_t index) {
  const Page& p = g_pages[index];
  for (auto _ : state) benchmark::DoNotOptimize(decode_ours(p));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * p.stream.size()));
}

void BM_Jbig2dec(benchmark::State& state, std::size_t index) {
  const Page& p = g_pages[index];
  for (auto _ : state) benchmark::DoNotOptimize(run_jbig2dec(p.path));
}

void BM_Jbig2decStartUp(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(run_jbig2dec(g_tiny_path));
}

}  // namespace

int main(int argc, char** argv) {
  maldrin_jbig2::install_jbig2_decoder();
  g_decoder = filters::jbig2_decoder();
  char tmpl[] = "/tmp/sarnitex-jbig2-bench-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  g_dir = tmpl;
  g_pages = make_pages();
  for (Page& p : g_pages) {
    if (p.stream.empty()) {
      std::fprintf(stderr, "jbig2_bench: page %s could not be coded\n", p.name.c_str());
      return 1;
    }
    p.path = (g_dir / (p.name + ".jb2")).string();
    std::ofstream(p.path, std::ios::binary).write(reinterpret_cast<const char*>(p.stream.data()),
                                                  static_cast<std::streamsize>(p.stream.size()));
  }
  {
    const jt::Image one = jt::white(1, 1);
    auto tiny = filters::encode_jbig2_generic(one.rows, 1, 1);
    g_tiny_path = (g_dir / "tiny.jb2").string();
    std::ofstream(g_tiny_path, std::ios::binary).write(reinterpret_cast<const char*>(tiny->data()),
                                                       static_cast<std::streamsize>(tiny->size()));
  }
  const bool have_peer = jt::have_jbig2dec();

  for (std::size_t i = 0; i < g_pages.size(); ++i) {
    benchmark::RegisterBenchmark(("BM_Jbig2Decode/" + g_pages[i].name).c_str(), BM_Jbig2Decode, i)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    if (have_peer)
      benchmark::RegisterBenchmark(("BM_Jbig2dec/" + g_pages[i].name).c_str(), BM_Jbig2dec, i)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
  }
  if (have_peer)
    benchmark::RegisterBenchmark("BM_Jbig2decStartUp", BM_Jbig2decStartUp)->Unit(benchmark::kMillisecond)->UseRealTime();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();

  // The summary: the best of several runs of each side, wall time (the
  // goal) and processor time (steadier on a busy machine).
  const Times start_up = have_peer ? best_jbig2dec(g_tiny_path, 21) : Times{0, 0};
  const std::uint64_t bitmap_bytes = std::uint64_t{(kWidth + 31) / 32} * 4 * kHeight;
  const std::uint64_t allowance = bitmap_bytes + (128u << 10);
  std::printf("\njbig2dec start-up (1 x 1 page): %.2f ms wall, %.2f ms processor\n", start_up.wall * 1e3,
              start_up.cpu * 1e3);
  std::printf("%-16s %4s %8s %9s %9s %6s %7s %9s %9s %6s %7s %12s %6s\n", "page", "mmr", "stream", "ours ms",
              "jbig2dec", "ratio", "time", "ours cpu", "their cpu", "ratio", "pixels", "alloc bytes", "alloc");
  bool time_goals = true, alloc_goals = true, right = true;
  for (const Page& p : g_pages) {
    auto ours = decode_ours(p);
    const bool ours_right = ours && *ours == p.image.rows;
    const Times t_ours = best_ours([&] { benchmark::DoNotOptimize(decode_ours(p)); }, 11);
    Times t_theirs{0, 0};
    std::string pixels = "-";
    if (have_peer) {
      t_theirs = best_jbig2dec(p.path, 11);
      t_theirs.wall = std::max(1e-6, t_theirs.wall - start_up.wall);
      t_theirs.cpu = std::max(1e-6, t_theirs.cpu - start_up.cpu);
      auto theirs = decode_theirs(p);
      pixels = !theirs ? "no-peer" : (ours && *ours == *theirs ? "same" : "DIFFER");
    }
    const std::uint64_t allocated = decoder_bytes(p);
    const double ratio = have_peer ? t_ours.wall / t_theirs.wall : 0;
    const double cpu_ratio = have_peer ? t_ours.cpu / t_theirs.cpu : 0;
    const bool time_met = !have_peer || ratio <= 0.8;
    // The allocation goal is for full-page generic decoding.
    const bool alloc_met = p.mmr || (allocated != 0 && allocated <= allowance);
    time_goals = time_goals && time_met;
    alloc_goals = alloc_goals && alloc_met;
    right = right && ours_right;
    std::printf("%-16s %4s %8zu %9.2f %9.2f %6.3f %7s %9.2f %9.2f %6.3f %7s %12llu %6s%s\n", p.name.c_str(),
                p.mmr ? "yes" : "no", p.stream.size(), t_ours.wall * 1e3, t_theirs.wall * 1e3, ratio,
                !have_peer ? "-" : time_met ? "met" : "MISSED", t_ours.cpu * 1e3, t_theirs.cpu * 1e3, cpu_ratio,
                pixels.c_str(), static_cast<unsigned long long>(allocated), p.mmr ? "-" : alloc_met ? "met" : "MISSED",
                ours_right ? "" : "  (WRONG PAGE)");
  }
  std::printf("time goal (ours / jbig2dec wall time <= 0.8 on every page): %s\n",
              !have_peer ? "not measured (no jbig2dec)" : time_goals ? "met" : "MISSED");
  std::printf("allocation goal (<= page bitmap %llu + 128 KiB = %llu bytes per generic page): %s\n",
              static_cast<unsigned long long>(bitmap_bytes), static_cast<unsigned long long>(allowance),
              alloc_goals ? "met" : "MISSED");
  std::printf("pages equal to their images: %s\n", right ? "all" : "NOT ALL");
  benchmark::Shutdown();
  std::error_code ignored;
  std::filesystem::remove_all(g_dir, ignored);
  return 0;
}
