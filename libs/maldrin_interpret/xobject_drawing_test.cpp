#include "maldrin_interpret/xobject_drawing.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "maldrin_interpret/interpret.hpp"
#include "maldrin_interpret/recording_device_test_util.hpp"
#include "maldrin_interpret/test_util.hpp"
#include "support/bytes.hpp"

namespace sarnitex::maldrin_interpret {
namespace {

namespace ms = maldrin_syntax;
using testing::drawing_calls;
using testing::RecordingDevice;
using testing::stream_text;

// A page of content over resources written as objects of a small document.
struct Page {
  testing::Objects objects;
  std::vector<InterpreterWarning> warnings;
  RecordingDevice device;
  std::optional<InterpreterContext> context;
  std::shared_ptr<const OptionalContent> oc;

  // Runs `content` as a page with the resources written at object 1.
  void run(std::string_view content, std::string_view resources = "<< /XObject << /F 10 0 R >> >>") {
    objects.add(1, resources);
    const ms::SyntaxObject dict = objects.get(1);
    const ms::SharedResources records = ms::maldrin_resources_with_parent(*dict.get_if<ms::SyntaxDict>(), nullptr);
    InterpreterSettings settings;
    settings.warning_sink = std::make_shared<const WarningSink>([this](InterpreterWarning w) { warnings.push_back(w); });
    context.emplace(InterpreterContext::create(bezier::Affine::identity(), {0, 0, 612, 792}, new_interpreter_cache(),
                                               objects.document().data(), settings));
    if (oc) context->optional_content = oc;
    // As a page: the run, then its flags reported.
    ms::ContentLexer lexer(support::as_bytes(content), true);
    interpret(lexer, records, *context, device);
    report_thread_flags(*context);
  }
  std::vector<std::string> drawn() const { return drawing_calls(device.calls); }
  long count(std::string_view prefix) const {
    return std::count_if(device.calls.begin(), device.calls.end(),
                         [&](const std::string& c) { return c.rfind(prefix, 0) == 0; });
  }
  bool warned_limit() const {
    return std::find(warnings.begin(), warnings.end(), InterpreterWarning::LimitReached) != warnings.end();
  }
};

std::string form(std::string_view entries, std::string_view content) {
  return stream_text("/Type /XObject /Subtype /Form " + std::string(entries), content);
}

TEST(FormDrawing, MatrixClipAndBalance) {
  Page page;
  // The form leaves saves open and tries to pop its caller's level.
  page.objects.add(10, form("/BBox [0 0 10 10] /Matrix [2 0 0 2 0 0]", "Q q q 0 0 5 5 re f 0 0 m 1 1 l"));
  page.run("q 1 0 0 1 50 50 cm 3 w /F Do Q 0 0 1 1 re f");
  EXPECT_EQ(page.drawn(), (std::vector<std::string>{
                              "clip nonzero 50 50 m 70 50 l 70 70 l 50 70 l h",
                              "rect fill [2 0 0 2 50 50] DeviceGray a=1 0 0 5 5",
                              "pop clip",
                              "rect fill [1 0 0 1 0 0] DeviceGray a=1 0 0 1 1",
                          }));
  const InterpreterContext& c = *page.context;
  EXPECT_EQ(c.levels(), 1u);
  EXPECT_EQ(c.state().ctm, bezier::Affine::identity());
  EXPECT_EQ(c.base_transform(), bezier::Affine::identity());
  EXPECT_EQ(c.form_depth, 0u);
  EXPECT_TRUE(c.path.empty());
  EXPECT_TRUE(page.warnings.empty());
}

TEST(FormDrawing, GroupRoutes) {
  struct Case {
    std::string_view name;
    std::string_view group;  // the form's Group entry
    std::string_view before;  // content before Do
    std::vector<std::string> calls;
  };
  const std::string clip = "clip nonzero 0 0 m 10 0 l 10 10 l 0 10 l h";
  const std::string fill_half = "rect fill [1 0 0 1 0 0] DeviceGray a=0.5 0 0 5 5";
  const std::string fill = "rect fill [1 0 0 1 0 0] DeviceGray a=1 0 0 5 5";
  const Case cases[] = {
      {"no group, translucent: object by object", "", "/Half gs", {clip, fill_half, "pop clip"}},
      {"group, translucent: one layer", "/Group << /S /Transparency >>", "/Half gs",
       {"group 0.5 nomask blend 0", clip, fill, "pop clip", "pop group"}},
      {"opaque plain group: no layer", "/Group << /S /Transparency >>", "", {clip, fill, "pop clip"}},
      {"isolated: always a layer", "/Group << /S /Foo /I true >>", "",
       {"group 1 nomask blend 0", clip, fill, "pop clip", "pop group"}},
      {"isolated CMYK: offered to the device", "/Group << /I true /CS /DeviceCMYK >>", "",
       {"group 1 nomask blend 0", "isolated cmyk", "cmyk group", clip, fill, "pop clip", "pop group"}},
      {"isolated RGB: noted", "/Group << /I true /CS /DeviceRGB >>", "",
       {"group 1 nomask blend 0", "isolated", clip, fill, "pop clip", "pop group"}},
      {"knockout, opaque: passes", "/Group << /K true >>", "",
       {"group 1 nomask blend 0", "knockout", "begin pass 0", clip, fill, "pop clip", "end pass", "pop group"}},
      {"knockout, translucent: one flagged layer", "/Group << /K true >>", "/Half gs",
       {"group 0.5 nomask blend 0", "knockout", clip, fill, "pop clip", "pop group"}},
      {"blend mode: one layer", "/Group << >>", "/Mul gs",
       {"group 1 nomask blend 1", clip, fill, "pop clip", "pop group"}},
  };
  for (const Case& c : cases) {
    Page page;
    page.objects.add(10, form("/BBox [0 0 10 10] " + std::string(c.group), "0 0 5 5 re f"));
    page.run(std::string(c.before) + " /F Do",
             "<< /XObject << /F 10 0 R >> /ExtGState << /Half << /ca 0.5 /CA 0.5 >> /Mul << /BM /Multiply >> >> >>");
    EXPECT_EQ(page.drawn(), c.calls) << c.name;
    // Alphas and blend mode are the page's again.
    const GraphicsState& s = page.context->state();
    EXPECT_EQ(s.fill_alpha, c.before == "/Half gs" ? 0.5f : 1.0f) << c.name;
    EXPECT_EQ(s.blend_mode, c.before == "/Mul gs" ? 1 : 0) << c.name;
  }
}

TEST(FormDrawing, KnockoutPassesAndPrepass) {
  {
    // The first pass met Multiply twice and Screen: three passes; what later
    // passes report adds nothing.
    Page page;
    page.device.pass_modes = {1, 0, 1, 2};
    page.objects.add(10, form("/BBox [0 0 10 10] /Group << /K true >>", "0 0 5 5 re f"));
    page.run("/F Do");
    std::vector<std::string> passes;
    for (const std::string& call : page.device.calls)
      if (call.rfind("begin pass", 0) == 0) passes.push_back(call);
    EXPECT_EQ(passes, (std::vector<std::string>{"begin pass 0", "begin pass 1", "begin pass 2"}));
    EXPECT_EQ(page.count("rect fill"), 3);
    EXPECT_EQ(page.count("group"), page.count("pop group"));
  }
  {
    // A group met directly inside a knockout layer: a pre-pass, then a layer
    // whatever its flags.
    Page page;
    page.device.flagged = true;
    page.objects.add(10, form("/BBox [0 0 10 10] /Group << >>", "0 0 5 5 re f"));
    page.run("/F Do");
    const std::string clip = "clip nonzero 0 0 m 10 0 l 10 10 l 0 10 l h";
    const std::string fill = "rect fill [1 0 0 1 0 0] DeviceGray a=1 0 0 5 5";
    EXPECT_EQ(page.drawn(), (std::vector<std::string>{"begin prepass", clip, fill, "pop clip", "end prepass",
                                                      "group 1 nomask blend 0", clip, fill, "pop clip", "pop group"}));
  }
}

// Layers as a raster device keeps them: a flagged layer is a knockout layer.
struct Layered : RecordingDevice {
  std::vector<bool> layers;
  bool inside_flagged_layer() { return !layers.empty() && layers.back(); }
  void push_transparency_group(float opacity, const SharedSoftMask& m, BlendMode b) {
    RecordingDevice::push_transparency_group(opacity, m, b);
    layers.push_back(false);
  }
  void flag_knockout_layer() {
    RecordingDevice::flag_knockout_layer();
    if (!layers.empty()) layers.back() = true;
  }
  void pop_transparency_group() {
    RecordingDevice::pop_transparency_group();
    if (!layers.empty()) layers.pop_back();
  }
};

TEST(FormDrawing, FillAndStrokeInsideAKnockoutGroup) {
  testing::Objects objects;
  objects.add(10, form("/BBox [0 0 10 10] /Group << /K true >> /Resources << /ExtGState << /H << /ca 0.5 >> >> >>",
                       "/H gs 0 0 5 5 re B"));
  objects.add(1, "<< /XObject << /F 10 0 R >> >>");
  const ms::SyntaxObject dict = objects.get(1);
  const ms::SharedResources records = ms::maldrin_resources_with_parent(*dict.get_if<ms::SyntaxDict>(), nullptr);
  InterpreterContext context = InterpreterContext::create(bezier::Affine::identity(), {0, 0, 612, 792},
                                                          new_interpreter_cache(), objects.document().data(), {});
  Layered device;
  const std::string_view content = "/F Do";
  ms::ContentLexer lexer(support::as_bytes(content), true);
  interpret(lexer, records, context, device);
  // The fill and the stroke go into the form's knockout layer, no group of
  // their own.
  EXPECT_EQ(drawing_calls(device.calls),
            (std::vector<std::string>{"group 1 nomask blend 0", "knockout", "begin pass 0",
                                      "clip nonzero 0 0 m 10 0 l 10 10 l 0 10 l h",
                                      "rect fill [1 0 0 1 0 0] DeviceGray a=0.5 0 0 5 5",
                                      "rect stroke w=1 cap=0 join=1 dash=0 [1 0 0 1 0 0] DeviceGray a=1 0 0 5 5",
                                      "pop clip", "end pass", "pop group"}));
  EXPECT_TRUE(device.layers.empty());
}

struct Flat : RecordingDevice {
  static constexpr bool has_layers = false;
};

// A device that draws isolated CMYK groups itself from the captured job.
struct DrawsCmykGroups : RecordingDevice {
  bool draw_isolated_cmyk_group(const FormDrawJob& job) {
    calls.push_back("cmyk group");
    run_form_draw_job(job, *this);
    return true;
  }
};

TEST(FormDrawing, IsolatedCmykGroupDrawnByTheDevice) {
  testing::Objects objects;
  objects.add(10, form("/BBox [0 0 10 10] /Matrix [1 0 0 1 5 5] /Group << /I true /CS /DeviceCMYK >>"
                       " /Resources << /ExtGState << /A << /CA 0.25 >> >> >>",
                       "/A gs 0 0 5 5 re f"));
  objects.add(1, "<< /XObject << /F 10 0 R >> >>");
  const ms::SyntaxObject dict = objects.get(1);
  const ms::SharedResources records = ms::maldrin_resources_with_parent(*dict.get_if<ms::SyntaxDict>(), nullptr);
  InterpreterContext context = InterpreterContext::create(bezier::Affine::identity(), {0, 0, 612, 792},
                                                          new_interpreter_cache(), objects.document().data(), {});
  DrawsCmykGroups device;
  const std::string_view content = "/F Do";
  ms::ContentLexer lexer(support::as_bytes(content), true);
  interpret(lexer, records, context, device);
  // Drawn once, by the job, with the form's matrix and resources.
  EXPECT_EQ(drawing_calls(device.calls),
            (std::vector<std::string>{"group 1 nomask blend 0", "isolated cmyk", "cmyk group",
                                      "clip nonzero 5 5 m 15 5 l 15 15 l 5 15 l h",
                                      "rect fill [1 0 0 1 5 5] DeviceGray a=1 0 0 5 5", "pop clip", "pop group"}));
  EXPECT_EQ(context.levels(), 1u);
}

TEST(FormDrawing, KnockoutGroupOnADeviceWithoutLayers) {
  static_assert(!device_has_layers<Flat>() && device_has_layers<RecordingDevice>());
  testing::Objects objects;
  objects.add(10, form("/BBox [0 0 10 10] /Group << /K true >>", "/OC /H BDC 0 0 5 5 re f"));
  objects.add(1, "<< /XObject << /F 10 0 R >> /Properties << /H 5 0 R >> >>");
  objects.add(5, "<< /Type /OCG >>");
  objects.add(2, "<< /OCProperties << /OCGs [5 0 R] /D << /OFF [5 0 R] >> >> >>");
  const ms::SyntaxObject catalog = objects.get(2);
  const ms::SyntaxObject dict = objects.get(1);
  const ms::SharedResources records = ms::maldrin_resources_with_parent(*dict.get_if<ms::SyntaxDict>(), nullptr);
  InterpreterContext context = InterpreterContext::create(bezier::Affine::identity(), {0, 0, 612, 792},
                                                          new_interpreter_cache(), objects.document().data(), {});
  context.optional_content =
      std::make_shared<const OptionalContent>(OptionalContent::from_catalog(catalog.get_if<ms::SyntaxDict>(), false, {}));
  Flat device;
  // The form's content hides itself and leaves that open: the page after it
  // is visible again.
  const std::string_view content = "/F Do 0 0 1 1 re f";
  ms::ContentLexer lexer(support::as_bytes(content), true);
  interpret(lexer, records, context, device);
  EXPECT_EQ(drawing_calls(device.calls), (std::vector<std::string>{"clip nonzero 0 0 m 10 0 l 10 10 l 0 10 l h",
                                                                   "pop clip",
                                                                   "rect fill [1 0 0 1 0 0] DeviceGray a=1 0 0 1 1"}));
  EXPECT_TRUE(context.visibility.empty());
}

TEST(FormDrawing, SoftMaskGoesToTheLayer) {
  Page page;
  page.objects.add(10, form("/BBox [0 0 10 10] /Group << >>", "0 0 5 5 re f"));
  page.objects.add(11, form("/BBox [0 0 10 10]", "0 0 5 5 re f"));
  page.objects.add(20, form("/BBox [0 0 1 1] /Group << /S /Transparency >>", "1 g 0 0 1 1 re f"));
  page.run("/M gs /F Do /P Do",
           "<< /XObject << /F 10 0 R /P 11 0 R >> /ExtGState << /M << /SMask << /S /Alpha /G 20 0 R >> >> >> >>");
  const std::vector<std::string>& calls = page.device.calls;
  // With a group the mask moves to the layer and the content starts without
  // it; without a group every object of the content carries it.
  const auto group = std::find(calls.begin(), calls.end(), "group 1 mask blend 0");
  ASSERT_NE(group, calls.end());
  EXPECT_EQ(*(group + 1), "mask none");
  const auto popped = std::find(group, calls.end(), "pop group");
  const auto plain_fill = std::find_if(popped, calls.end(), [](const std::string& c) { return c.rfind("rect", 0) == 0; });
  ASSERT_NE(plain_fill, calls.end());
  EXPECT_EQ(*(plain_fill - 2), "mask");
  EXPECT_TRUE(page.context->state().soft_mask);
}

TEST(FormDrawing, OptionalContentAndVisibility) {
  Page page;
  page.objects.add(5, "<< /Type /OCG /Name (off) >>");
  page.objects.add(10, form("/BBox [0 0 10 10] /OC 5 0 R", "0 0 5 5 re f"));
  // Marked content left open (hidden) or closed too often inside a form.
  page.objects.add(11, form("/BBox [0 0 10 10] /Resources << /Properties << /H 5 0 R >> >>", "/OC /H BDC"));
  page.objects.add(12, form("/BBox [0 0 10 10]", "EMC EMC"));
  page.objects.add(2, "<< /OCProperties << /OCGs [5 0 R] /D << /OFF [5 0 R] >> >> >>");
  page.objects.add(1, "<< /XObject << /Off 10 0 R /Open 11 0 R /Close 12 0 R >> >>");
  const ms::SyntaxObject catalog = page.objects.get(2);
  const InterpreterCache cache = new_interpreter_cache();
  const auto oc = document_optional_content(cache, catalog.get_if<ms::SyntaxDict>(), {});
  // Built once per cache and settings.
  EXPECT_EQ(document_optional_content(cache, nullptr, {}), oc);
  InterpreterSettings view;
  view.apply_view_usage = true;
  EXPECT_NE(document_optional_content(cache, catalog.get_if<ms::SyntaxDict>(), view), oc);

  const ms::SyntaxObject dict = page.objects.get(1);
  const ms::SharedResources records = ms::maldrin_resources_with_parent(*dict.get_if<ms::SyntaxDict>(), nullptr);
  InterpreterContext context =
      InterpreterContext::create(bezier::Affine::identity(), {0, 0, 612, 792}, cache, page.objects.document().data(), {});
  EXPECT_EQ(context.optional_content, oc);  // taken from the cache
  RecordingDevice device;
  const std::string_view content = "/Off Do /Open Do 0 0 1 1 re f /X BMC /Close Do 0 0 2 2 re f EMC";
  ms::ContentLexer lexer(support::as_bytes(content), true);
  interpret(lexer, records, context, device);
  const std::vector<std::string> drawn = drawing_calls(device.calls);
  EXPECT_EQ(std::count(drawn.begin(), drawn.end(), "rect fill [1 0 0 1 0 0] DeviceGray a=1 0 0 1 1"), 1);
  EXPECT_EQ(std::count(drawn.begin(), drawn.end(), "rect fill [1 0 0 1 0 0] DeviceGray a=1 0 0 2 2"), 1);
  EXPECT_EQ(std::count(drawn.begin(), drawn.end(), "rect fill [1 0 0 1 0 0] DeviceGray a=1 0 0 5 5"), 0);
  EXPECT_TRUE(context.visibility.empty());
  EXPECT_EQ(context.form_depth, 0u);
}

TEST(FormDrawing, CyclesAndDepth) {
  {
    // A form that draws itself, directly and through another form.
    Page page;
    page.objects.add(10, form("/BBox [0 0 10 10] /Resources << /XObject << /F 10 0 R /G 11 0 R >> >>",
                              "/F Do /G Do 0 0 1 1 re f"));
    page.objects.add(11, form("/BBox [0 0 10 10] /Resources << /XObject << /F 10 0 R >> >>", "/F Do 0 0 2 2 re f"));
    page.run("/F Do");
    EXPECT_EQ(page.count("rect fill"), 2);
    EXPECT_TRUE(page.warned_limit());
    EXPECT_TRUE(interpreter_thread_state().drawing.empty());
  }
  {
    // Sixty forms each drawing the next: fifty open at once, the rest
    // skipped with all they contain.
    Page page;
    for (std::uint32_t n = 10; n < 70; ++n)
      page.objects.add(n, form("/BBox [0 0 10 10] /Resources << /XObject << /N " + std::to_string(n + 1) + " 0 R >> >>",
                               "0 0 1 1 re f /N Do"));
    page.run("/F Do");
    EXPECT_EQ(page.count("rect fill"), 50);
    EXPECT_EQ(page.count("clip"), page.count("pop clip"));
    EXPECT_TRUE(page.warned_limit());
    EXPECT_EQ(page.context->form_depth, 0u);
  }
}

TEST(FormDrawing, LoadingAndBudget) {
  testing::Objects objects;
  objects.add(10, form("/BBox [0 0 10 10]", "0 0 1 1 re f"));
  objects.add(11, stream_text("/Subtype /Form /BBox [0 0 10 10] /Filter /FlateDecode", testing::flate_bomb(10 << 20)));
  objects.add(12, form("/BBox [0 0 100]", ""));
  objects.add(13, form("/BBox [0 0 100 100 5]", ""));
  objects.add(14, form("/BBox [100 100 0 0] /Matrix [1 0 0 1 10] /Resources 5 0 R /Group << /S /Foo /I true >>", ""));
  objects.add(15, form("/BBox [0 0 1 1] /Matrix [1 0 0 1 10 20] /Resources << >> /Group << /K true /I 1 >>", ""));
  objects.add(5, "7");
  auto stream = [&](std::uint32_t n) { return *objects.get(n).get_if<ms::SyntaxStream>(); };
  InterpreterContext::create(bezier::Affine::identity(), {0, 0, 1, 1}, new_interpreter_cache(), nullptr, {});
  InterpreterThreadState& thread = interpreter_thread_state();

  const std::optional<FormXObject> plain = load_form_xobject(stream(10));
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->budget_charge, 0u);
  EXPECT_EQ(thread.content_budget, kDecodedContentBudget);
  {
    std::optional<FormXObject> big = load_form_xobject(stream(11));
    ASSERT_TRUE(big);
    EXPECT_EQ(big->budget_charge, 10u << 20);
    EXPECT_EQ(thread.content_budget, kDecodedContentBudget - (10 << 20));
    FormXObject moved = std::move(*big);
    big.reset();  // the moved-from form gives nothing back
    EXPECT_EQ(thread.content_budget, kDecodedContentBudget - (10 << 20));
  }
  EXPECT_EQ(thread.content_budget, kDecodedContentBudget);
  // With 1 MiB left the 10 MiB form passes the budget.
  thread.content_budget = 1 << 20;
  thread.limit_reached = false;
  EXPECT_FALSE(load_form_xobject(stream(11)));
  EXPECT_TRUE(thread.limit_reached);
  EXPECT_EQ(thread.content_budget, 1u << 20);
  thread.content_budget = 0;
  thread.limit_reached = false;
  EXPECT_FALSE(load_form_xobject(stream(10)));
  EXPECT_TRUE(thread.limit_reached);
  thread.content_budget = kDecodedContentBudget;

  EXPECT_FALSE(load_form_xobject(stream(12)));
  EXPECT_FALSE(load_form_xobject(stream(13)));
  const std::optional<FormXObject> odd = load_form_xobject(stream(14));
  ASSERT_TRUE(odd);
  EXPECT_EQ(std::vector<float>(odd->bbox, odd->bbox + 4), (std::vector<float>{100, 100, 0, 0}));
  EXPECT_EQ(odd->matrix, bezier::Affine::identity());
  EXPECT_TRUE(odd->resources_present);
  EXPECT_FALSE(odd->resources);
  EXPECT_TRUE(odd->has_group && odd->isolated && !odd->knockout);
  const std::optional<FormXObject> other = load_form_xobject(stream(15));
  ASSERT_TRUE(other);
  EXPECT_EQ(other->matrix, (bezier::Affine{1, 0, 0, 1, 10, 20}));
  EXPECT_TRUE(other->resources);
  EXPECT_TRUE(other->knockout);
  EXPECT_FALSE(other->isolated);  // not a boolean
  EXPECT_FALSE(plain->resources_present);
  EXPECT_FALSE(plain->has_group);
}

TEST(FormDrawing, GroupColourSpaceQuestions) {
  testing::Objects objects;
  struct Case {
    std::string_view group;
    bool has_cs;
    bool cmyk;
  };
  const Case cases[] = {
      {"/Group << /CS /DeviceCMYK >>", true, true}, {"/Group << /CS /CMYK >>", true, true},
      {"/Group << /CS [/ICCBased 9 0 R] >>", true, false}, {"/Group << /CS 8 0 R >>", true, true},
      {"/Group << /S /Transparency >>", false, false}, {"", false, false},
  };
  objects.add(8, "/DeviceCMYK");
  for (const Case& c : cases) {
    const ms::SyntaxObject dict = objects.parse("<< " + std::string(c.group) + " >>");
    EXPECT_EQ(group_has_color_space(*dict.get_if<ms::SyntaxDict>()), c.has_cs) << c.group;
    EXPECT_EQ(group_is_cmyk(*dict.get_if<ms::SyntaxDict>()), c.cmyk) << c.group;
  }
}

TEST(ImageDrawing, LayerAroundEachImage) {
  struct Case {
    std::string_view name;
    std::string_view content;
    std::vector<std::string> calls;
  };
  const std::string placed = "[0.25 0 0 -0.5 0 1]";
  const Case cases[] = {
      {"ordinary image", "/Im Do",
       {"knock out 4x2 " + placed, "group 1 nomask blend 0", "image 4x2 " + placed, "pop group"}},
      {"under a soft mask, translucent, multiply", "/M gs /Im Do",
       {"knock out 4x2 " + placed, "group 0.5 mask blend 1", "image 4x2 " + placed, "pop group"}},
      {"own mask drops the state's soft mask", "/M gs /Masked Do",
       {"group 0.5 nomask blend 1", "image 4x2 " + placed, "pop group"}},
      {"stencil: fill colour at full opacity, alpha on the layer", "/M gs 1 0 0 rg /Stencil Do",
       {"group 0.5 mask blend 1", "stencil 4x2 " + placed + " DeviceRGB a=1", "pop group"}},
      {"inline stencil", "BI /W 1 /H 1 /IM true ID \x80 EI",
       {"group 1 nomask blend 0", "stencil 1x1 [1 0 0 -1 0 1] DeviceGray a=1", "pop group"}},
      {"zero width", "BI /W 0 /H 10 /CS /G ID x EI", {}},
      {"optional content off", "/Hidden Do", {}},
      {"inside hidden content", "/OC /Off BDC /Im Do EMC", {}},
  };
  for (const Case& c : cases) {
    Page page;
    page.objects.add(5, "<< /Type /OCG >>");
    page.objects.add(2, "<< /OCProperties << /OCGs [5 0 R] /D << /OFF [5 0 R] >> >> >>");
    page.objects.add(20, form("/Subtype /Image /Width 4 /Height 2 /ColorSpace /DeviceGray /BitsPerComponent 8", "12345678"));
    page.objects.add(21, form("/Subtype /Image /Width 4 /Height 2 /SMask 20 0 R", "12345678"));
    page.objects.add(22, form("/Subtype /Image /Width 4 /Height 2 /ImageMask true", "12"));
    page.objects.add(23, form("/Subtype /Image /Width 4 /Height 2 /OC 5 0 R", "12345678"));
    page.objects.add(30, form("/BBox [0 0 1 1] /Group << >>", "0 g 0 0 1 1 re f"));
    const ms::SyntaxObject catalog = page.objects.get(2);
    page.oc =
        std::make_shared<const OptionalContent>(OptionalContent::from_catalog(catalog.get_if<ms::SyntaxDict>(), false, {}));
    page.run(c.content, "<< /XObject << /Im 20 0 R /Masked 21 0 R /Stencil 22 0 R /Hidden 23 0 R >>"
                        " /Properties << /Off 5 0 R >>"
                        " /ExtGState << /M << /ca 0.5 /BM /Multiply /SMask << /S /Luminosity /G 30 0 R >> >> >> >>");
    EXPECT_EQ(page.drawn(), c.calls) << c.name;
    const GraphicsState& s = page.context->state();
    EXPECT_EQ(s.ctm, bezier::Affine::identity()) << c.name;
    EXPECT_TRUE(page.context->visibility.empty()) << c.name;
    EXPECT_EQ(page.context->levels(), 1u) << c.name;
    if (c.content.rfind("/M gs", 0) == 0) {
      EXPECT_EQ(s.fill_alpha, 0.5f) << c.name;
      EXPECT_EQ(s.blend_mode, 1) << c.name;
      EXPECT_TRUE(s.soft_mask) << c.name;
    }
  }
}

TEST(ShadingFill, FillsTheClipInsideItsOwnLevel) {
  struct Case {
    std::string_view content;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {"/Sh sh", {"rect fill [1 0 0 1 0 0] shading a=1 0 0 612 792"}},
      {"/Half gs 2 0 0 2 0 0 cm /Sh sh", {"rect fill [2 0 0 2 0 0] shading a=0.5 0 0 306 396"}},
      {"10 10 100 100 re W n /Sh sh",
       {"clip nonzero 10 10 m 110 10 l 110 110 l 10 110 l h", "rect fill [1 0 0 1 0 0] shading a=1 10 10 110 110"}},
      {"/Missing sh /Bad sh", {}},  // no such shading, and one without its entries
  };
  for (const Case& c : cases) {
    Page page;
    page.run(c.content,
             "<< /Shading << /Sh << /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 1 0] /Function << /FunctionType 2 "
             "/Domain [0 1] /C0 [1 0 0] /C1 [0 0 1] /N 1 >> >> /Bad << /ShadingType 2 >> >> "
             "/ExtGState << /Half << /ca 0.5 >> >> >>");
    EXPECT_EQ(page.drawn(), c.calls) << c.content;
    EXPECT_EQ(page.context->levels(), 1u);
    EXPECT_FALSE(page.context->state().fill_pattern);
  }
}

}  // namespace
}  // namespace sarnitex::maldrin_interpret
