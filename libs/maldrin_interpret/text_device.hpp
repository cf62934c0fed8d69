#pragma once
// The text-extraction device: what the interpreter draws reaches it as
// glyphs with their Unicode text, painted paths, clip boxes and marked
// content. It keeps the marked-content depth, the open replacement-text
// span (ActualText) and the excluded span, and hands every glyph it keeps
// to a glyph sink; what the sink records per glyph is the sink's.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "maldrin_cmap/cmap.hpp"
#include "maldrin_interpret/device.hpp"
#include "maldrin_interpret/interpret.hpp"

namespace sarnitex::maldrin_interpret {

// How a glyph is shown: its text rendering mode read as painting.
enum class GlyphPainting : std::uint8_t { Fill = 0, Stroke = 1, FillStroke = 2, Clip = 3, Invisible = 4 };

// Fill, stroke or both by the mode for an outline glyph (a Type 3 glyph is
// always filled); clip only for mode 7 and invisible for mode 3.
GlyphPainting glyph_painting(const TextGlyph& glyph);
std::string_view glyph_painting_name(GlyphPainting painting);

// A box of four 64-bit floats.
struct TextBox {
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// One glyph as the device hands it on.
struct TextDeviceGlyph {
  const TextGlyph& glyph;
  const bezier::Affine& ctm;
  const bezier::Affine& glyph_transform;
  const Paint& paint;
  // Fill, or stroke with the state's stroke properties.
  const DrawMode& mode;
  GlyphPainting painting = GlyphPainting::Fill;
  // Its Unicode text; none when nothing says.
  std::optional<maldrin_cmap::UnicodeMapping> unicode;
  // Whether a replacement-text span is open.
  bool in_span = false;
};

struct TextSpanEnd;

// What the device hands on. Every hook but `glyph` does nothing unless
// overridden.
class TextSink {
 public:
  virtual ~TextSink() = default;
  // A glyph outside any excluded span; fill-and-stroke glyphs arrive twice,
  // filled, then stroked.
  virtual void glyph(const TextDeviceGlyph& glyph) = 0;
  // A painted path with its transform (a rectangle as a five-element path;
  // degenerate fills replaced in device space come with the identity).
  virtual void path(PathElements, const bezier::Affine&) {}
  // Marked content as the interpreter reports it, before the device acts.
  virtual void begin_marked_content(std::span<const std::uint8_t>, std::optional<std::int32_t>) {}
  virtual void actual_text(std::span<const std::uint8_t>) {}
  virtual void end_marked_content() {}
  // A replacement-text span closed (see TextSpanEnd).
  virtual void span_closed(const TextSpanEnd&) {}
  // A glyph was left out inside an open span (excluded content, or
  // invisible text with images excluded).
  virtual void excluded_span_glyph() {}
};

// Marked content the device leaves out: table parts, code, figures (with
// invisible text and pictures), and given MCIDs.
struct TextExclusions {
  std::unordered_set<std::int32_t> excluded_mcids;
  bool exclude_tables = false;
  bool exclude_code = false;
  bool exclude_images = false;
  // A replacement span over pictures or paths only gives no text.
  bool skip_nontext_replacements = false;
};

// The extent of the paths and pictures drawn inside an open span, in a
// frame along the x axis of the first one measured.
struct SpanFrame {
  bool started = false;
  double dx = 1, dy = 0;
  double along_min = 0, along_max = 0;
  double across_min = 0, across_max = 0;
  std::uint8_t quadrant = 0;
};

// What closing a replacement span hands the sink.
struct TextSpanEnd {
  // The replacement text, UTF-8.
  std::string text;
  SpanFrame frame;
  // A path or picture inside the span was excluded.
  bool excluded_content = false;
  // Content inside the span fell outside the page.
  bool outside = false;
  // An excluded glyph was drawn inside the span.
  bool excluded_glyphs = false;
};

// The quadrant of a writing direction: 0 left to right, 2 right to left,
// 1 downwards, 3 upwards.
std::uint8_t direction_quadrant(double dx, double dy);

class TextDevice : public WithoutLayers {
 public:
  static constexpr bool kTakesUnpaintedGlyphs = true;

  // `area`: the page's box in device space; the first clip box.
  TextDevice(TextSink& sink, const TextBox& area, TextExclusions exclusions = {});

  std::uint64_t mc_depth() const { return mc_depth_; }
  bool excluding() const { return excluded_from_.has_value(); }
  bool span_open() const { return span_text_.has_value(); }
  // The innermost clip box (the area when no clip is pushed).
  const TextBox& clip_box() const { return clip_boxes_.empty() ? area_ : clip_boxes_.back(); }
  std::size_t clip_depth() const { return clip_boxes_.size(); }
  // Closes a span still open (at the end of the page's content, and before
  // annotation appearances).
  void close_span();
  // Widens the open span's frame by a box drawn in device space.
  void note_span_content(const TextBox& box, bool excluded, double dx, double dy);

  void set_soft_mask(const SharedSoftMask&) {}
  void set_blend_mode(BlendMode) {}
  void draw_path(PathElements path, const bezier::Affine& m, const Paint&, const DrawMode&);
  void draw_rect(const bezier::Rect& rect, const bezier::Affine& m, const Paint&, const DrawMode&);
  void push_clip_path(PathElements path, FillRule rule);
  void pop_clip_path();
  bool draw_isolated_cmyk_group(const GroupSnapshot&) { return false; }
  void draw_glyph(const TextGlyph& glyph, const bezier::Affine& ctm, const bezier::Affine& glyph_transform,
                  const Paint& paint, const DrawMode& mode);
  void knock_out_image(const ImageRecord&, const bezier::Affine&) {}
  void draw_image(const ImageDraw& image, const bezier::Affine& m);
  void begin_marked_content(std::span<const std::uint8_t> tag, std::optional<std::int32_t> mcid);
  void set_actual_text(std::span<const std::uint8_t> text);
  void end_marked_content();

 private:
  TextSink& sink_;
  TextBox area_;
  TextExclusions exclusions_;
  std::vector<TextBox> clip_boxes_;
  std::uint64_t mc_depth_ = 0;
  // The depth at which the excluded span began.
  std::optional<std::uint64_t> excluded_from_;
  // The open replacement-text span.
  std::optional<std::string> span_text_;
  std::uint64_t span_depth_ = 0;
  SpanFrame frame_;
  bool span_excluded_content_ = false;
  bool span_outside_ = false;
  bool span_excluded_glyphs_ = false;
  // The Unicode of codes already shown, by font record (or the encoding a
  // failed font's codes are read through) and code.
  struct UnicodeKey {
    const void* font;
    std::uint32_t code;
    bool operator==(const UnicodeKey&) const = default;
  };
  struct UnicodeKeyHash {
    std::size_t operator()(const UnicodeKey& k) const {
      return std::hash<const void*>()(k.font) ^ (std::size_t{k.code} * 0x9E3779B97F4A7C15ull);
    }
  };
  std::unordered_map<UnicodeKey, std::optional<maldrin_cmap::UnicodeMapping>, UnicodeKeyHash> unicode_cache_;
  std::optional<maldrin_cmap::UnicodeMapping> glyph_unicode(const TextGlyph& glyph);
};
static_assert(InterpreterDevice<TextDevice>);
static_assert(TakesUnpaintedGlyphs<TextDevice>);

SARNITEX_INTERPRETER_RUNS(extern, TextDevice)

}  // namespace sarnitex::maldrin_interpret
