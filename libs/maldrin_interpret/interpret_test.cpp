#include "maldrin_interpret/interpret.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "maldrin_interpret/recording_device_test_util.hpp"
#include "maldrin_interpret/test_util.hpp"
#include "support/bytes.hpp"

namespace sarnitex::maldrin_interpret {
namespace {

namespace ms = maldrin_syntax;
using testing::RecordingDevice;

struct ContentRun {
  testing::Objects objects;
  ms::SharedResources resources;
  std::vector<InterpreterWarning> warnings;
  InterpreterSettings settings;
  InterpreterContext context;
  RecordingDevice device;

  explicit ContentRun(std::string_view resources_text = "<< >>")
      : settings(make_settings()),
        context(InterpreterContext::create(bezier::Affine::identity(), {0, 0, 612, 792}, new_interpreter_cache(),
                                           nullptr, settings)) {
    const ms::SyntaxObject dict = objects.parse(resources_text);
    resources = ms::maldrin_resources_with_parent(*dict.get_if<ms::SyntaxDict>(), nullptr);
  }
  InterpreterSettings make_settings() {
    InterpreterSettings s;
    s.warning_sink = std::make_shared<const WarningSink>([this](InterpreterWarning w) { warnings.push_back(w); });
    return s;
  }
  void content(std::string_view text) {
    ms::ContentLexer lexer(support::as_bytes(text), true);
    interpret(lexer, resources, context, device);
  }
  void nested(std::string_view text) {
    ms::ContentLexer lexer(support::as_bytes(text), true);
    run_nested_content(lexer, resources, context, device);
  }
  std::string_view fill_family() const { return color_space_family(*context.state().fill_color_space); }
};

TEST(Interpret, LineOperators) {
  ContentRun run;
  run.content("0.5 w -3 w 2 J 7 j 3.5 M [1 2 3 4 5] 0.5 d");
  const GraphicsState& s = run.context.state();
  EXPECT_EQ(s.line_width, 0);
  EXPECT_EQ(s.line_cap, LineCap::Square);
  EXPECT_EQ(s.line_join, LineJoin::Miter);
  EXPECT_EQ(s.miter_limit, 3.5f);
  EXPECT_EQ(s.dash_array.size(), 5u);
  EXPECT_EQ(s.dash_phase, 0.5f);
  run.content("1 J 2 j [3 (x) 4] 0 d 1e40 w");
  EXPECT_EQ(run.context.state().line_cap, LineCap::Round);
  EXPECT_EQ(run.context.state().line_join, LineJoin::Bevel);
  EXPECT_EQ(run.context.state().dash_array.size(), 1u);  // up to the first element that is not a number
  EXPECT_EQ(run.context.state().line_width, 0);          // infinite as a 32-bit float
  run.content("2 0 0 2 10 20 cm 2 0 0 2 10 20 cm");
  EXPECT_EQ(run.context.state().ctm, (bezier::Affine{4, 0, 0, 4, 30, 60}));
}

TEST(Interpret, OperandIntegers) {
  struct Case {
    SyntaxNumber n;
    std::int64_t expected;
  };
  const Case cases[] = {{SyntaxNumber::real(2.9), 2},
                        {SyntaxNumber::real(-2.9), -2},
                        {SyntaxNumber::real(NAN), 0},
                        {SyntaxNumber::real(1e300), INT64_MAX},
                        {SyntaxNumber::real(-1e300), INT64_MIN},
                        {SyntaxNumber::integer(-7), -7}};
  for (const Case& c : cases) EXPECT_EQ(operand_integer(c.n), c.expected) << c.n.as_f64();
}

TEST(Interpret, UnmatchedRestoresAndOpenSaves) {
  ContentRun run;
  run.content("Q Q Q 3 w q 5 w q");
  EXPECT_EQ(run.context.levels(), 3u);  // left open for the caller
  EXPECT_EQ(run.context.state().line_width, 5);
  run.content("Q Q Q Q");
  EXPECT_EQ(run.context.levels(), 1u);
  EXPECT_EQ(run.context.state().line_width, 3);
}

TEST(Interpret, ColourOperators) {
  ContentRun run(
      "<< /ColorSpace << /DefaultGray [/CalGray << /WhitePoint [1 1 1] >>] /CS1 /DeviceRGB /P [/Pattern /DeviceRGB]"
      " /Bad [/Indexed /DeviceRGB 1 5 0 R] /Short [/Indexed /DeviceRGB 3 <FF0000>] >> >>");
  run.content("0.5 g");
  EXPECT_EQ(run.fill_family(), "CalGray");
  run.content("0.1 0.2 0.3 0.4 k");
  EXPECT_EQ(run.fill_family(), "DeviceCMYK");
  run.content("0.2 0.3 sc");
  EXPECT_EQ(run.context.state().fill_color.size(), 2u);  // not compared with the space
  run.content("/CS1 cs");
  EXPECT_EQ(run.fill_family(), "DeviceRGB");
  EXPECT_EQ(run.context.state().fill_color.size(), 3u);  // the space's initial colour
  run.content("/P CS");
  EXPECT_EQ(color_space_family(*run.context.state().stroke_color_space), "Pattern");
  EXPECT_FALSE(interpreter_thread_state().fallback_color);

  struct Case {
    std::string_view content;
    std::string_view family;
    bool fallback;
  };
  const Case cases[] = {
      {"/Missing cs", "DeviceGray", true},
      {"/Bad cs", "DeviceGray", true},      // no usable lookup table
      {"/Short cs", "Indexed", true},       // a short table is kept
      {"/DeviceRGB cs", "DeviceRGB", false},
  };
  for (const Case& c : cases) {
    interpreter_thread_state().fallback_color = false;
    run.content(c.content);
    EXPECT_EQ(run.fill_family(), c.family) << c.content;
    EXPECT_EQ(interpreter_thread_state().fallback_color, c.fallback) << c.content;
  }
}

TEST(Interpret, NestedRunsBalanceAndReport) {
  ContentRun run("<< >>");
  run.context.state().line_width = 2;
  run.context.visibility = {1};
  // Content that leaves saves, a clip and hidden marked content open, and
  // tries to pop its caller's level.
  run.nested("Q Q 9 w q 0 0 10 10 re W n 7 w q /Missing cs");
  EXPECT_EQ(run.context.levels(), 1u);
  EXPECT_EQ(run.context.state().line_width, 2);
  EXPECT_EQ(run.context.clip_boxes.size(), 1u);
  EXPECT_EQ(run.context.visibility, std::vector<std::uint8_t>{1});
  EXPECT_EQ(run.context.restore_floor, 0u);
  EXPECT_EQ(std::count(run.device.calls.begin(), run.device.calls.end(), "pop clip"), 1);
  EXPECT_EQ(run.warnings, std::vector<InterpreterWarning>{InterpreterWarning::FallbackColor});
  EXPECT_FALSE(interpreter_thread_state().fallback_color);
  // The limit flag is reported after every nested run and stays set.
  interpreter_thread_state().limit_reached = true;
  run.nested("");
  run.nested("");
  EXPECT_EQ(run.warnings.size(), 3u);
  EXPECT_EQ(run.warnings.back(), InterpreterWarning::LimitReached);
}

TEST(Interpret, CancelledBeforeTheFirstOperation) {
  ContentRun run;
  run.settings.cancelled = std::make_shared<std::atomic<bool>>(true);
  InterpreterContext context = InterpreterContext::create(bezier::Affine::identity(), {0, 0, 612, 792},
                                                          new_interpreter_cache(), nullptr, run.settings);
  ms::ContentLexer lexer(support::as_bytes(std::string_view("5 w 0 0 10 10 re f")), true);
  interpret(lexer, run.resources, context, run.device);
  EXPECT_EQ(context.state().line_width, 1);
  EXPECT_TRUE(run.device.calls.empty());
}

}  // namespace
}  // namespace sarnitex::maldrin_interpret

namespace sarnitex::maldrin_interpret {
namespace {

// Marked content on the recording device: the calls and the visibility.
struct MarkedDevice : testing::RecordingDevice {
  void begin_marked_content(std::span<const std::uint8_t> tag, std::optional<std::int32_t> mcid) {
    calls.push_back("begin " + std::string(tag.begin(), tag.end()) + (mcid ? " mcid " + std::to_string(*mcid) : ""));
  }
  void set_actual_text(std::span<const std::uint8_t> text) { calls.push_back("text " + std::string(text.begin(), text.end())); }
  void end_marked_content() { calls.push_back("end"); }
};

TEST(Interpret, MarkedContentVisibility) {
  testing::Objects objects;
  objects.add(5, "<< /Type /OCG /Name (off) >>");
  objects.add(6, "<< /Type /OCG /Name (on) >>");
  const ms::SyntaxObject dict =
      objects.parse("<< /Properties << /oc1 5 0 R /oc2 6 0 R /direct << /Type /OCG >> >> >>");
  const ms::SharedResources resources = ms::maldrin_resources_with_parent(*dict.get_if<ms::SyntaxDict>(), nullptr);
  const ms::SyntaxObject catalog = objects.parse("<< /OCProperties << /OCGs [5 0 R 6 0 R] /D << /OFF [5 0 R] >> >> >>");
  struct Case {
    std::string_view content;
    std::vector<std::string> calls;
  };
  const std::string fill = "rect fill [1 0 0 1 0 0] DeviceGray a=1 0 0 1 1";
  const Case cases[] = {
      {"/OC /oc1 BDC 0 0 1 1 re f /X BMC 0 0 1 1 re f EMC EMC 0 0 1 1 re f",
       {"begin OC", "begin X", "end", "end", fill}},
      {"/OC /oc2 BDC 0 0 1 1 re f EMC", {"begin OC", fill, "end"}},
      {"/Span << /MCID 3 /ActualText (fi) >> BDC 0 0 1 1 re f EMC", {"begin Span mcid 3", "text fi", fill, "end"}},
      // A direct dictionary under a name is no group; an OC entry written
      // directly is not followed; unknown names inherit.
      {"/OC /direct BDC /OC << /OC << /Type /OCG >> >> BDC /OC /none BDC 0 0 1 1 re f EMC EMC EMC",
       {"begin OC", "begin OC", "begin OC", fill, "end", "end", "end"}},
      // A surplus EMC changes nothing.
      {"EMC EMC 0 0 1 1 re f", {"end", "end", fill}},
  };
  for (const Case& c : cases) {
    InterpreterContext context = InterpreterContext::create(bezier::Affine::identity(), {0, 0, 612, 792},
                                                            new_interpreter_cache(), nullptr, {});
    context.optional_content =
        std::make_shared<const OptionalContent>(OptionalContent::from_catalog(catalog.get_if<ms::SyntaxDict>(), false, {}));
    MarkedDevice device;
    ms::ContentLexer lexer(support::as_bytes(c.content), true);
    interpret(lexer, resources, context, device);
    std::vector<std::string> drawn;
    for (const std::string& call : device.calls)
      if (call.rfind("mask", 0) != 0 && call.rfind("blend", 0) != 0) drawn.push_back(call);
    EXPECT_EQ(drawn, c.calls) << c.content;
    EXPECT_TRUE(context.visibility.empty()) << c.content;
  }
}

}  // namespace
}  // namespace sarnitex::maldrin_interpret

namespace sarnitex::maldrin_interpret {
namespace {

TEST(Interpret, TextPositioningWithMissingFonts) {
  struct Case {
    std::string_view content;
    bezier::Affine text_matrix;
    bezier::Affine line_matrix;
  };
  const bezier::Affine id = bezier::Affine::identity();
  const Case cases[] = {
      // F1 is missing: the Helvetica substitute's widths (a 556, space 278).
      {"BT /F1 10 Tf (ab) Tj ET", {1, 0, 0, 1, 11.12, 0}, id},
      {"BT /F1 10 Tf 1 Tc 2 Tw 50 Tz (a b) Tj ET", {1, 0, 0, 1, 9.45, 0}, id},
      {"BT /F1 10 Tf [(a) -1000 (b) /x] TJ ET", {1, 0, 0, 1, 21.12, 0}, id},
      {"BT /F1 10 Tf 50 Tz [500] TJ ET", {1, 0, 0, 1, -2.5, 0}, id},
      {"BT 5 TL 1 2 Td T* (x) ' ET", {1, 0, 0, 1, 1.5, -8}, {1, 0, 0, 1, 1, -8}},
      {"BT 2 0 0 2 0 0 Tm (x) Tj 1 1 Td ET", {2, 0, 0, 2, 2, 2}, {2, 0, 0, 2, 2, 2}},
      {"BT 0 -4 TD T* ET", {1, 0, 0, 1, 0, -8}, {1, 0, 0, 1, 0, -8}},
      {"BT 3 4 (z) \" ET", {1, 0, 0, 1, 4.5, 0}, id},
      // BT starts over; positioning outside a text object still applies.
      {"5 5 Td BT ET", id, id},
      {"BT ET 5 5 Td", {1, 0, 0, 1, 5, 5}, {1, 0, 0, 1, 5, 5}},
  };
  for (const Case& c : cases) {
    ContentRun run;
    run.content(c.content);
    // Advances are summed in 32-bit floats.
    const bezier::Affine& t = run.context.state().text_matrix;
    EXPECT_NEAR(t.e, c.text_matrix.e, 1e-5) << c.content;
    EXPECT_NEAR(t.f, c.text_matrix.f, 1e-5) << c.content;
    EXPECT_EQ((bezier::Affine{t.a, t.b, t.c, t.d, 0, 0}), (bezier::Affine{c.text_matrix.a, c.text_matrix.b, c.text_matrix.c, c.text_matrix.d, 0, 0})) << c.content;
    EXPECT_EQ(run.context.state().text_line_matrix, c.line_matrix) << c.content;
  }
  ContentRun run;
  run.content("9 Tr");
  EXPECT_EQ(run.context.state().render_mode, 0);
  run.content("3 Tr /F1 0 Tf");
  EXPECT_EQ(run.context.state().render_mode, 3);
  EXPECT_EQ(run.context.state().font_size, 0);
  EXPECT_TRUE(run.device.calls.empty());
}

}  // namespace
}  // namespace sarnitex::maldrin_interpret

namespace sarnitex::maldrin_interpret {
namespace {

TEST(Interpret, PageContentAcrossStreamsAndWindows) {
  testing::Objects objects;
  std::string many;
  for (int i = 0; i < 20000; ++i) many += "0 0 1 1 re f\n";  // several content windows
  objects.add(1, testing::stream_text("", "q 0 0 10 10 re"));
  objects.add(2, testing::stream_text("", "f Q " + many));
  std::vector<ms::SyntaxStream> streams;
  for (std::uint32_t n : {1u, 2u}) streams.push_back(*objects.get(n).get_if<ms::SyntaxStream>());
  ms::PageContentReader content = ms::maldrin_build_content_reader(streams, true);
  InterpreterContext context =
      InterpreterContext::create(bezier::Affine::identity(), {0, 0, 612, 792}, new_interpreter_cache(), nullptr, {});
  testing::RecordingDevice device;
  interpret(content, nullptr, context, device);
  const auto rects = std::count_if(device.calls.begin(), device.calls.end(),
                                   [](const std::string& c) { return c.rfind("rect fill", 0) == 0; });
  EXPECT_EQ(rects, 20001);
  EXPECT_EQ(context.levels(), 1u);
}

}  // namespace
}  // namespace sarnitex::maldrin_interpret
