#include "maldrin_interpret/font/cff.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>

#include "maldrin_interpret/font/tables.hpp"
#include "support/numeric.hpp"
#include "support/utf8.hpp"

namespace sarnitex::maldrin_interpret {

namespace ft = font_tables;
using support::ByteView;

namespace {

std::uint32_t be(ByteView d, std::size_t pos, std::size_t n) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < n; ++i) v = v << 8 | d[pos + i];
  return v;
}

// A DICT: operator (12 x as 1200 + x) to its operands.
using Dict = std::map<int, std::vector<double>>;

std::optional<double> read_real(ByteView d, std::size_t& pos) {
  std::string text;
  for (;;) {
    if (pos >= d.size()) return std::nullopt;
    std::uint8_t b = d[pos++];
    for (int nib : {b >> 4, b & 15}) {
      if (nib <= 9) text += static_cast<char>('0' + nib);
      else if (nib == 0xA) text += '.';
      else if (nib == 0xB) text += 'E';
      else if (nib == 0xC) text += "E-";
      else if (nib == 0xE) text += '-';
      else if (nib == 0xF) {
        char* end = nullptr;
        double v = std::strtod(text.c_str(), &end);
        if (text.empty() || !std::isfinite(v)) return 0.0;
        return v;
      }
    }
    if (text.size() > 64) return std::nullopt;
  }
}

std::optional<Dict> read_dict(ByteView d) {
  Dict dict;
  std::vector<double> operands;
  std::size_t pos = 0;
  while (pos < d.size()) {
    std::uint8_t b = d[pos];
    if (b <= 21) {
      int op = b;
      ++pos;
      if (b == 12) {
        if (pos >= d.size()) return std::nullopt;
        op = 1200 + d[pos++];
      }
      dict[op] = std::move(operands);
      operands.clear();
    } else if (b == 28) {
      if (pos + 3 > d.size()) return std::nullopt;
      operands.push_back(static_cast<std::int16_t>(be(d, pos + 1, 2)));
      pos += 3;
    } else if (b == 29) {
      if (pos + 5 > d.size()) return std::nullopt;
      operands.push_back(static_cast<std::int32_t>(be(d, pos + 1, 4)));
      pos += 5;
    } else if (b == 30) {
      ++pos;
      auto v = read_real(d, pos);
      if (!v) return std::nullopt;
      operands.push_back(*v);
    } else if (b >= 32 && b <= 246) {
      operands.push_back(b - 139);
      ++pos;
    } else if (b >= 247 && b <= 254) {
      if (pos + 2 > d.size()) return std::nullopt;
      int w = d[pos + 1];
      operands.push_back(b <= 250 ? (b - 247) * 256 + w + 108 : -(b - 251) * 256 - w - 108);
      pos += 2;
    } else {
      return std::nullopt;
    }
    if (operands.size() > 48) return std::nullopt;
  }
  return dict;
}

std::optional<double> dict_num(const Dict& d, int op, std::size_t i = 0) {
  auto it = d.find(op);
  if (it == d.end() || it->second.size() <= i) return std::nullopt;
  return it->second[i];
}

std::optional<std::size_t> dict_offset(const Dict& d, int op, std::size_t i = 0) {
  auto v = dict_num(d, op, i);
  if (!v || *v < 0 || *v > 2147483647.0) return std::nullopt;
  return static_cast<std::size_t>(*v);
}

FontMatrix multiply(const FontMatrix& a, const FontMatrix& b) {
  return {a[0] * b[0] + a[1] * b[2],        a[0] * b[1] + a[1] * b[3],
          a[2] * b[0] + a[3] * b[2],        a[2] * b[1] + a[3] * b[3],
          a[4] * b[0] + a[5] * b[2] + b[4], a[4] * b[1] + a[5] * b[3] + b[5]};
}

std::optional<FontMatrix> dict_matrix(const Dict& d) {
  auto it = d.find(1207);
  if (it == d.end() || it->second.size() != 6) return std::nullopt;
  FontMatrix m;
  for (int i = 0; i < 6; ++i) m[i] = it->second[i];
  return m;
}

std::uint32_t subr_bias(std::uint32_t count) { return count < 1240 ? 107 : count < 33900 ? 1131 : 32768; }

// Reads a private DICT into a subfont; false when it is unusable.
bool read_private(ByteView data, const Dict& font_dict, CffSubfont& sub) {
  auto size = dict_offset(font_dict, 18, 0);
  auto offset = dict_offset(font_dict, 18, 1);
  if (!size || !offset || *offset > data.size() || *size > data.size() - *offset) return false;
  auto priv = read_dict(data.subspan(*offset, *size));
  if (!priv) return false;
  sub.default_width = dict_num(*priv, 20).value_or(0);
  sub.nominal_width = dict_num(*priv, 21).value_or(0);
  if (auto subrs = dict_offset(*priv, 19)) {
    auto index = read_cff_index(data, *offset + *subrs);
    if (!index) return false;
    sub.local_subrs = *index;
  }
  sub.usable = true;
  return true;
}

// ---- Charstrings ----

// Holds back the latest element so that a contour's last line onto its
// start, zero-length lines and moves without segments are left out.
class CharstringSink {
 public:
  CharstringSink(OutlinePen& pen, const FontMatrix& m) : pen_(pen), m_(m) {}

  void move_to(double x, double y) {
    close();
    held_ = Held{PathVerb::MoveTo, {{{x, y}}}};
    start_ = {x, y};
    have_held_ = true;
  }
  void line_to(double x, double y) {
    if (!have_held_) return;
    if (held_.end() == OutlinePoint{x, y}) return;
    flush();
    held_ = Held{PathVerb::LineTo, {{{x, y}}}};
    have_held_ = true;
  }
  void curve_to(double x1, double y1, double x2, double y2, double x, double y) {
    if (!have_held_) return;
    flush();
    held_ = Held{PathVerb::CurveTo, {{{x1, y1}, {x2, y2}, {x, y}}}};
    have_held_ = true;
  }
  // Ends the contour: drops a held move or a held line onto the start.
  void close() {
    if (!have_held_) return;
    bool drop = held_.verb == PathVerb::MoveTo || (held_.verb == PathVerb::LineTo && held_.end() == start_);
    if (!drop) flush();
    have_held_ = false;
    pen_.close();
  }
  OutlinePoint current() const { return have_held_ ? held_.end() : last_; }

 private:
  struct Held {
    PathVerb verb;
    std::array<OutlinePoint, 3> p;
    OutlinePoint end() const { return verb == PathVerb::CurveTo ? p[2] : p[0]; }
  };
  // A damaged font matrix may carry any magnitude: out-of-range values
  // become infinities rather than undefined conversions.
  float tx(const OutlinePoint& p) const { return support::saturating_float((m_[0] * p.x + m_[2] * p.y + m_[4]) * 1000.0); }
  float ty(const OutlinePoint& p) const { return support::saturating_float((m_[1] * p.x + m_[3] * p.y + m_[5]) * 1000.0); }
  void flush() {
    if (!have_held_) return;
    const auto& p = held_.p;
    switch (held_.verb) {
      case PathVerb::MoveTo: pen_.move_to(tx(p[0]), ty(p[0])); break;
      case PathVerb::LineTo: pen_.line_to(tx(p[0]), ty(p[0])); break;
      case PathVerb::CurveTo: pen_.curve_to(tx(p[0]), ty(p[0]), tx(p[1]), ty(p[1]), tx(p[2]), ty(p[2])); break;
      default: break;
    }
    last_ = held_.end();
    have_held_ = false;
  }

  OutlinePen& pen_;
  const FontMatrix& m_;
  Held held_{};
  bool have_held_ = false;
  OutlinePoint start_{};
  OutlinePoint last_{};
};

}  // namespace

std::optional<ByteView> CffIndex::item(std::uint32_t i) const {
  if (i >= count) return std::nullopt;
  std::size_t offsets = 3;
  std::uint32_t a = be(data, offsets + std::size_t(i) * off_size, off_size);
  std::uint32_t b = be(data, offsets + std::size_t(i + 1) * off_size, off_size);
  std::size_t base = offsets + std::size_t(count + 1) * off_size - 1;
  if (a < 1 || b < a || base + b > data.size()) return std::nullopt;
  return data.subspan(base + a, b - a);
}

std::optional<CffIndex> read_cff_index(ByteView data, std::size_t offset) {
  if (offset > data.size() || data.size() - offset < 2) return std::nullopt;
  CffIndex index;
  index.count = be(data, offset, 2);
  if (index.count == 0) {
    index.data = data.subspan(offset, 2);
    index.size = 2;
    return index;
  }
  if (data.size() - offset < 3) return std::nullopt;
  index.off_size = data[offset + 2];
  if (index.off_size < 1 || index.off_size > 4) return std::nullopt;
  std::size_t offsets_end = 3 + std::size_t(index.count + 1) * index.off_size;
  if (data.size() - offset < offsets_end) return std::nullopt;
  std::uint32_t last = be(data, offset + 3 + std::size_t(index.count) * index.off_size, index.off_size);
  if (last < 1 || last - 1 > data.size() - offset - offsets_end) return std::nullopt;
  index.size = offsets_end + last - 1;
  index.data = data.subspan(offset, index.size);
  return index;
}

std::shared_ptr<const CffProgram> CffProgram::open(support::SharedBytes bytes) {
  std::shared_ptr<CffProgram> program = parse(bytes.view());
  if (program) program->bytes_ = std::move(bytes);
  return program;
}

std::shared_ptr<const CffProgram> CffProgram::open_unowned(support::ByteView bytes) { return parse(bytes); }

std::shared_ptr<CffProgram> CffProgram::parse(support::ByteView d) {
  if (d.size() < 4 || d[0] != 1) return nullptr;
  std::size_t pos = d[2];
  auto names = read_cff_index(d, pos);
  if (!names) return nullptr;
  auto tops = read_cff_index(d, pos += names->size);
  if (!tops || tops->count == 0) return nullptr;
  auto strings = read_cff_index(d, pos += tops->size);
  if (!strings) return nullptr;
  auto gsubrs = read_cff_index(d, pos += strings->size);
  if (!gsubrs) return nullptr;
  auto top_bytes = tops->item(0);
  if (!top_bytes) return nullptr;
  auto top = read_dict(*top_bytes);
  if (!top || dict_num(*top, 1206).value_or(2) != 2) return nullptr;
  auto cs_offset = dict_offset(*top, 17);
  if (!cs_offset) return nullptr;
  auto charstrings = read_cff_index(d, *cs_offset);
  if (!charstrings || charstrings->count == 0) return nullptr;

  auto program = std::shared_ptr<CffProgram>(new CffProgram());
  program->strings_ = *strings;
  program->global_subrs_ = *gsubrs;
  program->charstrings_ = *charstrings;
  FontMatrix top_matrix = dict_matrix(*top).value_or(FontMatrix{0.001, 0, 0, 0.001, 0, 0});
  const std::uint32_t n = charstrings->count;

  program->cid_keyed_ = top->contains(1230);
  if (program->cid_keyed_) {
    auto fd_offset = dict_offset(*top, 1236);
    if (!fd_offset) return nullptr;
    auto fdarray = read_cff_index(d, *fd_offset);
    if (!fdarray || fdarray->count == 0) return nullptr;
    for (std::uint32_t i = 0; i < fdarray->count; ++i) {
      CffSubfont sub;
      auto item = fdarray->item(i);
      auto fd = item ? read_dict(*item) : std::nullopt;
      if (fd) {
        read_private(d, *fd, sub);
        // A font dictionary's own matrix multiplies the top one.
        if (auto m = dict_matrix(*fd)) sub.matrix = multiply(*m, top_matrix);
        else sub.matrix = top_matrix;
      }
      program->subfonts_.push_back(sub);
    }
    // FDSelect, formats 0 and 3.
    program->fd_select_.assign(n, 0xFF);
    if (auto sel = dict_offset(*top, 1237); sel && *sel < d.size()) {
      std::size_t p = *sel;
      std::uint8_t format = d[p++];
      if (format == 0 && d.size() - p >= n) {
        for (std::uint32_t g = 0; g < n; ++g) program->fd_select_[g] = d[p + g];
      } else if (format == 3 && d.size() - p >= 2) {
        std::uint32_t ranges = be(d, p, 2);
        p += 2;
        if (d.size() - p >= std::size_t(ranges) * 3 + 2) {
          for (std::uint32_t r = 0; r < ranges; ++r) {
            std::uint32_t first = be(d, p + r * 3, 2);
            std::uint8_t fd = d[p + r * 3 + 2];
            std::uint32_t next = be(d, p + (r + 1) * 3, 2);
            for (std::uint32_t g = first; g < next && g < n; ++g) program->fd_select_[g] = fd;
          }
        }
      }
    }
  } else {
    CffSubfont sub;
    read_private(d, *top, sub);
    sub.matrix = top_matrix;
    program->subfonts_.push_back(sub);
  }
  bool any = false;
  for (const auto& s : program->subfonts_) any = any || s.usable;
  if (!any) return nullptr;

  // Charset: glyph 0 is .notdef; predefined 0, 1, 2 or formats 0, 1, 2.
  auto& charset = program->charset_;
  charset.assign(n, 0);
  std::size_t cs = dict_offset(*top, 15).value_or(0);
  auto predefined = [&](const std::uint16_t* sids, std::size_t size) {
    for (std::uint32_t g = 0; g < n && g < size; ++g) charset[g] = sids[g];
  };
  if (cs == 0 && !program->cid_keyed_) predefined(ft::kCffIsoAdobeCharset, ft::kCffIsoAdobeCharsetSize);
  else if (cs == 1) predefined(ft::kCffExpertCharset, ft::kCffExpertCharsetSize);
  else if (cs == 2) predefined(ft::kCffExpertSubsetCharset, ft::kCffExpertSubsetCharsetSize);
  else if (cs < d.size()) {
    std::size_t p = cs;
    std::uint8_t format = d[p++];
    std::uint32_t g = 1;
    while (g < n) {
      if (format == 0) {
        if (d.size() - p < 2) break;
        charset[g++] = static_cast<std::uint16_t>(be(d, p, 2));
        p += 2;
      } else if (format == 1 || format == 2) {
        std::size_t need = format == 1 ? 3 : 4;
        if (d.size() - p < need) break;
        std::uint32_t first = be(d, p, 2);
        std::uint32_t left = format == 1 ? d[p + 2] : be(d, p + 2, 2);
        p += need;
        for (std::uint32_t k = 0; k <= left && g < n; ++k) charset[g++] = static_cast<std::uint16_t>(first + k);
      } else {
        break;
      }
    }
  }

  // Encoding (name-keyed only): predefined standard (0) or expert (1), or
  // formats 0 and 1 with supplements.
  if (!program->cid_keyed_) {
    std::size_t enc = dict_offset(*top, 16).value_or(0);
    auto& table = program->encoding_;
    if (enc == 0 || enc == 1) {
      const std::uint16_t* sids = enc == 0 ? ft::kCffStandardEncoding : ft::kCffExpertEncoding;
      for (int code = 0; code < 256; ++code) {
        if (sids[code] == 0) continue;
        if (auto g = program->glyph_for_sid(sids[code])) table[code] = static_cast<std::uint16_t>(*g + 1);
      }
      program->has_encoding_ = true;
    } else if (enc < d.size()) {
      std::size_t p = enc;
      std::uint8_t format = d[p++];
      bool ok = true;
      if ((format & 0x7F) == 0) {
        if (p >= d.size()) ok = false;
        std::uint32_t count = ok ? d[p++] : 0;
        for (std::uint32_t g = 1; ok && g <= count; ++g) {
          if (p >= d.size()) break;
          if (g < n) table[d[p]] = static_cast<std::uint16_t>(g + 1);
          ++p;
        }
      } else if ((format & 0x7F) == 1) {
        if (p >= d.size()) ok = false;
        std::uint32_t ranges = ok ? d[p++] : 0;
        std::uint32_t g = 1;
        for (std::uint32_t r = 0; ok && r < ranges && d.size() - p >= 2; ++r, p += 2)
          for (std::uint32_t k = 0; k <= d[p + 1]; ++k, ++g)
            if (d[p] + k < 256 && g < n) table[d[p] + k] = static_cast<std::uint16_t>(g + 1);
      } else {
        ok = false;
      }
      if (ok && (format & 0x80) && p < d.size()) {
        std::uint32_t sups = d[p++];
        for (std::uint32_t s = 0; s < sups && d.size() - p >= 3; ++s, p += 3)
          if (auto g = program->glyph_for_sid(static_cast<std::uint16_t>(be(d, p + 1, 2))))
            table[d[p]] = static_cast<std::uint16_t>(*g + 1);
      }
      program->has_encoding_ = ok;
    }
  }
  return program;
}

std::optional<std::uint16_t> CffProgram::charset_id(std::uint32_t gid) const {
  if (gid >= charset_.size()) return std::nullopt;
  return charset_[gid];
}

std::optional<std::string_view> CffProgram::string_for(std::uint16_t sid) const {
  if (sid < 391) return std::string_view(ft::kCffStandardStrings[sid]);
  auto item = strings_.item(sid - 391u);
  if (!item || !support::is_valid_utf8(support::as_chars(*item))) return std::nullopt;
  return support::as_chars(*item);
}

std::optional<std::string_view> CffProgram::glyph_name(std::uint32_t gid) const {
  if (cid_keyed_) return std::nullopt;
  auto sid = charset_id(gid);
  if (!sid) return std::nullopt;
  return string_for(*sid);
}

std::optional<std::uint32_t> CffProgram::glyph_for_sid(std::uint16_t sid) const {
  for (std::uint32_t g = 0; g < charset_.size(); ++g)
    if (charset_[g] == sid) return g;
  return std::nullopt;
}

std::optional<std::uint32_t> CffProgram::glyph_by_name(std::string_view name) const {
  if (cid_keyed_) return std::nullopt;
  {
    std::lock_guard lock(lookup_mutex_);
    if (!names_built_) {
      names_.reserve(charset_.size());
      for (std::uint32_t g = 0; g < charset_.size(); ++g)
        if (auto n = string_for(charset_[g])) names_.emplace(*n, g);  // the first in charset order stays
      names_built_ = true;
    }
  }
  auto it = names_.find(name);
  if (it == names_.end()) return std::nullopt;
  return it->second;
}

std::optional<std::uint32_t> CffProgram::glyph_for_code(std::uint8_t code) const {
  if (!has_encoding_ || encoding_[code] == 0) return std::nullopt;
  return encoding_[code] - 1u;
}

std::optional<std::uint32_t> CffProgram::glyph_for_cid(std::uint32_t cid) const {
  if (!cid_keyed_) {
    if (cid < glyph_count()) return cid;
    return std::nullopt;
  }
  {
    std::lock_guard lock(lookup_mutex_);
    if (!cids_built_) {
      for (std::uint32_t g = 0; g < charset_.size(); ++g) cids_.emplace(charset_[g], g);
      cids_built_ = true;
    }
  }
  if (cid > 0xFFFF) return std::nullopt;
  auto it = cids_.find(static_cast<std::uint16_t>(cid));
  if (it == cids_.end()) return std::nullopt;
  return it->second;
}

int CffProgram::subfont_of(std::uint32_t gid) const {
  if (!cid_keyed_) return 0;
  if (gid >= fd_select_.size()) return -1;
  return fd_select_[gid];
}

namespace {

struct Interpreter {
  const CffProgram& program;
  const CffSubfont& sub;
  const CffIndex& global_subrs;
  CharstringSink sink;
  std::array<double, kCffMaxStack> stack{};
  int sp = 0;
  double x = 0, y = 0;
  int stems = 0;
  bool width_done = false;
  bool has_width = false;
  double width = 0;
  std::uint32_t operators = 0;
  bool ended = false;
  std::array<double, 32> transient{};
  // seac: endchar with four arguments draws two other glyphs.
  std::optional<std::array<double, 4>> seac{};

  bool push(double v) {
    if (sp >= kCffMaxStack) return false;
    stack[sp++] = v;
    return true;
  }
  void take_width(bool odd) {
    if (!width_done && odd && sp > 0) {
      has_width = true;
      width = sub.nominal_width + stack[0];
      for (int i = 1; i < sp; ++i) stack[i - 1] = stack[i];
      --sp;
    }
    width_done = true;
  }
  void line(double dx, double dy) {
    x += dx;
    y += dy;
    sink.line_to(x, y);
  }
  void curve(double dx1, double dy1, double dx2, double dy2, double dx3, double dy3) {
    double x1 = x + dx1, y1 = y + dy1, x2 = x1 + dx2, y2 = y1 + dy2;
    x = x2 + dx3;
    y = y2 + dy3;
    sink.curve_to(x1, y1, x2, y2, x, y);
  }

  // Runs one charstring; false on a defect (the outline keeps what was drawn).
  bool run(ByteView cs, int depth) {
    if (depth > kCffMaxSubrDepth) return false;
    std::size_t pos = 0;
    while (pos < cs.size()) {
      if (ended) return true;
      std::uint8_t b = cs[pos++];
      if (b >= 32 || b == 28) {
        double v;
        if (b == 28) {
          if (pos + 2 > cs.size()) return false;
          v = static_cast<std::int16_t>(cs[pos] << 8 | cs[pos + 1]);
          pos += 2;
        } else if (b <= 246) {
          v = b - 139;
        } else if (b <= 250) {
          if (pos >= cs.size()) return false;
          v = (b - 247) * 256 + cs[pos++] + 108;
        } else if (b <= 254) {
          if (pos >= cs.size()) return false;
          v = -(b - 251) * 256 - cs[pos++] - 108;
        } else {
          if (pos + 4 > cs.size()) return false;
          std::int32_t f = static_cast<std::int32_t>(std::uint32_t(cs[pos]) << 24 | std::uint32_t(cs[pos + 1]) << 16 |
                                                     std::uint32_t(cs[pos + 2]) << 8 | cs[pos + 3]);
          v = f / 65536.0;
          pos += 4;
        }
        if (!push(v)) return false;
        continue;
      }
      if (++operators > kCffMaxOperators) return false;
      int op = b;
      if (b == 12) {
        if (pos >= cs.size()) return false;
        op = 1200 + cs[pos++];
      }
      switch (op) {
        case 1: case 3: case 18: case 23:  // stems
          take_width(sp % 2 == 1);
          stems += sp / 2;
          sp = 0;
          break;
        case 19: case 20: {  // hintmask, cntrmask
          take_width(sp % 2 == 1);
          stems += sp / 2;
          sp = 0;
          pos += (stems + 7) / 8;
          if (pos > cs.size()) return false;
          break;
        }
        case 21:  // rmoveto
          take_width(sp > 2);
          if (sp < 2) return false;
          x += stack[sp - 2];
          y += stack[sp - 1];
          sink.move_to(x, y);
          sp = 0;
          break;
        case 22: case 4:  // hmoveto, vmoveto
          take_width(sp > 1);
          if (sp < 1) return false;
          if (op == 22) x += stack[sp - 1];
          else y += stack[sp - 1];
          sink.move_to(x, y);
          sp = 0;
          break;
        case 5:  // rlineto
          for (int i = 0; i + 1 < sp; i += 2) line(stack[i], stack[i + 1]);
          sp = 0;
          break;
        case 6: case 7: {  // hlineto, vlineto
          bool horizontal = op == 6;
          for (int i = 0; i < sp; ++i, horizontal = !horizontal)
            horizontal ? line(stack[i], 0) : line(0, stack[i]);
          sp = 0;
          break;
        }
        case 8:  // rrcurveto
          for (int i = 0; i + 5 < sp; i += 6) curve(stack[i], stack[i + 1], stack[i + 2], stack[i + 3], stack[i + 4], stack[i + 5]);
          sp = 0;
          break;
        case 24: {  // rcurveline
          int i = 0;
          for (; i + 5 < sp - 2; i += 6) curve(stack[i], stack[i + 1], stack[i + 2], stack[i + 3], stack[i + 4], stack[i + 5]);
          if (i + 1 < sp) line(stack[i], stack[i + 1]);
          sp = 0;
          break;
        }
        case 25: {  // rlinecurve
          int i = 0;
          for (; i + 1 < sp - 6; i += 2) line(stack[i], stack[i + 1]);
          if (i + 5 < sp) curve(stack[i], stack[i + 1], stack[i + 2], stack[i + 3], stack[i + 4], stack[i + 5]);
          sp = 0;
          break;
        }
        case 26: {  // vvcurveto
          int i = 0;
          double dx1 = 0;
          if (sp % 2 == 1) dx1 = stack[i++];
          for (; i + 3 < sp; i += 4) {
            curve(dx1, stack[i], stack[i + 1], stack[i + 2], 0, stack[i + 3]);
            dx1 = 0;
          }
          sp = 0;
          break;
        }
        case 27: {  // hhcurveto
          int i = 0;
          double dy1 = 0;
          if (sp % 2 == 1) dy1 = stack[i++];
          for (; i + 3 < sp; i += 4) {
            curve(stack[i], dy1, stack[i + 1], stack[i + 2], stack[i + 3], 0);
            dy1 = 0;
          }
          sp = 0;
          break;
        }
        case 30: case 31: {  // vhcurveto, hvcurveto
          bool horizontal = op == 31;
          int i = 0;
          while (i + 3 < sp) {
            bool last = sp - i == 5;
            double extra = last ? stack[i + 4] : 0;
            if (horizontal) curve(stack[i], 0, stack[i + 1], stack[i + 2], extra, stack[i + 3]);
            else curve(0, stack[i], stack[i + 1], stack[i + 2], stack[i + 3], extra);
            i += last ? 5 : 4;
            horizontal = !horizontal;
          }
          sp = 0;
          break;
        }
        case 1235:  // flex
          if (sp < 13) return false;
          curve(stack[0], stack[1], stack[2], stack[3], stack[4], stack[5]);
          curve(stack[6], stack[7], stack[8], stack[9], stack[10], stack[11]);
          sp = 0;
          break;
        case 1234: {  // hflex
          if (sp < 7) return false;
          double y0 = y;
          curve(stack[0], 0, stack[1], stack[2], stack[3], 0);
          curve(stack[4], 0, stack[5], y0 - y, stack[6], 0);
          sp = 0;
          break;
        }
        case 1236: {  // hflex1
          if (sp < 9) return false;
          double y0 = y;
          curve(stack[0], stack[1], stack[2], stack[3], stack[4], 0);
          curve(stack[5], 0, stack[6], stack[7], stack[8], y0 - y - stack[7]);
          // Keep the end on the starting height.
          sp = 0;
          break;
        }
        case 1237: {  // flex1
          if (sp < 11) return false;
          double dx = 0, dy = 0;
          for (int i = 0; i < 10; i += 2) {
            dx += stack[i];
            dy += stack[i + 1];
          }
          bool horizontal = std::fabs(dx) > std::fabs(dy);
          double x0 = x, y0 = y;
          curve(stack[0], stack[1], stack[2], stack[3], stack[4], stack[5]);
          double c2x = x + stack[6] + stack[8], c2y = y + stack[7] + stack[9];
          double lx = horizontal ? stack[10] : x0 - c2x;
          double ly = horizontal ? y0 - c2y : stack[10];
          curve(stack[6], stack[7], stack[8], stack[9], lx, ly);
          sp = 0;
          break;
        }
        case 10: case 29: {  // callsubr, callgsubr
          if (sp < 1) return false;
          const CffIndex& subrs = op == 10 ? sub.local_subrs : global_subrs;
          double index = stack[--sp] + subr_bias(subrs.count);
          if (!(index >= 0) || index >= subrs.count) return false;
          auto body = subrs.item(static_cast<std::uint32_t>(index));
          if (!body || !run(*body, depth + 1)) return false;
          break;
        }
        case 11:  // return
          return true;
        case 14:  // endchar
          take_width(sp == 1 || sp == 5);
          if (sp >= 4) seac = std::array<double, 4>{stack[sp - 4], stack[sp - 3], stack[sp - 2], stack[sp - 1]};
          sink.close();
          ended = true;
          sp = 0;
          return true;
        // Arithmetic and storage.
        case 1203: if (sp < 2) return false; stack[sp - 2] = (stack[sp - 2] != 0 && stack[sp - 1] != 0); --sp; break;
        case 1204: if (sp < 2) return false; stack[sp - 2] = (stack[sp - 2] != 0 || stack[sp - 1] != 0); --sp; break;
        case 1205: if (sp < 1) return false; stack[sp - 1] = stack[sp - 1] == 0; break;
        case 1209: if (sp < 1) return false; stack[sp - 1] = std::fabs(stack[sp - 1]); break;
        case 1210: if (sp < 2) return false; stack[sp - 2] += stack[sp - 1]; --sp; break;
        case 1211: if (sp < 2) return false; stack[sp - 2] -= stack[sp - 1]; --sp; break;
        case 1212: if (sp < 2 || stack[sp - 1] == 0) return false; stack[sp - 2] /= stack[sp - 1]; --sp; break;
        case 1214: if (sp < 1) return false; stack[sp - 1] = -stack[sp - 1]; break;
        case 1215: if (sp < 2) return false; stack[sp - 2] = stack[sp - 2] == stack[sp - 1]; --sp; break;
        case 1218: if (sp < 1) return false; --sp; break;
        case 1220: {  // put
          if (sp < 2) return false;
          double i = stack[sp - 1];
          if (!(i >= 0 && i < 32)) return false;
          transient[static_cast<int>(i)] = stack[sp - 2];
          sp -= 2;
          break;
        }
        case 1221: {  // get
          if (sp < 1) return false;
          double i = stack[sp - 1];
          if (!(i >= 0 && i < 32)) return false;
          stack[sp - 1] = transient[static_cast<int>(i)];
          break;
        }
        case 1222:  // ifelse
          if (sp < 4) return false;
          stack[sp - 4] = stack[sp - 2] <= stack[sp - 1] ? stack[sp - 4] : stack[sp - 3];
          sp -= 3;
          break;
        case 1223: if (!push(0.5)) return false; break;  // random: a fixed value
        case 1224: if (sp < 2) return false; stack[sp - 2] *= stack[sp - 1]; --sp; break;
        case 1226: if (sp < 1 || stack[sp - 1] < 0) return false; stack[sp - 1] = std::sqrt(stack[sp - 1]); break;
        case 1227: if (sp < 1 || !push(stack[sp - 1])) return false; break;
        case 1228: if (sp < 2) return false; std::swap(stack[sp - 1], stack[sp - 2]); break;
        case 1229: {  // index
          if (sp < 1) return false;
          double i = stack[sp - 1];
          int k = i < 0 ? 0 : static_cast<int>(std::min(i, 47.0));
          if (k >= sp - 1) return false;
          stack[sp - 1] = stack[sp - 2 - k];
          break;
        }
        case 1230: {  // roll
          if (sp < 2) return false;
          double nd = stack[sp - 2], jd = stack[sp - 1];
          sp -= 2;
          if (!(nd >= 1 && nd <= sp) || !std::isfinite(jd)) return false;
          int n = static_cast<int>(nd);
          int j = static_cast<int>(std::fmod(jd, n));
          if (j < 0) j += n;
          std::rotate(stack.begin() + (sp - n), stack.begin() + (sp - j), stack.begin() + sp);
          break;
        }
        default:
          return false;
      }
    }
    return true;
  }
};

}  // namespace

CffGlyph CffProgram::glyph(std::uint32_t gid) const {
  CffGlyph out;
  int fd = subfont_of(gid);
  if (fd < 0 || static_cast<std::size_t>(fd) >= subfonts_.size() || !subfonts_[fd].usable) return out;
  const CffSubfont& sub = subfonts_[fd];
  auto cs = charstrings_.item(gid);
  if (!cs) return out;
  OutlinePen pen;
  Interpreter it{*this, sub, global_subrs_, CharstringSink(pen, sub.matrix)};
  bool ok = it.run(*cs, 0);
  double width = it.has_width ? it.width : sub.default_width;
  out.advance = width * sub.matrix[0] * 1000.0;
  if (ok && it.seac && !cid_keyed_) {
    // An accented glyph: the base, then the accent moved by (adx, ady).
    auto [adx, ady, bchar, achar] = *it.seac;
    auto code_glyph = [&](double c) -> std::optional<std::uint32_t> {
      if (!(c >= 0 && c < 256)) return std::nullopt;
      std::uint16_t sid = font_tables::kCffStandardEncoding[static_cast<int>(c)];
      if (sid == 0) return std::nullopt;
      return glyph_for_sid(sid);
    };
    auto base = code_glyph(bchar), accent = code_glyph(achar);
    if (base && accent) {
      OutlinePen seac_pen;
      for (int part = 0; part < 2; ++part) {
        auto part_cs = charstrings_.item(part == 0 ? *base : *accent);
        if (!part_cs) break;
        Interpreter sub_it{*this, sub, global_subrs_, CharstringSink(seac_pen, sub.matrix)};
        if (part == 1) {
          sub_it.x = adx;
          sub_it.y = ady;
        }
        sub_it.run(*part_cs, 1);
        sub_it.sink.close();
      }
      out.path = seac_pen.take();
      out.complete = true;
      return out;
    }
  }
  if (ok) it.sink.close();
  out.path = pen.take();
  out.complete = ok;
  return out;
}

}  // namespace sarnitex::maldrin_interpret
