#include "maldrin_interpret/ext_gstate.hpp"

#include <gtest/gtest.h>

#include "maldrin_interpret/interpret.hpp"
#include "maldrin_interpret/test_util.hpp"
#include "support/bytes.hpp"

namespace sarnitex::maldrin_interpret {
namespace {

namespace ms = maldrin_syntax;

struct Applied {
  testing::Objects objects;
  InterpreterContext context =
      InterpreterContext::create(bezier::Affine::identity(), {0, 0, 10, 10}, new_interpreter_cache(), nullptr, {});
  Applied() {
    objects.add(1, "<< /FunctionType 2 /Domain [0 1] /C0 [1] /C1 [0] /N 1 >>");
    objects.add(12, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
    objects.add(20, "0.25");
  }
  GraphicsState& apply(std::string_view text) {
    apply_ext_gstate(*objects.parse(text).get_if<ms::SyntaxDict>(), context);
    return context.state();
  }
};

TEST(ExtGState, LineStyle) {
  struct Case {
    std::string_view dict;
    float width;
    LineCap cap;
    LineJoin join;
  };
  const Case cases[] = {
      {"<< /LW -2 >>", 0, LineCap::Butt, LineJoin::Miter},
      {"<< /LW 0 /LC 3 /LJ 7 >>", 0, LineCap::Butt, LineJoin::Miter},
      {"<< /LW 0.001 /LC 1.9 /LJ 2 >>", 0.001f, LineCap::Round, LineJoin::Bevel},
      {"<< /LW 20 0 R /LC 2 /LJ 1 >>", 0.25f, LineCap::Square, LineJoin::Round},
      {"<< /LW (x) /LC /Round >>", 1, LineCap::Butt, LineJoin::Miter},
  };
  for (const Case& c : cases) {
    Applied a;
    const GraphicsState& s = a.apply(c.dict);
    EXPECT_EQ(s.line_width, c.width) << c.dict;
    EXPECT_EQ(s.line_cap, c.cap) << c.dict;
    EXPECT_EQ(s.line_join, c.join) << c.dict;
  }
  Applied a;
  const GraphicsState& s = a.apply("<< /ML 0.5 /CA 1.5 /ca -1 /Type /ExtGState /OP true >>");
  EXPECT_EQ(s.miter_limit, 0.5f);
  EXPECT_EQ(s.stroke_alpha, 1.5f);
  EXPECT_EQ(s.fill_alpha, -1);
}

TEST(ExtGState, Dashes) {
  struct Case {
    std::string_view dict;
    std::vector<float> dashes;
    float phase;
  };
  const Case cases[] = {
      {"<< /D [[3 -1] 0] >>", {}, 0},
      {"<< /D [[0 0] 5] >>", {}, 5},
      {"<< /D [[0 4] 0] >>", {0.01f, 4}, 0},
      {"<< /D [[3 /x 5] 2] >>", {3}, 2},
      {"<< /D [3 0] >>", {7}, 1},        // unusable: unchanged
      {"<< /D [[3 4]] >>", {7}, 1},      // no phase: unchanged
      {"<< /D [[] 2 9] >>", {}, 2},
  };
  for (const Case& c : cases) {
    Applied a;
    a.context.state().dash_array.push_back(7);
    a.context.state().dash_phase = 1;
    const GraphicsState& s = a.apply(c.dict);
    EXPECT_EQ(std::vector<float>(s.dash_array.begin(), s.dash_array.end()), c.dashes) << c.dict;
    EXPECT_EQ(s.dash_phase, c.phase) << c.dict;
  }
  const float inf[] = {INFINITY, 1};
  EXPECT_TRUE(normalize_dash_array(inf).empty());
}

TEST(ExtGState, BlendModes) {
  struct Case {
    std::string_view dict;
    BlendMode mode;
  };
  const Case cases[] = {
      {"<< /BM /Compatible >>", 0}, {"<< /BM [/Foo /Multiply /Screen] >>", 1}, {"<< /BM [/Foo 5 /Multiply] >>", 0},
      {"<< /BM 3 >>", 0},           {"<< /BM /Luminosity >>", 15},             {"<< /BM /multiply >>", 0},
      {"<< >>", 4},
  };
  for (const Case& c : cases) {
    Applied a;
    a.context.state().blend_mode = 4;
    EXPECT_EQ(a.apply(c.dict).blend_mode, c.mode) << c.dict;
  }
}

TEST(ExtGState, TransferFunctions) {
  struct Case {
    std::string_view dict;
    bool starts_with_function;
    std::optional<std::size_t> expected;  // variant index; none: no function
  };
  const Case cases[] = {
      {"<< /TR2 /Default /TR 1 0 R >>", true, std::nullopt},
      {"<< /TR2 [1 0 R 1 0 R 1 0 R] /TR 1 0 R >>", false, std::nullopt},  // three: unchanged
      {"<< /TR [1 0 R 1 0 R 1 0 R /Identity] >>", false, std::nullopt},
      {"<< /TR [1 0 R 1 0 R 1 0 R 1 0 R 5] >>", false, 1},
      {"<< /TR 1 0 R >>", false, 0},
      {"<< /TR /Identity >>", true, std::nullopt},
      {"<< /TR 5 >>", true, 0},  // not a function: unchanged
  };
  for (const Case& c : cases) {
    Applied a;
    if (c.starts_with_function)
      a.context.state().transfer_function = TransferFunction{TransferFunction::Single{*Function::create(a.objects.get(1))}};
    const GraphicsState& s = a.apply(c.dict);
    ASSERT_EQ(s.transfer_function.has_value(), c.expected.has_value()) << c.dict;
    if (c.expected) { EXPECT_EQ(s.transfer_function->value.index(), *c.expected) << c.dict; }
  }
}

TEST(ExtGState, FontSetsTheSize) {
  Applied a;
  EXPECT_EQ(a.apply("<< /Font [12 0 R 0] >>").font_size, 0);
  EXPECT_EQ(a.apply("<< /Font [/F1 12] >>").font_size, 0);
}

TEST(ExtGState, AppliedByGs) {
  testing::Objects objects;
  const ms::SyntaxObject dict = objects.parse("<< /ExtGState << /G0 << /LW 3 /ca 0.5 >> >> >>");
  const ms::SharedResources resources = ms::maldrin_resources_with_parent(*dict.get_if<ms::SyntaxDict>(), nullptr);
  InterpreterContext context =
      InterpreterContext::create(bezier::Affine::identity(), {0, 0, 10, 10}, new_interpreter_cache(), nullptr, {});
  NullDevice device;
  ms::ContentLexer lexer(support::as_bytes(std::string_view("/Missing gs /G0 gs")), true);
  interpret(lexer, resources, context, device);
  EXPECT_EQ(context.state().line_width, 3);
  EXPECT_EQ(context.state().fill_alpha, 0.5f);
}

}  // namespace
}  // namespace sarnitex::maldrin_interpret
