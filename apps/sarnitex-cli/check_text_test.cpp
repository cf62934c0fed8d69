#include "check_text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace sarnitex::cli {
namespace {

TEST(CheckEscape, WritesUnprintableCharactersAsCodePoints) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"plain text", "plain text"},
      {"a\\b\"c'd", "a\\\\b\\\"c\\'d"},
      {"tab\tcr\rlf\nnul" + std::string(1, '\0'), "tab\\tcr\\rlf\\nnul\\0"},
      {"\x1b[1m", "\\u{1b}[1m"},                       // control
      {"a\xc2\xad" "b", "a\\u{ad}b"},                  // soft hyphen (format)
      {"x\xe2\x80\xa8y", "x\\u{2028}y"},              // line separator
      {"x\xe2\x80\xa9y", "x\\u{2029}y"},              // paragraph separator
      {"no\xc2\xa0" "break", "no\\u{a0}break"},        // space separator other than U+0020
      {"\xee\x80\x80", "\\u{e000}"},                   // private use
      {"\xf4\x8f\xbf\xbf", "\\u{10ffff}"},             // unassigned
      {"\xcc\x81" "e\xcc\x81", "\\u{301}e\xcc\x81"},   // combining mark only at the start
      {"caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac", "caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac"},
  };
  for (const auto& c : cases) EXPECT_EQ(check_escape(c.in), c.out) << c.in;
}

TEST(CheckText, CountsCharactersNotBytes) {
  EXPECT_EQ(first_chars("\xc3\xa9\xc3\xa9\xc3\xa9", 2), "\xc3\xa9\xc3\xa9");
  EXPECT_EQ(first_chars("abc", 10), "abc");
  EXPECT_EQ(first_chars("abc", 0), "");
  EXPECT_EQ(pad_chars("ok", 5), "ok   ");
  EXPECT_EQ(pad_chars("\xc3\xa9", 3), "\xc3\xa9  ");
  EXPECT_EQ(pad_chars("longer than", 4), "longer than");
}

TEST(CheckText, SlugIsFourLowerCaseWords) {
  EXPECT_EQ(open_error_slug("the password is incorrect"), "the-password-is-incorrect");
  EXPECT_EQ(open_error_slug("the document is protected by a password"), "the-document-is-protected");
  EXPECT_EQ(open_error_slug("the file is not a readable PDF: no header"), "the-file-is-not");
  EXPECT_EQ(open_error_slug("  PDF-2.0: x"), "pdf-2-0-x");
  EXPECT_EQ(open_error_slug("\xc3\x9c" "BER \xce\xa3\xce\x9f\xce\xa6\xce\x9f\xce\xa3 \xe2\x85\xa7"),
            "\xc3\xbc" "ber-\xcf\x83\xce\xbf\xcf\x86\xce\xbf\xcf\x82-\xe2\x85\xb7");
  EXPECT_EQ(open_error_slug("!!!"), "");
}

TEST(CheckText, TrimsUnicodeWhiteSpace) {
  EXPECT_EQ(trim_unicode_space(" \t\n{}\r\n"), "{}");
  EXPECT_EQ(trim_unicode_space("\xe3\x80\x80" "1\xc2\xa0"), "1");  // ideographic and no-break space
  EXPECT_EQ(trim_unicode_space("\xe2\x80\x8b" "1"), "\xe2\x80\x8b" "1");  // zero width space is not white space
  EXPECT_EQ(trim_unicode_space("  "), "");
}

TEST(CheckText, TimeoutValues) {
  struct Case {
    const char* text;
    std::optional<std::uint64_t> value;
  };
  const Case cases[] = {
      {"20", 20}, {"+5", 5}, {"007", 7}, {"18446744073709551615", UINT64_MAX},
      {"0", {}}, {"-1", {}}, {"+", {}}, {"", {}}, {"5s", {}}, {" 5", {}}, {"++5", {}},
      {"18446744073709551616", {}}, {"1.5", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_check_timeout(c.text), c.value) << c.text;
}

TEST(CheckText, DpiValues) {
  struct Case {
    const char* text;
    std::optional<float> value;
  };
  const Case cases[] = {
      {"36", 36.0f}, {"+5", 5.0f}, {"72.5", 72.5f}, {"1e2", 100.0f}, {"1e-40", 1e-40f},
      {"0", {}}, {"-1", {}}, {"inf", {}}, {"nan", {}}, {"1e39", {}}, {"", {}}, {"+", {}},
      {"12dpi", {}}, {"++1", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_dpi_option(c.text), c.value) << c.text;
  EXPECT_EQ(bad_dpi_message("-1"), "bad --dpi: expected a positive number of dots per inch, got -1");
  EXPECT_EQ(bad_timeout_message("0"), "bad --timeout: expected a positive whole number of seconds, got 0");
}

}  // namespace
}  // namespace sarnitex::cli
