#pragma once
// The recording device of interp_trace: one text line per device call, with
// its arguments in order. Questions are answered as the page raster device
// answers them: a stack of layer flags (knockout or not), a knockout
// pre-pass flag and the records of knockout passes.
#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bezier/path.hpp"
#include "maldrin_interpret/color_convert.hpp"
#include "maldrin_interpret/device.hpp"
#include "maldrin_interpret/font/type3_glyph.hpp"
#include "maldrin_interpret/gradient.hpp"
#include "maldrin_interpret/image_cache.hpp"
#include "maldrin_interpret/image_samples.hpp"
#include "maldrin_interpret/interpret.hpp"
#include "maldrin_interpret/interpreter_context.hpp"
#include "maldrin_interpret/shading.hpp"
#include "maldrin_interpret/shading_encode.hpp"
#include "maldrin_interpret/soft_mask.hpp"
#include "maldrin_interpret/text_device.hpp"
#include "maldrin_interpret/text_operators.hpp"

namespace sarnitex::interp_trace {

namespace mi = sarnitex::maldrin_interpret;
namespace ms = sarnitex::maldrin_syntax;
namespace support = sarnitex::support;

// Output gathered in a buffer and written out in large pieces.
class TraceOut {
 public:
  // Without a file the text is dropped at each flush.
  explicit TraceOut(std::FILE* file) : file_(file) { buf_.reserve(kFlushAt + 4096); }
  ~TraceOut() { flush(); }
  TraceOut(const TraceOut&) = delete;
  TraceOut& operator=(const TraceOut&) = delete;

  void flush() {
    if (file_ && !buf_.empty()) std::fwrite(buf_.data(), 1, buf_.size(), file_);
    buf_.clear();
  }
  void end_line() {
    buf_ += '\n';
    if (buf_.size() >= kFlushAt) flush();
  }
  TraceOut& text(std::string_view s) {
    buf_ += s;
    return *this;
  }
  TraceOut& space() {
    buf_ += ' ';
    return *this;
  }
  // Shortest text that reads back as the same value; -0 prints as 0.
  TraceOut& num(double v) {
    if (v == 0) v = 0;
    char b[32];
    buf_.append(b, std::to_chars(b, b + sizeof b, v).ptr);
    return *this;
  }
  TraceOut& num(float v) {
    if (v == 0) v = 0;
    char b[32];
    buf_.append(b, std::to_chars(b, b + sizeof b, v).ptr);
    return *this;
  }
  TraceOut& integer(std::int64_t v) {
    char b[24];
    buf_.append(b, std::to_chars(b, b + sizeof b, v).ptr);
    return *this;
  }
  TraceOut& hex_bytes(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    for (std::uint8_t c : bytes) {
      buf_ += kDigits[c >> 4];
      buf_ += kDigits[c & 15];
    }
    return *this;
  }
  // A name's bytes; a space, a control byte, '#' or a byte above 0x7e as #xx.
  TraceOut& name(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    for (std::uint8_t c : bytes) {
      if (c <= 0x20 || c >= 0x7f || c == '#') {
        buf_ += '#';
        buf_ += kDigits[c >> 4];
        buf_ += kDigits[c & 15];
      } else {
        buf_ += static_cast<char>(c);
      }
    }
    return *this;
  }
  const std::string& buffer() const { return buf_; }

 private:
  static constexpr std::size_t kFlushAt = 1 << 16;
  std::FILE* file_;
  std::string buf_;
};

// What --images, --dump and --shade ask of the recorder.
struct ImageTrace {
  bool images = false;
  // The size hint handed to the decoders: none, a fixed size, or the
  // image's size on the device.
  mi::SizeHint hint;
  bool device_hint = false;
  bool no_cache = false;
  std::string dump_dir;  // empty: no files
  std::size_t page = 1;
  // Counts over the run.
  mutable std::uint64_t draws = 0;
  mutable std::uint64_t uncached_decodes = 0;
  mutable std::uint64_t inline_images = 0;
};

// Shading fills sampled at pixel centres into an RGB page (white at first).
struct ShadeTarget {
  std::vector<std::uint8_t> rgb;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool gradients = false;
  std::size_t painted = 0;
  std::size_t native = 0;
};

// SHA-256 of the bytes, for short fingerprints of decoded pixels.
inline std::array<std::uint8_t, 32> sha256(std::span<const std::uint8_t> bytes) {
  std::array<std::uint8_t, 32> out;
  SHA256(bytes.data(), bytes.size(), out.data());
  return out;
}

// The first 16 hex digits of the bytes' SHA-256.
inline std::string sha_prefix(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  const std::array<std::uint8_t, 32> d = sha256(bytes);
  std::string s;
  for (int i = 0; i < 8; ++i) s += kDigits[d[i] >> 4], s += kDigits[d[i] & 15];
  return s;
}

// A PNM file: the header, then the bytes.
inline bool write_pnm(const std::string& path, const std::string& header, std::span<const std::uint8_t> bytes) {
  std::ofstream f(path, std::ios::binary);
  f << header;
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(f);
}

class TraceRecorder {
 public:
  TraceRecorder(TraceOut& out, bool brief) : out_(out), brief_(brief) {}

  void set_image_trace(const ImageTrace* images) { images_ = images; }
  void set_shade_target(ShadeTarget* shade) { shade_ = shade; }
  // Calls of Type 3 glyph procedures are written indented by this.
  std::size_t depth() const { return depth_; }

  std::uint64_t calls() const { return calls_; }
  // Layers and clips still open: both 0 after a balanced run.
  std::size_t open_layers() const { return layers_.size(); }
  std::int64_t open_clips() const { return clips_; }

  void set_soft_mask(const mi::SharedSoftMask& mask) {
    begin("set_soft_mask");
    out_.space();
    mask_text(mask);
    out_.end_line();
  }
  void set_blend_mode(mi::BlendMode mode) {
    begin("set_blend_mode").space().integer(mode);
    out_.end_line();
    // Inside a knockout layer the mode goes to the layer's pass record.
    if (!layers_.empty() && layers_.back() == 1) record_pass_mode(mode);
  }
  void draw_path(mi::PathElements path, const bezier::Affine& m, const mi::Paint& paint, const mi::DrawMode& mode) {
    begin("draw_path").space();
    mode_text(mode);
    matrix_text(" ctm ", m);
    paint_text(paint);
    path_text(path);
    out_.end_line();
    if (shade_ && std::holds_alternative<mi::FillRule>(mode)) {
      std::vector<bezier::PathEl> device_path(path.begin(), path.end());
      for (bezier::PathEl& el : device_path)
        for (int k = 0; k < el.point_count(); ++k) el.p[k] = m.apply(el.p[k]);
      shade_fill(device_path, paint);
    }
  }
  void draw_rect(const bezier::Rect& r, const bezier::Affine& m, const mi::Paint& paint, const mi::DrawMode& mode) {
    begin("draw_rect").space();
    mode_text(mode);
    matrix_text(" ctm ", m);
    paint_text(paint);
    out_.text(" rect ").num(r.x0).space().num(r.y0).space().num(r.x1).space().num(r.y1);
    out_.end_line();
    if (shade_ && std::holds_alternative<mi::FillRule>(mode)) {
      std::vector<bezier::PathEl> device_path = mi::rect_path(r);
      for (bezier::PathEl& el : device_path)
        for (int k = 0; k < el.point_count(); ++k) el.p[k] = m.apply(el.p[k]);
      shade_fill(device_path, paint);
    }
  }
  void push_clip_path(mi::PathElements path, mi::FillRule rule) {
    ++clips_;
    begin("push_clip_path").text(rule == mi::FillRule::NonZero ? " nonzero" : " evenodd");
    path_text(path);
    out_.end_line();
  }
  void pop_clip_path() {
    --clips_;
    begin("pop_clip_path");
    out_.end_line();
  }
  bool inside_flagged_layer() {
    const bool answer = !layers_.empty() && layers_.back() == 1;
    answer_line("inside_flagged_layer", answer);
    return answer;
  }
  void push_transparency_group(float opacity, const mi::SharedSoftMask& mask, mi::BlendMode blend) {
    begin("push_transparency_group").space().num(opacity).text(" mask ");
    mask_text(mask);
    out_.text(" blend ").integer(blend);
    out_.end_line();
    // Directly inside a knockout pass, a blend mode other than the pass's
    // is recorded for another pass.
    if (!prepass_) record_pass_mode(blend);
    layers_.push_back(0);
  }
  void flag_knockout_layer() {
    begin("flag_knockout_layer");
    out_.end_line();
    if (!layers_.empty()) layers_.back() = 1;
  }
  void pop_transparency_group() {
    begin("pop_transparency_group");
    out_.end_line();
    if (!layers_.empty()) layers_.pop_back();
  }
  bool in_knockout_prepass() {
    answer_line("in_knockout_prepass", prepass_);
    return prepass_;
  }
  void begin_knockout_prepass() {
    begin("begin_knockout_prepass");
    out_.end_line();
    prepass_ = true;
  }
  void end_knockout_prepass() {
    begin("end_knockout_prepass");
    out_.end_line();
    prepass_ = false;
  }
  void begin_knockout_pass(mi::BlendMode mode) {
    begin("begin_knockout_pass").space().integer(mode);
    out_.end_line();
    passes_.push_back({{}, layers_.size(), mode});
  }
  std::vector<mi::BlendMode> end_knockout_pass() {
    std::vector<mi::BlendMode> modes;
    if (!passes_.empty() && passes_.back().depth == layers_.size()) {
      modes = std::move(passes_.back().modes);
      passes_.pop_back();
    }
    begin("end_knockout_pass -> [");
    for (std::size_t i = 0; i < modes.size(); ++i) {
      if (i) out_.space();
      out_.integer(modes[i]);
    }
    out_.text("]");
    out_.end_line();
    return modes;
  }
  void note_isolated_group(bool cmyk) {
    begin("note_isolated_group").text(cmyk ? " cmyk" : " other");
    out_.end_line();
  }
  // The raster device draws such a group itself only in output modes that
  // a trace never selects.
  bool draw_isolated_cmyk_group(const mi::GroupSnapshot&) {
    answer_line("draw_isolated_cmyk_group", false);
    return false;
  }
  // One line a glyph: how it is painted, its font kind, code, glyph id and
  // name, its origin on the device and its advance in em. A Type 3 glyph's
  // procedure runs here, its calls indented beneath.
  void draw_glyph(const mi::TextGlyph& glyph, const bezier::Affine& m, const bezier::Affine& glyph_transform,
                  const mi::Paint& paint, const mi::DrawMode& mode) {
    begin("draw_glyph ");
    glyph_fields(out_, glyph, m, glyph_transform, mode);
    if (!brief_) {
      matrix_text(" ctm ", m);
      matrix_text(" glyph_transform ", glyph_transform);
    }
    paint_text(paint);
    out_.end_line();
    if (std::holds_alternative<mi::TextGlyph::Type3>(glyph.glyph)) {
      ++depth_;
      mi::run_type3_glyph(glyph, m, glyph_transform, paint, *this);
      --depth_;
    }
  }
  // The fields of a glyph line: painting, kind, code in its own length,
  // glyph id, name, origin and advance.
  static void glyph_fields(TraceOut& out, const mi::TextGlyph& glyph, const bezier::Affine& m,
                           const bezier::Affine& glyph_transform, const mi::DrawMode&) {
    out.text(mi::glyph_painting_name(mi::glyph_painting(glyph)));
    static constexpr std::string_view kKinds[] = {"Type1", "TrueType", "Type0"};
    std::uint32_t code = 0, gid = 0;
    if (const auto* outline = std::get_if<mi::TextGlyph::Outline>(&glyph.glyph)) {
      out.text(" kind=").text(kKinds[outline->kind()]);
      code = outline->code, gid = outline->glyph_id;
    } else {
      const auto& t3 = std::get<mi::TextGlyph::Type3>(glyph.glyph);
      out.text(" kind=Type3");
      if (t3.context) code = t3.context->code, gid = t3.context->glyph_id;
    }
    char hex[16];
    const int digits = 2 * std::clamp<int>(glyph.code_length, 1, 4);
    std::snprintf(hex, sizeof hex, "%0*X", digits, code);
    out.text(" code=").text(hex).text(" gid=").integer(gid);
    const std::optional<std::string> name = mi::text_glyph_name(glyph);
    out.text(" name=");
    if (name && !name->empty()) out.name(support::as_bytes(*name));
    else out.text("-");
    const bezier::Point origin = m.apply(glyph_transform.apply({0, 0}));
    out.text(" x=").num(origin.x).text(" y=").num(origin.y);
    out.text(" adv=").num(mi::text_glyph_advance(glyph) / 1000.0f);
  }
  void knock_out_image(const mi::ImageRecord& record, const bezier::Affine& m) {
    begin("knock_out_image");
    image_text(record);
    matrix_text(" ctm ", m);
    out_.end_line();
  }
  void draw_image(const mi::ImageDraw& image, const bezier::Affine& m) {
    begin("draw_image");
    if (const auto* stencil = std::get_if<mi::ImageDraw::Stencil>(&image.value)) {
      out_.text(" stencil");
      if (stencil->record) image_text(*stencil->record);
      paint_text(stencil->paint);
    } else {
      out_.text(" image");
      if (image.record()) image_text(*image.record());
    }
    matrix_text(" ctm ", m);
    out_.end_line();
    if (images_ && images_->images && image.record()) image_line(*image.record(), image.is_stencil(), m);
  }
  // The last line of --images: the cache's decodes, entries and cost.
  void image_summary(const std::shared_ptr<mi::ImageCache>& cache) {
    out_.text("images draws ").integer(static_cast<std::int64_t>(images_ ? images_->draws : 0));
    if (cache) {
      out_.text(" decodes ").integer(static_cast<std::int64_t>(cache->decodes()));
      out_.text(" mask_decodes ").integer(static_cast<std::int64_t>(cache->mask_decodes()));
      out_.text(" entries ").integer(static_cast<std::int64_t>(cache->entry_count()));
      out_.text(" cost ").integer(static_cast<std::int64_t>(cache->total_cost()));
    } else {
      out_.text(" decodes ").integer(static_cast<std::int64_t>(images_ ? images_->uncached_decodes : 0)).text(" cache off");
    }
    out_.end_line();
  }
  void begin_marked_content(std::span<const std::uint8_t> tag, std::optional<std::int32_t> mcid) {
    begin("begin_marked_content").space().name(tag);
    if (mcid) out_.text(" mcid ").integer(*mcid);
    out_.end_line();
  }
  void set_actual_text(std::span<const std::uint8_t> text) {
    begin("set_actual_text").space().hex_bytes(text);
    out_.end_line();
  }
  void end_marked_content() {
    begin("end_marked_content");
    out_.end_line();
  }

 private:
  struct PassRecord {
    std::vector<mi::BlendMode> modes;
    std::size_t depth = 0;
    mi::BlendMode pass_mode = 0;
  };

  TraceOut& begin(std::string_view name) {
    ++calls_;
    for (std::size_t i = 0; i < depth_; ++i) out_.text("  ");
    return out_.text(name);
  }
  void answer_line(std::string_view name, bool answer) {
    begin(name).text(answer ? " -> true" : " -> false");
    out_.end_line();
  }
  void record_pass_mode(mi::BlendMode mode) {
    if (passes_.empty() || passes_.back().depth != layers_.size()) return;
    PassRecord& pass = passes_.back();
    if (mode != pass.pass_mode && std::find(pass.modes.begin(), pass.modes.end(), mode) == pass.modes.end())
      pass.modes.push_back(mode);
  }
  void mask_text(const mi::SharedSoftMask& mask) {
    if (!mask) {
      out_.text("none");
      return;
    }
    char b[40];
    std::snprintf(b, sizeof b, "%016llx%016llx", static_cast<unsigned long long>(mask->id.hi),
                  static_cast<unsigned long long>(mask->id.lo));
    out_.text(b);
  }
  void matrix_text(std::string_view label, const bezier::Affine& m) {
    out_.text(label).num(m.a).space().num(m.b).space().num(m.c).space().num(m.d).space().num(m.e).space().num(m.f);
  }
  void mode_text(const mi::DrawMode& mode) {
    if (const mi::FillRule* rule = std::get_if<mi::FillRule>(&mode)) {
      out_.text(*rule == mi::FillRule::NonZero ? "fill nonzero" : "fill evenodd");
      return;
    }
    const mi::StrokeProps& s = std::get<mi::StrokeProps>(mode);
    out_.text("stroke w=").num(s.line_width).text(" ml=").num(s.miter_limit);
    out_.text(" cap=").integer(static_cast<int>(s.line_cap)).text(" join=").integer(static_cast<int>(s.line_join));
    out_.text(" dash=[");
    for (std::size_t i = 0; i < s.dash_array.size(); ++i) {
      if (i) out_.space();
      out_.num(s.dash_array[i]);
    }
    out_.text("] phase=").num(s.dash_phase);
  }
  void paint_text(const mi::Paint& paint) {
    if (const mi::SharedPattern* pattern = std::get_if<mi::SharedPattern>(&paint)) {
      if (!*pattern) {
        out_.text(" paint none");
        return;
      }
      if (const auto* sp = std::get_if<mi::ShadingPattern>(&(*pattern)->value)) {
        out_.text(" paint shading(");
        if (sp->shading) {
          out_.integer(sp->shading->type).text(",");
          out_.text(sp->shading->color_space ? mi::color_space_family(*sp->shading->color_space) : "-").text(",");
          key_text(sp->shading->cache_key);
        } else {
          out_.text("-,-,-");
        }
        out_.text(",").num(sp->opacity).text(")");
        return;
      }
      const auto& t = std::get<mi::TilingPattern>((*pattern)->value);
      out_.text(" paint tiling(");
      key_text(t.key);
      out_.text(",").integer(static_cast<std::int64_t>(t.id)).text(t.colored ? ",true," : ",false,");
      out_.num(t.x_step).text(",").num(t.y_step).text(")");
      return;
    }
    const mi::Color& c = std::get<mi::Color>(paint);
    out_.text(" paint #");
    if (!c.color_space) {
      out_.text("00000000 none");
      return;
    }
    const mi::RgbaColor rgba = mi::convert_to_rgba(c);
    const std::uint8_t bytes[4] = {mi::quantize(rgba.r), mi::quantize(rgba.g), mi::quantize(rgba.b),
                                   mi::quantize(c.alpha)};
    out_.hex_bytes(bytes).space().text(mi::color_space_family(*c.color_space));
    for (float v : c.components.span()) out_.space().num(v);
  }
  void key_text(const mi::CacheKey& key) {
    char b[40];
    std::snprintf(b, sizeof b, "%016llx%016llx", static_cast<unsigned long long>(key.hi),
                  static_cast<unsigned long long>(key.lo));
    out_.text(b);
  }
  void shade_fill(const std::vector<bezier::PathEl>& device_path, const mi::Paint& paint) {
    const mi::SharedPattern* pattern = std::get_if<mi::SharedPattern>(&paint);
    if (!pattern || !*pattern) return;
    const auto* sp = std::get_if<mi::ShadingPattern>(&(*pattern)->value);
    if (!sp || !sp->shading) return;
    // The shading's BBox bounds the fill where it has one, else the path.
    std::vector<bezier::PathEl> clip = device_path;
    if (sp->shading->clip_path) {
      clip = *sp->shading->clip_path;
      for (bezier::PathEl& el : clip)
        for (int k = 0; k < el.point_count(); ++k) el.p[k] = sp->matrix.apply(el.p[k]);
    }
    const bezier::Rect area{0, 0, double(shade_->width), double(shade_->height)};
    const mi::EncodedShading encoded = mi::encode_shading(*sp, area);
    ++shade_->painted;
    if (shade_->gradients) {
      if (std::optional<mi::GradientPaint> g = mi::build_gradient(encoded, area, 0.01f)) {
        mi::paint_gradient_rgb(*g, shade_->rgb, shade_->width, shade_->height, &clip);
        ++shade_->native;
        return;
      }
    }
    mi::sample_fill_rgb(encoded, shade_->rgb, shade_->width, shade_->height, &clip);
  }
  void image_line(const mi::ImageRecord& record, bool stencil, const bezier::Affine& m);
  void path_text(mi::PathElements path) {
    if (brief_) {
      out_.text(" box");
      if (path.empty()) return;
      double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
      for (const bezier::PathEl& el : path)
        for (int k = 0; k < el.point_count(); ++k) {
          x0 = std::min(x0, el.p[k].x), y0 = std::min(y0, el.p[k].y);
          x1 = std::max(x1, el.p[k].x), y1 = std::max(y1, el.p[k].y);
        }
      if (x0 > x1) return;  // only closes
      out_.space().num(x0).space().num(y0).space().num(x1).space().num(y1);
      return;
    }
    out_.text(" path");
    static constexpr std::string_view kOps[] = {" M", " L", " Q", " C", " Z"};
    for (const bezier::PathEl& el : path) {
      out_.text(kOps[static_cast<int>(el.kind)]);
      for (int k = 0; k < el.point_count(); ++k) out_.space().num(el.p[k].x).space().num(el.p[k].y);
    }
  }
  void image_text(const mi::ImageRecord& record) {
    out_.space().integer(record.width).space().integer(record.height);
    if (record.is_stencil) out_.text(" mask");
    if (record.interpolate) out_.text(" interpolate");
    if (record.dictionary.contains_key("OC")) out_.text(" oc");
  }

  TraceOut& out_;
  bool brief_;
  const ImageTrace* images_ = nullptr;
  ShadeTarget* shade_ = nullptr;
  std::size_t depth_ = 0;
  std::uint64_t calls_ = 0;
  std::int64_t clips_ = 0;
  std::vector<std::uint8_t> layers_;  // 1 for a knockout layer
  bool prepass_ = false;
  std::vector<PassRecord> passes_;
};

// The image line of --images: what the decoder makes of the record, at the
// size the hint asks, through the document's image cache unless it is off;
// with --dump the pixels and mask go to files.
inline void TraceRecorder::image_line(const mi::ImageRecord& record, bool stencil, const bezier::Affine& m) {
  const ImageTrace& o = *images_;
  ++o.draws;
  out_.text("image obj=");
  std::optional<ms::SyntaxObjRef> ref;
  if (record.xobject && !record.xobject->inline_image) ref = record.xobject->dict().context().current_object();
  std::string file_base;
  if (ref) {
    out_.integer(ref->number).text("/").integer(ref->generation);
    file_base = o.dump_dir + "/p" + std::to_string(o.page) + "-" + std::to_string(ref->number) + "-" +
                std::to_string(ref->generation);
  } else {
    out_.text("inline:").integer(static_cast<std::int64_t>(o.inline_images));
    file_base = o.dump_dir + "/p" + std::to_string(o.page) + "-inline-" + std::to_string(o.inline_images);
    ++o.inline_images;
  }
  if (!record.xobject) {
    out_.text(" decoded=none cache=off warnings=[]");
    out_.end_line();
    return;
  }
  mi::SizeHint hint = o.hint;
  if (o.device_hint) {
    const auto side = [](double x, double y) {
      const double v = std::ceil(std::hypot(x, y) - 1e-6);
      return static_cast<std::uint32_t>(std::clamp(v, 1.0, 1e6));
    };
    hint = std::pair{side(m.a, m.b), side(m.c, m.d)};
  }
  std::vector<std::uint8_t> warnings;
  const mi::SharedWarningSink inner = record.xobject->warning_sink;
  mi::ImageXObject x = record.xobject->with_warning_sink(
      std::make_shared<const mi::WarningSink>([&warnings, inner](mi::InterpreterWarning w) {
        warnings.push_back(static_cast<std::uint8_t>(w));
        if (inner && *inner) (*inner)(w);
      }));
  if (o.no_cache) x.image_cache.reset();
  const std::shared_ptr<mi::ImageCache> cache = x.image_cache ? x.image_cache->cache : nullptr;
  const std::uint64_t before = cache ? cache->decodes() + cache->mask_decodes() : 0;

  mi::SharedDecodedImage decoded;
  mi::SharedMaskImage stencil_mask;
  if (stencil) stencil_mask = mi::decode_stencil_cached(x, hint);
  else decoded = mi::decode_image_cached(x, hint);
  const bool ok = stencil ? stencil_mask != nullptr : decoded != nullptr;
  std::string_view cache_state = "off";
  if (cache) {
    if (cache->decodes() + cache->mask_decodes() != before) cache_state = "miss";
    else cache_state = ok ? "hit" : "neg";
  } else {
    ++o.uncached_decodes;
  }

  const ms::SyntaxDict& dict = record.xobject->dict();
  std::string_view mask_kind = "none";
  if (stencil || record.is_stencil) {
    mask_kind = "stencil";
  } else if (const std::optional<ms::SyntaxStream> smask = dict.get<ms::SyntaxStream>("SMask")) {
    mask_kind = smask->dict().contains_key("Matte") ? "matte" : "smask";
  } else if (dict.get<ms::SyntaxArray>("Mask")) {
    mask_kind = "colorkey";
  } else if (dict.get<ms::SyntaxStream>("Mask")) {
    mask_kind = "stencil";
  } else if (decoded && decoded->mask) {
    mask_kind = "alpha";
  }

  // The colour space and depth as the file gives them; the decoder's when
  // the dictionary leaves them to the data.
  std::optional<mi::RawImageData> raw;
  std::optional<std::uint8_t> dict_bpc = dict.get<std::uint8_t>("BitsPerComponent");
  if (!dict_bpc) dict_bpc = dict.get<std::uint8_t>("BPC");
  const bool need_raw = !stencil && ok && (!record.xobject->color_space || !dict_bpc || !o.dump_dir.empty());
  if (need_raw) raw = mi::decode_image_samples(x, hint);
  mi::SharedColorSpace space = record.xobject->color_space ? *record.xobject->color_space : nullptr;
  if (raw && raw->color_space) space = raw->color_space;
  std::int64_t bpc = stencil ? 1 : dict_bpc.value_or(0);
  if (raw) bpc = raw->bits_per_component;

  if (!ok) {
    out_.text(" decoded=none");
  } else if (stencil) {
    out_.text(" decoded=").integer(stencil_mask->width).text("x").integer(stencil_mask->height);
    out_.text(" pixels=gray");
  } else {
    out_.text(" decoded=").integer(decoded->width).text("x").integer(decoded->height);
    out_.text(decoded->pixels.kind == mi::ImagePixels::Gray ? " pixels=gray" : " pixels=rgb");
  }
  if (stencil) {
    out_.text(" cs=-");
  } else if (space) {
    out_.text(" cs=").text(mi::color_space_family(*space)).text("(").integer(space->num_components()).text(")");
  } else {
    out_.text(" cs=-");
  }
  out_.text(" bpc=");
  if (bpc > 0) out_.integer(bpc);
  else out_.text("-");
  out_.text(" mask=").text(mask_kind);
  out_.text(" sha=");
  if (stencil_mask) out_.text(sha_prefix(stencil_mask->data));
  else if (decoded) out_.text(sha_prefix(decoded->pixels.bytes));
  else out_.text("-");
  out_.text(" mask_sha=");
  if (decoded && decoded->mask) out_.text(sha_prefix(decoded->mask->data));
  else out_.text("-");
  out_.text(" cache=").text(cache_state).text(" warnings=[");
  for (std::size_t i = 0; i < warnings.size(); ++i) {
    if (i) out_.text(",");
    out_.integer(warnings[i]);
  }
  out_.text("]");
  out_.end_line();

  if (o.dump_dir.empty() || !ok) return;
  const auto header = [](const char* magic, std::uint32_t w, std::uint32_t h) {
    return std::string(magic) + "\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
  };
  if (stencil_mask) {
    write_pnm(file_base + ".pgm", header("P5", stencil_mask->width, stencil_mask->height), stencil_mask->data);
    return;
  }
  const bool gray = decoded->pixels.kind == mi::ImagePixels::Gray;
  write_pnm(file_base + (gray ? ".pgm" : ".ppm"), header(gray ? "P5" : "P6", decoded->width, decoded->height),
            decoded->pixels.bytes);
  if (decoded->mask)
    write_pnm(file_base + "-mask.pgm", header("P5", decoded->mask->width, decoded->mask->height),
              decoded->mask->data);
  // DeviceCMYK: the samples after Decode, before conversion.
  if (raw && raw->color_space && raw->color_space->get_if<mi::DeviceCmyk>()) {
    const std::optional<std::vector<std::uint16_t>> samples =
        mi::unpack_samples(raw->data.view(), raw->width, raw->height, *raw->color_space, raw->bits_per_component);
    if (!samples) return;
    const std::vector<float> c =
        mi::samples_to_components(*samples, *raw->color_space, raw->bits_per_component, raw->decode);
    std::vector<std::uint8_t> bytes(c.size());
    for (std::size_t i = 0; i < c.size(); ++i)
      bytes[i] = static_cast<std::uint8_t>(std::lround(std::clamp(c[i], 0.0f, 1.0f) * 255));
    write_pnm(file_base + "-cmyk.pam",
              "P7\nWIDTH " + std::to_string(raw->width) + "\nHEIGHT " + std::to_string(raw->height) +
                  "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE CMYK\nENDHDR\n",
              bytes);
  }
}

static_assert(mi::InterpreterDevice<TraceRecorder>);

// The glyph sink of --device text: one line per glyph the text device keeps
// (the glyph line with its Unicode text) and per marked-content call.
class TextTraceSink : public mi::TextSink {
 public:
  explicit TextTraceSink(TraceOut& out) : out_(out) {}
  std::uint64_t calls() const { return calls_; }

  void glyph(const mi::TextDeviceGlyph& g) override {
    ++calls_;
    out_.text("draw_glyph ");
    TraceRecorder::glyph_fields(out_, g.glyph, g.ctm, g.glyph_transform, g.mode);
    out_.text(" uni=");
    if (!g.unicode) {
      out_.text("-");
    } else if (const char32_t* c = std::get_if<char32_t>(&*g.unicode)) {
      code_point(*c);
    } else {
      const std::u32string& text = std::get<std::u32string>(*g.unicode);
      if (text.empty()) out_.text("-");
      for (std::size_t i = 0; i < text.size(); ++i) {
        if (i) out_.text(",");
        code_point(text[i]);
      }
    }
    out_.end_line();
  }
  void begin_marked_content(std::span<const std::uint8_t> tag, std::optional<std::int32_t> mcid) override {
    ++calls_;
    out_.text("begin_mc tag=").name(tag).text(" mcid=");
    if (mcid) out_.integer(*mcid);
    else out_.text("-");
    out_.end_line();
  }
  void actual_text(std::span<const std::uint8_t> text) override {
    ++calls_;
    out_.text("actual_text ").hex_bytes(text);
    out_.end_line();
  }
  void end_marked_content() override {
    ++calls_;
    out_.text("end_mc");
    out_.end_line();
  }

 private:
  void code_point(char32_t c) {
    char b[16];
    std::snprintf(b, sizeof b, "U+%04X", static_cast<unsigned>(c));
    out_.text(b);
  }
  TraceOut& out_;
  std::uint64_t calls_ = 0;
};

// Ends a page's run as the page renderer does: the saves the content left
// open are undone with their clips, then the clips made outside any save
// are popped too, so that the device ends with every clip popped; the
// interpreter's flags go to the warning sink.
template <mi::InterpreterDevice Device>
void end_page_run(mi::InterpreterContext& context, Device& device) {
  while (context.save_depth() > 1) context.restore_state(device);
  std::vector<std::uint8_t>& base_clips = context.state().clip_kinds;
  while (!base_clips.empty()) {
    if (base_clips.back()) device.pop_clip_path();
    base_clips.pop_back();
  }
  mi::report_thread_flags(context);
}

}  // namespace sarnitex::interp_trace
