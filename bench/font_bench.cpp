// The renderer's font code next to FreeType, and the built-in CMaps:
//  - outlines per second over every glyph of the standard URW faces' CFF
//    tables (our charstring reader against FreeType's CFF driver), of the
//    DejaVu TrueType faces and of the URW Type 1 faces (both drawn through
//    FreeType behind our programs) against FreeType's own
//    FT_Load_Glyph + FT_Outline_Decompose loop on the same glyphs;
//  - read_bcmap of the 65 built-in records against parse_cmap of their
//    published texts;
//  - cutting 90ms-RKSJ-H text into codes with their CIDs against a dense
//    code-to-CID array;
//  - the built-in CMap collection's first use in a fresh process of this
//    program: processor and wall time, and the growth of resident memory.
#include <benchmark/benchmark.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "maldrin_cmap/bcmap.hpp"
#include "maldrin_cmap/parse.hpp"
#include "maldrin_cmap/predefined.hpp"
#include "maldrin_interpret/font/cff.hpp"
#include "maldrin_interpret/font/sfnt.hpp"
#include "maldrin_interpret/font/type1.hpp"

namespace {

using namespace sarnitex;
namespace mi = maldrin_interpret;
namespace mc = maldrin_cmap;
namespace fs = std::filesystem;

support::Bytes read_file(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return support::Bytes(std::istreambuf_iterator<char>(f), {});
}

std::vector<std::string> files(const char* dir, const char* ext) {
  std::vector<std::string> out;
  if (!fs::exists(dir)) return out;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().extension() == ext) out.push_back(e.path().string());
  std::sort(out.begin(), out.end());
  return out;
}

std::optional<support::Bytes> cff_table(const support::Bytes& file) {
  auto be = [&](std::size_t p, int n) {
    std::uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = v << 8 | file[p + i];
    return v;
  };
  for (std::uint32_t i = 0; i < be(4, 2); ++i) {
    std::size_t rec = 12 + 16 * i;
    if (std::memcmp(&file[rec], "CFF ", 4) == 0)
      return support::Bytes(file.begin() + be(rec + 8, 4), file.begin() + be(rec + 8, 4) + be(rec + 12, 4));
  }
  return std::nullopt;
}

const char* kStandardFaces[] = {
    "NimbusSans-Regular", "NimbusSans-Bold", "NimbusSans-Italic", "NimbusSans-BoldItalic",
    "NimbusRoman-Regular", "NimbusRoman-Bold", "NimbusRoman-Italic", "NimbusRoman-BoldItalic",
    "NimbusMonoPS-Regular", "NimbusMonoPS-Bold", "NimbusMonoPS-Italic", "NimbusMonoPS-BoldItalic",
    "StandardSymbolsPS", "D050000L",
};

std::vector<support::Bytes>& cff_faces() {
  static std::vector<support::Bytes> faces = [] {
    std::vector<support::Bytes> out;
    for (const char* f : kStandardFaces)
      if (auto t = cff_table(read_file(std::string("/usr/share/fonts/opentype/urw-base35/") + f + ".otf")))
        out.push_back(std::move(*t));
    return out;
  }();
  return faces;
}

std::vector<support::Bytes>& files_of(const char* dir, const char* ext) {
  static std::map<std::string, std::vector<support::Bytes>> cache;
  auto& v = cache[std::string(dir) + ext];
  if (v.empty())
    for (const auto& f : files(dir, ext)) v.push_back(read_file(f));
  return v;
}

// FreeType's own loop: load unscaled and unhinted, decompose into a count.
void freetype_loop(benchmark::State& state, const std::vector<support::Bytes>& faces) {
  FT_Library lib;
  FT_Init_FreeType(&lib);
  std::vector<FT_Face> opened;
  for (const auto& b : faces) {
    FT_Face f;
    if (FT_New_Memory_Face(lib, b.data(), static_cast<FT_Long>(b.size()), 0, &f) == 0) opened.push_back(f);
  }
  FT_Outline_Funcs funcs{};
  funcs.move_to = [](const FT_Vector*, void* u) { ++*static_cast<std::size_t*>(u); return 0; };
  funcs.line_to = funcs.move_to;
  funcs.conic_to = [](const FT_Vector*, const FT_Vector*, void* u) { ++*static_cast<std::size_t*>(u); return 0; };
  funcs.cubic_to = [](const FT_Vector*, const FT_Vector*, const FT_Vector*, void* u) {
    ++*static_cast<std::size_t*>(u);
    return 0;
  };
  std::size_t glyphs = 0, elements = 0;
  for (auto _ : state) {
    for (FT_Face f : opened)
      for (FT_Long g = 0; g < f->num_glyphs; ++g) {
        if (FT_Load_Glyph(f, static_cast<FT_UInt>(g), FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING) == 0)
          FT_Outline_Decompose(&f->glyph->outline, &funcs, &elements);
        ++glyphs;
      }
  }
  benchmark::DoNotOptimize(elements);
  state.counters["outlines/s"] = benchmark::Counter(static_cast<double>(glyphs), benchmark::Counter::kIsRate);
  for (FT_Face f : opened) FT_Done_Face(f);
  FT_Done_FreeType(lib);
}

void BM_CffOutlines_Ours(benchmark::State& state) {
  std::vector<std::shared_ptr<const mi::CffProgram>> programs;
  for (const auto& b : cff_faces()) programs.push_back(mi::CffProgram::open(support::SharedBytes(b)));
  std::size_t glyphs = 0;
  for (auto _ : state)
    for (const auto& p : programs)
      for (std::uint32_t g = 0; g < p->glyph_count(); ++g, ++glyphs) benchmark::DoNotOptimize(p->glyph(g));
  state.counters["outlines/s"] = benchmark::Counter(static_cast<double>(glyphs), benchmark::Counter::kIsRate);
}
void BM_CffOutlines_FreeType(benchmark::State& state) { freetype_loop(state, cff_faces()); }

void BM_GlyfOutlines_Ours(benchmark::State& state) {
  std::vector<std::shared_ptr<const mi::OpenTypeProgram>> programs;
  for (const auto& b : files_of("/usr/share/fonts/truetype/dejavu", ".ttf"))
    if (auto p = mi::OpenTypeProgram::open(support::SharedBytes(b), 0)) programs.push_back(p);
  std::size_t glyphs = 0;
  for (auto _ : state)
    for (const auto& p : programs)
      for (std::uint32_t g = 0; g < p->glyph_count(); ++g, ++glyphs) benchmark::DoNotOptimize(p->glyph_outline(g));
  state.counters["outlines/s"] = benchmark::Counter(static_cast<double>(glyphs), benchmark::Counter::kIsRate);
}
void BM_GlyfOutlines_FreeType(benchmark::State& state) {
  freetype_loop(state, files_of("/usr/share/fonts/truetype/dejavu", ".ttf"));
}

void BM_Type1Outlines_Ours(benchmark::State& state) {
  std::vector<std::shared_ptr<const mi::Type1Program>> programs;
  for (const auto& b : files_of("/usr/share/fonts/type1/urw-base35", ".t1"))
    if (auto p = mi::Type1Program::open(support::SharedBytes(b))) programs.push_back(p);
  std::size_t glyphs = 0;
  for (auto _ : state)
    for (const auto& p : programs)
      for (std::uint32_t g = 0; g < p->glyph_count(); ++g, ++glyphs) benchmark::DoNotOptimize(p->glyph(g));
  state.counters["outlines/s"] = benchmark::Counter(static_cast<double>(glyphs), benchmark::Counter::kIsRate);
}
void BM_Type1Outlines_FreeType(benchmark::State& state) {
  freetype_loop(state, files_of("/usr/share/fonts/type1/urw-base35", ".t1"));
}

void BM_ReadBcmap(benchmark::State& state) {
  std::vector<support::SharedBytes> records;
  for (std::uint8_t i = 0; i < mc::kPredefinedCount; ++i) records.push_back(*mc::predefined_cmap(mc::CMapId{i, {}}));
  auto resolver = mc::default_cmap_resolver();
  for (auto _ : state)
    for (const auto& r : records) benchmark::DoNotOptimize(mc::parse_cmap(r.view(), resolver, 0));
}

void BM_ParseCmapText(benchmark::State& state) {
  std::map<std::string, std::string> texts;
  for (auto name : mc::kPredefinedCMapNames) {
    fs::path p = fs::path("/usr/share/poppler/cMap") / name;
    if (!fs::exists(p))
      for (const auto& e : fs::directory_iterator("/usr/share/poppler/cMap"))
        if (fs::exists(e.path() / name)) p = e.path() / name;
    auto b = read_file(p);
    texts[std::string(name)] = std::string(b.begin(), b.end());
  }
  auto resolver = std::make_shared<const mc::CMapResolverFn>([&texts](const mc::CMapId& id) -> std::optional<support::SharedBytes> {
    if (!id.is_predefined()) return std::nullopt;
    return support::SharedBytes(support::to_bytes(texts[std::string(mc::kPredefinedCMapNames[id.number])]));
  });
  for (auto _ : state)
    for (const auto& [name, text] : texts) benchmark::DoNotOptimize(mc::parse_cmap(support::as_bytes(text), resolver, 0));
}

// Shift-JIS text of valid one- and two-byte codes.
support::Bytes rksj_text(const mc::CMap& m) {
  std::vector<std::uint32_t> codes;
  for (std::uint32_t c = 0; c < 0x10000; ++c) {
    std::uint8_t len = c < 0x100 ? 1 : 2;
    if (mc::lookup_cid(m, c, len) && (len == 2 || c < 0x80 || (c >= 0xA0 && c <= 0xDF))) codes.push_back(c);
  }
  std::mt19937 rng(7);
  support::Bytes text;
  while (text.size() < (1 << 20)) {
    std::uint32_t c = codes[rng() % codes.size()];
    if (c > 0xFF) text.push_back(static_cast<std::uint8_t>(c >> 8));
    text.push_back(static_cast<std::uint8_t>(c));
  }
  return text;
}

void BM_CutAndLookupCid(benchmark::State& state) {
  auto m = mc::parse_cmap(mc::predefined_cmap(mc::CMapId{1, {}})->view(), mc::default_cmap_resolver(), 0);
  auto text = rksj_text(*m);
  std::size_t codes = 0;
  std::uint64_t sum = 0;
  for (auto _ : state) {
    for (std::size_t pos = 0; pos < text.size();) {
      auto cut = mc::cut_code(*m, text, pos);
      sum += mc::lookup_cid(*m, cut.code, cut.length).value_or(0);
      pos += cut.length;
      ++codes;
    }
  }
  benchmark::DoNotOptimize(sum);
  state.counters["codes/s"] = benchmark::Counter(static_cast<double>(codes), benchmark::Counter::kIsRate);
}

void BM_CutAndLookupCid_DenseArray(benchmark::State& state) {
  auto m = mc::parse_cmap(mc::predefined_cmap(mc::CMapId{1, {}})->view(), mc::default_cmap_resolver(), 0);
  auto text = rksj_text(*m);
  std::vector<std::uint32_t> one(256, 0xFFFFFFFF), two(65536, 0xFFFFFFFF);
  for (std::uint32_t c = 0; c < 256; ++c) one[c] = mc::lookup_cid(*m, c, 1).value_or(0xFFFFFFFF);
  for (std::uint32_t c = 0; c < 65536; ++c) two[c] = mc::lookup_cid(*m, c, 2).value_or(0xFFFFFFFF);
  std::size_t codes = 0;
  std::uint64_t sum = 0;
  for (auto _ : state) {
    for (std::size_t pos = 0; pos < text.size(); ++codes) {
      std::uint32_t c1 = text[pos];
      if (one[c1] != 0xFFFFFFFF) {
        sum += one[c1];
        pos += 1;
      } else if (pos + 1 < text.size()) {
        sum += two[c1 << 8 | text[pos + 1]];
        pos += 2;
      } else {
        pos += 1;
      }
    }
  }
  benchmark::DoNotOptimize(sum);
  state.counters["codes/s"] = benchmark::Counter(static_cast<double>(codes), benchmark::Counter::kIsRate);
}

// Run as `font_bench --collection-first-use`: one first use, measured.
int collection_first_use() {
  auto resident_kib = [] {
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
      if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
      std::fclose(f);
    }
    return resident * 4;
  };
  auto cpu_ms = [] {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
  };
  const long rss0 = resident_kib();
  const double cpu0 = cpu_ms();
  const auto wall0 = std::chrono::steady_clock::now();
  auto record = mc::predefined_cmap(mc::CMapId{1, {}});
  const auto wall1 = std::chrono::steady_clock::now();
  const double cpu1 = cpu_ms();
  const long rss1 = resident_kib();
  if (!record) return 1;
  std::printf("%f %f %ld\n", std::chrono::duration<double, std::milli>(wall1 - wall0).count(), cpu1 - cpu0, rss1 - rss0);
  return 0;
}

void BM_CollectionFirstUse(benchmark::State& state) {
  const std::string command = fs::read_symlink("/proc/self/exe").string() + " --collection-first-use";
  double wall = 0, cpu = 0, rss = 0;
  for (auto _ : state) {
    FILE* p = popen(command.c_str(), "r");
    double w = 0, c = 0;
    long r = 0;
    const bool ok = p && std::fscanf(p, "%lf %lf %ld", &w, &c, &r) == 3;
    if (p) pclose(p);
    if (!ok) {
      state.SkipWithError("the measuring process failed");
      return;
    }
    state.SetIterationTime(w / 1e3);
    wall += w;
    cpu += c;
    rss += static_cast<double>(r);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["cpu_ms"] = cpu / n;
  state.counters["resident_KiB"] = rss / n;
}

BENCHMARK(BM_CollectionFirstUse)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_CffOutlines_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CffOutlines_FreeType)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GlyfOutlines_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GlyfOutlines_FreeType)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Type1Outlines_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Type1Outlines_FreeType)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadBcmap)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseCmapText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CutAndLookupCid)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CutAndLookupCid_DenseArray)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--collection-first-use") == 0) return collection_first_use();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
