// pdfprobe --font-match: the CJK system font fallback from the command
// line, over the installed fonts and over a font folder of the test's own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "testsupport/process.hpp"

namespace sarnitex {
namespace {

using testsupport::ProcessResult;

ProcessResult probe(std::vector<std::string> args, const char* env = "SARNITEX_SYSTEM_FONTS=") {
  args.insert(args.begin(), testsupport::built_program("tests/tools/pdfprobe"));
  args.insert(args.begin(), {"/usr/bin/env", env});
  return testsupport::run_process(args);
}

bool installed(const char* path) { return ::access(path, R_OK) == 0; }

TEST(ProbeFontMatch, InstalledFontsAnswerEachScript) {
  if (!installed("/usr/share/fonts/truetype/nanum/NanumGothic.ttf") ||
      !installed("/usr/share/fonts/truetype/wqy/wqy-microhei.ttc") ||
      !installed("/usr/share/fonts/truetype/fonts-japanese-gothic.ttf"))
    GTEST_SKIP() << "the CJK font packages of scripts/setup are not installed";
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  const Case cases[] = {
      {{"--font-match", "korean", "--name", "Batang"},
       "CJK font fallback for Korean/Default: /usr/share/fonts/truetype/nanum/NanumGothic.ttf (face 0)\n"},
      {{"--font-match", "simplified-chinese", "--name", "ABCDEF+SimHei", "--bold"},
       "CJK font fallback for SimplifiedChinese/Hei: /usr/share/fonts/truetype/wqy/wqy-microhei.ttc (face 0)\n"},
      {{"--font-match", "traditional-chinese", "--name", "MingLiU-Song", "--weight", "700"},
       "CJK font fallback for TraditionalChinese/Song: /usr/share/fonts/truetype/wqy/wqy-microhei.ttc (face 0)\n"},
      {{"--font-match", "japanese", "--name", "MS-Gothic"},
       "CJK font fallback for Japanese/Default: /usr/share/fonts/truetype/fonts-japanese-gothic.ttf (face 0)\n"},
  };
  for (const Case& c : cases) {
    const ProcessResult r = probe(c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out) << c.args[1];
  }
  EXPECT_EQ(probe({"--font-match", "korean"}, "SARNITEX_SYSTEM_FONTS=0").out, "inner\n");
  EXPECT_NE(probe({"--font-match", "korean"}, "SARNITEX_SYSTEM_FONTS=00").out, "inner\n");
}

TEST(ProbeFontMatch, AnEmptyFolderFallsThroughAndBadArgumentsAreRefused) {
  testsupport::TempDir dir;
  const ProcessResult r = probe({"--font-match", "japanese", "--font-root", dir.path()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "inner\n");
  EXPECT_EQ(probe({"--font-match", "thai"}).status, 2);
  EXPECT_EQ(probe({"--font-match", "korean", "--weight", "bold"}).status, 2);
}

}  // namespace
}  // namespace sarnitex
