#pragma once
// A device for tests that writes every call it receives as one line.
#include <sstream>
#include <string>
#include <vector>

#include "maldrin_interpret/device.hpp"

namespace sarnitex::maldrin_interpret::testing {

using bezier::Affine;
using bezier::Rect;
using PathElement = bezier::PathEl;

inline std::string text(const std::optional<std::vector<PathElement>>& p) {
  if (!p) return "none";
  std::ostringstream out;
  out.precision(8);
  for (const PathElement& el : *p) {
    for (int k = 0; k < el.point_count(); ++k) out << el.p[k].x << " " << el.p[k].y << " ";
    out << "mlqch"[static_cast<int>(el.kind)] << " ";
  }
  std::string s = out.str();
  if (!s.empty()) s.pop_back();
  return s;
}

// Every device call as one line.
struct RecordingDevice : NullDevice {
  std::vector<std::string> calls;
  bool flagged = false;

  static std::string shape(std::span<const PathElement> p) { return text(std::vector<PathElement>(p.begin(), p.end())); }
  static std::string mode_text(const DrawMode& mode) {
    if (const FillRule* rule = std::get_if<FillRule>(&mode)) return *rule == FillRule::NonZero ? "fill" : "fill*";
    const StrokeProps& s = std::get<StrokeProps>(mode);
    std::ostringstream out;
    out << "stroke w=" << s.line_width << " cap=" << int(s.line_cap) << " join=" << int(s.line_join)
        << " dash=" << s.dash_array.size();
    return out.str();
  }
  static std::string paint_text(const Paint& paint) {
    const Color* c = std::get_if<Color>(&paint);
    if (!c) {
      const SharedPattern& p = std::get<SharedPattern>(paint);
      if (const ShadingPattern* s = p ? std::get_if<ShadingPattern>(&p->value) : nullptr) {
        std::ostringstream out;
        out << "shading a=" << s->opacity;
        return out.str();
      }
      return "pattern";
    }
    std::ostringstream out;
    out << color_space_family(*c->color_space) << " a=" << c->alpha;
    return out.str();
  }
  static std::string matrix(const Affine& m) {
    std::ostringstream out;
    out << "[" << m.a << " " << m.b << " " << m.c << " " << m.d << " " << m.e << " " << m.f << "]";
    return out.str();
  }

  void set_soft_mask(const SharedSoftMask& m) { calls.push_back(m ? "mask" : "mask none"); }
  void set_blend_mode(BlendMode b) { calls.push_back("blend " + std::to_string(b)); }
  void draw_path(PathElements p, const Affine& m, const Paint& paint, const DrawMode& mode) {
    calls.push_back("path " + mode_text(mode) + " " + matrix(m) + " " + paint_text(paint) + " " + shape(p));
  }
  void draw_rect(const Rect& r, const Affine& m, const Paint& paint, const DrawMode& mode) {
    std::ostringstream out;
    out << "rect " << mode_text(mode) << " " << matrix(m) << " " << paint_text(paint) << " " << r.x0 << " " << r.y0
        << " " << r.x1 << " " << r.y1;
    calls.push_back(out.str());
  }
  void push_clip_path(PathElements p, FillRule rule) {
    calls.push_back(std::string("clip ") + (rule == FillRule::NonZero ? "nonzero " : "evenodd ") + shape(p));
  }
  void pop_clip_path() { calls.push_back("pop clip"); }
  bool inside_flagged_layer() { return flagged; }
  void push_transparency_group(float opacity, const SharedSoftMask& m, BlendMode b) {
    std::ostringstream out;
    out << "group " << opacity << (m ? " mask" : " nomask") << " blend " << int(b);
    calls.push_back(out.str());
  }
  void flag_knockout_layer() { calls.push_back("knockout"); }
  void pop_transparency_group() { calls.push_back("pop group"); }

  // The group hooks: answers a test sets, every call recorded.
  bool prepass = false;
  std::vector<BlendMode> pass_modes;  // what end_knockout_pass answers
  bool draw_cmyk_groups = false;      // what draw_isolated_cmyk_group answers
  bool in_knockout_prepass() { return prepass; }
  void begin_knockout_prepass() {
    prepass = true;
    calls.push_back("begin prepass");
  }
  void end_knockout_prepass() {
    prepass = false;
    calls.push_back("end prepass");
  }
  void begin_knockout_pass(BlendMode b) { calls.push_back("begin pass " + std::to_string(b)); }
  std::vector<BlendMode> end_knockout_pass() {
    calls.push_back("end pass");
    return pass_modes;
  }
  void note_isolated_group(bool cmyk) { calls.push_back(cmyk ? "isolated cmyk" : "isolated"); }
  bool draw_isolated_cmyk_group(const GroupSnapshot&) {
    calls.push_back("cmyk group");
    return draw_cmyk_groups;
  }
  void knock_out_image(const ImageRecord& r, const Affine& m) {
    calls.push_back("knock out " + std::to_string(r.width) + "x" + std::to_string(r.height) + " " + matrix(m));
  }
  void draw_image(const ImageDraw& image, const Affine& m) {
    const ImageRecord& r = *image.record();
    std::string line = std::string(image.is_stencil() ? "stencil " : "image ") + std::to_string(r.width) + "x" +
                       std::to_string(r.height) + " " + matrix(m);
    if (const ImageDraw::Stencil* s = std::get_if<ImageDraw::Stencil>(&image.value)) line += " " + paint_text(s->paint);
    calls.push_back(line);
  }
};

// Only the calls that draw, clip or open layers, without the mask and
// blend-mode calls that come before every drawing.
inline std::vector<std::string> drawing_calls(const std::vector<std::string>& calls) {
  std::vector<std::string> out;
  for (const std::string& call : calls)
    if (call.rfind("mask", 0) != 0 && call.rfind("blend", 0) != 0) out.push_back(call);
  return out;
}

}  // namespace sarnitex::maldrin_interpret::testing
