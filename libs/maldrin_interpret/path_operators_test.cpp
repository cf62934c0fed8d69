#include "maldrin_interpret/path_operators.hpp"

#include <gtest/gtest.h>

#include "maldrin_interpret/recording_device_test_util.hpp"
#include "support/bytes.hpp"

namespace sarnitex::maldrin_interpret {
namespace {

using testing::RecordingDevice;

// Runs the path and painting operators of `content`; `q` and `Q` too.
std::vector<std::string> run(std::string_view content) {
  InterpreterContext context =
      InterpreterContext::create(bezier::Affine::identity(), {0, 0, 612, 792}, new_interpreter_cache(), nullptr, {});
  RecordingDevice device;
  maldrin_syntax::ContentLexer lexer(support::as_bytes(content), true);
  while (auto op = maldrin_interpret::read_typed_operation(lexer)) {
    if (!op->op) continue;
    if (*op->op == ContentOperator::q) context.save_state();
    else if (*op->op == ContentOperator::Q) context.restore_state(device);
    else if (!construct_path(context, *op)) paint_path(context, device, *op->op);
  }
  std::vector<std::string> drawn;
  for (const std::string& call : device.calls)
    if (call.rfind("mask", 0) != 0 && call.rfind("blend", 0) != 0) drawn.push_back(call);
  return drawn;
}

const std::string kStroke = "path stroke w=1 cap=0 join=1 dash=0 [1 0 0 1 0 0] DeviceGray a=1 ";
const std::string kFill = "path fill [1 0 0 1 0 0] DeviceGray a=1 ";

TEST(PathOperators, Construction) {
  struct Case {
    std::string_view content;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      // Segments without a path are ignored; S on an empty path sends nothing.
      {"10 10 l 20 20 l S", {}},
      // After h the line opens a new subpath at the subpath start.
      {"0 0 m 10 0 l h 20 20 l S", {kStroke + "0 0 m 10 0 l h 0 0 m 20 20 l"}},
      {"0 0 m 10 0 l 5 5 l h h f", {kFill + "0 0 m 10 0 l 5 5 l h"}},
      {"10 20 30 40 re 0 0 l S", {kStroke + "10 20 m 40 20 l 40 60 l 10 60 l h 10 20 m 0 0 l"}},
      {"1 1 m 2 2 3 3 v S", {kStroke + "1 1 m 1 1 2 2 3 3 c"}},
      {"1 1 m 2 2 3 3 y S", {kStroke + "1 1 m 2 2 3 3 3 3 c"}},
      {"1 1 m 2 2 3 3 4 4 c 5 5 m 6 6 m S", {kStroke + "1 1 m 2 2 3 3 4 4 c 5 5 m 6 6 m"}},
      // s closes first; a rectangle path is sent as a rectangle.
      {"0 0 m 0 10 l 10 10 l 10 0 l s", {"rect stroke w=1 cap=0 join=1 dash=0 [1 0 0 1 0 0] DeviceGray a=1 0 0 10 10"}},
      {"0 0 m 10 0 l 5 5 l b*",
       {"path fill* [1 0 0 1 0 0] DeviceGray a=1 0 0 m 10 0 l 5 5 l h", kStroke + "0 0 m 10 0 l 5 5 l h"}},
      // Painting ends the path.
      {"0 0 m 10 0 l 5 5 l f S", {kFill + "0 0 m 10 0 l 5 5 l"}},
      {"0 0 m 10 0 l 5 5 l n f", {"path stroke w=0.001 cap=0 join=0 dash=0 [1 0 0 1 0 0] DeviceGray a=1 0 0 m 0 0 l"}},
  };
  for (const Case& c : cases) EXPECT_EQ(run(c.content), c.calls) << c.content;
}

TEST(PathOperators, ClipsTakeEffectAfterThePaint) {
  struct Case {
    std::string_view content;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {"0 0 m 100 0 l 0 100 l h W n 0 0 50 50 re f",
       {"clip nonzero 0 0 m 100 0 l 0 100 l h", "rect fill [1 0 0 1 0 0] DeviceGray a=1 0 0 50 50"}},
      {"0 0 50 50 re W f", {"rect fill [1 0 0 1 0 0] DeviceGray a=1 0 0 50 50", "clip nonzero 0 0 m 50 0 l 50 50 l 0 50 l h"}},
      {"0 0 50 50 re W W* n", {"clip evenodd 0 0 m 50 0 l 50 50 l 0 50 l h"}},
      {"q 0 0 50 50 re W n Q q 0 0 612 792 re W n Q", {"clip nonzero 0 0 m 50 0 l 50 50 l 0 50 l h", "pop clip"}},
      {"W n 0 0 50 50 re n", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(run(c.content), c.calls) << c.content;
}

}  // namespace
}  // namespace sarnitex::maldrin_interpret
