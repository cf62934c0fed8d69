#include <cstring>
#include <stdexcept>

#include "maldrin/raster_device.hpp"
#include "maldrin_interpret/font/font.hpp"
#include "maldrin_interpret/text_operators.hpp"

namespace sarnitex::maldrin {

namespace {

mi::CacheKey font_identity(const mi::TextGlyph::Outline& glyph) {
  switch (glyph.font.index()) {
    case 0: {
      const auto& f = std::get<0>(glyph.font);
      return f ? f->id : mi::CacheKey{};
    }
    case 1: {
      const auto& f = std::get<1>(glyph.font);
      return f ? f->cache_key : mi::CacheKey{};
    }
    default: {
      const auto& f = std::get<2>(glyph.font);
      return f ? f->cache_key : mi::CacheKey{};
    }
  }
}

// A substituted CID font's glyphs are stretched to the widths of their
// codes, so one glyph id may have several outlines.
bool outline_depends_on_code(const mi::TextGlyph::Outline& glyph) {
  if (glyph.font.index() != 2) return false;
  const auto& f = std::get<2>(glyph.font);
  return f && f->program_substituted;
}

std::uint64_t mix64(std::uint64_t h, std::uint64_t v) {
  h ^= v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
  h ^= h >> 31;
  h *= 0xbf58476d1ce4e5b9ull;
  return h ^ (h >> 29);
}

std::vector<bezier::PathEl> to_path(const mi::OutlinePath& outline) {
  std::vector<bezier::PathEl> out;
  out.reserve(outline.size());
  auto pt = [](const mi::OutlinePoint& p) { return bezier::Point{p.x, p.y}; };
  for (const mi::OutlineElement& el : outline) {
    switch (el.verb) {
      case mi::PathVerb::MoveTo: out.push_back(bezier::PathEl::move_to(pt(el.points[0]))); break;
      case mi::PathVerb::LineTo: out.push_back(bezier::PathEl::line_to(pt(el.points[0]))); break;
      case mi::PathVerb::QuadTo: out.push_back(bezier::PathEl::quad_to(pt(el.points[0]), pt(el.points[1]))); break;
      case mi::PathVerb::CurveTo:
        out.push_back(bezier::PathEl::curve_to(pt(el.points[0]), pt(el.points[1]), pt(el.points[2])));
        break;
      case mi::PathVerb::ClosePath: out.push_back(bezier::PathEl::close()); break;
    }
  }
  return out;
}

}  // namespace

GlyphOutlineCache::Key GlyphOutlineCache::key(const mi::TextGlyph::Outline& glyph) {
  const mi::CacheKey id = font_identity(glyph);
  Key k{};
  for (int i = 0; i < 8; ++i) {
    k[i] = static_cast<std::uint8_t>(id.lo >> (8 * i));
    k[8 + i] = static_cast<std::uint8_t>(id.hi >> (8 * i));
  }
  for (int i = 0; i < 4; ++i) k[16 + i] = static_cast<std::uint8_t>(glyph.glyph_id >> (8 * i));
  return k;
}

std::size_t GlyphOutlineCache::KeyHash::operator()(const Key& k) const {
  std::uint64_t a, b;
  std::uint32_t c;
  std::memcpy(&a, k.data(), 8);
  std::memcpy(&b, k.data() + 8, 8);
  std::memcpy(&c, k.data() + 16, 4);
  return static_cast<std::size_t>(mix64(mix64(mix64(0, a), b), c));
}

std::size_t GlyphOutlineCache::CodedKeyHash::operator()(const CodedKey& k) const {
  return static_cast<std::size_t>(mix64(KeyHash{}(k.key), k.code));
}

SharedOutline GlyphOutlineCache::outline(const mi::TextGlyph& glyph) {
  const auto* outline = std::get_if<mi::TextGlyph::Outline>(&glyph.glyph);
  if (!outline) return std::make_shared<const std::vector<bezier::PathEl>>();
  if (in_use_) throw std::logic_error("glyph outline cache used while in use");
  in_use_ = true;
  struct Release {
    bool& flag;
    ~Release() { flag = false; }
  } release{in_use_};
  const Key k = key(*outline);
  auto build = [&] {
    ++builds_;
    return std::make_shared<const std::vector<bezier::PathEl>>(to_path(mi::text_glyph_outline(glyph)));
  };
  if (outline_depends_on_code(*outline)) {
    const CodedKey coded{k, outline->code};
    if (auto it = coded_outlines_.find(coded); it != coded_outlines_.end()) return it->second;
    SharedOutline built = build();
    coded_outlines_.insert_or_assign(coded, built);
    return built;
  }
  if (auto it = outlines_.find(k); it != outlines_.end()) return it->second;
  SharedOutline built = build();
  outlines_.insert_or_assign(k, built);
  return built;
}

}  // namespace sarnitex::maldrin
