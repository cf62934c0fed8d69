#include "filters/ascii.hpp"

#include <gtest/gtest.h>

#include "filters/runlength.hpp"

using namespace sarnitex::filters;
using sarnitex::support::as_bytes;

namespace {

enum class Dec { Hex, A85, Rl };

StepResult run(Dec d, std::string_view in, std::uint64_t limit) {
  switch (d) {
    case Dec::Hex: return decode_ascii_hex(as_bytes(in), limit);
    case Dec::A85: return decode_ascii85(as_bytes(in), limit);
    case Dec::Rl: return decode_run_length(as_bytes(in), limit);
  }
  return {};
}

struct Case {
  Dec dec;
  std::string in;
  std::string out;       // complete or partial output
  std::string message;   // empty: complete
  std::uint64_t limit = 1000;
};

}  // namespace

TEST(AsciiAndRunLength, Vectors) {
  const Case cases[] = {
      {Dec::Hex, "48 65 6C 6C 6F>", "Hello", ""},
      {Dec::Hex, "4>", "\x40", ""},
      {Dec::Hex, "414g", "A", "ASCIIHexDecode: corrupt data: invalid character 0x67 at offset 3"},
      {Dec::Hex, "41\n\t42", "AB", ""},                 // no end marker needed
      {Dec::Hex, "41>zz", "A", ""},                     // nothing after > is read
      {Dec::Hex, std::string("4\0" "1", 3), "A", ""},    // NUL is whitespace
      {Dec::Hex, "41424", "", "decoded output exceeds the limit of 2 bytes", 2},
      {Dec::A85, "<~z~>", std::string(4, '\0'), ""},
      {Dec::A85, "87cURDZ~>", "Hello", ""},
      {Dec::A85, "  <~87cURDZ", "Hello", ""},
      {Dec::A85, "87cU\nRD Z~", "Hello", ""},
      {Dec::A85, "!~>", "", "ASCII85Decode: corrupt data: final group has a single character"},
      {Dec::A85, "!!z", "", "ASCII85Decode: corrupt data: 'z' inside a group at 2"},
      {Dec::A85, "uuuuu", "", "ASCII85Decode: corrupt data: group ending at 4 exceeds 2^32"},
      {Dec::A85, "s8W-!", "\xFF\xFF\xFF\xFF", ""},
      {Dec::A85, "zzv", std::string(8, '\0'), "ASCII85Decode: corrupt data: invalid character 0x76 at 2"},
      {Dec::A85, "uuu~>", "", "ASCII85Decode: corrupt data: final group exceeds 2^32"},
      {Dec::A85, "zz", "", "decoded output exceeds the limit of 7 bytes", 7},
      {Dec::Rl, "\x02" "ABC\xFE" "D\x80", "ABCDDD", ""},
      {Dec::Rl, "\x05" "A", "A", "RunLengthDecode: corrupt data: truncated literal run"},
      {Dec::Rl, std::string("\x00" "A\xFE", 3), "A", "RunLengthDecode: corrupt data: truncated repeat run"},
      {Dec::Rl, std::string("\x00" "A", 2), "A", ""},                   // no end-of-data byte needed
      {Dec::Rl, "\x80" "junk", "", ""},
      {Dec::Rl, "\x81" "Z", "", "decoded output exceeds the limit of 100 bytes", 100},
  };
  for (const auto& c : cases) {
    StepResult r = run(c.dec, c.in, c.limit);
    SCOPED_TRACE(c.in);
    EXPECT_EQ(std::string(r.output.begin(), r.output.end()), c.out);
    if (c.message.empty()) {
      EXPECT_TRUE(r.ok()) << r.error->message();
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error->message(), c.message);
    }
  }
}
