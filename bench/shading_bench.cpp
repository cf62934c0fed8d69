// Mesh shadings painted on an A4 page at 300 dpi, the way the page renderer
// paints `sh`: the shading read from the file, encoded for the page and
// sampled at every pixel centre.
//   shading/<mesh>  ours: parse, encode (mesh rasterised into the sample
//                   window) and sample into an RGB page
//   mutool/<mesh>   `mutool draw -r 300` of the same file to a PPM in /dev/shm
// Meshes: coons2000 (2,000 Coons patches, 40 × 50, curved) and
// triangles100k (100,000 free-form triangles). After the report: the ratio
// ours/mutool (goal at most 1) in wall time and in processor time (ours:
// this thread's; mutool: its process's, which a loaded machine distorts
// less), and the sample window's bytes a page pixel (goal at most 4n + 1
// for n colour values a pixel).
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <zlib.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench_files.hpp"
#include "measured_run.hpp"
#include "maldrin_interpret/pattern.hpp"
#include "maldrin_interpret/shading_encode.hpp"
#include "maldrin_interpret/thread_state.hpp"
#include "maldrin_syntax/pages.hpp"
#include "maldrin_syntax/xref.hpp"

namespace {

using namespace sarnitex;
namespace ms = maldrin_syntax;
namespace mi = maldrin_interpret;
using bench::children_cpu_seconds;
using bench::thread_cpu_seconds;

constexpr double kWidth = 595, kHeight = 842, kDpi = 300;

class Bits {
 public:
  void put(std::uint32_t value, int width) {
    for (int i = width - 1; i >= 0; --i) {
      if (bits_ % 8 == 0) bytes.push_back('\0');
      if ((value >> i) & 1) bytes.back() = static_cast<char>(bytes.back() | (0x80 >> (bits_ % 8)));
      ++bits_;
    }
  }
  void align() { bits_ = (bits_ + 7) / 8 * 8; }
  std::string bytes;

 private:
  std::uint64_t bits_ = 0;
};

std::uint32_t coord(double v, double size) { return static_cast<std::uint32_t>(std::lround(v / size * 65535)); }

std::string deflate(const std::string& data) {
  uLongf size = compressBound(data.size());
  std::string out(size, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()), data.size(), 6);
  out.resize(size);
  return out;
}

std::string page_pdf(const std::string& shading_entries, const std::string& data) {
  const std::string packed = deflate(data);
  std::string out = "%PDF-1.7\n";
  std::vector<std::size_t> offsets;
  auto object = [&](const std::string& body) {
    offsets.push_back(out.size());
    out += fmt::format("{} 0 obj\n{}\nendobj\n", offsets.size(), body);
  };
  object("<< /Type /Catalog /Pages 2 0 R >>");
  object("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  object(fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 {} {}] /Contents 4 0 R "
                     "/Resources << /Shading << /Sh0 5 0 R >> >> >>",
                     kWidth, kHeight));
  object("<< /Length 7 >>\nstream\n/Sh0 sh\nendstream");
  object(fmt::format("<< {} /Filter /FlateDecode /Length {} >>\nstream\n", shading_entries, packed.size()) + packed +
         "\nendstream");
  const std::size_t xref = out.size();
  out += bench::classic_xref_section(offsets, xref);
  return out;
}

std::string coons_pdf() {
  Bits b;
  const int cols = 40, rows = 50;
  const double w = kWidth / cols, h = kHeight / rows;
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) {
      const double x0 = c * w, y0 = r * h, x1 = x0 + w, y1 = y0 + h, bow = 0.2 * w;
      const double pts[12][2] = {{x0, y0}, {x0 - bow, y0 + h / 3}, {x0 + bow, y0 + 2 * h / 3}, {x0, y1},
                                 {x0 + w / 3, y1}, {x0 + 2 * w / 3, y1}, {x1, y1}, {x1 - bow, y0 + 2 * h / 3},
                                 {x1 + bow, y0 + h / 3}, {x1, y0}, {x0 + 2 * w / 3, y0}, {x0 + w / 3, y0}};
      b.put(0, 8);
      for (const auto& p : pts) {
        b.put(coord(p[0] + 5, kWidth + 10), 16);
        b.put(coord(p[1] + 5, kHeight + 10), 16);
      }
      for (int k = 0; k < 4; ++k) {
        b.put((c * 6 + k * 40) % 256, 8);
        b.put((r * 5 + k * 30) % 256, 8);
        b.put((c * r + k * 70) % 256, 8);
      }
    }
  return page_pdf(fmt::format("/ShadingType 6 /ColorSpace /DeviceRGB /BitsPerCoordinate 16 /BitsPerComponent 8 "
                              "/BitsPerFlag 8 /Decode [-5 {} -5 {} 0 1 0 1 0 1]",
                              kWidth + 5, kHeight + 5),
                  b.bytes);
}

std::string triangles_pdf() {
  Bits b;
  const int cols = 200, rows = 250;  // 2 × 200 × 250 = 100,000 triangles
  const double w = kWidth / cols, h = kHeight / rows;
  auto vertex = [&](int flag, double x, double y, int c, int r) {
    b.put(flag, 8);
    b.put(coord(x, kWidth), 16);
    b.put(coord(y, kHeight), 16);
    b.put((c * 5) % 256, 8);
    b.put((r * 3) % 256, 8);
    b.put(((c + r) * 7) % 256, 8);
    b.align();
  };
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) {
      const double x0 = c * w, y0 = r * h;
      vertex(0, x0, y0, c, r);
      vertex(0, x0 + w, y0, c + 1, r);
      vertex(0, x0, y0 + h, c, r + 1);
      vertex(1, x0 + w, y0 + h, c + 1, r + 1);
    }
  return page_pdf(fmt::format("/ShadingType 4 /ColorSpace /DeviceRGB /BitsPerCoordinate 16 /BitsPerComponent 8 "
                              "/BitsPerFlag 8 /Decode [0 {} 0 {} 0 1 0 1 0 1]",
                              kWidth, kHeight),
                  b.bytes);
}

struct MeshFile {
  std::string name;
  std::string path;
  std::optional<ms::SyntaxPageList> pages;
};

std::vector<std::unique_ptr<MeshFile>>& files() {
  static std::vector<std::unique_ptr<MeshFile>> list;
  return list;
}
std::map<std::string, double>& window_bytes() {
  static std::map<std::string, double> m;
  return m;
}

std::optional<ms::SyntaxPageList> load(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  support::Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const support::SharedBytes file(std::move(bytes));
  auto loaded = ms::maldrin_load_document(file, {}, std::make_shared<ms::SyntaxFileState>(file));
  if (!loaded) return std::nullopt;
  return ms::maldrin_page_list(loaded->document);
}

// The peer run as a whole process, with its processor time per run.
void run_peer(benchmark::State& state, std::vector<std::string> args) {
  const double before = children_cpu_seconds();
  bench::run_tool(state, std::move(args));
  state.counters["cpu_s"] = benchmark::Counter(children_cpu_seconds() - before, benchmark::Counter::kAvgIterations);
}

void paint(benchmark::State& state, const MeshFile* f) {
  const ms::SyntaxPage& page = f->pages->pages[0];
  const double scale = kDpi / 72;
  const auto width = static_cast<std::uint32_t>(std::ceil(kWidth * scale));
  const auto height = static_cast<std::uint32_t>(std::ceil(kHeight * scale));
  std::vector<std::uint8_t> rgb(std::size_t{width} * height * 3);
  double held = 0;
  double cpu = 0;
  for (auto _ : state) {
    const double t0 = thread_cpu_seconds();
    mi::interpreter_thread_state() = mi::InterpreterThreadState();
    std::fill(rgb.begin(), rgb.end(), 255);
    mi::DefaultColorSpaces defaults;
    mi::ColorSpaceContext colors{page.resources, &defaults, mi::new_interpreter_cache()};
    const mi::SharedPattern pattern = mi::sh_pattern("Sh0", colors);
    if (!pattern) {
      state.SkipWithError("the shading did not parse");
      return;
    }
    mi::ShadingPattern sp = std::get<mi::ShadingPattern>(pattern->value);
    sp.matrix = bezier::Affine{scale, 0, 0, -scale, 0, kHeight * scale} * sp.matrix;
    const mi::EncodedShading encoded = mi::encode_shading(sp, bezier::Rect{0, 0, double(width), double(height)});
    mi::sample_fill_rgb(encoded, rgb, width, height);
    if (const auto* s = std::get_if<mi::EncodedSampled>(&encoded.kind))
      held = static_cast<double>(s->map->held_bytes()) / (double(width) * height);
    benchmark::DoNotOptimize(rgb.data());
    cpu += thread_cpu_seconds() - t0;
  }
  state.counters["cpu_s"] = benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
  window_bytes()[f->name] = held;
  state.counters["window_bytes_per_pixel"] = held;
}

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      // Under repetitions the medians stand for the runs.
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name != "median") continue;
      std::string name = r.run_name.function_name;
      if (const auto at = name.find("/real_time"); at != std::string::npos) name.erase(at);
      times_[name] = r.GetAdjustedRealTime();
      if (const auto c = r.counters.find("cpu_s"); c != r.counters.end()) cpu_[name] = c->second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const auto& f : files()) {
      const auto a = times_.find("shading/" + f->name), b = times_.find("mutool/" + f->name);
      const double ratio = a == times_.end() || b == times_.end() ? -1 : a->second / b->second;
      const auto ca = cpu_.find("shading/" + f->name), cb = cpu_.find("mutool/" + f->name);
      const double cpu_ratio = ca == cpu_.end() || cb == cpu_.end() || cb->second <= 0 ? -1 : ca->second / cb->second;
      std::printf("%-16s ours/mutool %.2f wall, %.2f processor (at most 1)   window %.2f bytes a pixel (at most 13 "
                  "for 3 values)\n",
                  f->name.c_str(), ratio, cpu_ratio, window_bytes()[f->name]);
    }
  }

 private:
  std::map<std::string, double> times_;
  std::map<std::string, double> cpu_;
};

}  // namespace

int main(int argc, char** argv) {
  const bool shm = std::filesystem::is_directory("/dev/shm");
  char dir_template[] = "/tmp/sarnitex-shading-bench-XXXXXX";
  const char* dir = mkdtemp(dir_template);
  if (!dir) return 1;
  const std::string out_dir = shm ? "/dev/shm" : dir;
  const std::pair<std::string, std::string> made[] = {{"coons2000", coons_pdf()}, {"triangles100k", triangles_pdf()}};
  for (const auto& [name, bytes] : made) {
    const std::string path = std::string(dir) + "/" + name + ".pdf";
    std::ofstream(path, std::ios::binary) << bytes;
    files().push_back(std::make_unique<MeshFile>(MeshFile{name, path, load(path)}));
  }
  const std::string ppm = out_dir + "/sarnitex-shading-bench-" + std::to_string(getpid()) + ".ppm";
  for (const auto& f : files()) {
    if (!f->pages || f->pages->pages.empty()) {
      std::fprintf(stderr, "shading_bench: cannot open %s\n", f->path.c_str());
      continue;
    }
    benchmark::RegisterBenchmark(("shading/" + f->name).c_str(), paint, f.get())
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark(("mutool/" + f->name).c_str(), run_peer,
                                 std::vector<std::string>{"mutool", "draw", "-q", "-r", "300", "-o", ppm, f->path})
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::error_code ignored;
  std::filesystem::remove(ppm, ignored);
  std::filesystem::remove_all(dir, ignored);
  return 0;
}
