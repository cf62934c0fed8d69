#include "maldrin_interpret/font/sfnt.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "maldrin_interpret/font/freetype_face.hpp"
#include "maldrin_interpret/font/tables.hpp"
#include "support/utf8.hpp"

namespace sarnitex::maldrin_interpret {

using support::ByteView;

namespace {

std::uint32_t be(ByteView d, std::size_t pos, std::size_t n) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < n; ++i) v = v << 8 | d[pos + i];
  return v;
}
bool fits(ByteView d, std::size_t pos, std::size_t n) { return pos <= d.size() && n <= d.size() - pos; }

// The offset of face `index`'s table directory, or none.
std::optional<std::size_t> face_directory(ByteView d, std::uint32_t index) {
  if (!fits(d, 0, 12)) return std::nullopt;
  if (std::memcmp(d.data(), "ttcf", 4) == 0) {
    std::uint32_t count = be(d, 8, 4);
    if (index >= count || !fits(d, 12 + 4 * std::size_t(index), 4)) return std::nullopt;
    std::size_t off = be(d, 12 + 4 * std::size_t(index), 4);
    if (!fits(d, off, 12)) return std::nullopt;
    return off;
  }
  if (index != 0) return std::nullopt;
  return std::size_t{0};
}

struct TableRecord {
  std::size_t record;  // offset of the directory record
  std::size_t offset;
  std::size_t length;
};

std::optional<TableRecord> find_table(ByteView d, std::size_t dir, std::string_view tag) {
  if (!fits(d, dir, 12)) return std::nullopt;
  std::uint32_t count = be(d, dir + 4, 2);
  for (std::uint32_t i = 0; i < count; ++i) {
    std::size_t rec = dir + 12 + 16 * std::size_t(i);
    if (!fits(d, rec, 16)) return std::nullopt;
    if (std::memcmp(&d[rec], tag.data(), 4) != 0) continue;
    std::size_t off = be(d, rec + 8, 4), len = be(d, rec + 12, 4);
    if (!fits(d, off, len)) return std::nullopt;
    return TableRecord{rec, off, len};
  }
  return std::nullopt;
}

}  // namespace

OpenTypeProgram::~OpenTypeProgram() = default;

std::shared_ptr<const OpenTypeProgram> OpenTypeProgram::open(support::SharedBytes data, std::uint32_t face_index) {
  auto dir = face_directory(data.view(), face_index);
  if (!dir) return nullptr;
  auto first = open_freetype(data.view(), face_index);
  if (!first) return nullptr;
  first.reset();

  // Repair an out-of-range loca format from the loca table's length.
  ByteView d = data.view();
  auto head = find_table(d, *dir, "head");
  auto maxp = find_table(d, *dir, "maxp");
  auto loca = find_table(d, *dir, "loca");
  if (head && head->length >= 54 && maxp && maxp->length >= 6 && loca) {
    std::uint32_t format = be(d, head->offset + 50, 2);
    std::uint64_t glyphs = be(d, maxp->offset + 4, 2);
    if (format >= 2 && loca->length >= (glyphs + 1) * 2) {
      std::size_t o = be(d, head->record + 8, 4);
      if (o + 52 <= d.size()) {
        support::Bytes copy(d.begin(), d.end());
        std::uint16_t fixed = loca->length >= (glyphs + 1) * 4 ? 1 : 0;
        copy[o + 50] = 0;
        copy[o + 51] = static_cast<std::uint8_t>(fixed);
        data = support::SharedBytes(std::move(copy));
        d = data.view();
      }
    }
  }
  auto ft = open_freetype(d, face_index);
  if (!ft) return nullptr;

  // Refuse 'post' versions that are not read.
  if (auto post = find_table(d, *dir, "post"); post && post->length >= 32) {
    std::uint32_t v = be(d, post->offset, 4);
    std::uint32_t major = v >> 16, minor = (v & 0xFFFF) >> 12;
    bool ok = ((major == 1 || major == 3) && minor == 0) || (major == 2 && (minor == 0 || minor == 5)) ||
              v == 1 || v == 2 || v == 3;
    if (!ok) return nullptr;
  }

  auto program = std::shared_ptr<OpenTypeProgram>(new OpenTypeProgram());
  program->data_ = data;
  program->face_offset_ = *dir;
  program->glyph_count_ = static_cast<std::uint32_t>(std::max<FT_Long>(0, ft->face->num_glyphs));
  program->units_per_em_ = ft->face->units_per_EM ? ft->face->units_per_EM : 1000;
  program->tricky_ = FT_IS_TRICKY(ft->face);
  if (auto cff = find_table(d, *dir, "CFF ")) {
    program->cff_ = CffProgram::open(support::SharedBytes(support::Bytes(d.begin() + cff->offset, d.begin() + cff->offset + cff->length)));
  }
  if (program->tricky_) FT_Set_Char_Size(ft->face, 0, 1000 * 64, 72, 72);
  program->ft_ = std::move(ft);
  return program;
}

std::optional<ByteView> OpenTypeProgram::table(std::string_view tag) const {
  if (tag.size() != 4) return std::nullopt;
  auto t = find_table(data_.view(), face_offset_, tag);
  if (!t) return std::nullopt;
  return data_.view().subspan(t->offset, t->length);
}

std::optional<float> OpenTypeProgram::advance_width(std::uint32_t gid) const {
  if (gid >= glyph_count_) return std::nullopt;
  auto hhea = table("hhea");
  auto hmtx = table("hmtx");
  if (!hhea || !hmtx || hhea->size() < 36) return std::nullopt;
  std::uint32_t metrics = be(*hhea, 34, 2);
  if (metrics == 0) return std::nullopt;
  std::uint32_t index = std::min(gid, metrics - 1);
  if (!fits(*hmtx, 4 * std::size_t(index), 2)) return std::nullopt;
  return static_cast<float>(be(*hmtx, 4 * std::size_t(index), 2) * 1000.0 / units_per_em_);
}

OutlinePath OpenTypeProgram::glyph_outline(std::uint32_t gid) const {
  if (cff_) return cff_->glyph(gid).path;
  if (gid >= glyph_count_ || !ft_) return {};
  std::lock_guard lock(ft_mutex_);
  FT_Face face = ft_->face;
  struct {
    double scale;
  } c{1000.0 / units_per_em_};
  // Linear advances go unused (widths come from 'hmtx'): not scaled.
  FT_Int32 flags = FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_LINEAR_DESIGN;
  if (tricky_) {
    // Drawn through the instruction interpreter at 1000 pixels per em.
    flags = FT_LOAD_DEFAULT;
    c.scale = 1.0 / 64.0;
  }
  if (FT_Load_Glyph(face, gid, flags) != 0 || face->glyph->format != FT_GLYPH_FORMAT_OUTLINE) return {};
  return decompose_outline(&face->glyph->outline, c.scale);
}

std::vector<std::optional<std::string>> read_pascal_strings(ByteView bytes) {
  std::vector<std::optional<std::string>> out;
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    std::size_t len = bytes[pos];
    if (len >= bytes.size() - pos) break;
    std::string_view s(reinterpret_cast<const char*>(&bytes[pos + 1]), len);
    if (support::is_valid_utf8(s)) out.emplace_back(std::string(s));
    else out.emplace_back(std::string());
    pos += 1 + len;
  }
  return out;
}

GlyphNameMap post_glyph_names(ByteView post) {
  GlyphNameMap map;
  if (post.size() < 32) return map;
  support::Bytes repaired;
  if (post[0] == 0 && post[1] == 0 && post[2] == 0 && post[3] >= 1 && post[3] <= 3) {
    repaired.assign(post.begin(), post.end());
    repaired[1] = post[3];
    repaired[3] = 0;
    post = repaired;
  }
  std::uint32_t major = be(post, 0, 2), minor = post[2] >> 4;
  if (major == 1 && minor == 0) {
    for (std::uint32_t i = 0; i < 258; ++i) map[font_tables::kMacGlyphNames[i]] = i;
    return map;
  }
  if (major != 2 || minor != 0 || post.size() <= 33) return map;
  std::uint32_t count = be(post, 32, 2);
  if (count == 0 || post.size() <= 34 + 2 * std::size_t(count)) return map;
  auto strings = read_pascal_strings(post.subspan(34 + 2 * std::size_t(count)));
  map.reserve(count);
  for (std::uint32_t gid = 0; gid < count; ++gid) {
    std::uint32_t index = be(post, 34 + 2 * std::size_t(gid), 2);
    if (index < 258) {
      map[font_tables::kMacGlyphNames[index]] = gid;
    } else if (index - 258 < strings.size()) {
      const auto& s = strings[index - 258];
      if (s && !s->empty()) map[*s] = gid;
    }
  }
  return map;
}

GlyphNameMap post_glyph_names(const OpenTypeProgram& program) {
  auto post = program.table("post");
  if (!post) return {};
  return post_glyph_names(*post);
}

std::vector<CmapSubtable> read_cmap_subtables(ByteView cmap) {
  std::vector<CmapSubtable> out;
  if (cmap.size() < 4) return out;
  std::uint32_t count = be(cmap, 2, 2);
  if (!fits(cmap, 4, 8 * std::size_t(count))) return out;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::size_t rec = 4 + 8 * std::size_t(i);
    CmapSubtable s;
    s.platform = static_cast<std::uint16_t>(be(cmap, rec, 2));
    s.encoding = static_cast<std::uint16_t>(be(cmap, rec + 2, 2));
    std::size_t off = be(cmap, rec + 4, 4);
    if (off == 0 || !fits(cmap, off, 4)) continue;
    s.format = static_cast<std::uint16_t>(be(cmap, off, 2));
    std::size_t length;
    switch (s.format) {
      case 0: case 4: case 6: length = be(cmap, off + 2, 2); break;
      case 10: case 12: case 13:
        if (!fits(cmap, off, 8)) continue;
        length = be(cmap, off + 4, 4);
        break;
      case 14:
        if (!fits(cmap, off, 6)) continue;
        length = be(cmap, off + 2, 4);
        break;
      default: continue;
    }
    s.data = cmap.subspan(off, std::min(length, cmap.size() - off));
    out.push_back(s);
  }
  return out;
}

std::optional<std::uint32_t> cmap_lookup(const CmapSubtable& s, std::uint32_t c) {
  ByteView d = s.data;
  std::uint32_t gid = 0;
  switch (s.format) {
    case 0:
      if (c < 256 && fits(d, 6 + c, 1)) gid = d[6 + c];
      break;
    case 4: {
      if (c > 0xFFFF || !fits(d, 0, 14)) break;
      std::size_t segs = be(d, 6, 2) / 2;
      std::size_t ends = 14, starts = ends + 2 * segs + 2, deltas = starts + 2 * segs, ranges = deltas + 2 * segs;
      if (!fits(d, ranges, 2 * segs)) break;
      std::size_t lo = 0, hi = segs;
      while (lo < hi) {  // the first segment whose end is not below c
        std::size_t mid = (lo + hi) / 2;
        if (be(d, ends + 2 * mid, 2) < c) lo = mid + 1;
        else hi = mid;
      }
      if (lo >= segs) break;
      std::uint32_t start = be(d, starts + 2 * lo, 2);
      if (c < start) break;
      std::uint32_t delta = be(d, deltas + 2 * lo, 2);
      std::uint32_t range = be(d, ranges + 2 * lo, 2);
      if (range == 0) {
        gid = (c + delta) & 0xFFFF;
      } else {
        std::size_t at = ranges + 2 * lo + range + 2 * std::size_t(c - start);
        if (!fits(d, at, 2)) break;
        gid = be(d, at, 2);
        if (gid != 0) gid = (gid + delta) & 0xFFFF;
      }
      break;
    }
    case 6: {
      if (!fits(d, 0, 10)) break;
      std::uint32_t first = be(d, 6, 2), count = be(d, 8, 2);
      if (c < first || c - first >= count || !fits(d, 10 + 2 * std::size_t(c - first), 2)) break;
      gid = be(d, 10 + 2 * std::size_t(c - first), 2);
      break;
    }
    case 10: {
      if (!fits(d, 0, 20)) break;
      std::uint32_t first = be(d, 12, 4), count = be(d, 16, 4);
      if (c < first || c - first >= count || !fits(d, 20 + 2 * std::size_t(c - first), 2)) break;
      gid = be(d, 20 + 2 * std::size_t(c - first), 2);
      break;
    }
    case 12: case 13: {
      if (!fits(d, 0, 16)) break;
      std::size_t groups = be(d, 12, 4);
      if (!fits(d, 16, 12 * groups)) groups = (d.size() - 16) / 12;
      std::size_t lo = 0, hi = groups;
      while (lo < hi) {
        std::size_t mid = (lo + hi) / 2;
        if (be(d, 16 + 12 * mid + 4, 4) < c) lo = mid + 1;
        else hi = mid;
      }
      if (lo >= groups) break;
      std::size_t g = 16 + 12 * lo;
      std::uint32_t start = be(d, g, 4), start_gid = be(d, g + 8, 4);
      if (c < start) break;
      gid = s.format == 12 ? start_gid + (c - start) : start_gid;
      break;
    }
    default:
      break;
  }
  if (gid == 0) return std::nullopt;
  return gid;
}

std::optional<std::uint32_t> cmap_variant_lookup(const CmapSubtable& s, std::uint32_t cp, std::uint32_t selector,
                                                 bool& default_glyph) {
  default_glyph = false;
  ByteView d = s.data;
  if (s.format != 14 || !fits(d, 0, 10)) return std::nullopt;
  std::size_t records = be(d, 6, 4);
  for (std::size_t i = 0; i < records && fits(d, 10 + 11 * i, 11); ++i) {
    std::size_t r = 10 + 11 * i;
    if (be(d, r, 3) != selector) continue;
    std::size_t def = be(d, r + 3, 4), nondef = be(d, r + 7, 4);
    if (def && fits(d, def, 4)) {
      std::size_t n = be(d, def, 4);
      for (std::size_t k = 0; k < n && fits(d, def + 4 + 4 * k, 4); ++k) {
        std::uint32_t start = be(d, def + 4 + 4 * k, 3), extra = d[def + 4 + 4 * k + 3];
        if (cp >= start && cp <= start + extra) {
          default_glyph = true;
          return std::nullopt;
        }
      }
    }
    if (nondef && fits(d, nondef, 4)) {
      std::size_t n = be(d, nondef, 4);
      for (std::size_t k = 0; k < n && fits(d, nondef + 4 + 5 * k, 5); ++k)
        if (be(d, nondef + 4 + 5 * k, 3) == cp) return be(d, nondef + 4 + 5 * k + 3, 2);
    }
    return std::nullopt;
  }
  return std::nullopt;
}

std::optional<std::uint32_t> substitute_glyph_id_by_name(const SubstituteFace& face, std::string_view name) {
  if (face.opentype) {
    auto it = face.names.find(std::string(name));
    if (it == face.names.end()) return std::nullopt;
    return it->second;
  }
  if (face.cff) return face.cff->glyph_by_name(name);
  return std::nullopt;
}

std::optional<OutlinePath> substitute_x_outline(const SubstituteFace& face) {
  auto gid = substitute_glyph_id_by_name(face, "x");
  if (!gid) return std::nullopt;
  if (*gid == 0) return OutlinePath{};
  if (face.opentype) return face.opentype->glyph_outline(*gid);
  if (face.cff) return face.cff->glyph(*gid).path;
  return std::nullopt;
}

std::optional<std::uint32_t> parse_gid_glyph_name(std::string_view name) {
  if (name.size() < 2 || name[0] != 'g') return std::nullopt;
  std::uint32_t v = 0;
  auto [end, ec] = std::from_chars(name.data() + 1, name.data() + name.size(), v);
  if (ec != std::errc() || end != name.data() + name.size()) return std::nullopt;
  return v;
}

}  // namespace sarnitex::maldrin_interpret
