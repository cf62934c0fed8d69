// raster_demo end to end: every peer scene and DejaVu Sans against cairo at
// every level the processor has, the levels against each other, scenes
// against the exact coverage, and the program's options.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <sstream>

#include "testsupport/process.hpp"

namespace {

using sarnitex::testsupport::built_program;
using sarnitex::testsupport::ProcessResult;
using sarnitex::testsupport::run_process;

const std::string kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

ProcessResult demo(std::vector<std::string> args) {
  args.insert(args.begin(), built_program("tests/tools/raster_demo"));
  return run_process(args);
}

struct SceneInfo {
  std::string name;
  bool peer = false;
  bool colour = false;  // drawn in colour through the whole rasteriser
  bool image = false;   // judged with the looser image bounds
};

std::vector<SceneInfo> all_scenes() {
  std::vector<SceneInfo> out;
  std::istringstream in(demo({"--list"}).out);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    SceneInfo s;
    words >> s.name;
    for (std::string w; words >> w;) {
      s.peer |= w == "peer";
      s.colour |= w == "colour";
      s.image |= w == "image";
    }
    out.push_back(s);
  }
  return out;
}

// The coverage scenes.
std::vector<std::pair<std::string, bool>> scenes() {
  std::vector<std::pair<std::string, bool>> out;
  for (const auto& s : all_scenes())
    if (!s.colour) out.emplace_back(s.name, s.peer);
  return out;
}

// The levels this processor runs, from the program's own refusal.
std::vector<std::string> levels() {
  std::vector<std::string> out;
  for (const char* l : {"fallback", "sse42", "avx2"})
    if (demo({"--scene", "circles", "--level", l, "--stats"}).status == 0) out.push_back(l);
  return out;
}

// The levels compared with cairo and the oracle: the baseline and the
// widest. SSE4.2 gives the baseline's bytes, which the level tests check.
std::vector<std::string> compared_levels() {
  std::vector<std::string> all = levels();
  if (all.size() > 2) all.erase(all.begin() + 1, all.end() - 1);
  return all;
}

struct CairoMetrics {
  double mae = -1, over32 = -1;
  int max = -1;
};

CairoMetrics parse_cairo(const std::string& out) {
  CairoMetrics m;
  const auto mae = out.find("mae="), over = out.find("over32="), mx = out.find("max=");
  if (mae == std::string::npos || over == std::string::npos || mx == std::string::npos) return m;
  m.mae = std::stod(out.substr(mae + 4));
  m.over32 = std::stod(out.substr(over + 7));
  m.max = std::stoi(out.substr(mx + 4));
  return m;
}

TEST(RasterDemo, ListsScenesAndMarksPeers) {
  const auto s = scenes();
  ASSERT_GE(s.size(), 14u);
  int peers = 0;
  for (const auto& [name, peer] : s) peers += peer;
  EXPECT_GE(peers, 12);
  EXPECT_EQ(s.front().first, "fill_nonzero");
}

TEST(RasterDemo, PeerScenesAndDejaVuMatchCairo) {
  std::vector<std::vector<std::string>> jobs;
  for (const auto& [name, peer] : scenes())
    if (peer) jobs.push_back({"--scene", name});
  if (std::filesystem::exists(kDejaVu))
    for (const char* size : {"9", "13", "40"}) jobs.push_back({"--font", kDejaVu, "--size", size});
  else
    std::printf("DejaVu Sans is not installed; fonts not compared\n");
  for (const auto& level : compared_levels())
    for (auto args : jobs) {
      args.insert(args.end(), {"--level", level, "--compare", "cairo"});
      const ProcessResult r = demo(args);
      ASSERT_EQ(r.status, 0) << r.err;
      const CairoMetrics m = parse_cairo(r.out);
      EXPECT_GE(m.mae, 0) << r.out;
      EXPECT_LE(m.mae, 1.0) << r.out;
      EXPECT_LE(m.over32, 0.5) << r.out;
    }
}

TEST(RasterDemo, LevelsAgree) {
  if (levels().size() < 3) GTEST_SKIP() << "this processor lacks a level";
  std::vector<std::vector<std::string>> jobs;
  for (const auto& [name, peer] : scenes()) jobs.push_back({"--scene", name});
  if (std::filesystem::exists(kDejaVu)) jobs.push_back({"--font", kDejaVu, "--size", "13"});
  for (auto args : jobs) {
    args.insert(args.end(), {"--compare", "levels"});
    const ProcessResult r = demo(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("fallback=sse42 identical "), std::string::npos) << r.out;
    const auto p = r.out.find("avx2_differing=");
    ASSERT_NE(p, std::string::npos) << r.out;
    EXPECT_LE(std::stod(r.out.substr(p + 15)), 0.1) << r.out;
  }
}

TEST(RasterDemo, ScenesStayWithinOneLevelOfTheExactCoverage) {
  for (const auto& level : compared_levels())
    for (const auto& [name, peer] : scenes()) {
      const ProcessResult r = demo({"--scene", name, "--level", level, "--compare", "oracle"});
      ASSERT_EQ(r.status, 0) << r.err;
      int max = -1, over = -1;
      ASSERT_EQ(std::sscanf(r.out.c_str(), "max=%d over1=%d", &max, &over), 2) << r.out;
      EXPECT_LE(max, 1) << name << " " << level;
      EXPECT_EQ(over, 0) << name << " " << level;
    }
}

TEST(RasterDemo, OutputsDumpsAndErrors) {
  sarnitex::testsupport::TempDir dir;
  ASSERT_EQ(demo({"--scene", "caps", "--out", dir.file("c.pgm")}).status, 0);
  const std::string pgm = sarnitex::testsupport::read_file(dir.file("c.pgm"));
  EXPECT_TRUE(pgm.starts_with("P5\n256 256\n255\n"));
  EXPECT_EQ(pgm.size(), std::string("P5\n256 256\n255\n").size() + 256 * 256);
  ASSERT_EQ(demo({"--scene", "caps", "--renderer", "cairo", "--out", dir.file("c.png")}).status, 0);
  EXPECT_TRUE(sarnitex::testsupport::read_file(dir.file("c.png")).starts_with("\x89PNG"));

  const ProcessResult d = demo({"--scene", "rectangles", "--dump", "strips"});
  ASSERT_EQ(d.status, 0);
  std::istringstream in(d.out);
  std::string line;
  int lines = 0;
  while (std::getline(in, line)) {
    int y, x, w, gap, idx;
    ASSERT_EQ(std::sscanf(line.c_str(), "%d %d %d %d %d", &y, &x, &w, &gap, &idx), 5) << line;
    EXPECT_EQ(y % 4, 0);
    ++lines;
  }
  EXPECT_GT(lines, 10);

  const ProcessResult st = demo({"--scene", "circles", "--stats"});
  EXPECT_EQ(st.out.rfind("lines=", 0), 0u) << st.out;
  EXPECT_NE(st.out.find(" bytes="), std::string::npos);

  const ProcessResult bad_font = demo({"--font", dir.file("missing.ttf")});
  EXPECT_EQ(bad_font.status, 2);
  sarnitex::testsupport::write_file(dir.file("junk.ttf"), "not a font at all");
  EXPECT_EQ(demo({"--font", dir.file("junk.ttf")}).status, 2);
  EXPECT_EQ(demo({"--scene", "no_such_scene"}).status, 1);
  EXPECT_EQ(demo({"--scene", "caps", "--level", "sse9"}).status, 1);
  EXPECT_EQ(demo({"--scene", "caps", "--compare", "nothing"}).status, 1);
  EXPECT_EQ(demo({}).status, 1);
}

TEST(RasterDemo, ColourPeerScenesMatchCairo) {
  int peers = 0;
  for (const auto& level : compared_levels())
    for (const auto& s : all_scenes()) {
      if (!s.colour || !s.peer) continue;
      ++peers;
      const ProcessResult r = demo({"--scene", s.name, "--level", level, "--compare", "cairo"});
      ASSERT_EQ(r.status, 0) << r.err;
      const CairoMetrics m = parse_cairo(r.out);
      EXPECT_GE(m.mae, 0) << r.out;
      EXPECT_LE(m.mae, s.image ? 2.0 : 1.0) << r.out;
      EXPECT_LE(m.over32, 0.5) << r.out;
    }
  EXPECT_GE(peers, 40);
}

TEST(RasterDemo, ColourScenesAgreeAcrossLevels) {
  if (levels().size() < 3) GTEST_SKIP() << "this processor lacks a level";
  for (const auto& s : all_scenes()) {
    if (!s.colour || s.name.starts_with("budget-")) continue;
    const ProcessResult r = demo({"--scene", s.name, "--compare", "levels"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("fallback=sse42 identical "), std::string::npos) << s.name << " " << r.out;
    const auto p = r.out.find("avx2_differing=");
    ASSERT_NE(p, std::string::npos) << r.out;
    EXPECT_LE(std::stod(r.out.substr(p + 15)), 0.1) << s.name << " " << r.out;
  }
}

TEST(RasterDemo, ColourOutputsAndBudgetStatistics) {
  sarnitex::testsupport::TempDir dir;
  ASSERT_EQ(demo({"--scene", "alpha-mask", "--size", "40x30", "--out", dir.file("m.pam")}).status, 0);
  const std::string pam = sarnitex::testsupport::read_file(dir.file("m.pam"));
  const std::string header = "P7\nWIDTH 40\nHEIGHT 30\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
  ASSERT_TRUE(pam.starts_with(header));
  EXPECT_EQ(pam.size(), header.size() + 40 * 30 * 4);
  ASSERT_EQ(demo({"--scene", "linear-pad", "--renderer", "cairo", "--out", dir.file("l.png")}).status, 0);
  EXPECT_TRUE(sarnitex::testsupport::read_file(dir.file("l.png")).starts_with("\x89PNG"));
  EXPECT_EQ(demo({"--scene", "linear-pad", "--compare", "oracle"}).status, 1);
  EXPECT_EQ(demo({"--scene", "linear-pad", "--size", "0x5"}).status, 1);

  // A translucent page-size rectangle drawn 100,000 times and 10,000 nested
  // clips both end at the 64 MiB budget, counting at most 80 MiB.
  for (const char* name : {"budget-rects", "budget-clips"}) {
    const ProcessResult r = demo({"--scene", name, "--stats"});
    ASSERT_EQ(r.status, 0) << r.err;
    unsigned full = 0;
    unsigned long long bytes = 0;
    ASSERT_EQ(std::sscanf(r.out.c_str(), "coverage_full=%u counted_bytes=%llu", &full, &bytes), 2) << r.out;
    EXPECT_EQ(full, 1u) << name;
    EXPECT_LE(bytes, 80ull << 20) << name;
  }
}

}  // namespace
