// The CJK system font fallback: style classes, face scores, the switch and
// the environment variable, the installed CJK fonts, and the refusal of
// unusable candidate files in a font folder of the test's own.
#include "render/system_font.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <ft2build.h>
#include FT_FREETYPE_H

#include "render/font_names.hpp"
#include "render/system_fonts_env_test.hpp"
#include "support/log.hpp"

namespace sarnitex::render {
namespace {

namespace fs = std::filesystem;
namespace mi = maldrin_interpret;

// The inner resolver of the tests: answers with a marker face index.
constexpr std::uint32_t kInnerFace = 77;
SystemFontResolverState state_over(std::shared_ptr<SystemFontLibrary> library, bool enabled = true) {
  SystemFontResolverState s;
  s.inner = std::make_shared<const mi::FontResolverFn>(
      [](const mi::FontQuery&) { return mi::ResolvedFont{support::SharedBytes(), kInnerFace}; });
  s.enabled = enabled;
  s.library = std::move(library);
  return s;
}

mi::FontQuery request(std::string name, std::uint32_t weight = 400, bool bold = false) {
  mi::FallbackFontQuery q;
  q.base_font = std::move(name);
  q.weight = weight;
  q.bold = bold;
  return q;
}

bool answered_by_inner(const std::optional<mi::ResolvedFont>& a) { return a && a->face_index == kInnerFace; }

std::shared_ptr<SystemFontLibrary> system_roots() {
  return std::make_shared<SystemFontLibrary>(std::vector<std::string>{"/usr/share/fonts", "/usr/local/share/fonts"});
}

bool installed(const char* path) { return ::access(path, R_OK) == 0; }

TEST(SystemFont, StyleClassesFromTheFontName) {
  struct Case {
    const char* name;
    CjkFontClass expected;
  };
  const Case cases[] = {
      {"ABCDEF+SimHei", CjkFontClass::Hei},      {"AbCDEF+KaiTi", CjkFontClass::Kai},
      {"MS-Song", CjkFontClass::Song},           {"FZHei-B01", CjkFontClass::Hei},
      {"Arial Unicode", CjkFontClass::Default},  {"SimFang", CjkFontClass::FangSong},
      {"STFangsong", CjkFontClass::FangSong},    {"FZFSK--GBK1-0", CjkFontClass::FangSong},
      {"SimSun", CjkFontClass::Song},            {"FZSSK--GBK1-0", CjkFontClass::Song},
      {"宋体", CjkFontClass::Song},              {"黑体", CjkFontClass::Hei},
      {"楷体_GB2312", CjkFontClass::Kai},        {"FZKTK--GBK1-0", CjkFontClass::Kai},
      {"STXihei", CjkFontClass::Hei},            {"ABCDEF+", CjkFontClass::Default},
      // "song" is looked for before "kai", and a prefix of capitals only.
      {"SongKai", CjkFontClass::Song},           {"ABCDE+FZHei", CjkFontClass::Default},
      {"MS-Gothic", CjkFontClass::Default},      {"", CjkFontClass::Default},
  };
  for (const Case& c : cases) EXPECT_EQ(cjk_font_class(c.name), c.expected) << c.name;
  EXPECT_EQ(cjk_script_name(CjkScript::SimplifiedChinese), "SimplifiedChinese");
  EXPECT_EQ(cjk_font_class_name(CjkFontClass::FangSong), "FangSong");
}

TEST(SystemFont, FaceScores) {
  struct Case {
    const char* family;
    const char* style;
    CjkScript script;
    bool wants_bold;
    int expected;
  };
  const Case cases[] = {
      {"Noto Sans CJK SC", "Regular", CjkScript::SimplifiedChinese, false, 7},
      {"Noto Sans CJK JP", "Regular", CjkScript::SimplifiedChinese, false, 3},
      {"Noto Sans SCHEI", "Regular", CjkScript::SimplifiedChinese, false, 3},
      {"Noto Sans sc", "", CjkScript::SimplifiedChinese, false, 3},  // labels match exactly
      {"X\xE3\x80\x80" "KR", "", CjkScript::Korean, false, 7},       // words split at U+3000
      {"Face", "Bold", CjkScript::Korean, true, 3},
      {"Face", "Regular", CjkScript::Korean, true, 1},
      {"Face", "Regular", CjkScript::Korean, false, 3},
      {"Face", "Medium", CjkScript::Korean, false, 3},
      {"Face", "light", CjkScript::Korean, false, 1},
      {"Face", "Heavy", CjkScript::Korean, false, 1},
      {"Face", "SemiBold Italic", CjkScript::Korean, true, 3},
      {"Face", "", CjkScript::Japanese, false, 3},
  };
  for (const Case& c : cases)
    EXPECT_EQ(cjk_face_score(c.family, c.style, c.script, c.wants_bold), c.expected) << c.family << "/" << c.style;
}

TEST(SystemFont, StandardAndNonCjkRequestsGoToTheInnerResolver) {
  const auto state = state_over(system_roots());
  EXPECT_TRUE(answered_by_inner(system_font_match(state, mi::FontQuery{mi::StandardFont::Helvetica}, CjkScript::Korean)));
  EXPECT_TRUE(answered_by_inner(system_font_match(state, request("Arial"), std::nullopt)));
  EXPECT_TRUE(answered_by_inner(system_font_match(state_over(system_roots(), false), request("Batang"), CjkScript::Korean)));
}

TEST(SystemFont, InstalledFontsAnswerEachScriptAndLogTheChoice) {
  if (!installed("/usr/share/fonts/truetype/nanum/NanumGothic.ttf") ||
      !installed("/usr/share/fonts/truetype/wqy/wqy-microhei.ttc") ||
      !installed("/usr/share/fonts/truetype/fonts-japanese-gothic.ttf"))
    GTEST_SKIP() << "the CJK font packages of scripts/setup are not installed";
  ScopedEnv env(nullptr);
  support::ScopedCapture capture;
  const auto library = system_roots();
  const auto state = state_over(library);
  auto korean = system_font_match(state, request("Batang"), CjkScript::Korean);
  ASSERT_TRUE(korean && !answered_by_inner(korean));
  EXPECT_EQ(korean->face_index, 0u);
  auto chinese = system_font_match(state, request("ABCDEF+SimHei"), CjkScript::SimplifiedChinese);
  ASSERT_TRUE(chinese && !answered_by_inner(chinese));
  auto japanese = system_font_match(state, request("MS-Gothic"), CjkScript::Japanese);
  ASSERT_TRUE(japanese && !answered_by_inner(japanese));
  EXPECT_EQ(capture.sink().messages(kSystemFontLogTarget),
            (std::vector<std::string>{
                "CJK font fallback for Korean/Default: /usr/share/fonts/truetype/nanum/NanumGothic.ttf (face 0)",
                "CJK font fallback for SimplifiedChinese/Hei: /usr/share/fonts/truetype/wqy/wqy-microhei.ttc (face 0)",
                "CJK font fallback for Japanese/Default: /usr/share/fonts/truetype/fonts-japanese-gothic.ttf (face 0)"}));

  // Another class searches again and finds the same face; the bytes are
  // shared, not read again.
  auto song = system_font_match(state, request("SimSun"), CjkScript::SimplifiedChinese);
  ASSERT_TRUE(song);
  EXPECT_EQ(song->data.data(), chinese->data.data());
  EXPECT_EQ(capture.sink().messages(kSystemFontLogTarget).size(), 4u);
  // The same key again: answered from the cache without a record.
  const std::uint64_t probes = library->file_probes();
  auto again = system_font_match(state, request("Batang"), CjkScript::Korean);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->data.data(), korean->data.data());
  EXPECT_EQ(capture.sink().messages(kSystemFontLogTarget).size(), 4u);
  EXPECT_EQ(library->file_probes(), probes);
}

TEST(SystemFont, OnlyExactlyZeroTurnsTheLookupOff) {
  if (!installed("/usr/share/fonts/truetype/nanum/NanumGothic.ttf")) GTEST_SKIP() << "fonts-nanum is not installed";
  const auto state = state_over(system_roots());
  {
    ScopedEnv env("0");
    EXPECT_TRUE(answered_by_inner(system_font_match(state, request("Batang"), CjkScript::Korean)));
  }
  for (const char* value : {"00", "false", ""}) {
    ScopedEnv env(value);
    EXPECT_FALSE(answered_by_inner(system_font_match(state, request("Batang"), CjkScript::Korean))) << value;
  }
  ScopedEnv env("0");  // read at every request: the cached answer is not used
  EXPECT_TRUE(answered_by_inner(system_font_match(state, request("Batang"), CjkScript::Korean)));
}

TEST(SystemFont, FamilyLabelsPickTheScriptsFaceOfACollection) {
  const char* noto = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";
  if (!installed(noto)) GTEST_SKIP() << "fonts-noto-cjk is not installed";
  const fs::path root = fs::path(::testing::TempDir()) / ("sx-cjk-labels-" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "truetype/wqy");
  fs::create_directories(root / "truetype/nanum");
  fs::create_symlink(noto, root / "truetype/wqy/wqy-microhei.ttc");
  fs::create_symlink(noto, root / "truetype/nanum/NanumGothic.ttf");
  ScopedEnv env(nullptr);
  const auto state = state_over(std::make_shared<SystemFontLibrary>(std::vector<std::string>{root.string()}));
  FT_Library ft;
  ASSERT_EQ(FT_Init_FreeType(&ft), 0);
  auto family_of = [&](const mi::ResolvedFont& answer) {
    FT_Face face;
    EXPECT_EQ(FT_New_Memory_Face(ft, answer.data.data(), static_cast<FT_Long>(answer.data.size()),
                                 static_cast<FT_Long>(answer.face_index), &face),
              0);
    FontNameCursor cursor{face, 1};
    std::string all;
    while (auto name = font_names_with_id(cursor)) all += *name + "|";
    FT_Done_Face(face);
    return all;
  };
  struct Case {
    CjkScript script;
    const char* label;
  };
  for (const Case& c : {Case{CjkScript::SimplifiedChinese, "CJK SC"}, Case{CjkScript::TraditionalChinese, "CJK TC"},
                        Case{CjkScript::Korean, "CJK KR"}}) {
    auto answer = system_font_match(state, request("X"), c.script);
    ASSERT_TRUE(answer && !answered_by_inner(answer));
    EXPECT_NE(family_of(*answer).find(c.label), std::string::npos) << cjk_script_name(c.script);
  }
  FT_Done_FreeType(ft);
  fs::remove_all(root);
}

TEST(SystemFont, UnusableCandidatesAreRefusedAndProbedOnce) {
  const fs::path root = fs::path(::testing::TempDir()) / ("sx-cjk-refused-" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "truetype/nanum/NanumGothic.ttf");  // a directory
  fs::create_directories(root / "nanum");
  fs::create_symlink(root / "missing.ttf", root / "nanum/NanumGothic.ttf");  // a dangling link
  fs::create_directories(root / "truetype/baekmuk");
  {
    std::ofstream(root / "truetype/baekmuk/gulim.ttf").put('x');
    fs::resize_file(root / "truetype/baekmuk/gulim.ttf", kMaxSystemFontFileBytes + 1);  // sparse
  }
  fs::create_directories(root / "truetype/unfonts-core");
  std::ofstream(root / "truetype/unfonts-core/UnDotum.ttf") << "not a font";
  ScopedEnv env(nullptr);
  support::ScopedCapture capture;
  const auto library = std::make_shared<SystemFontLibrary>(std::vector<std::string>{root.string()});
  const auto state = state_over(library);
  EXPECT_TRUE(answered_by_inner(system_font_match(state, request("Batang"), CjkScript::Korean)));
  EXPECT_EQ(library->file_probes(), 4u);
  // Another class searches the same files again: nothing is probed twice.
  EXPECT_TRUE(answered_by_inner(system_font_match(state, request("Dotum", 700), CjkScript::Korean)));
  EXPECT_EQ(library->file_probes(), 4u);
  // A key found empty goes straight to the inner resolver, even once a
  // usable file appears.
  fs::remove(root / "truetype/unfonts-core/UnDotum.ttf");
  if (installed("/usr/share/fonts/truetype/nanum/NanumGothic.ttf"))
    fs::create_symlink("/usr/share/fonts/truetype/nanum/NanumGothic.ttf", root / "truetype/unfonts-core/UnDotum.ttf");
  EXPECT_TRUE(answered_by_inner(system_font_match(state, request("Batang"), CjkScript::Korean)));
  EXPECT_EQ(library->file_probes(), 4u);
  EXPECT_TRUE(capture.sink().messages(kSystemFontLogTarget).empty());
  fs::remove_all(root);
}

TEST(SystemFont, ConcurrentRequestsShareOneSearchPerKey) {
  if (!installed("/usr/share/fonts/truetype/nanum/NanumGothic.ttf")) GTEST_SKIP() << "fonts-nanum is not installed";
  ScopedEnv env(nullptr);
  const auto library = system_roots();
  const auto state = state_over(library);
  std::vector<std::optional<mi::ResolvedFont>> answers(8);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < answers.size(); ++t)
    threads.emplace_back([&, t] { answers[t] = system_font_match(state, request(t % 2 ? "Batang" : "Dotum"), CjkScript::Korean); });
  for (std::thread& t : threads) t.join();
  for (const auto& a : answers) {
    ASSERT_TRUE(a && !answered_by_inner(a));
    EXPECT_EQ(a->data.data(), answers[0]->data.data());
  }
  EXPECT_EQ(library->file_probes(), 1u);  // the first Korean candidate, read once
}

// A font collection whose faces are `latin_faces` copies of a face without
// Hangul followed by one Korean face; each face's tables are its own file's
// bytes, their offsets moved to where the file lands in the collection.
std::string collection_of(std::size_t latin_faces, const std::string& latin, const std::string& korean) {
  auto put32 = [](std::string& s, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (24 - 8 * i));
  };
  auto get32 = [](const std::string& s, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
    return v;
  };
  auto moved = [&](std::string font, std::uint32_t delta) {
    const std::size_t tables = (static_cast<unsigned char>(font[4]) << 8) | static_cast<unsigned char>(font[5]);
    for (std::size_t t = 0; t < tables; ++t) put32(font, 12 + 16 * t + 8, get32(font, 12 + 16 * t + 8) + delta);
    return font;
  };
  const std::size_t faces = latin_faces + 1;
  std::string out(12 + 4 * faces, '\0');
  out.replace(0, 4, "ttcf");
  put32(out, 4, 0x00010000);
  put32(out, 8, static_cast<std::uint32_t>(faces));
  const auto latin_at = static_cast<std::uint32_t>(out.size());
  out += moved(latin, latin_at);
  out.resize((out.size() + 3) & ~std::size_t{3}, '\0');
  const auto korean_at = static_cast<std::uint32_t>(out.size());
  out += moved(korean, korean_at);
  for (std::size_t i = 0; i < faces; ++i) put32(out, 12 + 4 * i, i < latin_faces ? latin_at : korean_at);
  return out;
}

TEST(SystemFont, OnlyTheFirst32FacesOfACollectionAreExamined) {
  const char* latin = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
  const char* korean = "/usr/share/fonts/truetype/nanum/NanumGothic.ttf";
  if (!installed(latin) || !installed(korean)) GTEST_SKIP() << "DejaVu Sans or Nanum Gothic is not installed";
  auto read = [](const char* path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::string latin_bytes = read(latin), korean_bytes = read(korean);
  ScopedEnv env(nullptr);
  for (std::size_t latin_faces : {31u, 32u}) {
    const fs::path root = fs::path(::testing::TempDir()) /
                          ("sx-cjk-faces-" + std::to_string(::getpid()) + "-" + std::to_string(latin_faces));
    fs::remove_all(root);
    fs::create_directories(root / "truetype/nanum");
    std::ofstream(root / "truetype/nanum/NanumGothic.ttf", std::ios::binary)
        << collection_of(latin_faces, latin_bytes, korean_bytes);
    const auto state = state_over(std::make_shared<SystemFontLibrary>(std::vector<std::string>{root.string()}));
    const auto answer = system_font_match(state, request("Gulim"), CjkScript::Korean);
    if (latin_faces == 31) {
      ASSERT_TRUE(answer && !answered_by_inner(answer));
      EXPECT_EQ(answer->face_index, 31u);
    } else {
      EXPECT_TRUE(answered_by_inner(answer));  // face 32 is never looked at
    }
    fs::remove_all(root);
  }
}

TEST(FontNames, PlatformsDecode) {
  const unsigned char utf16[] = {0x00, 'A', 0xD8, 0x3D, 0xDE, 0x00, 0xD8, 0x00, 0x00};
  EXPECT_EQ(decode_font_name(3, utf16, sizeof utf16), "A\xF0\x9F\x98\x80\xEF\xBF\xBD\xEF\xBF\xBD");
  const unsigned char mac[] = {'C', 'a', 'f', 0x8E};
  EXPECT_EQ(decode_font_name(1, mac, sizeof mac), "Caf\xC3\xA9");
  EXPECT_EQ(decode_font_name(2, mac, sizeof mac), std::nullopt);
}

}  // namespace
}  // namespace sarnitex::render
