#include "filters/lzw.hpp"

#include <gtest/gtest.h>

using namespace sarnitex::filters;

namespace {

// Packs codes of given widths, most significant bit first.
class BitWriter {
 public:
  void put(unsigned code, unsigned width) {
    for (unsigned i = width; i-- > 0;) {
      acc_ = (acc_ << 1) | ((code >> i) & 1);
      if (++n_ == 8) {
        out_.push_back(static_cast<std::uint8_t>(acc_));
        acc_ = 0;
        n_ = 0;
      }
    }
  }
  Bytes finish() {
    if (n_) out_.push_back(static_cast<std::uint8_t>(acc_ << (8 - n_)));
    n_ = 0;
    return out_;
  }

 private:
  Bytes out_;
  unsigned acc_ = 0, n_ = 0;
};

std::string str(const Bytes& b) { return std::string(b.begin(), b.end()); }

}  // namespace

TEST(Lzw, ShortVectors) {
  struct Case { std::vector<unsigned> codes; std::string out; std::string message; };
  const Case cases[] = {
      {{256, 'A', 'B', 258, 257}, "ABAB", ""},
      {{'A', 258, 257}, "AAA", ""},            // code equal to the next code
      {{'A', 'B'}, "AB", ""},                   // no end-of-data code
      {{300}, "", "LZWDecode: corrupt data: code 300 before any table entry"},
      {{'A', 260}, "A", "LZWDecode: corrupt data: code 260 not in table (next 258)"},
      {{'A', 257, 300}, "A", ""},               // nothing after end of data is read
  };
  for (const auto& c : cases) {
    BitWriter w;
    for (unsigned code : c.codes) w.put(code, 9);
    StepResult r = decode_lzw(w.finish(), 1, 1000);
    EXPECT_EQ(str(r.output), c.out);
    if (c.message.empty()) {
      EXPECT_TRUE(r.ok());
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error->message(), c.message);
    }
  }
  BitWriter w;
  for (unsigned code : {65u, 258u, 259u, 257u}) w.put(code, 9);
  StepResult limited = decode_lzw(w.finish(), 1, 5);
  ASSERT_FALSE(limited.ok());
  EXPECT_EQ(limited.error->message(), "decoded output exceeds the limit of 5 bytes");
  EXPECT_TRUE(limited.output.empty());
}

TEST(Lzw, EarlyChangeDecidesWhenCodesWiden) {
  // With n literal codes and no clear, entries 258 .. 258 + n - 2 exist.
  // EarlyChange 1 widens to 10 bits once the next code is 511 (after 254
  // codes); EarlyChange 0 once it is 512 (after 255 codes).
  for (unsigned early : {1u, 0u}) {
    const unsigned literals = early ? 254 : 255;
    BitWriter w;
    std::string expect;
    for (unsigned i = 0; i < literals; ++i) {
      w.put(i % 256, 9);
      expect.push_back(static_cast<char>(i % 256));
    }
    w.put('Q', 10);
    w.put(257, 10);
    expect.push_back('Q');
    StepResult r = decode_lzw(w.finish(), early, 1 << 20);
    ASSERT_TRUE(r.ok()) << early;
    EXPECT_EQ(str(r.output), expect) << early;
  }
}

TEST(Lzw, FullTableKeepsDecodingWithTwelveBitCodesUntilCleared) {
  // 3,839 literal codes fill the table (next reaches 4,096).
  BitWriter w;
  std::string expect;
  unsigned next = 258;
  auto width = [&] { return next + 1 < 512 ? 9u : next + 1 < 1024 ? 10u : next + 1 < 2048 ? 11u : 12u; };
  for (unsigned i = 0; i < 3839; ++i) {
    w.put(i % 256, width());
    expect.push_back(static_cast<char>(i % 256));
    if (i > 0 && next < 4096) ++next;
  }
  ASSERT_EQ(next, 4096u);
  // Entry 4095 was made from the last two codes.
  w.put(4095, 12);
  expect.push_back(static_cast<char>(3837 % 256));
  expect.push_back(static_cast<char>(3838 % 256));
  w.put('Z', 12);
  expect.push_back('Z');
  w.put(256, 12);
  w.put('Q', 9);
  w.put(257, 9);
  expect.push_back('Q');
  StepResult r = decode_lzw(w.finish(), 1, 1 << 20);
  ASSERT_TRUE(r.ok()) << r.error->message();
  EXPECT_EQ(str(r.output), expect);
}
