#include "maldrin_interpret/fixed_paint.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "maldrin_interpret/interpret.hpp"
#include "maldrin_interpret/recording_device_test_util.hpp"
#include "maldrin_interpret/soft_mask.hpp"
#include "maldrin_interpret/test_util.hpp"
#include "support/bytes.hpp"

namespace sarnitex::maldrin_interpret {
namespace {

namespace ms = maldrin_syntax;
using testing::RecordingDevice;

// The recording device of the interpreter tests, also writing images and
// glyphs with their paint.
struct Target : RecordingDevice {
  void draw_image(const ImageDraw& image, const bezier::Affine&) {
    if (const auto* stencil = std::get_if<ImageDraw::Stencil>(&image.value))
      calls.push_back("stencil " + paint_text(stencil->paint));
    else
      calls.push_back("image");
  }
  void draw_glyph(const TextGlyph&, const bezier::Affine&, const bezier::Affine&, const Paint& paint,
                  const DrawMode& mode) {
    calls.push_back("glyph " + mode_text(mode) + " " + paint_text(paint));
  }
};

// The fixed paint of every test: CMYK at a quarter opacity, unlike anything
// the content sets.
Color fixed_color() {
  const float cmyk[4] = {0, 0, 0, 1};
  return Color{ColorSpace::device_cmyk(), ColorComponents(cmyk, 4), 0.25f};
}

template <class Device>
std::vector<std::string> run(std::string_view content) {
  testing::Objects objects;
  const ms::SyntaxObject dict = objects.parse("<< /ExtGState << /Half << /ca 0.5 /CA 0.5 >> >> >>");
  const ms::SharedResources resources = ms::maldrin_resources_with_parent(*dict.get_if<ms::SyntaxDict>(), nullptr);
  InterpreterContext context =
      InterpreterContext::create(bezier::Affine::identity(), {0, 0, 100, 100}, new_interpreter_cache(), nullptr, {});
  Target target;
  Device device(target, fixed_color());
  ms::ContentLexer lexer(support::as_bytes(content), true);
  interpret(lexer, resources, context, device);
  while (context.save_depth() > 1) context.restore_state(device);
  return target.calls;
}

TEST(FixedPaint, ContentRunsWithTheFixedPaint) {
  // Colours and alphas set by the content change nothing that is drawn; a
  // rectangle arrives as a closed path; fill-and-stroke under transparency
  // opens no layer, and only the glyph device passes masks on.
  const std::string content = "1 0 0 rg 0 0 1 RG 0 0 10 10 re f 2 w 0 0 m 5 5 l S /Half gs 1 1 3 3 re B";
  const std::vector<std::string> glyph = run<Type3GlyphDevice<Target>>(content);
  const std::vector<std::string> expected_glyph = {
      "mask none",
      "path fill [1 0 0 1 0 0] DeviceCMYK a=0.25 0 0 m 10 0 l 10 10 l 0 10 l h",
      "mask none",
      "path stroke w=2 cap=0 join=1 dash=0 [1 0 0 1 0 0] DeviceCMYK a=0.25 0 0 m 5 5 l",
      "mask none",  // taken out of the state before the fill and stroke
      "mask none",
      "path fill [1 0 0 1 0 0] DeviceCMYK a=0.25 1 1 m 4 1 l 4 4 l 1 4 l h",
      "mask none",
      "path stroke w=2 cap=0 join=1 dash=0 [1 0 0 1 0 0] DeviceCMYK a=0.25 1 1 m 4 1 l 4 4 l 1 4 l h",
      "mask none",  // given back afterwards
  };
  EXPECT_EQ(glyph, expected_glyph);

  std::vector<std::string> expected_pattern;
  for (const std::string& line : expected_glyph)
    if (line != "mask none") expected_pattern.push_back(line);
  EXPECT_EQ(run<UncolouredPatternDevice<Target>>(content), expected_pattern);
}

TEST(FixedPaint, ClipsReachTheTargetAndAreUnwound) {
  const std::vector<std::string> expected = {
      "clip nonzero 2 2 m 7 2 l 7 7 l 2 7 l h", "path fill [1 0 0 1 0 0] DeviceCMYK a=0.25 0 0 m 1 0 l 1 1 l 0 1 l h",
      "pop clip", "clip nonzero 0 0 m 50 0 l 50 50 l 0 50 l h", "pop clip"};
  // The second clip is left open by the content and undone by the caller.
  const std::string content = "q 2 2 5 5 re W n 0 0 1 1 re f Q q 0 0 50 50 re W n";
  EXPECT_EQ(run<UncolouredPatternDevice<Target>>(content), expected);
}

TEST(FixedPaint, DeviceCallsOfBothKinds) {
  Target glyph_target, pattern_target;
  Type3GlyphDevice<Target> glyph(glyph_target, fixed_color());
  UncolouredPatternDevice<Target> pattern(pattern_target, fixed_color());
  const auto record = std::make_shared<const ImageRecord>();
  const float rgb[3] = {1, 0, 0};
  const Paint red = Color{ColorSpace::device_rgb(), ColorComponents(rgb, 3), 1};
  const auto mask = std::make_shared<const SoftMask>();
  auto drive = [&](auto& device) {
    device.set_soft_mask(mask);
    device.set_blend_mode(BlendMode{3});
    device.push_transparency_group(0.5f, mask, BlendMode{2});
    device.flag_knockout_layer();
    EXPECT_FALSE(device.inside_flagged_layer());
    EXPECT_FALSE(device.in_knockout_prepass());
    device.begin_knockout_pass(BlendMode{0});
    EXPECT_TRUE(device.end_knockout_pass().empty());
    EXPECT_FALSE(device.draw_isolated_cmyk_group(GroupSnapshot{}));
    device.pop_transparency_group();
    device.knock_out_image(*record, bezier::Affine::identity());
    device.draw_image(ImageDraw{ImageDraw::Image{record}}, bezier::Affine::identity());
    device.draw_image(ImageDraw{ImageDraw::Stencil{record, red}}, bezier::Affine::identity());
    device.draw_glyph(TextGlyph{TextGlyph::Type3{}}, bezier::Affine::identity(), bezier::Affine::identity(), red,
                      DrawMode(FillRule::NonZero));
    device.begin_marked_content(support::as_bytes(std::string_view("Span")), 3);
    device.end_marked_content();
  };
  drive(glyph);
  drive(pattern);
  // Ordinary images draw nothing; stencils and glyphs take the fixed paint.
  const std::vector<std::string> drawn = {"stencil DeviceCMYK a=0.25", "glyph fill DeviceCMYK a=0.25"};
  std::vector<std::string> with_mask = {"mask"};
  with_mask.insert(with_mask.end(), drawn.begin(), drawn.end());
  EXPECT_EQ(glyph_target.calls, with_mask);
  EXPECT_EQ(pattern_target.calls, drawn);
}

TEST(FixedPaint, GlyphProcedureKind) {
  struct Case {
    std::string_view procedure;
    bool coloured;
  };
  const Case cases[] = {
      {"500 0 d0 1 0 0 rg 0 0 10 10 re f", true},
      {"500 0 0 0 10 10 d1 0 0 10 10 re f", false},
      {"0 0 10 10 re f", false},                // neither: uncoloured
      {"q 1 0 0 rg Q 500 0 d0", true},          // what comes before is skipped
      {"(x) d0 500 0 0 0 10 10 d1", true},      // d0 with operands that do not fit still counts
      {"500 0 0 0 10 10 d1 500 0 d0", false},   // only the first counts
      {"", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(glyph_procedure_is_coloured(support::as_bytes(c.procedure)), c.coloured) << c.procedure;
}

}  // namespace
}  // namespace sarnitex::maldrin_interpret
