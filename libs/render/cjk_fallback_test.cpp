// Unembedded CJK fonts through page jobs: text in SimHei, Batang and
// MS-Gothic that the document names but does not embed is drawn with the
// installed CJK fonts, is blank with the fallback switched off (the switch,
// SARNITEX_SYSTEM_FONTS=0, plain jobs), and extracts the same text either
// way. Skips when the Debian CJK font packages are not installed.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <unistd.h>

#include "render/render_document.hpp"
#include "render/system_font.hpp"
#include "render/system_fonts_env_test.hpp"
#include "support/log.hpp"
#include "testsupport/pdf_builder.hpp"

namespace sarnitex::render {
namespace {

namespace fs = std::filesystem;

struct CjkLine {
  const char* base_font;
  const char* encoding;
  const char* ordering;
  int supplement;
  const char* ucs2_hex;  // the line's characters as UCS-2 codes
  const char* text;      // the same characters as UTF-8
  const char* font_file; // the installed face the fallback should find
};

// Baselines 700, 600 and 500 at 40 pt: each line's band is its own.
const CjkLine kLines[] = {
    {"SimHei", "UniGB-UCS2-H", "GB1", 2, "6B228FCE4F7F7528", "欢迎使用", "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc"},
    {"Batang", "UniKS-UCS2-H", "Korea1", 1, "D55CAE00C785B2C8B2E4", "한글입니다",
     "/usr/share/fonts/truetype/nanum/NanumGothic.ttf"},
    {"MS-Gothic", "UniJIS-UCS2-H", "Japan1", 4, "72698A9E65E5672C", "物語日本",
     "/usr/share/fonts/truetype/fonts-japanese-gothic.ttf"},
};
constexpr int kBaselines[] = {700, 600, 500};

bool fonts_installed() {
  for (const CjkLine& line : kLines)
    if (!fs::exists(line.font_file)) return false;
  return true;
}

support::SharedBytes cjk_document() {
  testsupport::PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  std::string fonts, content;
  for (int i = 0; i < 3; ++i) {
    const CjkLine& line = kLines[i];
    const int font = 10 + 3 * i;
    fonts += fmt::format("/F{} {} 0 R ", i, font);
    b.object(font, fmt::format("<< /Type /Font /Subtype /Type0 /BaseFont /{} /Encoding /{} /DescendantFonts [{} 0 R] >>",
                               line.base_font, line.encoding, font + 1));
    b.object(font + 1, fmt::format("<< /Type /Font /Subtype /CIDFontType2 /BaseFont /{} /CIDSystemInfo << /Registry "
                                   "(Adobe) /Ordering ({}) /Supplement {} >> /FontDescriptor {} 0 R /DW 1000 >>",
                                   line.base_font, line.ordering, line.supplement, font + 2));
    b.object(font + 2, fmt::format("<< /Type /FontDescriptor /FontName /{} /Flags 4 /FontBBox [0 -140 1000 880] "
                                   "/ItalicAngle 0 /Ascent 880 /Descent -120 /CapHeight 700 /StemV 80 >>",
                                   line.base_font));
    content += fmt::format("BT /F{} 40 Tf 50 {} Td <{}> Tj ET\n", i, kBaselines[i], line.ucs2_hex);
  }
  b.object(3, fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << {}>> >> "
                          "/Contents 4 0 R >>",
                          fonts));
  b.stream(4, "", content);
  b.xref_table("/Root 1 0 R");
  return support::SharedBytes(b.bytes());
}

// Ink of each line's band (RGB darkness summed) in a page rendered at 1 pt
// per pixel, rows from the top.
std::vector<double> band_ink(const std::vector<std::uint8_t>& rgb, std::uint32_t width, std::uint32_t height,
                             std::size_t stride) {
  std::vector<double> ink;
  for (const int baseline : kBaselines) {
    const std::uint32_t top = 792 - baseline - 45, bottom = 792 - baseline + 12;
    double sum = 0;
    for (std::uint32_t y = top; y < bottom && y < height; ++y)
      for (std::uint32_t x = 0; x < width; ++x)
        for (int c = 0; c < 3; ++c) sum += 255 - rgb[y * std::size_t{width} * stride + x * stride + c];
    ink.push_back(sum);
  }
  return ink;
}

std::vector<double> band_ink(const PageRenderResult& r) {
  std::vector<std::uint8_t> bytes(r.pixels.size() * 4);
  std::memcpy(bytes.data(), r.pixels.data(), bytes.size());
  return band_ink(bytes, r.width, r.height, 4);
}

PageRenderOptions page_job(bool plain = false) {
  PageRenderOptions o;
  o.scale = 1;
  o.plain = plain;
  return o;
}

// First in this file: the fallback logs its choice once per process.
TEST(CjkFallback, UnembeddedCjkTextIsDrawnWithAnInstalledFont) {
  if (!fonts_installed()) GTEST_SKIP() << "the CJK font packages are not installed";
  const ScopedEnv env(nullptr);
  support::ScopedCapture capture;
  RenderDocument doc(cjk_document(), {});
  ASSERT_TRUE(doc.settings().system_fonts);
  const PageRenderResult r = doc.render_page(page_job());
  ASSERT_FALSE(r.error) << *r.error;
  const std::vector<double> ink = band_ink(r);
  for (std::size_t i = 0; i < ink.size(); ++i) EXPECT_GT(ink[i], 255.0 * 3 * 200) << kLines[i].base_font;

  const std::vector<std::string> logged = capture.sink().messages(kSystemFontLogTarget);
  const std::vector<std::string> expected = {
      "CJK font fallback for SimplifiedChinese/Hei: /usr/share/fonts/truetype/wqy/wqy-microhei.ttc (face 0)",
      "CJK font fallback for Korean/Default: /usr/share/fonts/truetype/nanum/NanumGothic.ttf (face 0)",
      "CJK font fallback for Japanese/Default: /usr/share/fonts/truetype/fonts-japanese-gothic.ttf (face 0)"};
  EXPECT_EQ(logged, expected);

  // As much ink as the peer draws with its own choice of face.
  if (std::system("command -v pdftoppm >/dev/null 2>&1") != 0) return;
  const fs::path dir = fs::temp_directory_path() / fmt::format("sarnitex-cjk-{}", ::getpid());
  fs::create_directories(dir);
  const support::SharedBytes pdf = cjk_document();
  std::ofstream(dir / "cjk.pdf", std::ios::binary).write(reinterpret_cast<const char*>(pdf.data()), pdf.size());
  const std::string cmd = fmt::format("pdftoppm -r 72 -singlefile '{}' '{}' 2>/dev/null", (dir / "cjk.pdf").string(),
                                      (dir / "peer").string());
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::ifstream in(dir / "peer.ppm", std::ios::binary);
  std::string magic;
  std::uint32_t w = 0, h = 0, max = 0;
  in >> magic >> w >> h >> max;
  in.get();
  std::vector<std::uint8_t> rgb(std::size_t{w} * h * 3);
  in.read(reinterpret_cast<char*>(rgb.data()), static_cast<std::streamsize>(rgb.size()));
  fs::remove_all(dir);
  ASSERT_EQ(magic, "P6");
  ASSERT_EQ(w, r.width);
  ASSERT_EQ(h, r.height);
  const std::vector<double> peer = band_ink(rgb, w, h, 3);
  for (std::size_t i = 0; i < ink.size(); ++i) {
    ASSERT_GT(peer[i], 0) << kLines[i].base_font;
    const double ratio = ink[i] / peer[i];
    EXPECT_GE(ratio, 0.6) << kLines[i].base_font;
    EXPECT_LE(ratio, 1.6) << kLines[i].base_font;
  }
}

TEST(CjkFallback, SwitchedOffTheTextIsBlank) {
  if (!fonts_installed()) GTEST_SKIP() << "the CJK font packages are not installed";
  const auto blank = [](const PageRenderResult& r) {
    EXPECT_FALSE(r.error);
    for (const double ink : band_ink(r)) EXPECT_EQ(ink, 0);
  };
  {
    const ScopedEnv env(nullptr);
    RenderDocumentSettings off;
    off.system_fonts = false;
    RenderDocument doc(cjk_document(), off);
    blank(doc.render_page(page_job()));
    // Plain (print) jobs never use the fallback.
    RenderDocument on(cjk_document(), {});
    blank(on.render_page(page_job(/*plain=*/true)));
  }
  {
    const ScopedEnv env("0");
    RenderDocument doc(cjk_document(), {});
    blank(doc.render_page(page_job()));
  }
  {
    // Only exactly "0" turns it off.
    const ScopedEnv env("00");
    RenderDocument doc(cjk_document(), {});
    for (const double ink : band_ink(doc.render_page(page_job()))) EXPECT_GT(ink, 0);
  }
}

TEST(CjkFallback, TextIsTheSameWithAndWithoutTheFallback) {
  if (!fonts_installed()) GTEST_SKIP() << "the CJK font packages are not installed";
  const ScopedEnv env(nullptr);
  std::vector<std::string> texts;
  for (const bool on : {true, false}) {
    RenderDocumentSettings settings;
    settings.system_fonts = on;
    RenderDocument doc(cjk_document(), settings);
    auto text = doc.page_text(0);
    ASSERT_TRUE(text) << text.error();
    texts.push_back(text->text_range(0, text->chars.size()));
  }
  EXPECT_EQ(texts[0], texts[1]);
  EXPECT_EQ(texts[0], fmt::format("{}\n{}\n{}", kLines[0].text, kLines[1].text, kLines[2].text));
}

}  // namespace
}  // namespace sarnitex::render
