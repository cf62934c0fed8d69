// Page rendering at 150 dpi as processes: pdfprobe --render (this program
// runs its code with `--probe FILE ...`) next to `mutool draw -r 150`, on
// generated pages of text, of vector drawing and of large images, and on
// page 1 of the files listed in SARNITEX_BENCH_PDFS (paths separated by
// ':'). Google Benchmark times each side; then each file is rendered five
// times by each program, interleaved, each run in a fresh process, and the
// median time and the largest peak resident memory are compared as ratios
// (ours / mutool).
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "bench_files.hpp"
#include "measured_run.hpp"
#include "probe.hpp"
#include "support/process_allocator.hpp"

namespace {

using namespace sarnitex;

std::string deflate(const std::string& data) {
  uLongf size = compressBound(data.size());
  std::string out(size, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()), data.size(), 6);
  out.resize(size);
  return out;
}

// A one-page file: catalog, pages, the page, its content, then `extra`
// objects from number 5.
std::string one_page_pdf(const std::string& content, const std::string& resources,
                         const std::vector<std::string>& extra = {}) {
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << " + resources + " >> >>",
  };
  const std::string packed = deflate(content);
  objects.push_back(fmt::format("<< /Length {} /Filter /FlateDecode >>\nstream\n", packed.size()) + packed +
                    "\nendstream");
  objects.insert(objects.end(), extra.begin(), extra.end());
  std::string out = "%PDF-1.7\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(out.size());
    out += fmt::format("{} 0 obj\n", i + 1) + objects[i] + "\nendobj\n";
  }
  const std::size_t xref = out.size();
  out += bench::classic_xref_section(offsets, xref);
  return out;
}

struct Lcg {
  std::uint32_t s;
  int next(int range) {
    s = s * 1664525u + 1013904223u;
    return static_cast<int>((s >> 8) % static_cast<std::uint32_t>(range));
  }
};

// Dense running text in two standard fonts, 9 pt, about 5,000 glyphs.
std::string text_pdf() {
  static const char* kWords[] = {"render", "the", "page", "glyph", "outline", "of", "stroke", "fill", "and", "clip",
                                 "shading", "image", "with", "mask", "layer", "group", "knockout", "blend"};
  Lcg r{7};
  std::string content = "BT 11 TL 40 760 Td\n";
  for (int line = 0; line < 66; ++line) {
    content += line % 9 == 0 ? "/F2 9 Tf\n" : "/F1 9 Tf\n";
    std::string text;
    while (text.size() < 100) text += std::string(kWords[r.next(18)]) + " ";
    content += "(" + text + ") '\n";
  }
  content += "ET\n";
  return one_page_pdf(content, "/Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Times-Roman >> "
                               "/F2 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold >> >>");
}

// About 3,000 operations: filled and stroked curves, dashes, hairlines,
// transparency and clips.
std::string vector_pdf() {
  Lcg r{11};
  std::string content;
  auto c = [&] { return fmt::format("{}.{}", r.next(612), r.next(10)); };
  for (int i = 0; i < 600; ++i) {
    content += fmt::format("q {:.2f} {:.2f} {:.2f} rg {:.2f} {:.2f} {:.2f} RG {} w ", r.next(100) / 100.0,
                           r.next(100) / 100.0, r.next(100) / 100.0, r.next(100) / 100.0, r.next(100) / 100.0,
                           r.next(100) / 100.0, r.next(4));
    if (i % 7 == 0) content += "[4 2] 0 d ";
    if (i % 11 == 0) content += "/G gs ";
    content += fmt::format("{} {} m {} {} {} {} {} {} c {} {} l h ", c(), c(), c(), c(), c(), c(), c(), c(), c(), c());
    content += i % 3 == 0 ? "B Q\n" : i % 3 == 1 ? "f* Q\n" : "S Q\n";
  }
  return one_page_pdf(content, "/ExtGState << /G << /ca 0.5 /CA 0.5 >> >>");
}

// Four 1000 x 1000 RGB images, one with a soft mask, scaled over the page.
std::string image_pdf() {
  std::vector<std::string> extra;
  std::string rgb(1000 * 1000 * 3, '\0'), gray(1000 * 1000, '\0');
  for (int y = 0; y < 1000; ++y)
    for (int x = 0; x < 1000; ++x) {
      const std::size_t i = static_cast<std::size_t>(y) * 1000 + x;
      rgb[3 * i] = static_cast<char>(127 + 120 * std::sin(x * 0.03));
      rgb[3 * i + 1] = static_cast<char>(127 + 120 * std::sin(y * 0.05));
      rgb[3 * i + 2] = static_cast<char>((x ^ y) & 255);
      gray[i] = static_cast<char>((x + y) / 8);
    }
  const std::string packed = deflate(rgb), mask = deflate(gray);
  for (int k = 0; k < 4; ++k)
    extra.push_back(fmt::format("<< /Type /XObject /Subtype /Image /Width 1000 /Height 1000 /ColorSpace /DeviceRGB "
                                "/BitsPerComponent 8 /Filter /FlateDecode /Length {}{} >>\nstream\n",
                                packed.size(), k == 3 ? " /SMask 9 0 R" : "") +
                    packed + "\nendstream");
  extra.push_back(fmt::format("<< /Type /XObject /Subtype /Image /Width 1000 /Height 1000 /ColorSpace /DeviceGray "
                              "/BitsPerComponent 8 /Filter /FlateDecode /Length {} >>\nstream\n",
                              mask.size()) +
                  mask + "\nendstream");
  const std::string content =
      "q 306 0 0 396 0 396 cm /I0 Do Q q 306 0 0 396 306 396 cm /I1 Do Q "
      "q 306 0 0 396 0 0 cm /I2 Do Q q 400 0 0 500 150 150 cm /I3 Do Q";
  return one_page_pdf(content, "/XObject << /I0 5 0 R /I1 6 0 R /I2 7 0 R /I3 8 0 R >>", extra);
}

std::filesystem::path g_dir;
std::map<std::string, std::string> g_files;  // name -> path

std::vector<std::string> ours(const std::string& file, const std::string& out) {
  return {bench::self_path(), "--probe", file, "--render", "1", "--dpi", "150", "--out", out};
}
std::vector<std::string> mutool(const std::string& file, const std::string& out) {
  return {"mutool", "draw", "-q", "-r", "150", "-o", out, file, "1"};
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2 && std::strcmp(argv[1], "--probe") == 0) {
    // As pdfprobe's own main does first.
    support::tune_process_allocator();
    const std::vector<std::string> args(argv + 2, argv + argc);
    return probe::probe_render(args[0], args);
  }
  if (bench::measure_entry(argc, argv)) return 0;
  char tmpl[] = "/tmp/sarnitex-render-bench-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  g_dir = tmpl;
  const std::pair<const char*, std::string> generated[] = {
      {"text", text_pdf()}, {"vector", vector_pdf()}, {"images", image_pdf()}};
  for (const auto& [name, bytes] : generated) {
    const std::string path = (g_dir / (std::string(name) + ".pdf")).string();
    std::ofstream(path, std::ios::binary) << bytes;
    g_files[name] = path;
  }
  for (const std::string& path : bench::bench_pdfs_from_environment())
    g_files[std::filesystem::path(path).filename().string()] = path;
  const std::string out_ours = (g_dir / "ours.ppm").string(), out_peer = (g_dir / "mutool.ppm").string();
  for (const auto& [name, path] : g_files) {
    benchmark::RegisterBenchmark(("pdfprobe/" + name).c_str(), bench::run_tool, ours(path, out_ours))
        ->Unit(benchmark::kMillisecond)
        ->Iterations(5);
    benchmark::RegisterBenchmark(("mutool/" + name).c_str(), bench::run_tool, mutool(path, out_peer))
        ->Unit(benchmark::kMillisecond)
        ->Iterations(5);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();

  std::printf("\n%-28s %10s %10s %8s %10s %10s %8s\n", "file (150 dpi, median of 5)", "ours ms", "mutool ms", "time",
              "ours MiB", "mutool MiB", "RSS");
  std::vector<double> time_ratios, rss_ratios;
  for (const auto& [name, path] : g_files) {
    std::vector<double> ours_t, peer_t;
    long ours_rss = 0, peer_rss = 0;
    bool ok = true;
    for (int i = 0; i < 5 && ok; ++i) {
      const bench::Run a = bench::measured(ours(path, out_ours));
      const bench::Run b = bench::measured(mutool(path, out_peer));
      ok = a.ok && b.ok;
      ours_t.push_back(a.seconds);
      peer_t.push_back(b.seconds);
      ours_rss = std::max(ours_rss, a.peak_kib);
      peer_rss = std::max(peer_rss, b.peak_kib);
    }
    if (!ok) {
      std::printf("%-28s a program failed\n", name.c_str());
      continue;
    }
    const double t = median(ours_t) / median(peer_t), m = static_cast<double>(ours_rss) / peer_rss;
    time_ratios.push_back(t);
    rss_ratios.push_back(m);
    std::printf("%-28s %10.1f %10.1f %7.2fx %10.1f %10.1f %7.2fx\n", name.c_str(), median(ours_t) * 1000,
                median(peer_t) * 1000, t, ours_rss / 1024.0, peer_rss / 1024.0, m);
  }
  std::printf("median ratios: time %.2fx, peak RSS %.2fx (the machine may be loaded: compare within one run)\n",
              median(time_ratios), median(rss_ratios));
  benchmark::Shutdown();
  std::error_code ignored;
  std::filesystem::remove_all(g_dir, ignored);
  return 0;
}
