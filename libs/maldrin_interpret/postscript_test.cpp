#include "maldrin_interpret/postscript.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <zlib.h>

#include "maldrin_interpret/test_util.hpp"

namespace sarnitex::maldrin_interpret {
namespace {

using testing::Objects;
using testing::stream_text;

// The outputs of `program` at `in` (Domain wide open unless given), or
// "parse" / "eval".
std::string run(std::string_view program, std::vector<float> in, std::string_view extra = "") {
  std::string domain;
  for (std::size_t i = 0; i < in.size(); ++i) domain += "-1000 1000 ";
  Objects o;
  o.add(1, stream_text("/FunctionType 4 /Domain [" + domain + "] " + std::string(extra), program));
  auto f = Function::create(o.get(1));
  if (!f) return "parse";
  FunctionValues values;
  for (float v : in) values.push_back(v);
  auto out = f->eval(values);
  if (!out) return "eval";
  std::string s;
  for (float v : *out) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", v);
    s += (s.empty() ? "" : " ") + std::string(buf);
  }
  return s;
}

TEST(PostScriptFunctions, Programs) {
  struct Case {
    std::string program;
    std::vector<float> in;
    std::string out;
    std::string extra = "";
  } cases[] = {
      {"{ }", {0.25f, 0.5f}, "0.25 0.5"},
      {"{ add }", {1, 2}, "3"},
      {"{ add }", {1}, "eval"},
      {"{ 2 3 lt { 1 } { 0 } ifelse }", {}, "1"},
      {"{ 0.5 0.3 gt not }", {}, "0"},
      {"{ true true and }", {}, "1"},
      {"{ true 0 or }", {}, "1"},
      {"{ 6 3 and }", {}, "2"},
      {"{ 6 3 xor 5 not }", {}, "5 -6"},
      {"{ 1 0 idiv }", {}, "eval"},
      {"{ -2147483648 -1 idiv }", {}, "eval"},
      {"{ 7 -2 idiv }", {}, "-3"},
      {"{ 1 0 div }", {}, "inf"},
      {"{ 1 0 div }", {}, "1", "/Range [0 1]"},
      {"{ -7 3 mod }", {}, "-1"},
      {"{ -8 -28 bitshift }", {}, "15"},
      {"{ 1 31 bitshift }", {}, "-2.14748e+09"},
      {"{ 1 32 bitshift }", {}, "0"},
      {"{ 1 -2147483648 bitshift }", {}, "0"},
      {"{ 0 -1 atan }", {}, "180"},
      {"{ -1 0 atan }", {}, "270"},
      {"{ 1 2 3 3 1 roll }", {}, "3 1 2"},
      {"{ 1 2 3 3 -1 roll }", {}, "2 3 1"},
      {"{ 1 2 3 3 -2147483648 roll }", {}, "3 1 2"},
      {"{ 1 2 3 4 1 roll }", {}, "eval"},
      {"{ 1 2 0 1 roll }", {}, "1 2"},
      {"{ {1} {2} {3} }", {}, "parse"},
      {"{ {1} }", {0.5f}, "0.5"},
      {"{ 1 2 true {add} if }", {}, "3"},
      {"{ 1 2 false {add} if }", {}, "1 2"},
      {"{ {add} if }", {}, "eval"},
      {"{ if }", {}, "parse"},
      {"{ {1} ifelse }", {}, "parse"},
      {"{ - }", {}, "0"},
      {"{ . }", {}, "0"},
      {"{ + }", {}, "parse"},
      {"{ 5abc }", {}, "parse"},
      {"{ Add }", {}, "parse"},
      {"{ 1 2", {}, "parse"},
      {"1 2 }", {}, "parse"},
      {"%c\n{ 1 %comment\n 2 } trailing junk", {}, "1 2"},
      {"{ 1 2 3 2 copy }", {}, "1 2 3 2 3"},
      {"{ 1 2 3 4 copy }", {}, "eval"},
      {"{ 1 2 3 0 copy }", {}, "1 2 3"},
      {"{ 1 2 3 2 index }", {}, "1 2 3 1"},
      {"{ 1 2 3 3 index }", {}, "eval"},
      {"{ 1 2 exch pop dup }", {}, "2 2"},
      {"{ pop }", {}, "eval"},
      {"{ true sin }", {}, "0.0174524"},
      {"{ 90 cos 0 sin }", {}, "-4.37114e-08 0"},
      {"{ 2.5 round -2.5 round 2.7 truncate -2.7 cvi 2.2 ceiling -2.2 floor }", {}, "3 -3 2 -2 3 -3"},
      {"{ 4 sqrt 100 log 1 ln -3 abs 3 neg 2 3 exp }", {}, "2 2 0 3 -3 8"},
      {"{ 2 1 sub 3 mul 3 eq 2 2 ne 3 2 ge 2 3 le }", {}, "1 0 1 1"},
      {"{ 0 0 div dup ne }", {}, "1"},
      // Inputs are clamped to the domain before they are pushed.
      {"{ }", {5000.0f}, "1000"},
  };
  for (const auto& c : cases) EXPECT_EQ(run(c.program, c.in, c.extra), c.out) << c.program;
}

TEST(PostScriptFunctions, StackAndInputLimits) {
  std::vector<float> in64(64, 1.0f), in65(65, 1.0f);
  std::string all64;
  for (int i = 0; i < 64; ++i) all64 += i ? " 1" : "1";
  EXPECT_EQ(run("{ }", in64), all64);
  EXPECT_EQ(run("{ dup }", in64), "eval");
  EXPECT_EQ(run("{ }", in65), "eval");
}

TEST(PostScriptFunctions, ParseBudgetAndNesting) {
  auto tokens = [](int n) {
    std::string p = "{";
    for (int i = 0; i < n; ++i) p += " 1 pop";
    return p;
  };
  // 5000 numbers and 5000 keywords make 10000 tokens.
  EXPECT_EQ(run(tokens(5000) + " }", {}), "");
  EXPECT_EQ(run(tokens(5000) + " 1 }", {}), "parse");
  auto nest = [](int depth) {
    std::string p;
    for (int i = 0; i < depth; ++i) p += "{ ";
    for (int i = 0; i < depth; ++i) p += "} ";
    return p;
  };
  EXPECT_EQ(run(nest(64), {}), "");
  EXPECT_EQ(run(nest(65), {}), "parse");
}

TEST(PostScriptFunctions, RunBudget) {
  // Every If costs one, and so does every operation inside the blocks it runs.
  std::string p = "{ 0";
  for (int i = 0; i < 2000; ++i) p += " true { 1 add } if";
  EXPECT_EQ(run(p + " }", {}), "parse");  // 10001 tokens
  std::string within = "{ 0";
  for (int i = 0; i < 1900; ++i) within += " true {1 add} if";
  // 1 + 1900 * (1 + 1 + 2) = 7601 operations run.
  EXPECT_EQ(run(within + " }", {}), "1900");
  std::string deep = "{ 1";
  // Blocks run 63 levels below the program, as deep as they parse.
  for (int i = 0; i < 63; ++i) deep += " true {";
  deep += " 2";
  for (int i = 0; i < 63; ++i) deep += " } if";
  EXPECT_EQ(run(deep + " }", {}), "1 2");
}

TEST(PostScriptFunctions, OversizedAndBrokenStreams) {
  // A program compressed far beyond 1 MiB of spaces is cut at 1 MiB, so its
  // closing brace is never seen.
  std::string program = "{ 1 " + std::string(4 << 20, ' ') + " }";
  uLongf size = compressBound(program.size());
  std::string packed(size, '\0');
  ASSERT_EQ(compress(reinterpret_cast<Bytef*>(packed.data()), &size,
                     reinterpret_cast<const Bytef*>(program.data()), program.size()),
            Z_OK);
  packed.resize(size);
  Objects o;
  o.add(1, stream_text("/FunctionType 4 /Domain [0 1] /Filter /FlateDecode", packed));
  EXPECT_FALSE(Function::create(o.get(1)));
  // A gigabyte of zeros (white space) stops at the cap as well.
  Objects bomb;
  bomb.add(1, stream_text("/FunctionType 4 /Domain [0 1] /Filter /FlateDecode", testing::flate_bomb(std::size_t{1} << 30)));
  EXPECT_FALSE(Function::create(bomb.get(1)));
  // Malformed filter data gives nothing.
  Objects bad;
  bad.add(1, stream_text("/FunctionType 4 /Domain [0 1] /Filter /ASCIIHexDecode", "{zz}"));
  EXPECT_FALSE(Function::create(bad.get(1)));
  Objects no_domain;
  no_domain.add(1, stream_text("/FunctionType 4", "{ }"));
  EXPECT_FALSE(Function::create(no_domain.get(1)));
}

}  // namespace
}  // namespace sarnitex::maldrin_interpret
