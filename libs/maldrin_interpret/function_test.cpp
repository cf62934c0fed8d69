#include "maldrin_interpret/function.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "maldrin_interpret/test_util.hpp"

namespace sarnitex::maldrin_interpret {
namespace {

using namespace std::string_literals;
using testing::Objects;
using testing::stream_text;

FunctionValues values(std::initializer_list<float> v) {
  FunctionValues out;
  for (float x : v) out.push_back(x);
  return out;
}


// Evaluates object 1 of `objects` at `in`; nothing when it does not parse
// ("parse") or does not evaluate ("eval").
std::string run(Objects& objects, std::initializer_list<float> in) {
  auto f = Function::create(objects.get(1));
  if (!f) return "parse";
  auto out = f->eval(values(in));
  if (!out) return "eval";
  std::string s;
  for (float v : *out) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.3f", v);
    s += (s.empty() ? "" : " ") + std::string(buf);
  }
  return s;
}

TEST(Functions, ParseFailuresAndKinds) {
  struct Case {
    std::string body;
    bool parses;
  } cases[] = {
      {"<< /FunctionType 2 /Domain [0 1] /N 1 >>", true},
      {"<< /FunctionType 1 /Domain [0 1] /N 1 >>", false},
      {"<< /FunctionType 5 /Domain [0 1] /N 1 >>", false},
      {"<< /Domain [0 1] /N 1 >>", false},
      {"<< /FunctionType 2 /N 1 >>", false},                  // no Domain
      {"<< /FunctionType 2 /Domain [0 1] >>", false},         // no N
      {"<< /FunctionType 2 /Domain [] /N 1 >>", true},        // an empty Domain is accepted
      {"<< /FunctionType 0 /Domain [0 1] /Range [0 1] /Size [2] /BitsPerSample 8 >>", false},  // not a stream
      {"<< /FunctionType 4 /Domain [0 1] >>", false},
      {"[/FunctionType 2]", false},
      {"<< /FunctionType 3 /Domain [0 1] /Functions [] /Encode [0 1] >>", false},
      {"<< /FunctionType 3 /Domain [] /Functions [<< /FunctionType 2 /Domain [0 1] /N 1 >>] /Encode [0 1] >>", false},
      {"<< /FunctionType 3 /Domain [0 1] /Functions [<< /FunctionType 2 /Domain [0 1] /N 1 >>] >>", false},
      {"<< /FunctionType 3 /Domain [0 1] /Functions [<< /FunctionType 9 >>] /Encode [0 1] >>", false},
  };
  for (const auto& c : cases) {
    Objects o;
    o.add(1, c.body);
    EXPECT_EQ(Function::create(o.get(1)).has_value(), c.parses) << c.body;
  }
}

TEST(Functions, SelfReferenceIsRefusedButRepeatsAreNot) {
  Objects o;
  o.add(1, "<< /FunctionType 3 /Domain [0 1] /Functions [1 0 R] /Encode [0 1] >>");
  EXPECT_FALSE(Function::create(o.get(1)));

  Objects twice;
  twice.add(1, "<< /FunctionType 3 /Domain [0 1] /Bounds [0.5] /Functions [2 0 R 2 0 R] /Encode [0 1 0 1] >>");
  twice.add(2, "<< /FunctionType 2 /Domain [0 1] /N 1 >>");
  EXPECT_EQ(run(twice, {0.75f}), "0.500");
  // A reference that leads nowhere fails the whole stitching function.
  Objects dangling;
  dangling.add(1, "<< /FunctionType 3 /Domain [0 1] /Functions [9 0 R] /Encode [0 1] >>");
  EXPECT_FALSE(Function::create(dangling.get(1)));
}

// Stitching functions nested `levels` deep, the innermost an exponential.
std::string nested(int levels) {
  std::string f = "<< /FunctionType 2 /Domain [0 1] /N 1 >>";
  for (int i = 1; i < levels; ++i)
    f = "<< /FunctionType 3 /Domain [0 1] /Functions [" + f + "] /Encode [0 1] >>";
  return f;
}

TEST(Functions, NestingLimit) {
  Objects o;
  o.add(1, nested(64));
  o.add(2, nested(65));
  EXPECT_TRUE(Function::create(o.get(1)));
  EXPECT_FALSE(Function::create(o.get(2)));
}

TEST(Functions, DictionaryBudget) {
  // Each level holds the next level twice: 2^14 - 1 dictionaries would be
  // read, past the budget of 10000.
  Objects o;
  for (int i = 1; i <= 13; ++i)
    o.add(i, "<< /FunctionType 3 /Domain [0 1] /Bounds [0.5] /Functions [" + std::to_string(i + 1) + " 0 R " +
                 std::to_string(i + 1) + " 0 R] /Encode [0 1 0 1] >>");
  o.add(14, "<< /FunctionType 2 /Domain [0 1] /N 1 >>");
  EXPECT_FALSE(Function::create(o.get(1)));
  // 2^13 - 1 = 8191 dictionaries are within it.
  EXPECT_TRUE(Function::create(o.get(2)));
}

TEST(Functions, Exponential) {
  struct Case {
    std::string body;
    std::initializer_list<float> in;
    std::string out;
  } cases[] = {
      {"<< /FunctionType 2 /Domain [0 1] /C0 [0 0 0] /C1 [1] /N 1 >>", {0.5f}, "0.500"},
      {"<< /FunctionType 2 /Domain [0 1] /C0 [0 0] /C1 [1 2] /N 2 >>", {0.5f}, "0.250 0.500"},
      {"<< /FunctionType 2 /Domain [0 1] /N 1 >>", {7.0f}, "1.000"},
      {"<< /FunctionType 2 /Domain [0 1] /N 1 >>", {}, "eval"},
      {"<< /FunctionType 2 /Domain [-4 4] /N 0.5 >>", {-2.0f}, "nan"},
      {"<< /FunctionType 2 /Domain [-4 4] /Range [0 1] /N 0.5 >>", {-2.0f}, "1.000"},
      // Only the first pair of a Domain written with an odd count is read.
      {"<< /FunctionType 2 /Domain [0 1 2] /N 1 >>", {1.5f}, "1.000"},
      {"<< /FunctionType 2 /Domain [0 1] /C0 [] /N 1 >>", {0.5f}, ""},
  };
  for (const auto& c : cases) {
    Objects o;
    o.add(1, c.body);
    std::string out = run(o, c.in);
    if (c.out == "nan")
      EXPECT_TRUE(out == "nan" || out == "-nan") << c.body << " -> " << out;
    else
      EXPECT_EQ(out, c.out) << c.body;
  }
}

TEST(Functions, ClampRule) {
  EXPECT_EQ(clamp_to(0.5f, {1, 0}), 1.0f);
  EXPECT_EQ(clamp_to(NAN, {0, 1}), 1.0f);
  EXPECT_EQ(clamp_to(5.0f, {0, NAN}), 5.0f);
  EXPECT_EQ(clamp_to(-5.0f, {NAN, 1}), -5.0f);
}

TEST(Functions, Stitching) {
  // Two exponentials: the first gives 10 + x, the second 20 + x.
  const std::string sub =
      "<< /FunctionType 2 /Domain [0 1] /C0 [10] /C1 [11] /N 1 >> "
      "<< /FunctionType 2 /Domain [0 1] /C0 [20] /C1 [21] /N 1 >>";
  Objects o;
  o.add(1, "<< /FunctionType 3 /Domain [0 1] /Bounds [0.5] /Functions [" + sub + "] /Encode [0 1 0 1] >>");
  EXPECT_EQ(run(o, {0.5f}), "20.000");
  EXPECT_EQ(run(o, {1.0f}), "21.000");
  EXPECT_EQ(run(o, {0.0f}), "10.000");
  EXPECT_EQ(run(o, {7.0f}), "21.000");
  EXPECT_EQ(run(o, {0.25f}), "10.500");
  EXPECT_EQ(run(o, {}), "eval");

  Objects third;
  third.add(1, "<< /FunctionType 3 /Domain [0 1] /Bounds [0.2 0.4] /Functions [" + sub +
                   "] /Encode [0 1 0 1 0 1] >>");
  EXPECT_EQ(run(third, {0.3f}), "20.500");
  EXPECT_EQ(run(third, {0.4f}), "eval");
  EXPECT_EQ(run(third, {1.0f}), "eval");
  // A missing encode pair for the chosen function.
  Objects short_encode;
  short_encode.add(1, "<< /FunctionType 3 /Domain [0 1] /Bounds [0.5] /Functions [" + sub + "] /Encode [0 1] >>");
  EXPECT_EQ(run(short_encode, {0.75f}), "eval");
}

TEST(Functions, TransferFunctionKeepsChannelsWithoutOutput) {
  Objects o;
  o.add(1, "<< /FunctionType 2 /Domain [0 1] /C0 [] /N 1 >>");
  o.add(2, "<< /FunctionType 2 /Domain [0 1] /C0 [1] /C1 [0] /N 1 >>");
  TransferFunction none{TransferFunction::Single{*Function::create(o.get(1))}};
  EXPECT_EQ(none.apply({0.25f, 0.5f, 0.75f, 0.5f}), (std::array<float, 4>{0.25f, 0.5f, 0.75f, 0.5f}));
  TransferFunction invert{TransferFunction::Single{*Function::create(o.get(2))}};
  EXPECT_EQ(invert.apply({0.25f, 0.5f, 0.75f, 0.5f}), (std::array<float, 4>{0.75f, 0.5f, 0.25f, 0.5f}));
  const Function i = *Function::create(o.get(2)), n = *Function::create(o.get(1));
  TransferFunction per{TransferFunction::PerComponent{{i, n, i, i}}};
  EXPECT_EQ(per.apply({0.25f, 0.5f, 0.75f, 0.5f}), (std::array<float, 4>{0.75f, 0.5f, 0.25f, 0.5f}));
}

// --- sampled functions ------------------------------------------------

std::string sampled(std::string_view entries, std::string_view data) {
  return stream_text("/FunctionType 0 " + std::string(entries), data);
}

TEST(SampledFunctions, ParseLimits) {
  struct Case {
    std::string entries;
    bool parses;
  } cases[] = {
      {"/BitsPerSample 12 /Domain [0 1] /Range [0 1] /Size [2]", false},
      {"/BitsPerSample 24 /Domain [0 1] /Range [0 1] /Size [2]", true},
      {"/BitsPerSample 32 /Domain [0 1] /Range [0 1] /Size [2]", true},
      {"/Domain [0 1] /Range [0 1] /Size [2]", false},
      {"/BitsPerSample 8 /Range [0 1] /Size [2]", false},
      {"/BitsPerSample 8 /Domain [0 1] /Size [2]", false},
      {"/BitsPerSample 8 /Domain [0 1] /Range [] /Size [2]", false},
      {"/BitsPerSample 8 /Domain [0 1] /Range [0 1]", false},
      {"/BitsPerSample 8 /Domain [0 1 0 1] /Range [0 1] /Size [2048 1024]", true},
      {"/BitsPerSample 8 /Domain [0 1 0 1] /Range [0 1] /Size [2049 1024]", false},
      {"/BitsPerSample 8 /Domain [0 1 0 1] /Range [0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1] /Size [1024 1024]", true},
      {"/BitsPerSample 8 /Domain [0 1 0 1] /Range [0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1] /Size [1024 1024]", false},
      {"/BitsPerSample 8 /Domain [0 1 0 1] /Range [0 1] /Size [4294967295 4294967295]", false},
      {"/BitsPerSample 8 /Domain [0 1 0 1] /Range [0 1] /Size [3 0]", true},
  };
  for (const auto& c : cases) {
    Objects o;
    o.add(1, sampled(c.entries, std::string(2, '\xff')));
    EXPECT_EQ(Function::create(o.get(1)).has_value(), c.parses) << c.entries;
  }
}

TEST(SampledFunctions, Evaluation) {
  struct Case {
    std::string entries;
    std::string data;
    std::initializer_list<float> in;
    std::string out;
  } cases[] = {
      {"/BitsPerSample 8 /Domain [0 1] /Range [0 1] /Size [2]", "\x00\xff"s, {0.25f}, "0.250"},
      {"/BitsPerSample 8 /Domain [0 1] /Range [0 1] /Size [2]", "\x00\xff"s, {1.5f}, "1.000"},
      {"/BitsPerSample 8 /Domain [0 1] /Range [0 1] /Size [2]", "\x00\xff"s, {0.25f, 0.5f}, "eval"},
      {"/BitsPerSample 8 /Domain [0 1] /Range [0 1] /Size [2]", "\x00\xff"s, {}, "eval"},
      // A grid with a zero size never evaluates.
      {"/BitsPerSample 8 /Domain [0 1 0 1] /Range [0 1] /Size [3 0]", "\x00\xff"s, {0.5f, 0.5f}, "eval"},
      // Samples past the end of the data: the present point evaluates.
      {"/BitsPerSample 8 /Domain [0 1] /Range [0 255] /Size [3]", "\x07\x09"s, {0.0f}, "7.000"},
      {"/BitsPerSample 8 /Domain [0 1] /Range [0 255] /Size [3]", "\x07\x09"s, {0.5f}, "9.000"},
      {"/BitsPerSample 8 /Domain [0 1] /Range [0 255] /Size [3]", "\x07\x09"s, {1.0f}, "eval"},
      // Decode with two pairs for three outputs: two outputs.
      {"/BitsPerSample 8 /Domain [0 1] /Range [0 1 0 1 0 1] /Decode [0 1 0 1] /Size [1]", "\xff\x00\xff"s, {0.0f},
       "1.000 0.000"},
      // 4-bit samples, Size [3 2]: the second row starts inside a byte.
      {"/BitsPerSample 4 /Domain [0 2 0 1] /Range [0 15] /Size [3 2]", "\x12\x34\x56"s, {0.0f, 1.0f}, "4.000"},
      {"/BitsPerSample 4 /Domain [0 2 0 1] /Range [0 15] /Size [3 2]", "\x12\x34\x56"s, {2.0f, 1.0f}, "6.000"},
      {"/BitsPerSample 16 /Domain [0 1] /Range [0 1] /Size [2]", std::string("\x00\x00\xff\xff", 4), {0.5f},
       "0.500"},
  };
  for (const auto& c : cases) {
    Objects o;
    o.add(1, sampled(c.entries, c.data));
    EXPECT_EQ(run(o, c.in), c.out) << c.entries << " at " << (c.in.size() ? *c.in.begin() : -1);
  }
}

TEST(SampledFunctions, MiddleDimensionOfSizeOneNeverInterpolates) {
  // Size [4 1 4]: one output with the sample value equal to its index.
  std::string data;
  for (int i = 0; i < 16; ++i) data += static_cast<char>(i);
  Objects o;
  o.add(1, sampled("/BitsPerSample 8 /Domain [0 3 0 1 0 3] /Range [0 255] /Size [4 1 4]", data));
  EXPECT_EQ(run(o, {1.0f, 0.7f, 2.0f}), "9.000");
  EXPECT_EQ(run(o, {1.5f, 0.7f, 2.0f}), "9.500");
}

TEST(SampledFunctions, DataIsDecodedOnlyAsFarAsTheGridNeeds) {
  // A gigabyte of zeros behind Flate: decoding stops after the two samples.
  Objects o;
  o.add(1, sampled("/BitsPerSample 8 /Domain [0 1] /Range [0 1] /Size [2] /Filter /FlateDecode",
                   testing::flate_bomb(std::size_t{1} << 30)));
  EXPECT_EQ(run(o, {0.5f}), "0.000");
  // A malformed filter gives nothing.
  Objects bad;
  bad.add(1, sampled("/BitsPerSample 8 /Domain [0 1] /Range [0 1] /Size [2] /Filter /ASCIIHexDecode", "0g"));
  EXPECT_EQ(run(bad, {0.5f}), "parse");
}

}  // namespace
}  // namespace sarnitex::maldrin_interpret
