#include "maldrin_interpret/path_prep.hpp"

#include "maldrin_interpret/painting.hpp"
#include "maldrin_interpret/recording_device_test_util.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>

namespace sarnitex::maldrin_interpret {
namespace {

using testing::RecordingDevice;
using testing::text;

using bezier::Affine;
using bezier::Rect;

// "x y m", "x y l", "cx cy x y q", "x1 y1 x2 y2 x y c", "h".
std::vector<PathElement> path(std::string_view text) {
  std::istringstream in{std::string(text)};
  std::vector<double> n;
  std::vector<PathElement> out;
  std::string token;
  while (in >> token) {
    if (token == "m") out.push_back(PathElement::move_to({n[0], n[1]}));
    else if (token == "l") out.push_back(PathElement::line_to({n[0], n[1]}));
    else if (token == "q") out.push_back(PathElement::quad_to({n[0], n[1]}, {n[2], n[3]}));
    else if (token == "c") out.push_back(PathElement::curve_to({n[0], n[1]}, {n[2], n[3]}, {n[4], n[5]}));
    else if (token == "h") out.push_back(PathElement::close());
    else {
      n.push_back(token == "inf" ? INFINITY : token == "nan" ? NAN : std::stod(token));
      continue;
    }
    n.clear();
  }
  return out;
}

TEST(PathPreparation, HairlineFills) {
  const Affine rot45{std::sqrt(0.5), std::sqrt(0.5), -std::sqrt(0.5), std::sqrt(0.5), 0, 0};
  struct Case {
    std::string_view path;
    Affine transform;
    std::string_view expected;
  };
  const Case cases[] = {
      {"0 0 m 100 0 l", Affine::identity(), "0 0 m 100 0 l 100 1 l 0 1 l h"},
      // A band one unit wide around the rotated segment, counter-clockwise.
      {"0 0 m 100 0 l", rot45, "0.35355339 -0.35355339 m 71.064232 70.357125 l 70.357125 71.064232 l -0.35355339 0.35355339 l h"},
      // Shorter than 1/256 on both axes: one device pixel at the midpoint's floor.
      {"0 0 m 100 0 l", Affine::scale(0.00001, 0.00001), "0 0 m 1 0 l 1 1 l 0 1 l h"},
      {"10.2 5.5 m 10.2 9.5 l", Affine::identity(), "10 5 m 11 5 l 11 10 l 10 10 l h"},
      // A point, and a box with area: not hairlines.
      {"5 5 m 5 5 l", Affine::identity(), "none"},
      {"0 0 m 10 0 l 0 5 m 0 9 l", Affine::identity(), "none"},
      // A subpath that maps to non-finite corners gives nothing; the others do.
      {"0 0 m 1e308 0 l 0 0 m 50 0 l", Affine::scale(10, 10), "0 0 m 500 0 l 500 1 l 0 1 l h"},
      // The whole box is zero high but one subpath is a single point.
      {"0 0 m 0 0 l 3 0 m 8 0 l", Affine::identity(), "3 0 m 8 0 l 8 1 l 3 1 l h"},
      {"", Affine::identity(), "none"},
  };
  for (const Case& c : cases) EXPECT_EQ(text(hairline_fill_path(path(c.path), c.transform)), c.expected) << c.path;
}

TEST(PathPreparation, ZeroLengthStrokes) {
  struct Case {
    std::string_view path;
    LineCap cap;
    float width;
    std::string_view expected;
  };
  const Case cases[] = {
      {"10 10 m 10 10 l", LineCap::Round, 4, "9.998 10 m 10.002 10 l"},
      {"10 10 m 10 10 l", LineCap::Round, 0, "9.99995 10 m 10.00005 10 l"},
      {"10 10 m 10 10 l", LineCap::Round, 2000, "9.5 10 m 10.5 10 l"},
      {"10 10 m 10 10 l 0 0 m 5 5 l", LineCap::Butt, 4, "0 0 m 5 5 l"},
      {"10 10 m 10 10 l 20 20 m", LineCap::Square, 4, "20 20 m"},
      {"10 10 m h", LineCap::Round, 1000, "9.5 10 m 10.5 10 l"},
      {"10 10 m 10 10 10 10 10 10 c h", LineCap::Round, 1000, "9.5 10 m 10.5 10 l"},
      // A control point elsewhere: not zero-length; a lone MoveTo is not either.
      {"10 10 m 10 11 10 10 10 10 c", LineCap::Round, 4, "none"},
      {"10 10 m", LineCap::Round, 4, "none"},
      {"0 0 m 5 0 l", LineCap::Round, 4, "none"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(text(expand_zero_length_subpaths(path(c.path), c.cap, c.width)), c.expected) << c.path;
}

TEST(PathPreparation, Rectangles) {
  struct Case {
    std::string_view path;
    std::optional<Rect> expected;
  };
  const Case cases[] = {
      {"0 0 m 0 10 l 10 10 l 10 0 l h", Rect{0, 0, 10, 10}},
      {"0 0 m 0 10 l 10 10 l 10 0 l 0 0 l", Rect{0, 0, 10, 10}},
      {"5 5 l 5 -5 l -5 -5 l -5 5 l h", Rect{-5, -5, 5, 5}},
      {"0 0 m 10 0 l 10 10 l 0 10 l 5 5 l", std::nullopt},
      {"0 0 m 10 0 l 10 10 5 10 q 0 10 l h", std::nullopt},
      {"0 0 m 10 0 l 10 0 l 0 0 l h", std::nullopt},
      {"0 0 m 10 0 l 10 10 l 0 10 l", std::nullopt},
      {"0 0 m 10 0 l 10 10 l 0 10 l h h", std::nullopt},
      {"0 0 m 10 1 l 10 10 l 0 10 l h", std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<Rect> r = path_as_rect(path(c.path));
    ASSERT_EQ(r.has_value(), c.expected.has_value()) << c.path;
    if (r) { EXPECT_TRUE(r->x0 == c.expected->x0 && r->y0 == c.expected->y0 && r->x1 == c.expected->x1 &&
                       r->y1 == c.expected->y1)
               << c.path; }
  }
}

TEST(PathPreparation, ControlBoxSkipsNaN) {
  const Rect box = control_box(path("nan 3 m 4 nan l 1 2 9 -1 2 2 c"));
  EXPECT_EQ(box.x0, 1);
  EXPECT_EQ(box.x1, 9);
  EXPECT_EQ(box.y0, -1);
  EXPECT_EQ(box.y1, 3);
  const Rect empty = control_box(path("h nan nan m"));
  EXPECT_EQ(empty.x1, 0);
  EXPECT_EQ(empty.y1, 0);
}

TEST(PathPreparation, TightBoxFollowsCurveExtrema) {
  // The control points reach y = 10; the curve itself only 7.5.
  const Rect box = tight_box(path("0 0 m 0 10 10 10 10 0 c"));
  EXPECT_EQ(box.x0, 0);
  EXPECT_EQ(box.x1, 10);
  EXPECT_DOUBLE_EQ(box.y1, 7.5);
  const Rect quad = tight_box(path("0 0 m 5 10 10 0 q"));
  EXPECT_DOUBLE_EQ(quad.y1, 5);
}

InterpreterContext painting_context(const Affine& ctm = Affine::identity()) {
  return InterpreterContext::create(ctm, Rect{0, 0, 612, 792}, new_interpreter_cache(), nullptr, {});
}

TEST(Painting, FillsWithoutAreaStayVisible) {
  struct Case {
    std::string_view path;
    Affine ctm;
    std::vector<std::string> calls;
  };
  const std::string thin = "path stroke w=0.001 cap=0 join=0 dash=0 ";
  const Case cases[] = {
      {"0 0 m 100 0 l", Affine::scale(2, 2), {"mask none", "blend 0", "rect fill [1 0 0 1 0 0] DeviceGray a=1 0 0 200 1"}},
      {"10 10 m", Affine::identity(), {"mask none", "blend 0", thin + "[1 0 0 1 0 0] DeviceGray a=1 10 10 m 10 10 l"}},
      {"", Affine::scale(3, 3), {"mask none", "blend 0", thin + "[3 0 0 3 0 0] DeviceGray a=1 0 0 m 0 0 l"}},
      {"0 0 m 0 10 l 10 10 l 10 0 l h", Affine::identity(), {"mask none", "blend 0", "rect fill* [1 0 0 1 0 0] DeviceGray a=1 0 0 10 10"}},
      {"0 0 m 10 0 l 5 5 l h", Affine::identity(), {"mask none", "blend 0", "path fill* [1 0 0 1 0 0] DeviceGray a=1 0 0 m 10 0 l 5 5 l h"}},
  };
  for (const Case& c : cases) {
    InterpreterContext context = painting_context(c.ctm);
    RecordingDevice device;
    context.path = path(c.path);
    fill_path(context, device, FillRule::EvenOdd);
    EXPECT_EQ(device.calls, c.calls) << c.path;
  }
}

TEST(Painting, StrokesKeepDotsAndDropEmptySubpaths) {
  struct Case {
    std::string_view path;
    LineCap cap;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {"10 10 m 10 10 l", LineCap::Round, {"mask none", "blend 0", "path stroke w=4 cap=2 join=1 dash=0 [1 0 0 1 0 0] DeviceGray a=1 9.998 10 m 10.002 10 l"}},
      {"10 10 m 10 10 l", LineCap::Butt, {"mask none", "blend 0"}},
      {"10 10 m 10 10 l 0 0 m 5 0 l", LineCap::Square, {"mask none", "blend 0", "path stroke w=4 cap=1 join=1 dash=0 [1 0 0 1 0 0] DeviceGray a=1 0 0 m 5 0 l"}},
      {"0 0 m 0 10 l 10 10 l 10 0 l 0 0 l", LineCap::Butt, {"mask none", "blend 0", "rect stroke w=4 cap=0 join=1 dash=0 [1 0 0 1 0 0] DeviceGray a=1 0 0 10 10"}},
  };
  for (const Case& c : cases) {
    InterpreterContext context = painting_context();
    RecordingDevice device;
    context.path = path(c.path);
    context.state().line_cap = c.cap;
    context.state().line_width = 4;
    stroke_path(context, device);
    EXPECT_EQ(device.calls, c.calls) << c.path;
  }
}

TEST(Painting, ClipsThatRemoveNothingAreElided) {
  InterpreterContext context = painting_context();
  RecordingDevice device;
  // q 0 0 612 792 re W n Q: nothing reaches the device.
  context.save_state();
  context.path = path("0 0 m 612 0 l 612 792 l 0 792 l h");
  context.pending_clip = FillRule::NonZero;
  apply_pending_clip(context, device);
  context.path.clear();
  EXPECT_TRUE(device.calls.empty());
  EXPECT_EQ(context.state().clip_kinds, std::vector<std::uint8_t>{0});
  context.restore_state(device);
  EXPECT_EQ(device.calls, std::vector<std::string>{"mask none"});

  // Within 1/256 of the box still covers it; more than that is pushed.
  device.calls.clear();
  context.path = path("0.003 0 m 612 0 l 612 792 l 0.003 792 l h");
  context.pending_clip = FillRule::NonZero;
  apply_pending_clip(context, device);
  EXPECT_TRUE(device.calls.empty());
  context.save_state();
  context.path = path("0.005 0 m 612 0 l 612 792 l 0.005 792 l h");
  context.pending_clip = FillRule::EvenOdd;
  apply_pending_clip(context, device);
  EXPECT_EQ(device.calls, std::vector<std::string>{"clip evenodd 0.005 0 m 612 0 l 612 792 l 0.005 792 l h"});
  ASSERT_EQ(context.clip_boxes.size(), 2u);
  EXPECT_EQ(context.clip_boxes.back().x0, 0.005);
  context.restore_state(device);
  EXPECT_EQ(device.calls.back(), "mask none");
  EXPECT_EQ(device.calls[device.calls.size() - 2], "pop clip");
  EXPECT_EQ(context.clip_boxes.size(), 1u);

  // W n on an empty path: no clip and nothing pending.
  device.calls.clear();
  context.path.clear();
  context.pending_clip = FillRule::NonZero;
  apply_pending_clip(context, device);
  EXPECT_FALSE(context.pending_clip);
  EXPECT_TRUE(device.calls.empty());
}

TEST(Painting, ClipsAreMadeInDeviceSpace) {
  InterpreterContext context = painting_context(Affine{1, 0, 0, -1, 0, 792});
  RecordingDevice device;
  // A hairline clip becomes its device-pixel quadrilateral, nonzero.
  context.path = path("0 100 m 50 100 l");
  context.pending_clip = FillRule::EvenOdd;
  apply_pending_clip(context, device);
  EXPECT_EQ(device.calls, std::vector<std::string>{"clip nonzero 0 692 m 50 692 l 50 693 l 0 693 l h"});
  // A curve clips to its tight box, intersected with the box in force.
  device.calls.clear();
  context.path = path("0 0 m 0 -100 1000 -100 1000 0 c h");
  context.pending_clip = FillRule::NonZero;
  apply_pending_clip(context, device);
  ASSERT_EQ(context.clip_boxes.size(), 3u);
  const Rect top = context.clip_boxes.back();
  EXPECT_EQ(top.x0, 0);
  EXPECT_EQ(top.x1, 50);
  EXPECT_EQ(top.y0, 792);  // empty: the box collapses at the larger minimum
  EXPECT_EQ(top.y1, 792);
}

TEST(Painting, FillAndStrokeGroupUnderTransparency) {
  const std::string rect_fill = "rect fill [1 0 0 1 0 0] DeviceGray a=0.5 0 0 10 10";
  const std::string rect_stroke = "rect stroke w=1 cap=0 join=1 dash=0 [1 0 0 1 0 0] DeviceGray a=1 0 0 10 10";
  struct Case {
    const char* what;
    float fill_alpha;
    bool flagged;
    bool hidden;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {"grouped", 0.5f, false, false,
       {"mask none", "group 1 nomask blend 0", "knockout", "mask none", "blend 0", rect_fill, "mask none", "blend 0",
        rect_stroke, "pop group", "mask none", "blend 0"}},
      {"inside a knockout layer", 0.5f, true, false, {"mask none", "blend 0", rect_fill, "mask none", "blend 0", rect_stroke}},
      {"opaque", 1, false, false,
       {"mask none", "blend 0", "rect fill [1 0 0 1 0 0] DeviceGray a=1 0 0 10 10", "mask none", "blend 0", rect_stroke}},
      {"hidden", 0.5f, false, true, {}},
  };
  for (const Case& c : cases) {
    InterpreterContext context = painting_context();
    RecordingDevice device;
    device.flagged = c.flagged;
    if (c.hidden) context.visibility.push_back(0);
    context.state().fill_alpha = c.fill_alpha;
    context.path = path("0 0 m 10 0 l 10 10 l 0 10 l h");
    context.pending_clip = FillRule::NonZero;
    fill_stroke_path(context, device, FillRule::NonZero);
    std::vector<std::string> expected = c.calls;
    // The pending clip takes effect even when drawing is hidden.
    expected.push_back("clip nonzero 0 0 m 10 0 l 10 10 l 0 10 l h");
    EXPECT_EQ(device.calls, expected) << c.what;
    EXPECT_TRUE(context.path.empty()) << c.what;
  }
  // A blend mode is carried by the group and put back afterwards.
  InterpreterContext context = painting_context();
  RecordingDevice device;
  context.state().blend_mode = 3;
  context.path = path("0 0 m 10 0 l 10 10 l 0 10 l h");
  fill_stroke_path(context, device, FillRule::NonZero);
  EXPECT_EQ(device.calls[1], "group 1 nomask blend 3");
  EXPECT_EQ(device.calls[4], "blend 0");
  EXPECT_EQ(device.calls.back(), "blend 3");
  EXPECT_EQ(context.state().blend_mode, 3);
}

}  // namespace
}  // namespace sarnitex::maldrin_interpret
