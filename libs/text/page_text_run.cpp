#include "text/page_text_run.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <unordered_map>
#include <utility>

#include "maldrin/annotation_pass.hpp"
#include "maldrin_interpret/image_xobject.hpp"
#include "maldrin_interpret/interpret.hpp"
#include "maldrin_interpret/thread_state.hpp"
#include "maldrin_syntax/content.hpp"
#include "maldrin_syntax/resolve.hpp"

namespace sarnitex::text {

namespace ms = maldrin_syntax;
namespace mi = maldrin_interpret;

namespace {

constexpr float kMinExtent = 0.000244140625f;  // 2^-12
constexpr std::uint64_t kRepeatBudget = 4'194'304;
constexpr std::uint64_t kRepeatTextBudget = 4'194'304;
constexpr std::uint64_t kMaxRepeatCells = 4096;

// The thread's interpreter state around one run: the context's creation
// sets the page's decoding limit and budgets; whatever way the run ends,
// the state is put back to none (no decoding limit, marker cleared, full
// budgets, empty drawing stack), so nothing leaks into the thread's next
// page.
class ThreadStateGuard {
 public:
  ThreadStateGuard() = default;
  ~ThreadStateGuard() {
    mi::InterpreterThreadState& t = mi::interpreter_thread_state();
    t = mi::InterpreterThreadState{};
    t.image_budget = std::numeric_limits<std::uint64_t>::max();
    mi::jbig2_mask_skipped() = false;
  }
  ThreadStateGuard(const ThreadStateGuard&) = delete;
  ThreadStateGuard& operator=(const ThreadStateGuard&) = delete;
};

// Sets `truncated` on warning kind 2, then hands every warning on.
std::shared_ptr<const mi::WarningSink> text_warning_forwarder(std::shared_ptr<std::atomic<bool>> truncated,
                                                              std::shared_ptr<const mi::WarningSink> inner) {
  return std::make_shared<const mi::WarningSink>(
      [truncated = std::move(truncated), inner = std::move(inner)](mi::InterpreterWarning w) {
        if (w == mi::InterpreterWarning::LimitReached) truncated->store(true, std::memory_order_relaxed);
        if (inner && *inner) (*inner)(w);
      });
}

// floor(v / 8) as a 64-bit cell number, saturating, NaN as 0.
std::int64_t grid_cell(double v) {
  const double f = std::floor(v / 8);
  if (std::isnan(f)) return 0;
  if (f >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
  if (f <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(f);
}

struct CellHash {
  std::size_t operator()(const std::pair<std::int64_t, std::int64_t>& c) const {
    return static_cast<std::size_t>(static_cast<std::uint64_t>(c.first) * 0x9E3779B97F4A7C15ull ^
                                    static_cast<std::uint64_t>(c.second));
  }
};

struct RepeatMatch {
  std::size_t start = 0, end = 0, span = 0;
};

// The number of cells from a to b inclusive, saturating.
std::uint64_t cell_span(std::int64_t a, std::int64_t b) {
  if (b < a) return 0;
  const auto d = static_cast<std::uint64_t>(b) - static_cast<std::uint64_t>(a);
  return d == std::numeric_limits<std::uint64_t>::max() ? d : d + 1;
}

}  // namespace

void apply_repeated_replacements(std::vector<GlyphRecord>& glyphs, const std::vector<ReplacementSpan>& spans) {
  if (spans.empty()) return;
  const std::size_t n = glyphs.size();
  std::vector<std::uint8_t> consumed(n, 0);
  for (const ReplacementSpan& s : spans)
    if (s.has_replacement_glyph && s.replacement_index < n) consumed[s.replacement_index] = 1;
  std::unordered_map<std::pair<std::int64_t, std::int64_t>, std::vector<std::uint32_t>, CellHash> grid;
  for (std::size_t i = 0; i < n; ++i)
    if (!consumed[i]) grid[{grid_cell(glyphs[i].box.x0), grid_cell(glyphs[i].box.y0)}].push_back(static_cast<std::uint32_t>(i));

  std::vector<RepeatMatch> matches;
  std::uint64_t budget = kRepeatBudget;
  bool stopped = false;
  for (std::size_t si = 0; si < spans.size() && !stopped; ++si) {
    const std::vector<SpanGlyphCopy>& copies = spans[si].glyphs;
    const std::size_t k = copies.size();
    if (k == 0) continue;
    const Box& c = copies.front().box;
    const float t = std::fmax(c.y1 - c.y0, 0.1f) * 0.2f;
    const std::int64_t cx0 = grid_cell(c.x0 - t), cx1 = grid_cell(c.x0 + t);
    const std::int64_t cy0 = grid_cell(c.y0 - t), cy1 = grid_cell(c.y0 + t);
    const std::uint64_t nx = cell_span(cx0, cx1), ny = cell_span(cy0, cy1);
    if (nx == 0 || ny == 0 || nx > kMaxRepeatCells || ny > kMaxRepeatCells || nx * ny > kMaxRepeatCells) continue;
    const std::uint64_t cost = 2 * static_cast<std::uint64_t>(k);
    for (std::int64_t cx = cx0; !stopped; ++cx) {
      for (std::int64_t cy = cy0; !stopped; ++cy) {
        if (budget == 0) {
          stopped = true;
          break;
        }
        --budget;
        if (auto it = grid.find({cx, cy}); it != grid.end()) {
          for (const std::uint32_t s : it->second) {
            if (budget <= cost) {
              stopped = true;
              break;
            }
            budget -= cost + 1;
            if (s + k > n) continue;
            bool match = true;
            for (std::size_t i = 0; i < k && match; ++i) {
              const GlyphRecord& g = glyphs[s + i];
              const SpanGlyphCopy& copy = copies[i];
              const float tol = std::fmax(copy.box.y1 - copy.box.y0, 0.1f) * 0.2f;
              match = !consumed[s + i] && g.text == copy.text && std::fabs(g.box.x0 - copy.box.x0) < tol &&
                      std::fabs(g.box.y0 - copy.box.y0) < tol;
            }
            if (!match) continue;
            std::fill(consumed.begin() + s, consumed.begin() + s + k, 1);
            matches.push_back({s, s + k, si});
          }
        }
        if (cy == cy1) break;
      }
      if (cx == cx1) break;
    }
  }
  if (matches.empty()) return;
  std::stable_sort(matches.begin(), matches.end(),
                   [](const RepeatMatch& a, const RepeatMatch& b) { return a.start < b.start; });

  std::vector<GlyphRecord> out;
  out.reserve(n);
  std::uint64_t text_budget = kRepeatTextBudget;
  std::size_t next = 0;
  for (const RepeatMatch& m : matches) {
    for (; next < m.start; ++next) out.push_back(std::move(glyphs[next]));
    const std::string& text = spans[m.span].text;
    std::vector<GlyphRecord> run(std::make_move_iterator(glyphs.begin() + m.start),
                                 std::make_move_iterator(glyphs.begin() + m.end));
    next = m.end;
    if (text.size() > text_budget) {
      for (GlyphRecord& g : run) out.push_back(std::move(g));
      continue;
    }
    text_budget -= text.size();
    if (!visible_text(text)) continue;
    if (std::optional<GlyphRecord> r = span_replacement_glyph(run, text)) out.push_back(std::move(*r));
    else
      for (GlyphRecord& g : run) out.push_back(std::move(g));
  }
  for (; next < n; ++next) out.push_back(std::move(glyphs[next]));
  glyphs = std::move(out);
}

std::expected<PageText, std::string> extract_page_text(const ms::SyntaxDocument& document,
                                                       std::span<const ms::SyntaxPage> pages, std::uint64_t page_index,
                                                       const maldrin::PageInterpreterSettings& settings,
                                                       const mi::InterpreterCache& cache, TextExclusions exclusions) {
  if (page_index >= pages.size()) return std::unexpected(std::string("the page could not be read"));
  const ms::SyntaxPage& page = pages[page_index];

  // The displayed size, the device transform (top-left origin, y down, one
  // unit a point times UserUnit) and the visible box in device space.
  const maldrin::PageExtent extent = maldrin::page_extent(page);
  const float W = extent.width, H = extent.height;
  const ms::SyntaxTransform b = ms::maldrin_page_render_box(page, true);
  const bezier::Affine transform{b.a, b.b, b.c, b.d, b.e, b.f};
  mi::TextBox page_box{0, 0, W, H};
  {
    const ms::SyntaxRect& m = page.media_box;
    const ms::SyntaxRect& c = page.crop_box;
    const double x0 = std::fmax(m.x0, c.x0), y0 = std::fmax(m.y0, c.y0);
    const double x1 = std::fmin(m.x1, c.x1), y1 = std::fmin(m.y1, c.y1);
    const float bw = static_cast<float>(x1 - x0), bh = static_cast<float>(y1 - y0);
    // A degenerate box reads the page as 612 x 792 from its corner.
    if (std::fabs(bw) > kMinExtent && std::fabs(bh) > kMinExtent) {
      const bezier::Point p[4] = {transform.apply({x0, y0}), transform.apply({x1, y0}), transform.apply({x1, y1}),
                                  transform.apply({x0, y1})};
      page_box = {INFINITY, INFINITY, -INFINITY, -INFINITY};
      for (const bezier::Point& q : p) {
        page_box.x0 = std::fmin(page_box.x0, q.x), page_box.y0 = std::fmin(page_box.y0, q.y);
        page_box.x1 = std::fmax(page_box.x1, q.x), page_box.y1 = std::fmax(page_box.y1, q.y);
      }
    }
  }

  const auto truncated = std::make_shared<std::atomic<bool>>(false);
  mi::InterpreterSettings run_settings = settings.interpreter;
  run_settings.warning_sink = text_warning_forwarder(truncated, settings.interpreter.warning_sink);
  const ThreadStateGuard thread_guard;
  mi::jbig2_mask_skipped() = false;
  const bezier::Rect clip{page_box.x0, page_box.y0, page_box.x1, page_box.y1};
  mi::InterpreterContext context = mi::InterpreterContext::create(transform, clip, cache, document.data(), run_settings);
  {
    const ms::SyntaxDocumentFields& fields = document.fields();
    std::optional<ms::SyntaxDict> catalog;
    if (fields.catalog.number != 0) {
      ms::Resolved<ms::SyntaxDict> r = ms::resolve_object<ms::SyntaxDict>(document.context(), fields.catalog);
      if (r.is_value()) catalog = r.value();
    }
    context.optional_content = mi::document_optional_content(cache, catalog ? &*catalog : nullptr, settings.interpreter);
  }
  GlyphRecorder recorder(page_box, exclusions.skip_nontext_replacements);
  mi::TextDevice device(recorder, page_box, std::move(exclusions));

  // The content, a chunk at a time; only an unfinished operator grows what
  // is held, and past kMaxContentTail the rest of the content is dropped.
  ms::PageContentReader content = ms::maldrin_page_content_data(page.dict);
  const std::uint64_t depth = context.save_depth();
  context.save_state(mi::SaveKind::Internal);
  bool cut = false;
  {
    mi::DefaultColorSpaces defaults;
    mi::ColorSpaceContext colors{page.resources, &defaults, context.cache()};
    bool cancelled = false;
    std::uint64_t pending = 0;
    const bool whole = ms::maldrin_for_each_content_operation(
        [&](support::Bytes& out, std::uint64_t count) {
          pending = out.size();
          const std::uint64_t got = content.read(out, count);
          // The page's content counts against the thread's content budget.
          std::uint64_t& budget = mi::interpreter_thread_state().content_budget;
          budget = got > budget ? 0 : budget - got;
          return got;
        },
        ms::kContentWindow,
        [&](const ms::ContentLexer& lexer) {
          if (context.settings().is_cancelled()) {
            cancelled = true;
            return false;
          }
          if (const std::optional<mi::TypedOperation> op = mi::decode_operation(lexer))
            mi::dispatch_operation(*op, page.resources, colors, context, device);
          return true;
        });
    if (!whole && !cancelled && pending >= kMaxContentTail) cut = true;
  }
  // The saves the content left open, with their clips, and the clips set
  // outside any save.
  while (context.save_depth() > depth) context.restore_state(device);
  {
    std::vector<std::uint8_t>& base_clips = context.state().clip_kinds;
    while (!base_clips.empty()) {
      if (base_clips.back()) device.pop_clip_path();
      base_clips.pop_back();
    }
    context.clip_boxes.resize(1);
  }
  context.path.clear();
  context.pending_clip.reset();

  if (cut || content.cut_off() || mi::jbig2_mask_skipped()) run_settings.warn(mi::InterpreterWarning::LimitReached);
  mi::report_thread_flags(context);

  if (settings.draw_annotations) {
    if (const std::optional<ms::SyntaxArray> annots = page.dict.get<ms::SyntaxArray>("Annots")) {
      device.close_span();
      // On a context of their own at the page's base state, as the page
      // renderer draws them.
      mi::InterpreterSettings annotation_settings = run_settings;
      annotation_settings.cancelled = nullptr;
      mi::InterpreterContext annotations =
          mi::InterpreterContext::with_state(transform, clip, cache, document.data(), std::move(annotation_settings),
                                             mi::GraphicsState::initial(transform), 0);
      annotations.optional_content = context.optional_content;
      maldrin::AnnotationPainter<mi::TextDevice>(page, settings, annotations, device).run(*annots);
      if (mi::jbig2_mask_skipped()) run_settings.warn(mi::InterpreterWarning::LimitReached);
      mi::report_thread_flags(annotations);
    }
  }
  device.close_span();
  if (recorder.truncated()) run_settings.warn(mi::InterpreterWarning::LimitReached);

  if (recorder.mixed_exclusion())
    return std::unexpected(std::string(
        "a replacement text span mixes included and excluded content; disable the exclusions to count this page"));
  std::vector<GlyphRecord>& glyphs = recorder.glyphs();
  apply_repeated_replacements(glyphs, recorder.spans());
  PageText text = assemble_page_text(std::move(glyphs), W, H);
  text.truncated = truncated->load(std::memory_order_relaxed);
  return text;
}

}  // namespace sarnitex::text
