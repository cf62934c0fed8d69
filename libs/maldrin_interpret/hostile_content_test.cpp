// Crafted hostile pages: each one ends, reports the limit it met as
// warning 2 where one applies, and does bounded work, counted on the device
// and in the thread's counters.
#include <gtest/gtest.h>
#include <zlib.h>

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
using testing::RecordingDevice;
using testing::stream_text;

// A device that only counts, so a hostile page costs no memory here.
struct CountingDevice : NullDevice {
  long fills = 0;
  long clips = 0;
  long pops = 0;
  long calls = 0;
  void draw_rect(const bezier::Rect&, const bezier::Affine&, const Paint&, const DrawMode&) {
    ++fills;
    ++calls;
  }
  void draw_path(PathElements, const bezier::Affine&, const Paint&, const DrawMode&) {
    ++fills;
    ++calls;
  }
  void push_clip_path(PathElements, FillRule) {
    ++clips;
    ++calls;
  }
  void pop_clip_path() {
    ++pops;
    ++calls;
  }
};

struct HostilePage {
  testing::Objects objects;
  std::vector<InterpreterWarning> warnings;
  CountingDevice device;
  std::optional<InterpreterContext> context;

  void run(const std::string& content, std::string_view resources) {
    objects.add(1, resources);
    const ms::SyntaxObject dict = objects.get(1);
    const ms::SharedResources records = ms::maldrin_resources_with_parent(*dict.get_if<ms::SyntaxDict>(), nullptr);
    InterpreterSettings settings;
    settings.warning_sink = std::make_shared<const WarningSink>([this](InterpreterWarning w) { warnings.push_back(w); });
    context.emplace(InterpreterContext::create(bezier::Affine::identity(), {0, 0, 612, 792}, new_interpreter_cache(),
                                               objects.document().data(), settings));
    ms::ContentLexer lexer(support::as_bytes(content), true);
    run_nested_content(lexer, records, *context, device);
  }
  bool warned_limit() const {
    return std::find(warnings.begin(), warnings.end(), InterpreterWarning::LimitReached) != warnings.end();
  }
};

std::string form(std::string_view entries, std::string_view content) {
  return stream_text("/Subtype /Form /BBox [0 0 10 10] " + std::string(entries), content);
}

std::string repeat(std::string_view piece, int times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// A zlib stream inflating to `mib` MiB of spaces, made from one block of a
// MiB compressed after a full flush and repeated (the trailer is never
// reached by a bounded inflate).
std::string space_bomb(int mib) {
  z_stream z{};
  deflateInit(&z, 9);
  std::string spaces(1 << 20, ' ');
  auto compress = [&](int flush) {
    std::string out(1 << 16, '\0');
    z.next_in = reinterpret_cast<Bytef*>(spaces.data());
    z.avail_in = flush == Z_FINISH ? 0 : static_cast<uInt>(spaces.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, flush);
    out.resize(out.size() - z.avail_out);
    return out;
  };
  std::string bomb = compress(Z_FULL_FLUSH);
  const std::string block = compress(Z_FULL_FLUSH);
  for (int i = 2; i < mib; ++i) bomb += block;
  bomb += compress(Z_FINISH);
  deflateEnd(&z);
  return bomb;
}

TEST(HostileContent, GibibyteFlateFormBomb) {
  HostilePage page;
  page.objects.add(10, form("/Filter /FlateDecode", space_bomb(1024)));
  page.run(repeat("/B Do ", 50) + "0 0 1 1 re f", "<< /XObject << /B 10 0 R >> >>");
  const InterpreterThreadState& thread = interpreter_thread_state();
  EXPECT_EQ(page.device.fills, 1);
  EXPECT_EQ(page.device.clips, 0);
  EXPECT_TRUE(page.warned_limit());
  // Decoded once, refused every time, nothing held afterwards.
  EXPECT_EQ(thread.oversized_content.size(), 1u);
  EXPECT_EQ(thread.content_budget, kDecodedContentBudget);
}

TEST(HostileContent, HundredThousandSaves) {
  HostilePage page;
  page.run(repeat("q 0 0 1 1 re W n ", 100'000) + "0 0 1 1 re f " + repeat("Q ", 100'000) + "0 0 2 2 re f",
           "<< >>");
  const InterpreterContext& c = *page.context;
  EXPECT_EQ(page.device.fills, 2);
  EXPECT_EQ(c.levels(), 1u);
  EXPECT_EQ(c.saved_bytes(), 0u);
  EXPECT_EQ(page.device.clips, page.device.pops);  // each save's clips popped by its own restore
  EXPECT_TRUE(page.warned_limit());
}

TEST(HostileContent, HundredThousandOpenMarkedContent) {
  HostilePage page;
  page.objects.add(5, "<< /Type /OCG >>");
  page.objects.add(2, "<< /OCProperties << /OCGs [5 0 R] /D << /OFF [5 0 R] >> >> >>");
  page.objects.add(10, form("/Resources << /Properties << /H 5 0 R >> >>", repeat("/OC /H BDC ", 100'000)));
  const ms::SyntaxObject catalog = page.objects.get(2);
  const auto oc =
      std::make_shared<const OptionalContent>(OptionalContent::from_catalog(catalog.get_if<ms::SyntaxDict>(), false, {}));
  page.objects.add(1, "<< /XObject << /F 10 0 R >> /Properties << /H 5 0 R >> >>");
  const ms::SyntaxObject dict = page.objects.get(1);
  const ms::SharedResources records = ms::maldrin_resources_with_parent(*dict.get_if<ms::SyntaxDict>(), nullptr);
  InterpreterContext context = InterpreterContext::create(bezier::Affine::identity(), {0, 0, 612, 792},
                                                          new_interpreter_cache(), page.objects.document().data(), {});
  context.optional_content = oc;
  // Left open in a form: the page after it is visible. Left open on the
  // page: what follows is hidden, and the stack holds one byte a sequence.
  const std::string content = "/F Do /F Do 0 0 1 1 re f " + repeat("/X BMC /OC /H BDC ", 50'000) + "0 0 2 2 re f";
  ms::ContentLexer lexer(support::as_bytes(content), true);
  interpret(lexer, records, context, page.device);
  EXPECT_EQ(page.device.fills, 1);
  EXPECT_EQ(context.visibility.size(), 100'000u);
}

TEST(HostileContent, SelfInvokingForms) {
  HostilePage page;
  // Each form draws itself and the next of a three-form cycle, twice.
  for (std::uint32_t n = 10; n < 13; ++n)
    page.objects.add(n, form("/Resources << /XObject << /S " + std::to_string(n) + " 0 R /N " +
                                 std::to_string(10 + (n - 9) % 3) + " 0 R >> >>",
                             "/S Do /N Do /S Do /N Do 0 0 1 1 re f"));
  page.run("/A Do /A Do", "<< /XObject << /A 10 0 R >> >>");
  // A form is refused only while it is open: each page-level drawing
  // unrolls the cycle as far as the open chain allows, 7 runs, no more.
  EXPECT_EQ(page.device.fills, 14);
  EXPECT_EQ(page.device.clips, page.device.pops);
  EXPECT_TRUE(page.warned_limit());
  EXPECT_TRUE(interpreter_thread_state().drawing.empty());
}

TEST(HostileContent, FormsDoublingFortyDeep) {
  HostilePage page;
  for (std::uint32_t n = 10; n < 50; ++n)
    page.objects.add(n, form("/Resources << /XObject << /N " + std::to_string(n + 1) + " 0 R >> >>", "/N Do /N Do"));
  page.objects.add(50, form("", "0 0 1 1 re f"));
  page.run("/F Do /F Do", "<< /XObject << /F 10 0 R >> >>");
  const InterpreterThreadState& thread = interpreter_thread_state();
  EXPECT_EQ(thread.nested_run_count, kMaxNestedRuns);
  EXPECT_TRUE(page.warned_limit());
  // Every form run pushes and pops its clip once: bounded by the nested
  // runs and the two forms the page draws itself.
  EXPECT_EQ(page.device.clips, page.device.pops);
  EXPECT_LE(page.device.clips, static_cast<long>(kMaxNestedRuns) + 2);
  EXPECT_LE(page.device.fills, page.device.clips);
  EXPECT_EQ(page.context->form_depth, 0u);
}

}  // namespace
}  // namespace sarnitex::maldrin_interpret
