#pragma once
// What the interpreter hands its output devices, and the operations every
// device offers. The interpreter is a template over the device type, so
// each call is direct and an operation a device ignores costs nothing.
#include <concepts>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "bezier/path.hpp"
#include "maldrin_interpret/cache.hpp"
#include "maldrin_interpret/color_space.hpp"
#include "maldrin_interpret/function.hpp"
#include "maldrin_interpret/graphics_state.hpp"
#include "maldrin_interpret/soft_mask.hpp"
#include "maldrin_syntax/object.hpp"
#include "maldrin_syntax/resources.hpp"

namespace sarnitex::maldrin_interpret {

enum class FillRule : std::uint8_t { NonZero = 0, EvenOdd = 1 };

struct StrokeProps {
  DashArray dash_array;
  float line_width = 1;
  float miter_limit = 10;
  float dash_phase = 0;
  LineCap line_cap = LineCap::Butt;
  LineJoin line_join = LineJoin::Miter;

  static StrokeProps from_state(const GraphicsState& s) {
    return {s.dash_array, s.line_width, s.miter_limit, s.dash_phase, s.line_cap, s.line_join};
  }
};

using DrawMode = std::variant<FillRule, StrokeProps>;

// Values the shading, font and image readers define; the interpreter and
// the devices only hold and pass them.
struct Shading;
struct ImageXObject;
struct Type1Font;
struct TrueTypeFont;
struct Type0Font;
struct Type3GlyphContext;
struct InterpreterSettings;
struct SimpleEncoding;

// A shading pattern, or the shading of `sh`.
struct ShadingPattern {
  // The state's transfer function, set when the pattern becomes a paint.
  std::optional<TransferFunction> transfer;
  // None for a shading that could not be read: it paints nothing.
  std::shared_ptr<const Shading> shading;
  // The pattern matrix; in a paint, pattern space to device space.
  bezier::Affine matrix = bezier::Affine::identity();
  float opacity = 1;
};

// A tiling pattern with what its cell needs to be interpreted later, in a
// run of its own.
struct TilingPattern {
  bezier::Rect clip_bounds{0, 0, 1, 1};
  bezier::Rect bbox{0, 0, 0, 0};
  CacheKey key;
  // The pattern matrix; in a paint, pattern space to device space.
  bezier::Affine matrix = bezier::Affine::identity();
  // Unique within the process.
  std::uint64_t id = 0;
  // What an uncoloured cell is painted with.
  Color stroke_color;
  Color fill_color;
  maldrin_syntax::SyntaxStream stream;
  maldrin_syntax::SyntaxDocumentData* document = nullptr;
  maldrin_syntax::SharedResources resources;
  InterpreterCache cache;
  std::shared_ptr<const InterpreterSettings> settings;
  float x_step = 0;
  float y_step = 0;
  std::uint32_t depth = 0;
  bool colored = false;
};

struct Pattern {
  std::variant<ShadingPattern, TilingPattern> value;

  // The same pattern painting at full opacity: a shading's opacity, a
  // tiling pattern's colours' alphas.
  Pattern with_full_opacity() const {
    Pattern copy = *this;
    if (ShadingPattern* s = std::get_if<ShadingPattern>(&copy.value)) {
      s->opacity = 1;
    } else {
      TilingPattern& t = std::get<TilingPattern>(copy.value);
      t.stroke_color.alpha = 1;
      t.fill_color.alpha = 1;
    }
    return copy;
  }
};

// A solid colour, or a pattern whose matrix maps pattern space to the
// device.
using Paint = std::variant<Color, SharedPattern>;

// An image of `Do` or an inline image, undecoded: what the interpreter
// reads of it, and the reader's record that the device decodes from.
struct ImageRecord {
  maldrin_syntax::SyntaxDict dictionary;
  std::uint32_t width = 1;   // never 0
  std::uint32_t height = 1;  // never 0
  bool interpolate = false;
  bool is_stencil = false;
  // The image stream (for an inline image, its dictionary and data).
  maldrin_syntax::SyntaxStream stream;
  // The image reader's record with the colour space and mask handles; none
  // until the reader has made one.
  std::shared_ptr<const ImageXObject> xobject;
};
using SharedImageRecord = std::shared_ptr<const ImageRecord>;

// What `draw_image` paints: an ordinary image, or a stencil mask with the
// paint of its set samples.
struct ImageDraw {
  struct Image {
    SharedImageRecord record;
  };
  struct Stencil {
    SharedImageRecord record;
    Paint paint;
  };
  std::variant<Image, Stencil> value;

  const SharedImageRecord& record() const {
    if (const Image* i = std::get_if<Image>(&value)) return i->record;
    return std::get<Stencil>(value).record;
  }
  bool is_stencil() const { return std::holds_alternative<Stencil>(value); }
};

// One glyph ready to draw. `transform` maps glyph space to user space: the
// text matrix is in it, the current transformation matrix is not.
struct TextGlyph {
  // A glyph whose outline the device takes from the font: the font record
  // of the current font by kind (0 Type1, 1 TrueType, 2 Type0).
  struct Outline {
    std::variant<std::shared_ptr<const Type1Font>, std::shared_ptr<const TrueTypeFont>,
                 std::shared_ptr<const Type0Font>>
        font;
    std::uint32_t glyph_id = 0;
    std::uint32_t code = 0;
    std::uint8_t kind() const { return static_cast<std::uint8_t>(font.index()); }
  };
  // A Type3 glyph: what its procedure needs to run later.
  struct Type3 {
    std::shared_ptr<const Type3GlyphContext> context;
  };
  std::variant<Outline, Type3> glyph;
  bezier::Affine transform = bezier::Affine::identity();
  // The text rendering mode it was shown in (0-7) and the length of its
  // code in bytes (1 to 4).
  std::uint8_t render_mode = 0;
  std::uint8_t code_length = 1;
  // Set only for a glyph that a font which failed to load showed in a
  // string its substitute does not draw: the failed dictionary's own
  // encoding (WinAnsiEncoding where it names none), from which the glyph's
  // Unicode text is read instead of the substitute's.
  std::shared_ptr<const SimpleEncoding> failed_font_encoding{};
};

// Devices that extract text rather than paint declare this: they also
// receive the glyphs nothing paints (render modes 3 and 7, and strings a
// substitute font does not draw), and read the mode from the glyph.
template <class D>
concept TakesUnpaintedGlyphs = requires { requires D::kTakesUnpaintedGlyphs; };

using BlendMode = std::uint8_t;  // 0 is Normal

using PathElements = std::span<const bezier::PathEl>;

// The operations the interpreter calls, in the order they are documented
// in the device implementations.
template <class D>
concept InterpreterDevice = requires(D& d, PathElements path, const bezier::Rect& rect, const bezier::Affine& m,
                                     const Paint& paint, const DrawMode& mode, const SharedSoftMask& mask,
                                     const TextGlyph& glyph, const ImageRecord& record, const ImageDraw& image,
                                     const GroupSnapshot& job, std::span<const std::uint8_t> bytes) {
  d.set_soft_mask(mask);
  d.set_blend_mode(BlendMode{0});
  d.draw_path(path, m, paint, mode);
  d.draw_rect(rect, m, paint, mode);
  d.push_clip_path(path, FillRule::NonZero);
  d.pop_clip_path();
  { d.inside_flagged_layer() } -> std::same_as<bool>;
  d.push_transparency_group(1.0f, mask, BlendMode{0});
  d.flag_knockout_layer();
  d.pop_transparency_group();
  { d.in_knockout_prepass() } -> std::same_as<bool>;
  d.begin_knockout_prepass();
  d.end_knockout_prepass();
  d.begin_knockout_pass(BlendMode{0});
  { d.end_knockout_pass() } -> std::same_as<std::vector<BlendMode>>;
  d.note_isolated_group(true);
  { d.draw_isolated_cmyk_group(job) } -> std::same_as<bool>;
  d.draw_glyph(glyph, m, m, paint, mode);
  d.knock_out_image(record, m);
  d.draw_image(image, m);
  d.begin_marked_content(bytes, std::optional<std::int32_t>());
  d.set_actual_text(bytes);
  d.end_marked_content();
};

// The group and knockout operations of a device without layers: a group's
// content is drawn like any other, and nothing is flagged or staged.
struct WithoutLayers {
  bool inside_flagged_layer() { return false; }
  void push_transparency_group(float, const SharedSoftMask&, BlendMode) {}
  void flag_knockout_layer() {}
  void pop_transparency_group() {}
  bool in_knockout_prepass() { return false; }
  void begin_knockout_prepass() {}
  void end_knockout_prepass() {}
  void begin_knockout_pass(BlendMode) {}
  std::vector<BlendMode> end_knockout_pass() { return {}; }
  void note_isolated_group(bool) {}
};

// A device that draws nothing and answers every question as a device
// without layers does.
struct NullDevice : WithoutLayers {
  void set_soft_mask(const SharedSoftMask&) {}
  void set_blend_mode(BlendMode) {}
  void draw_path(PathElements, const bezier::Affine&, const Paint&, const DrawMode&) {}
  void draw_rect(const bezier::Rect&, const bezier::Affine&, const Paint&, const DrawMode&) {}
  void push_clip_path(PathElements, FillRule) {}
  void pop_clip_path() {}
  bool draw_isolated_cmyk_group(const GroupSnapshot&) { return false; }
  void draw_glyph(const TextGlyph&, const bezier::Affine&, const bezier::Affine&, const Paint&, const DrawMode&) {}
  void knock_out_image(const ImageRecord&, const bezier::Affine&) {}
  void draw_image(const ImageDraw&, const bezier::Affine&) {}
  void begin_marked_content(std::span<const std::uint8_t>, std::optional<std::int32_t>) {}
  void set_actual_text(std::span<const std::uint8_t>) {}
  void end_marked_content() {}
};
static_assert(InterpreterDevice<NullDevice>);

}  // namespace sarnitex::maldrin_interpret
