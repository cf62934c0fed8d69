#pragma once
// The raster device: the interpreter's output device that draws a page on a
// render canvas. The record below is shared by every drawing part of the
// device (paths and paints, glyphs, images and stencils, group layers and
// soft masks); each part defines its operations in a file of its own:
//   raster_device.cpp  the record, the render cache, marked content
//   path_draw.cpp      fills, strokes and clips of paths
//   paint_setup.cpp    colours and shading patterns as canvas paints
//   glyph_outline_cache.cpp, glyph_draw.cpp  glyph outlines, glyphs, rectangles
//   image_draw.cpp     images and stencil masks
//   group_draw.cpp     group layers, knockout passes, soft masks, blend modes
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "bezier/path.hpp"
#include "fennic_cpu/canvas.hpp"
#include "maldrin_interpret/cache.hpp"
#include "maldrin_interpret/device.hpp"
#include "maldrin_interpret/font/outline.hpp"
#include "maldrin_syntax/object.hpp"

namespace sarnitex::maldrin {

namespace mi = sarnitex::maldrin_interpret;

// ---------------------------------------------------------------------------
// Reading colours.

// An 8-bit RGBA colour, not premultiplied.
struct Rgba8 {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
  friend bool operator==(const Rgba8&, const Rgba8&) = default;
};

// The reading-colour mapping of paints: dark colours (or all of them) are
// moved between colour A (for black) and colour B (for white) by their
// luminance.
struct ReadingColorMap {
  bool dark_only = false;
  bool apply_to_graphics = false;
  std::array<std::uint8_t, 3> color_a{255, 255, 255};
  std::array<std::uint8_t, 3> color_b{0, 0, 0};

  // Text is always mapped, other paints only with `apply_to_graphics`.
  Rgba8 apply(Rgba8 color, bool is_text) const;
};

// ---------------------------------------------------------------------------
// Device state shared by the drawing parts.

// One per knockout layer: the blend modes met by objects the layer could
// not paint in this pass, the layer depth it belongs to, the blend mode of
// the pass and that of the object being drawn.
struct KnockoutRecord {
  std::vector<std::uint8_t> blends_met;
  std::size_t depth = 0;
  std::uint8_t group_blend = 0;
  std::uint8_t current_blend = 0;
};

// What a tiling-pattern cell was rendered for; two keys are equal when
// every field is (the scales by their bits).
struct TilingCellKey {
  double scale_x = 0;
  double scale_y = 0;
  std::uint64_t pattern_id = 0;
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  std::uint8_t single = 0;  // 1: one padded copy, 0: a repeated cell
  std::uint8_t stroke = 0;  // 0: fill, 1: stroke, 2: never cached
};

// A rendered tiling-pattern cell kept for reuse (at most 8 per device,
// oldest first).
struct TilingCellEntry {
  TilingCellKey key;
  std::shared_ptr<const fennic_common::Pixmap> cell;
};

// The image resampler's reusable state (image drawing defines it).
struct ImageResampler;
// Rendered soft masks by their identity (group drawing defines it).
class SoftMaskCache;

// ---------------------------------------------------------------------------
// Glyph outlines.

using SharedOutline = std::shared_ptr<const std::vector<bezier::PathEl>>;

// Glyph outlines of one page render by font and glyph, built once each.
// One thread uses a cache at a time; a use from inside another use is a
// programming error and throws.
class GlyphOutlineCache {
 public:
  // The outline of an outline glyph in glyph space; an empty path for a
  // Type 3 glyph.
  SharedOutline outline(const mi::TextGlyph& glyph);
  std::size_t size() const { return outlines_.size(); }
  // Outlines built so far (a hit builds nothing).
  std::uint64_t builds() const { return builds_; }

  // The 20-byte key: the font's 16-byte identity, then the glyph id as a
  // little-endian 32-bit number.
  using Key = std::array<std::uint8_t, 20>;
  static Key key(const mi::TextGlyph::Outline& glyph);

 private:
  struct KeyHash {
    std::size_t operator()(const Key& k) const;
  };
  // Entries of fonts whose outline also depends on the code (substituted
  // CID fonts stretched to the document's widths) carry the code too.
  struct CodedKey {
    Key key;
    std::uint32_t code;
    bool operator==(const CodedKey&) const = default;
  };
  struct CodedKeyHash {
    std::size_t operator()(const CodedKey& k) const;
  };
  std::unordered_map<Key, SharedOutline, KeyHash> outlines_;
  std::unordered_map<CodedKey, SharedOutline, CodedKeyHash> coded_outlines_;
  std::uint64_t builds_ = 0;
  bool in_use_ = false;
};

// What a page job keeps for its devices: the glyph outlines shared by the
// page's devices and the interpreter cache of its context. One thread uses
// a render cache at a time.
struct RenderCache {
  std::shared_ptr<GlyphOutlineCache> glyph_outlines;
  mi::InterpreterCache interpreter_cache;
};
RenderCache new_render_cache();

// ---------------------------------------------------------------------------
// Small shared helpers.

// The numbers of an array entry of a dictionary: none when the key is
// missing, not an array, or holds anything but numbers.
std::optional<std::vector<float>> number_array(const maldrin_syntax::SyntaxDict& dict, std::string_view key);

// The inverse of (a b c d e f). A singular transform gives infinities or
// NaN: callers test the determinant first.
bezier::Affine affine_inverse(const bezier::Affine& m);

// ---------------------------------------------------------------------------
// The device.

class RasterDevice {
 public:
  // A device over a new transparent canvas of the given size.
  RasterDevice(std::uint16_t width, std::uint16_t height, fennic_cpu::RenderSettings settings,
               std::optional<ReadingColorMap> reading_colors, std::shared_ptr<GlyphOutlineCache> glyph_outlines,
               bool small_image_skip);
  RasterDevice(const RasterDevice&) = delete;
  RasterDevice& operator=(const RasterDevice&) = delete;

  // --- The record, in this order. ---
  fennic_cpu::RenderCanvas canvas;
  // One byte per pushed group layer: 0 plain, 1 knockout.
  std::vector<std::uint8_t> layer_kinds;
  std::vector<KnockoutRecord> knockout_records;
  std::vector<TilingCellEntry> pattern_cells;
  // One byte per group layer: 1 when it or an enclosing group has a soft
  // mask or a blend mode other than Normal.
  std::vector<std::uint8_t> group_flags;
  std::shared_ptr<ImageResampler> image_resampler;
  std::optional<ReadingColorMap> reading_colors;
  std::shared_ptr<SoftMaskCache> soft_mask_cache;
  std::shared_ptr<GlyphOutlineCache> glyph_outlines;
  // Group pushes an erase pass skipped, which their pops skip too.
  std::uint64_t skipped_groups = 0;
  // The rendered soft mask of the current group.
  std::optional<fennic_common::Mask> soft_mask;
  bool cmyk_unrepresentable = false;
  // 0: cyan, magenta and yellow; 1: black.
  std::optional<std::uint8_t> cmyk_pass;
  bool in_annotations = false;
  bool erase_mode = false;
  bool in_pattern_cell = false;
  bool in_type3_glyph = false;
  bool small_image_skip = false;

  // --- The interpreter's device operations. ---

  // Group drawing (group_draw.cpp).
  void set_soft_mask(const mi::SharedSoftMask& mask);
  void set_blend_mode(mi::BlendMode mode);
  bool inside_flagged_layer();
  void push_transparency_group(float opacity, const mi::SharedSoftMask& mask, mi::BlendMode mode);
  void flag_knockout_layer();
  void pop_transparency_group();
  bool in_knockout_prepass();
  void begin_knockout_prepass();
  void end_knockout_prepass();
  void begin_knockout_pass(mi::BlendMode mode);
  std::vector<mi::BlendMode> end_knockout_pass();
  void note_isolated_group(bool cmyk);
  bool draw_isolated_cmyk_group(const mi::GroupSnapshot& job);
  // Opens the canvas layer of a group (also the page's root layer).
  void push_group_layer(const mi::SharedSoftMask& mask, std::uint8_t mix, float opacity);

  // Paths (path_draw.cpp): a fill rule fills, stroke properties stroke.
  void draw_path(mi::PathElements path, const bezier::Affine& transform, const mi::Paint& paint,
                 const mi::DrawMode& mode);
  // A clip path in device pixels.
  void push_clip_path(mi::PathElements path, mi::FillRule rule);
  void pop_clip_path();

  // Glyphs and rectangles (glyph_draw.cpp).
  void draw_rect(const bezier::Rect& rect, const bezier::Affine& transform, const mi::Paint& paint,
                 const mi::DrawMode& mode);
  // `transform` maps user space to the device, `glyph_transform` glyph
  // space to user space.
  void draw_glyph(const mi::TextGlyph& glyph, const bezier::Affine& transform, const bezier::Affine& glyph_transform,
                  const mi::Paint& paint, const mi::DrawMode& mode);

  // Images and stencil masks (image_draw.cpp).
  void knock_out_image(const mi::ImageRecord& record, const bezier::Affine& transform);
  void draw_image(const mi::ImageDraw& image, const bezier::Affine& transform);

  // Marked content draws nothing (raster_device.cpp).
  void begin_marked_content(std::span<const std::uint8_t> tag, std::optional<std::int32_t> mcid);
  void set_actual_text(std::span<const std::uint8_t> text);
  void end_marked_content();

  // --- The device's own drawing operations. ---

  // Fills or strokes a path of user space under `transform` (user space
  // to device pixels); `is_text` for glyph outlines.
  void fill_path(std::span<const bezier::PathEl> path, const bezier::Affine& transform, const mi::Paint& paint,
                 mi::FillRule rule, bool is_text);
  void stroke_path(std::span<const bezier::PathEl> path, const bezier::Affine& transform, const mi::Paint& paint,
                   const mi::StrokeProps& stroke, bool is_text);
  void fill_glyph(const mi::TextGlyph& glyph, const bezier::Affine& transform, const bezier::Affine& glyph_transform,
                  const mi::Paint& paint);
  void stroke_glyph(const mi::TextGlyph& glyph, const bezier::Affine& transform,
                    const bezier::Affine& glyph_transform, const mi::Paint& paint, const mi::StrokeProps& stroke);
};

static_assert(mi::InterpreterDevice<RasterDevice>);

}  // namespace sarnitex::maldrin
