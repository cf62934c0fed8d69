#include "maldrin_interpret/soft_mask.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "maldrin_interpret/ext_gstate.hpp"
#include "maldrin_interpret/interpret.hpp"
#include "maldrin_interpret/recording_device_test_util.hpp"
#include "maldrin_interpret/test_util.hpp"
#include "support/bytes.hpp"

namespace sarnitex::maldrin_interpret {
namespace {

namespace ms = maldrin_syntax;
using testing::RecordingDevice;
using testing::stream_text;

// A document with soft-mask groups and a context to apply "SMask" values in.
struct MaskDoc {
  testing::Objects objects;
  ms::SharedResources resources;
  std::optional<InterpreterContext> context;

  MaskDoc() {
    objects.add(12, stream_text("/Subtype /Form /BBox [0 0 10 10] /Group << /S /Transparency /CS /DeviceCMYK >>",
                                "0 0 5 5 re f"));
    objects.add(13, stream_text("/Subtype /Form /BBox [0 0 10 10]", "0.5 0 0 0 k 0 0 5 5 re f"));
    objects.add(14, stream_text("/Subtype /Form /BBox [0 0 10 10] /Group << /CS [/ICCBased 15 0 R] >>", ""));
    objects.add(15, stream_text("/N 4", ""));
    objects.add(16, "<< /Subtype /Form /BBox [0 0 10 10] >>");
    objects.add(17, stream_text("/Subtype /Form", ""));
    objects.add(18, stream_text("/Subtype /Form /BBox [0 0 10 10] /Group << /CS /DeviceCMYK >>",
                                "0.5 0 0 0 k 0 0 5 5 re f"));
    // A group whose content sets the mask that draws it.
    objects.add(19, stream_text("/Subtype /Form /BBox [0 0 10 10] /Resources << /ExtGState << /M 20 0 R >> >>",
                                "/M gs 0 0 1 1 re f 0 0 2 2 re f"));
    objects.add(20, "<< /SMask << /S /Alpha /G 19 0 R >> >>");
    objects.add(1, "<< /ExtGState << /M 20 0 R >> >>");
    const ms::SyntaxObject dict = objects.get(1);
    resources = ms::maldrin_resources_with_parent(*dict.get_if<ms::SyntaxDict>(), nullptr);
    context.emplace(InterpreterContext::create(bezier::Affine::identity(), {0, 0, 100, 100}, new_interpreter_cache(),
                                               objects.document().data(), {}));
  }
  // Applies an "SMask" value written as text.
  const SharedSoftMask& apply(std::string_view value) {
    const ms::SyntaxObject object = objects.parse(value);
    apply_soft_mask_entry(object, *context, resources);
    return context->state().soft_mask;
  }
};

float gray_of(const Color& c) { return c.components.size() == 1 ? c.components[0] : -1; }

TEST(SoftMask, BackdropsAndColourSpaces) {
  struct Case {
    std::string_view dict;
    std::string_view family;
    std::vector<float> components;
  };
  const Case cases[] = {
      {"<< /S /Luminosity /G 12 0 R /BC [0 0 0 1] >>", "DeviceGray", {0}},
      {"<< /S /Luminosity /G 12 0 R /BC [0.5 0 0 0] >>", "DeviceGray", {0.85f}},
      {"<< /S /Luminosity /G 12 0 R /BC [1 1 1 1] >>", "DeviceGray", {0}},
      {"<< /S /Luminosity /G 12 0 R /BC [0 0 0] >>", "DeviceCMYK", {0, 0, 0}},  // three values kept
      {"<< /S /Luminosity /G 12 0 R /BC [0.2 (x) 0.3] >>", "DeviceCMYK", {0.2f}},
      // Not named CMYK: the components stay in the group's space (an unusable
      // profile reads as its alternate).
      {"<< /S /Luminosity /G 14 0 R /BC [0.5 0 0 0] >>", "DeviceCMYK", {0.5f, 0, 0, 0}},
      {"<< /S /Alpha /G 12 0 R /BC [0.5 0 0 0] >>", "DeviceGray", {0}},
      {"<< /S /Luminosity /G 13 0 R /BC [0.1 0.2 0.3] >>", "DeviceRGB", {0.1f, 0.2f, 0.3f}},  // no Group
      {"<< /S /Luminosity /G 13 0 R >>", "DeviceGray", {0}},
  };
  for (const Case& c : cases) {
    MaskDoc doc;
    const SharedSoftMask& mask = doc.apply(c.dict);
    ASSERT_TRUE(mask) << c.dict;
    EXPECT_EQ(color_space_family(*mask->backdrop.color_space), c.family) << c.dict;
    ASSERT_EQ(mask->backdrop.components.size(), c.components.size()) << c.dict;
    for (std::size_t i = 0; i < c.components.size(); ++i)
      EXPECT_NEAR(mask->backdrop.components[i], c.components[i], 1e-6) << c.dict;
    EXPECT_EQ(mask->backdrop.alpha, 1);
  }
  MaskDoc doc;
  EXPECT_TRUE(doc.apply("<< /S /Luminosity /G 12 0 R >>")->luminosity_in_cmyk);
  EXPECT_FALSE(doc.apply("<< /S /Alpha /G 12 0 R >>")->luminosity_in_cmyk);
  EXPECT_EQ(doc.apply("<< /S /Alpha /G 12 0 R >>")->group_ref, (ms::SyntaxObjRef{12, 0}));
  EXPECT_FALSE(doc.apply("<< /S /Alpha /G 12 0 R /TR /Identity >>")->transfer);
  EXPECT_TRUE(doc.apply("<< /S /Alpha /G 12 0 R /TR << /FunctionType 2 /Domain [0 1] /N 1 >> >>")->transfer);
  const float nan_ink[4] = {NAN, 0, 0, 0};
  EXPECT_EQ(gray_of(backdrop_color(true, ColorSpace::device_cmyk(), ColorComponents(nan_ink, 4))), 1);
}

TEST(SoftMask, EntryValues) {
  struct Case {
    std::string_view value;
    bool kept;  // the mask set before is still there
    bool any;   // some mask afterwards
  };
  const Case cases[] = {
      {"/None", false, false},
      {"/Other", true, true},
      {"5", false, false},
      {"<< /S /Foo /G 12 0 R >>", false, false},
      {"<< /G 12 0 R >>", false, false},
      {"<< /S /Alpha /G << /BBox [0 0 1 1] >> >>", false, false},  // not written as a reference
      {"<< /S /Alpha /G 16 0 R >>", false, false},                  // a dictionary, not a stream
      {"<< /S /Alpha /G 17 0 R >>", false, false},                  // no BBox
      {"<< /S /Alpha /G 13 0 R >>", false, true},
  };
  for (const Case& c : cases) {
    MaskDoc doc;
    const SharedSoftMask before = doc.apply("<< /S /Alpha /G 12 0 R >>");
    ASSERT_TRUE(before);
    const SharedSoftMask after = doc.apply(c.value);
    EXPECT_EQ(after == before, c.kept) << c.value;
    EXPECT_EQ(after != nullptr, c.any) << c.value;
  }
}

TEST(SoftMask, IdentityAndReuse) {
  MaskDoc doc;
  const SharedSoftMask first = doc.apply("<< /S /Alpha /G 12 0 R >>");
  const std::uint64_t budget = interpreter_thread_state().content_budget;
  // The same dictionary under the same conditions: the same mask, not
  // loaded again.
  const SharedSoftMask again = doc.apply("<< /S /Alpha /G 12 0 R >>");
  EXPECT_EQ(again, first);
  EXPECT_EQ(interpreter_thread_state().content_budget, budget);
  doc.context->concat_transform({2, 0, 0, 2, 0, 0});
  const SharedSoftMask moved = doc.apply("<< /S /Alpha /G 12 0 R >>");
  EXPECT_NE(moved->id, first->id);
  EXPECT_EQ(moved->transform, (bezier::Affine{2, 0, 0, 2, 0, 0}));
  EXPECT_EQ(moved->depth, 1u);
  EXPECT_NE(doc.apply("<< /S /Luminosity /G 12 0 R >>")->id, first->id);

  // Two resources records that differ only in a category written in place.
  const ms::SyntaxObject a = doc.objects.parse("<< /XObject << /Fm 12 0 R >> >>");
  const ms::SyntaxObject b = doc.objects.parse("<< /XObject << /Fm 13 0 R >> >>");
  const ms::SharedResources ra = ms::maldrin_resources_with_parent(*a.get_if<ms::SyntaxDict>(), doc.resources);
  const ms::SharedResources rb = ms::maldrin_resources_with_parent(*b.get_if<ms::SyntaxDict>(), doc.resources);
  EXPECT_FALSE(hash_resources_identity(ra.get()) == hash_resources_identity(rb.get()));
  EXPECT_TRUE(hash_resources_identity(ra.get()) ==
              hash_resources_identity(
                  ms::maldrin_resources_with_parent(*a.get_if<ms::SyntaxDict>(), doc.resources).get()));
  const CacheKey t = hash_transform(bezier::Affine::identity());
  const CacheKey d = hash_dict_bytes(nullptr);
  EXPECT_FALSE(soft_mask_id({0, 0, 1, 1}, d, t, d, 1) == soft_mask_id({0, 0, 1, 2}, d, t, d, 1));
  EXPECT_FALSE(soft_mask_id({0, 0, 1, 1}, d, t, d, 1) == soft_mask_id({0, 0, 1, 1}, d, t, d, 2));

  // Released with its last holder.
  std::weak_ptr<const SoftMask> watch = doc.apply("<< /S /Alpha /G 13 0 R >>");
  doc.apply("/None");
  EXPECT_TRUE(watch.expired());
}

TEST(SoftMask, GroupRun) {
  MaskDoc doc;
  {
    // A luminosity mask over a CMYK group paints its CMYK colours in gray.
    const SharedSoftMask mask = doc.apply("<< /S /Luminosity /G 18 0 R >>");
    ASSERT_TRUE(mask);
    RecordingDevice device;
    run_soft_mask_group(*mask, device);
    const std::vector<std::string> drawn = testing::drawing_calls(device.calls);
    ASSERT_EQ(drawn.size(), 3u);
    EXPECT_EQ(drawn[0], "clip nonzero 0 0 m 10 0 l 10 10 l 0 10 l h");
    EXPECT_EQ(drawn[1], "rect fill [1 0 0 1 0 0] DeviceGray a=1 0 0 5 5");
    EXPECT_EQ(drawn[2], "pop clip");
  }
  {
    // A group that sets its own mask: the inner run of that mask draws
    // nothing, the group goes on.
    interpreter_thread_state().limit_reached = false;
    const SharedSoftMask mask = doc.apply("<< /S /Alpha /G 19 0 R >>");
    ASSERT_TRUE(mask);
    struct RunsMasks : RecordingDevice {
      int runs = 0;
      void set_soft_mask(const SharedSoftMask& m) {
        RecordingDevice::set_soft_mask(m);
        if (m && runs++ < 4) run_soft_mask_group(*m, *this);
      }
    } device;
    run_soft_mask_group(*mask, device);
    EXPECT_EQ(std::count_if(device.calls.begin(), device.calls.end(),
                            [](const std::string& c) { return c.rfind("rect fill", 0) == 0; }),
              2);
    EXPECT_TRUE(interpreter_thread_state().limit_reached);
    EXPECT_TRUE(interpreter_thread_state().drawing.empty());
  }
}

}  // namespace
}  // namespace sarnitex::maldrin_interpret
