// Whether a complete indirect object starts at a reader's position: the
// check the resolver makes before it rebuilds the cross-reference table.
#include <gtest/gtest.h>

#include <string>

#include "maldrin_syntax/reader.hpp"
#include "maldrin_syntax/test_support.hpp"

namespace sarnitex::maldrin_interpret {
namespace {

TEST(IndirectObjectProbe, Cases) {
  struct Case {
    std::string bytes;
    std::uint64_t start;
    bool complete;
    std::uint64_t end;  // where the reader stands afterwards
  } cases[] = {
      {"12 0 obj << /A 1 >> endobj", 0, true, 26},
      {"12 0 obj << /A 1 >>", 0, true, 19},
      {"12 0 obj\n% a comment\n42\nendobj trailing", 0, true, 30},
      {"12 0 obj   \n ", 0, false, 0},
      {"12 0 << /A 1 >>", 0, false, 0},
      {"12.5 0 obj 1", 0, false, 0},
      {"-3 +0 obj [1 2] endobj", 0, true, 22},
      {"1 0 obj << /A 1 /B << /C 2 >> >> endobj", 15, false, 15},  // inside a dictionary
      {"x 12 0 obj 1 endobj", 2, true, 19},
  };
  for (const auto& c : cases) {
    maldrin_syntax::SyntaxReader reader = maldrin_syntax::testing::reader_over(c.bytes);
    reader.pos = c.start;
    EXPECT_EQ(reader.skip_indirect_object().has_value(), c.complete) << c.bytes;
    EXPECT_EQ(reader.pos, c.end) << c.bytes;
  }
}

}  // namespace
}  // namespace sarnitex::maldrin_interpret
