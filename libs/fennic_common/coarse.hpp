#pragma once
// The coarse stage: a grid of wide tiles (256 x 4 pixels), each with the
// ordered commands the fine stage runs for it, the attribute tables the
// commands index, and the bookkeeping of open layers and clips.
#include <cstdint>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "bezier/path.hpp"
#include "fennic_common/filter.hpp"
#include "fennic_common/paint.hpp"
#include "fennic_common/pixmap.hpp"
#include "fennic_common/small_vec.hpp"
#include "fennic_common/strip.hpp"
#include "fennic_common/types.hpp"

namespace sarnitex::fennic_common {

inline constexpr std::uint16_t kWideTileWidth = 256;
inline constexpr std::uint16_t kWideTileHeight = 4;

struct LayerKind {
  enum class Tag : std::uint32_t { Regular = 0, Filtered = 1, Clip = 2 } tag = Tag::Regular;
  std::uint32_t id = 0;

  static LayerKind regular(std::uint32_t id) { return {Tag::Regular, id}; }
  static LayerKind filtered(std::uint32_t id) { return {Tag::Filtered, id}; }
  static LayerKind clip(std::uint32_t id) { return {Tag::Clip, id}; }
  friend bool operator==(const LayerKind&, const LayerKind&) = default;
};

struct CmdRange {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  friend bool operator==(const CmdRange&, const CmdRange&) = default;
};

struct LayerCommandRanges {
  CmdRange full_range;
  CmdRange render_range;
  friend bool operator==(const LayerCommandRanges&, const LayerCommandRanges&) = default;
};

// Layer id -> command ranges; a handful of entries kept inline.
class LayerRangeMap {
 public:
  LayerCommandRanges* find(std::uint32_t id);
  void set(std::uint32_t id, LayerCommandRanges r);
  void reset_to(std::uint32_t id);  // {id -> (0..0, 0..0)}
  std::size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    std::uint32_t id = 0;
    LayerCommandRanges ranges;
  };
  SmallVec<Entry, 4> entries_;
};

struct CmdFill {
  std::uint16_t x = 0, width = 0;
  std::uint32_t attrs_idx = 0;
};
struct CmdAlphaFill {
  std::uint16_t x = 0, width = 0;
  std::uint32_t alpha_offset = 0, attrs_idx = 0;
};
struct CmdClipFill {
  std::uint16_t x = 0, width = 0;
};
struct CmdClipAlphaFill {
  std::uint16_t x = 0, width = 0;
  std::uint32_t alpha_offset = 0, attrs_idx = 0;
};

namespace cmd {
struct Fill : CmdFill {};
struct AlphaFill : CmdAlphaFill {};
struct PushBuf {
  LayerKind kind;
  bool flag = false;
};
struct PopBuf {};
struct ClipFill : CmdClipFill {};
struct ClipStrip : CmdClipAlphaFill {};
struct PushZeroClip {
  std::uint32_t layer_id = 0;
};
struct PopZeroClip {};
struct Filter {
  std::uint32_t layer_id = 0;
  fennic_common::Filter filter;
};
struct Blend {
  BlendMode mode;
};
struct Opacity {
  float value = 1.0f;
};
struct Mask {
  fennic_common::Mask mask;
};
struct BatchEnd {};
}  // namespace cmd

// One command of a tile in 16 bytes: the tag, a span or a small payload
// inline, and for a mask or a filter one owning pointer to its record.
class Cmd {
 public:
  enum class Tag : std::uint8_t {
    Fill = 0, AlphaFill, PushBuf, PopBuf, ClipFill, ClipStrip, PushZeroClip, PopZeroClip, Filter, Blend, Opacity,
    Mask, BatchEnd
  };

  Cmd(const cmd::Fill& c) : tag_(Tag::Fill), x_(c.x), width_(c.width) { p_.words = {0, c.attrs_idx}; }
  Cmd(const cmd::AlphaFill& c) : tag_(Tag::AlphaFill), x_(c.x), width_(c.width) {
    p_.words = {c.alpha_offset, c.attrs_idx};
  }
  Cmd(const cmd::PushBuf& c) : tag_(Tag::PushBuf), flag_(c.flag ? 1 : 0) {
    p_.words = {static_cast<std::uint32_t>(c.kind.tag), c.kind.id};
  }
  Cmd(cmd::PopBuf) : tag_(Tag::PopBuf) {}
  Cmd(const cmd::ClipFill& c) : tag_(Tag::ClipFill), x_(c.x), width_(c.width) {}
  Cmd(const cmd::ClipStrip& c) : tag_(Tag::ClipStrip), x_(c.x), width_(c.width) {
    p_.words = {c.alpha_offset, c.attrs_idx};
  }
  Cmd(const cmd::PushZeroClip& c) : tag_(Tag::PushZeroClip) { p_.words = {c.layer_id, 0}; }
  Cmd(cmd::PopZeroClip) : tag_(Tag::PopZeroClip) {}
  Cmd(cmd::Filter c) : tag_(Tag::Filter) { p_.box = new cmd::Filter(std::move(c)); }
  Cmd(const cmd::Blend& c) : tag_(Tag::Blend) {
    p_.words = {static_cast<std::uint32_t>(c.mode.mix), static_cast<std::uint32_t>(c.mode.compose)};
  }
  Cmd(const cmd::Opacity& c) : tag_(Tag::Opacity) { p_.opacity = c.value; }
  Cmd(cmd::Mask c) : tag_(Tag::Mask) { p_.box = new cmd::Mask(std::move(c)); }
  Cmd(cmd::BatchEnd) : tag_(Tag::BatchEnd) {}

  Cmd(const Cmd& o);
  Cmd(Cmd&& o) noexcept;
  Cmd& operator=(const Cmd& o);
  Cmd& operator=(Cmd&& o) noexcept;
  ~Cmd() { release(); }

  Tag tag() const { return tag_; }
  // The tag as a number, as the fine stage numbers the commands.
  std::size_t index() const { return static_cast<std::size_t>(tag_); }
  template <class T>
  bool is() const {
    return tag_ == tag_of<T>();
  }
  // The command as its record; reading it as another kind is a programming
  // error.
  template <class T>
  T get() const;
  // The records of a filter or mask command, without copying them.
  const cmd::Filter& filter() const;
  const cmd::Mask& mask() const;

 private:
  template <class T>
  static constexpr Tag tag_of() {
    if constexpr (std::is_same_v<T, cmd::Fill>) return Tag::Fill;
    else if constexpr (std::is_same_v<T, cmd::AlphaFill>) return Tag::AlphaFill;
    else if constexpr (std::is_same_v<T, cmd::PushBuf>) return Tag::PushBuf;
    else if constexpr (std::is_same_v<T, cmd::PopBuf>) return Tag::PopBuf;
    else if constexpr (std::is_same_v<T, cmd::ClipFill>) return Tag::ClipFill;
    else if constexpr (std::is_same_v<T, cmd::ClipStrip>) return Tag::ClipStrip;
    else if constexpr (std::is_same_v<T, cmd::PushZeroClip>) return Tag::PushZeroClip;
    else if constexpr (std::is_same_v<T, cmd::PopZeroClip>) return Tag::PopZeroClip;
    else if constexpr (std::is_same_v<T, cmd::Filter>) return Tag::Filter;
    else if constexpr (std::is_same_v<T, cmd::Blend>) return Tag::Blend;
    else if constexpr (std::is_same_v<T, cmd::Opacity>) return Tag::Opacity;
    else if constexpr (std::is_same_v<T, cmd::Mask>) return Tag::Mask;
    else {
      static_assert(std::is_same_v<T, cmd::BatchEnd>, "not a command record");
      return Tag::BatchEnd;
    }
  }
  bool boxed() const { return tag_ == Tag::Filter || tag_ == Tag::Mask; }
  void release() noexcept;
  void check(Tag t) const;

  struct Words {
    std::uint32_t a, b;
  };
  union Payload {
    Words words;
    float opacity;
    void* box;
  };

  Tag tag_;
  std::uint8_t flag_ = 0;
  std::uint16_t x_ = 0;
  std::uint16_t width_ = 0;
  Payload p_{Words{0, 0}};
};
static_assert(sizeof(Cmd) == 16);

template <class T>
T Cmd::get() const {
  check(tag_of<T>());
  if constexpr (std::is_same_v<T, cmd::Fill>) return cmd::Fill{{x_, width_, p_.words.b}};
  else if constexpr (std::is_same_v<T, cmd::AlphaFill>) return cmd::AlphaFill{{x_, width_, p_.words.a, p_.words.b}};
  else if constexpr (std::is_same_v<T, cmd::PushBuf>)
    return cmd::PushBuf{{static_cast<LayerKind::Tag>(p_.words.a), p_.words.b}, flag_ != 0};
  else if constexpr (std::is_same_v<T, cmd::ClipFill>) return cmd::ClipFill{{x_, width_}};
  else if constexpr (std::is_same_v<T, cmd::ClipStrip>) return cmd::ClipStrip{{x_, width_, p_.words.a, p_.words.b}};
  else if constexpr (std::is_same_v<T, cmd::PushZeroClip>) return cmd::PushZeroClip{p_.words.a};
  else if constexpr (std::is_same_v<T, cmd::Filter>) return filter();
  else if constexpr (std::is_same_v<T, cmd::Blend>)
    return cmd::Blend{{static_cast<MixMode>(p_.words.a), static_cast<ComposeMode>(p_.words.b)}};
  else if constexpr (std::is_same_v<T, cmd::Opacity>) return cmd::Opacity{p_.opacity};
  else if constexpr (std::is_same_v<T, cmd::Mask>) return mask();
  else return T{};
}

struct FillAttrs {
  std::uint8_t thread_idx = 0;
  Paint paint;
  BlendMode blend_mode;
  std::optional<Mask> mask;
  std::uint32_t alpha_base_idx = 0;
};

struct ClipAttrs {
  std::uint32_t alpha_base_idx = 0;
  std::uint8_t thread_idx = 0;
};

struct CommandAttrs {
  std::vector<FillAttrs> fill;
  std::vector<ClipAttrs> clip;
};

struct Layer {
  std::uint32_t layer_id = 0;
  bool clip = false;
  BlendMode blend_mode;
  float opacity = 1.0f;
  std::optional<Mask> mask;
  std::optional<Filter> filter;
  WideTilesBbox wtile_bbox = WideTilesBbox::empty_union();
};

struct Clip {
  WideTilesBbox clip_bbox;
  std::vector<Strip> strips;
  std::uint8_t thread_idx = 0;
};

struct LayerKindAndOccupiedTiles {
  std::vector<std::uint64_t> occupied_tiles;
  LayerKind kind;
};

struct NeedsBufLayerStack {
  std::vector<LayerKindAndOccupiedTiles> stack;
  std::size_t len = 0;

  void push(LayerKind kind);
  LayerKindAndOccupiedTiles& top();
};

class WideTile {
 public:
  WideTile(std::uint16_t x, std::uint16_t y);

  std::uint16_t x = 0;
  std::uint16_t y = 0;
  PremulColor bg{};
  std::vector<Cmd> cmds;
  std::uint64_t n_zero_clip = 0;
  std::uint64_t n_clip = 0;
  std::uint64_t n_bufs = 0;
  bool in_clipped_filter_layer = false;
  LayerRangeMap layer_cmd_ranges;
  SmallVec<LayerKind, 4> layer_ids;
  SmallVec<std::uint64_t, 1> push_buf_indices;
  bool had_filter_layer = false;
  bool surface_is_blend_target = false;
  std::uint32_t last_batch_end = 0;

  bool is_drawable() const { return n_zero_clip == 0 || in_clipped_filter_layer; }
  bool pending_bufs(const NeedsBufLayerStack& s) const { return n_bufs - n_clip < s.len; }

  void push_pending_bufs(std::uint64_t tile_index, NeedsBufLayerStack& stack);
  void push_clip(std::uint32_t layer_id, std::uint64_t tile_index, NeedsBufLayerStack& stack);
  void push_zero_clip(std::uint32_t layer_id);
  void pop_zero_clip();
  void pop_buf();
  void pop_clip();
  // Appended only where no zero clip is open and the clip buffer has
  // received something.
  void clip_strip(const CmdClipAlphaFill& c);
  void clip_fill(const CmdClipFill& c);

  void reset();
};

class Wide {
 public:
  Wide(std::uint16_t width, std::uint16_t height);

  std::uint16_t width = 0;
  std::uint16_t height = 0;
  std::vector<WideTile> tiles;
  CommandAttrs attrs;
  std::vector<Layer> layer_stack;
  NeedsBufLayerStack layers_needing_buf_stack;
  std::vector<Clip> clip_stack;
  std::vector<std::uint64_t> filter_node_stack{0};
  std::uint32_t clipped_filter_layer_depth = 0;
  // Inside clipped filtered layers, drawing reaches every tile that the
  // clips around the outermost of them let through.
  WideTilesBbox clipped_filter_bbox;
  std::uint32_t batch_count = 0;
  bool enable_bg_optimization = true;
  bool tiles_dirty = false;

  std::uint16_t width_tiles() const { return static_cast<std::uint16_t>((std::uint32_t{width} + 255) / 256); }
  std::uint16_t height_tiles() const { return static_cast<std::uint16_t>((std::uint32_t{height} + 3) / 4); }
  WideTilesBbox viewport() const { return {{0, 0, width_tiles(), height_tiles()}}; }

  WideTile& get(std::uint16_t x, std::uint16_t y);
  const WideTile& get(std::uint16_t x, std::uint16_t y) const;
  std::uint64_t index(std::uint16_t x, std::uint16_t y) const;

  // The tiles that drawing reaches now.
  WideTilesBbox drawing_bbox() const;
  // The id of the innermost open layer (0 without one).
  std::uint32_t current_layer_id() const { return layer_stack.empty() ? 0 : layer_stack.back().layer_id; }

  // Adds a fill span to a tile under the tile rules (drawable tiles only,
  // pending buffers, the background optimisation, the innermost layer's
  // command ranges). `attrs_idx` names an entry of `attrs.fill`.
  void add_fill(std::uint16_t tx, std::uint16_t ty, const CmdFill& c, const PaintTable& paints);
  void add_alpha_fill(std::uint16_t tx, std::uint16_t ty, const CmdAlphaFill& c);

  // Turns the strips of one drawn path (ending with their marker) into
  // AlphaFill commands for its runs and Fill commands for the filled gaps
  // between them, in the tiles the current clip box allows.
  void generate(std::span<const Strip> strips, const Paint& paint, BlendMode blend_mode, std::optional<Mask> mask,
                const PaintTable& paints);
  // Commands that fills added to the tiles (with the layer buffers they
  // opened), less those the background optimisation dropped; the coverage
  // budget counts them.
  std::uint64_t recorded_commands = 0;

  void push_layer(std::uint32_t layer_id, std::optional<std::span<const Strip>> clip_strips, BlendMode blend_mode,
                  float opacity, std::optional<Mask> mask, std::optional<Filter> filter,
                  const bezier::Affine& clip_transform, RenderGraph* graph = nullptr);
  void pop_layer(RenderGraph* graph = nullptr);
  void push_clip(std::span<const Strip> strips, std::uint32_t layer_id);
  void pop_clip();

  void reset();

 private:
  // Strip arrays of popped clips, reused by later pushes.
  std::vector<std::vector<Strip>> spare_strips_;

  void release_strips(std::vector<Strip>&& strips);
  void before_command(WideTile& t, std::uint64_t index);
  void note_command(WideTile& t);
  void zero_clip_row(std::uint16_t from, std::uint16_t to, std::uint16_t row, std::uint32_t layer_id);
  void zero_pop_row(std::uint16_t from, std::uint16_t to, std::uint16_t row);
};

// A layer needs a buffer of its own unless it only clips.
bool layer_needs_buf(BlendMode blend, float opacity, bool has_mask, bool has_filter, bool has_clip);
bool is_destructive(ComposeMode mode);

}  // namespace sarnitex::fennic_common
