#pragma once
// The recording device of interp_trace: one text line per device call, with
// its arguments in order. Questions are answered as the page raster device
// answers them: a stack of layer flags (knockout or not), a knockout
// pre-pass flag and the records of knockout passes.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bezier/path.hpp"
#include "maldrin_interpret/color_convert.hpp"
#include "maldrin_interpret/device.hpp"
#include "maldrin_interpret/interpret.hpp"
#include "maldrin_interpret/interpreter_context.hpp"
#include "maldrin_interpret/soft_mask.hpp"

namespace sarnitex::interp_trace {

namespace mi = sarnitex::maldrin_interpret;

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

class TraceRecorder {
 public:
  TraceRecorder(TraceOut& out, bool brief) : out_(out), brief_(brief) {}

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
  }
  void draw_rect(const bezier::Rect& r, const bezier::Affine& m, const mi::Paint& paint, const mi::DrawMode& mode) {
    begin("draw_rect").space();
    mode_text(mode);
    matrix_text(" ctm ", m);
    paint_text(paint);
    out_.text(" rect ").num(r.x0).space().num(r.y0).space().num(r.x1).space().num(r.y1);
    out_.end_line();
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
  void draw_glyph(const mi::TextGlyph& glyph, const bezier::Affine& m, const bezier::Affine& glyph_transform,
                  const mi::Paint& paint, const mi::DrawMode& mode) {
    begin("draw_glyph").space();
    mode_text(mode);
    matrix_text(" ctm ", m);
    matrix_text(" glyph_transform ", glyph_transform);
    paint_text(paint);
    if (const auto* outline = std::get_if<mi::TextGlyph::Outline>(&glyph.glyph)) {
      static constexpr std::string_view kKinds[] = {"type1", "truetype", "type0"};
      out_.text(" glyph ").text(kKinds[outline->kind()]).text(" gid ").integer(outline->glyph_id);
      out_.text(" code ").integer(outline->code);
    } else {
      out_.text(" glyph type3");
    }
    out_.end_line();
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
      const bool shading = *pattern && std::holds_alternative<mi::ShadingPattern>((*pattern)->value);
      out_.text(shading ? " paint shading" : " paint pattern");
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
  std::uint64_t calls_ = 0;
  std::int64_t clips_ = 0;
  std::vector<std::uint8_t> layers_;  // 1 for a knockout layer
  bool prepass_ = false;
  std::vector<PassRecord> passes_;
};

static_assert(mi::InterpreterDevice<TraceRecorder>);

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
