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
    if (!c) return "pattern";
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
};

}  // namespace sarnitex::maldrin_interpret::testing
