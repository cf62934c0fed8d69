#include "maldrin_interpret/font/font.hpp"

#include <cmath>
#include <cstring>
#include <limits>

#include "maldrin_cmap/parse.hpp"
#include "maldrin_interpret/font/glyph_names.hpp"
#include "maldrin_syntax/filter.hpp"
#include "maldrin_syntax/resolve.hpp"
#include "support/numeric.hpp"
#include "support/utf8.hpp"

namespace sarnitex::maldrin_interpret {

namespace ms = maldrin_syntax;
namespace mc = maldrin_cmap;

namespace {

std::optional<ms::SyntaxDict> descriptor_of(const ms::SyntaxDict& font) {
  auto d = font.get<ms::SyntaxDict>("FontDescriptor");
  if (d && d->empty()) return std::nullopt;
  return d;
}
const ms::SyntaxDict* ptr(const std::optional<ms::SyntaxDict>& d) { return d ? &*d : nullptr; }

// A font program stream decoded under the program limit.
std::optional<support::SharedBytes> decode_program(const ms::SyntaxStream& stream) {
  auto data = ms::maldrin_stream_decoded_data_with(stream, kFontProgramLimit + 1);
  if (!data || data->size() > kFontProgramLimit) return std::nullopt;
  return support::SharedBytes(std::move(*data));
}

std::optional<std::string> base_font_text(const ms::SyntaxDict& font) {
  auto name = font.get<ms::SyntaxName>("BaseFont");
  if (!name) return std::nullopt;
  return std::string(drop_subset_tag(name_text(name->str())));
}

std::optional<double> number_of(const ms::SyntaxObject& o) {
  if (auto* n = o.get_if<ms::SyntaxNumber>()) return n->as_f64();
  return std::nullopt;
}

// Exactly N direct numbers under the key; none when the array is shorter,
// longer or holds anything else.
template <std::size_t N>
std::optional<std::array<double, N>> exact_numbers(const ms::SyntaxDict& dict, std::string_view key) {
  auto array = dict.get<ms::SyntaxArray>(key);
  if (!array) return std::nullopt;
  auto it = array->iter();
  std::array<double, N> v{};
  for (std::size_t n = 0;; ++n) {
    auto e = it.next<ms::SyntaxObject>();
    if (!e) return n == N ? std::optional(v) : std::nullopt;
    auto x = number_of(*e);
    if (!x || n == N) return std::nullopt;
    v[n] = *x;
  }
}

// A W or W2 start CID: negative or fractional values are truncated into
// the 32-bit range (a CID past 65535 stores nothing anyway).
std::uint32_t cid_of(double v) {
  if (!(v >= 0)) return 0;
  if (v >= 4294967295.0) return 0xFFFFFFFFu;
  return static_cast<std::uint32_t>(v);
}

void read_widths(const ms::SyntaxArray& array, CidTable<float>& out) {
  auto it = array.iter();
  for (;;) {
    auto first = it.next<ms::SyntaxObject>();
    if (!first) return;
    auto c = number_of(*first);
    if (!c) return;
    auto second = it.next<ms::SyntaxObject>();
    if (!second) return;
    if (auto* list = second->get_if<ms::SyntaxArray>()) {
      std::uint64_t cid = cid_of(*c);
      auto inner = list->iter();
      while (auto element = inner.next<ms::SyntaxObject>()) {
        auto w = number_of(*element);
        if (!w) break;
        if (cid <= 0xFFFF) out.set(static_cast<std::uint32_t>(cid), support::saturating_float(*w));
        ++cid;
      }
      continue;
    }
    auto last = number_of(*second);
    if (!last) return;
    auto third = it.next<ms::SyntaxObject>();
    if (!third) return;
    auto w = number_of(*third);
    if (!w) return;
    const std::uint64_t from = cid_of(*c);
    const std::uint64_t to = std::min<std::uint64_t>(cid_of(*last), 0xFFFF);
    for (std::uint64_t cid = from; cid <= to; ++cid) out.set(static_cast<std::uint32_t>(cid), support::saturating_float(*w));
  }
}

void read_vertical_metrics(const ms::SyntaxArray& array, CidTable<VerticalMetric>& out) {
  auto it = array.iter();
  for (;;) {
    auto first = it.next<ms::SyntaxObject>();
    if (!first) return;
    auto c = number_of(*first);
    if (!c) return;
    auto second = it.next<ms::SyntaxObject>();
    if (!second) return;
    if (auto* list = second->get_if<ms::SyntaxArray>()) {
      std::uint64_t cid = cid_of(*c);
      auto inner = list->iter();
      for (;;) {
        auto a = inner.next<ms::SyntaxObject>();
        if (!a || !number_of(*a) || cid > 0xFFFF) break;
        auto b = inner.next<ms::SyntaxObject>();
        auto d = b ? inner.next<ms::SyntaxObject>() : std::nullopt;
        if (!b || !d || !number_of(*b) || !number_of(*d)) {
          // An incomplete triple spoils the whole table.
          out.clear();
          return;
        }
        out.set(static_cast<std::uint32_t>(cid), VerticalMetric{support::saturating_float(*number_of(*a)),
                                                                support::saturating_float(*number_of(*b)),
                                                                support::saturating_float(*number_of(*d))});
        ++cid;
      }
      continue;
    }
    std::optional<double> v[4];
    v[0] = number_of(*second);
    if (!v[0]) return;
    for (int i = 1; i < 4; ++i) {
      auto e = it.next<ms::SyntaxObject>();
      if (!e) return;
      v[i] = number_of(*e);
      if (!v[i]) return;
    }
    const std::uint64_t from = cid_of(*c);
    const std::uint64_t to = std::min<std::uint64_t>(cid_of(*v[0]), 0xFFFF);
    const VerticalMetric m{support::saturating_float(*v[1]), support::saturating_float(*v[2]),
                           support::saturating_float(*v[3])};
    for (std::uint64_t cid = from; cid <= to; ++cid) out.set(static_cast<std::uint32_t>(cid), m);
  }
}

std::optional<FontProgram> open_embedded_program(const support::SharedBytes& data) {
  FontProgram p;
  const auto b = data.view();
  const bool sfnt = b.size() >= 4 && ((b[0] == 0 && b[1] == 1 && b[2] == 0 && b[3] == 0) ||
                                      std::memcmp(b.data(), "OTTO", 4) == 0 || std::memcmp(b.data(), "true", 4) == 0 ||
                                      std::memcmp(b.data(), "ttcf", 4) == 0);
  if (sfnt) {
    p.kind = FontProgram::Kind::Sfnt;
    p.sfnt = OpenTypeProgram::open(data, 0);
    if (!p.sfnt) return std::nullopt;
    return p;
  }
  if ((p.cff = CffProgram::open(data))) {
    p.kind = FontProgram::Kind::Cff;
    return p;
  }
  if ((p.type1 = Type1Program::open(data))) {
    p.kind = FontProgram::Kind::Type1;
    return p;
  }
  return std::nullopt;
}

std::optional<FontProgram> open_resolved_program(const ResolvedFont& answer) {
  if (answer.data.size() > kFontProgramLimit) return std::nullopt;
  FontProgram p;
  if ((p.sfnt = OpenTypeProgram::open(answer.data, answer.face_index))) {
    p.kind = FontProgram::Kind::Sfnt;
    return p;
  }
  if ((p.cff = CffProgram::open(answer.data))) {
    p.kind = FontProgram::Kind::Cff;
    return p;
  }
  return std::nullopt;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::string_view drop_trailing_mt(std::string_view s) {
  if (s.size() >= 2 && ascii_iequals(s.substr(s.size() - 2), "mt")) return s.substr(0, s.size() - 2);
  return s;
}

}  // namespace

CacheKey font_dict_key(const ms::SyntaxDict& font) {
  if (!font.bytes().empty()) return cache_key_of_bytes(font.bytes());
  // No source bytes: the record itself tells dictionaries apart.
  SipHasher13 h;
  const char tag[] = "font record";
  h.write(support::as_bytes(std::string_view(tag, sizeof tag)));
  h.write_u64(reinterpret_cast<std::uintptr_t>(font.record()));
  return h.finish();
}

DescriptorFlags read_descriptor_flags(const ms::SyntaxDict* descriptor) {
  DescriptorFlags out;
  if (!descriptor) return out;
  auto n = descriptor->get<ms::SyntaxNumber>("Flags");
  if (!n) return out;
  const double v = n->as_f64();
  std::uint32_t flags = 0;
  if (v >= 4294967295.0)
    flags = 0xFFFFFFFFu;
  else if (v > 0)
    flags = static_cast<std::uint32_t>(v);
  out.flags = flags;
  out.valid = (flags & ~0x0007006Fu) == 0;
  return out;
}

bool is_latin_core_face_name(std::string_view name) {
  name = drop_subset_tag(name);
  const std::size_t cut = name.find_first_of(" ,-");
  std::string_view family = name.substr(0, cut);
  std::string style;
  if (cut != std::string_view::npos)
    for (char c : name.substr(cut + 1))
      if (c != ' ' && c != ',' && c != '-') style += c;
  family = drop_trailing_mt(family);
  if (!ascii_iequals(family, "arial") && !ascii_iequals(family, "timesnewroman") &&
      !ascii_iequals(family, "timesnewromanps"))
    return false;
  if (style.size() == 1) return false;
  const std::string_view s = drop_trailing_mt(style);
  return s.empty() || ascii_iequals(s, "regular") || ascii_iequals(s, "bold") || ascii_iequals(s, "italic") ||
         ascii_iequals(s, "bolditalic");
}

const mc::CMap* Type0Font::collection_ucs2_cmap() const {
  if (!collection_ucs2) {
    collection_ucs2.emplace();
    if (collection_ucs2_bytes) *collection_ucs2 = mc::parse_cmap(collection_ucs2_bytes->view(), cmap_resolver, 0);
  }
  return *collection_ucs2 ? &**collection_ucs2 : nullptr;
}

// ---------------------------------------------------------------------------
// Type 0 fonts.

std::shared_ptr<const Type0Font> load_type0_font(const ms::SyntaxDict& font, const FontResolver& font_resolver,
                                                 const mc::CMapResolver& cmap_resolver) {
  auto out = std::make_shared<Type0Font>();
  out->cmap_resolver = cmap_resolver;

  // The encoding CMap.
  if (auto stream = font.get<ms::SyntaxStream>("Encoding")) {
    auto cmap = read_cmap_stream(*stream, cmap_resolver);
    if (!cmap) return nullptr;
    out->encoding = std::move(*cmap);
  } else if (auto name = font.get<ms::SyntaxName>("Encoding")) {
    const mc::CMapId id = mc::cmap_name_from_bytes(name->bytes());
    if (id.number == 37 || id.number == 38) {
      out->encoding = mc::identity_cmap(id.number == 37 ? mc::WritingMode::Horizontal : mc::WritingMode::Vertical,
                                        name->bytes());
    } else {
      if (!cmap_resolver || !*cmap_resolver) return nullptr;
      auto bytes = (*cmap_resolver)(id);
      if (!bytes) return nullptr;
      auto cmap = mc::parse_cmap(bytes->view(), cmap_resolver, 0);
      if (!cmap) return nullptr;
      out->encoding = std::move(*cmap);
    }
  } else {
    return nullptr;
  }
  out->horizontal = out->encoding.writing_mode != mc::WritingMode::Vertical;

  // The descendant CIDFont.
  auto descendants = font.get<ms::SyntaxArray>("DescendantFonts");
  if (!descendants) return nullptr;
  auto descendants_it = descendants->iter();
  auto cid_font = descendants_it.next<ms::SyntaxDict>();
  if (!cid_font || cid_font->empty()) return nullptr;
  const std::optional<ms::SyntaxDict> descriptor = descriptor_of(*cid_font);

  // The character collection: the CMap's, else the CIDFont's.
  const auto& info = out->encoding.cid_system_info;
  if (info && info->collection != mc::CharacterCollection::AdobeIdentity) {
    out->cid_system_info = info;
  } else if (auto csi = cid_font->get<ms::SyntaxDict>("CIDSystemInfo")) {
    auto registry = csi->get<ms::SyntaxString>("Registry");
    auto ordering = csi->get<ms::SyntaxString>("Ordering");
    if (registry && ordering) {
      std::int32_t supplement = 0;
      if (auto s = csi->get<ms::SyntaxNumber>("Supplement"))
        supplement = static_cast<std::int32_t>(std::clamp(s->as_f64(), -2147483648.0, 2147483647.0));
      out->cid_system_info = mc::make_cid_system_info(registry->bytes(), ordering->bytes(), supplement);
    }
  }
  if (out->cid_system_info) {
    const auto c = out->cid_system_info->collection;
    out->known_collection = c == mc::CharacterCollection::AdobeJapan1 || c == mc::CharacterCollection::AdobeGB1 ||
                            c == mc::CharacterCollection::AdobeCNS1 || c == mc::CharacterCollection::AdobeKorea1;
  }

  // The program: embedded, else from the resolver.
  std::optional<FontProgram> program;
  if (descriptor) {
    for (const char* key : {"FontFile2", "FontFile3", "FontFile"}) {
      auto stream = descriptor->get<ms::SyntaxStream>(key);
      if (!stream) continue;
      if (auto data = decode_program(*stream)) program = open_embedded_program(*data);
      break;
    }
  }
  if (!program) {
    if (!font_resolver || !*font_resolver) return nullptr;
    std::optional<ResolvedFont> answer;
    if (auto choice = classify_standard_font(font, ptr(descriptor))) {
      answer = (*font_resolver)(FontQuery{choice->font});
    } else {
      FallbackFontQuery query = FallbackFontQuery::from_dict(font, ptr(descriptor));
      if (out->cid_system_info) query.collection = out->cid_system_info->collection;
      answer = (*font_resolver)(FontQuery{std::move(query)});
    }
    if (answer) program = open_resolved_program(*answer);
    if (!program) return nullptr;
    out->program_substituted = true;
  }
  out->program = std::move(*program);

  if (auto dw = cid_font->get<ms::SyntaxNumber>("DW")) out->default_width = support::saturating_float(dw->as_f64());
  if (auto dw2 = cid_font->get<ms::SyntaxArray>("DW2")) {
    auto it = dw2->iter();
    auto vy = it.next<ms::SyntaxNumber>();
    auto w1 = vy ? it.next<ms::SyntaxNumber>() : std::nullopt;
    if (vy && w1) {
      out->default_vy = support::saturating_float(vy->as_f64());
      out->default_w1y = support::saturating_float(w1->as_f64());
    }
  }
  if (auto w = cid_font->get<ms::SyntaxArray>("W")) read_widths(*w, out->widths);
  if (auto w2 = cid_font->get<ms::SyntaxArray>("W2")) read_vertical_metrics(*w2, out->vertical_metrics);

  // CIDToGIDMap: a name (any) is the identity; a stream gives pairs.
  if (auto stream = cid_font->get<ms::SyntaxStream>("CIDToGIDMap")) {
    auto data = ms::maldrin_stream_decoded_data_with(*stream, kFontProgramLimit + 1);
    if (data && data->size() <= kFontProgramLimit) {
      out->cid_to_gid.identity = false;
      const std::size_t pairs = std::min<std::size_t>(data->size() / 2, 65536);
      out->cid_to_gid.forward.resize(pairs);
      for (std::size_t i = 0; i < pairs; ++i) {
        const auto gid = static_cast<std::uint16_t>(((*data)[2 * i] << 8) | (*data)[2 * i + 1]);
        out->cid_to_gid.forward[i] = gid;
      }
      if (out->program.kind == FontProgram::Kind::Cff && out->program.cff->cid_keyed())
        for (std::size_t i = 0; i < pairs; ++i)
          out->cid_to_gid.reverse[out->cid_to_gid.forward[i]] = static_cast<std::uint16_t>(i);
    }
  }

  out->cache_key = font_dict_key(font);
  out->to_unicode = read_to_unicode(font, cmap_resolver);
  if (auto name = font.get<ms::SyntaxName>("ToUnicode"))
    out->to_unicode_is_identity_name = name->str() == "Identity-H" || name->str() == "Identity-V";

  if (out->known_collection && cmap_resolver && *cmap_resolver) {
    mc::CMapId id;
    switch (out->cid_system_info->collection) {
      case mc::CharacterCollection::AdobeJapan1: id.number = 10; break;
      case mc::CharacterCollection::AdobeGB1: id.number = 9; break;
      case mc::CharacterCollection::AdobeCNS1: id.number = 8; break;
      default: id.number = 11; break;
    }
    if (auto bytes = (*cmap_resolver)(id)) {
      if (out->program_substituted && !out->to_unicode) {
        if (auto cmap = mc::parse_cmap(bytes->view(), cmap_resolver, 0)) {
          out->to_unicode = std::move(cmap);
          out->ucs2_as_to_unicode = true;
        }
      } else {
        out->collection_ucs2_bytes = std::move(*bytes);
      }
    }
  }

  out->base_font = base_font_text(font);
  if (out->program_substituted && !out->known_collection) {
    auto subtype = cid_font->get<ms::SyntaxName>("Subtype");
    auto base = cid_font->get<ms::SyntaxName>("BaseFont");
    if (subtype && subtype->str() == "CIDFontType2" && base)
      out->latin_face_name = is_latin_core_face_name(name_text(base->str()));
  }
  const DescriptorFlags flags = read_descriptor_flags(ptr(descriptor));
  out->flags = flags.flags.value_or(0);
  out->flags_valid = flags.valid;
  return out;
}

// ---------------------------------------------------------------------------
// TrueType fonts.

std::shared_ptr<const TrueTypeFont> load_truetype_font(const ms::SyntaxDict& font, const FontResolver& font_resolver,
                                                       const mc::CMapResolver& cmap_resolver) {
  auto out = std::make_shared<TrueTypeFont>();
  out->cache_key = font_dict_key(font);
  out->to_unicode = read_to_unicode(font, cmap_resolver);
  const std::optional<ms::SyntaxDict> descriptor = descriptor_of(font);
  const DescriptorFlags flags = read_descriptor_flags(ptr(descriptor));
  out->flags = flags.flags;
  out->flags_valid = flags.valid;

  if (descriptor)
    if (auto stream = descriptor->get<ms::SyntaxStream>("FontFile2"))
      if (auto data = decode_program(*stream)) out->program = OpenTypeProgram::open(*data, 0);

  if (out->program) {
    out->widths = read_simple_widths(font, ptr(descriptor));
    out->encoding = read_simple_encoding(font);
    if (auto cff = out->program->table("CFF ")) out->cff = CffProgram::open(support::SharedBytes(support::Bytes(cff->begin(), cff->end())));
    out->post_names = post_glyph_names(*out->program);
    for (const auto& [name, gid] : out->post_names) {
      const GlyphNameText text = unicode_from_glyph_name(name);
      if (auto* c = std::get_if<char32_t>(&text))
        out->glyph_unicode[gid] = std::u32string(1, *c);
      else if (auto* s = std::get_if<std::u32string>(&text); s && !s->empty())
        out->glyph_unicode[gid] = *s;
    }
    out->base_font = base_font_text(font);
    bool encoding_named = font.get<ms::SyntaxName>("Encoding").has_value();
    if (auto enc = font.get<ms::SyntaxDict>("Encoding"))
      encoding_named = encoding_named || enc->get<ms::SyntaxName>("BaseEncoding").has_value();
    bool symbolic_name = false;
    if (auto base = font.get<ms::SyntaxName>("BaseFont")) {
      std::string_view name = base->str();
      if (auto plus = name.rfind('+'); plus != std::string_view::npos) name = name.substr(plus + 1);
      std::string reduced;
      for (char c : name)
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) reduced += c;
        else if (c >= 'A' && c <= 'Z') reduced += static_cast<char>(c - 'A' + 'a');
      symbolic_name = reduced.find("symbol") != std::string::npos || reduced.find("zapf") != std::string::npos ||
                      reduced.find("dingbat") != std::string::npos;
    }
    out->text_font_guess = !encoding_named && !symbolic_name;
    return out;
  }

  // No usable program: a standard face stands in.
  out->substitute = StandardFontSubstitute::for_font_dict(font, font_resolver);
  if (!out->substitute) {
    const StandardFont face = FallbackFontQuery::from_dict(font, ptr(descriptor)).standard_face();
    out->substitute = StandardFontSubstitute::load(&font, face, true, font_resolver);
  }
  if (!out->substitute) return nullptr;
  return out;
}

// ---------------------------------------------------------------------------
// Type 3 fonts.

std::uint32_t GlyphSimulator::id_for_name(std::string_view name) {
  if (auto it = ids_.find(std::string(name)); it != ids_.end()) return it->second;
  const auto id = static_cast<std::uint32_t>(names_.size());
  names_.emplace_back(name);
  ids_.emplace(std::string(name), id);
  return id;
}

std::optional<std::string> GlyphSimulator::glyph_name(std::uint32_t id) const {
  if (id >= names_.size()) return std::nullopt;
  return names_[id];
}

std::optional<std::string_view> Type3Font::code_glyph_name(std::uint8_t code) const {
  if (auto it = encoding.differences.find(code); it != encoding.differences.end()) return std::string_view(it->second);
  if (encoding.base_encoding == BaseEncoding::BuiltIn) return std::nullopt;
  return standard_encoding_glyph_name(encoding.base_encoding, code);
}

std::uint32_t Type3Font::glyph_id(std::uint8_t code) const {
  // A name keeps the id it was first given, so the code's id is kept too.
  if (const CodeMemo::Entry kept = glyph_ids.get(code); kept.known) return kept.value;
  const std::optional<std::string_view> name = code_glyph_name(code);
  const std::uint32_t id = name ? glyph_names.id_for_name(*name) : 0;
  glyph_ids.set(code, id);
  return id;
}

std::shared_ptr<const Type3Font> load_type3_font(const ms::SyntaxDict& font, const mc::CMapResolver& cmap_resolver) {
  auto out = std::make_shared<Type3Font>();
  out->encoding = read_simple_encoding(font);
  out->widths = read_simple_widths(font, &font);
  if (auto bbox = exact_numbers<4>(font, "FontBBox")) out->font_bbox = *bbox;
  if (auto matrix = exact_numbers<6>(font, "FontMatrix")) out->font_matrix = *matrix;
  if (auto procs = font.get<ms::SyntaxDict>("CharProcs")) {
    for (const ms::SyntaxDictEntry& entry : procs->entries()) {
      auto stream = procs->get_at<ms::SyntaxStream>(entry.offset);
      if (!stream) continue;
      out->char_procs.insert_or_assign(name_text(ms::as_string_view(entry.key)), *stream);
    }
  }
  out->to_unicode = read_to_unicode(font, cmap_resolver);
  out->font_dict = font;
  out->id = font_dict_key(font);
  return out;
}

// ---------------------------------------------------------------------------
// Simple Type 1 fonts.

std::shared_ptr<const Type1Font> load_type1_font(const ms::SyntaxDict& font, const FontResolver& font_resolver,
                                                 const mc::CMapResolver& cmap_resolver) {
  auto out = std::make_shared<Type1Font>();
  out->id = font_dict_key(font);
  out->to_unicode = read_to_unicode(font, cmap_resolver);
  const std::optional<ms::SyntaxDict> descriptor = descriptor_of(font);

  auto embedded_common = [&] {
    out->widths = read_simple_widths(font, ptr(descriptor));
    out->encoding = read_simple_encoding(font);
    if (auto choice = classify_standard_font(font, ptr(descriptor))) out->standard_font = choice->font;
  };

  bool embedded_tried = false;
  if (descriptor && descriptor->contains_key("FontFile3")) {
    embedded_tried = true;
    if (auto stream = descriptor->get<ms::SyntaxStream>("FontFile3")) {
      if (auto data = decode_program(*stream)) {
        std::optional<support::SharedBytes> cff_bytes;
        const auto b = data->view();
        if (b.size() >= 4 && std::memcmp(b.data(), "OTTO", 4) == 0) {
          if (auto sfnt = OpenTypeProgram::open(*data, 0))
            if (auto table = sfnt->table("CFF ")) cff_bytes = support::SharedBytes(support::Bytes(table->begin(), table->end()));
        } else {
          cff_bytes = std::move(*data);
        }
        if (cff_bytes) out->cff = CffProgram::open(std::move(*cff_bytes));
      }
    }
    if (out->cff) {
      embedded_common();
      for (std::uint32_t gid = 0; gid < out->cff->glyph_count(); ++gid)
        if (auto name = out->cff->glyph_name(gid)) out->names.insert_or_assign(std::string(*name), gid);
      return out;
    }
  } else if (descriptor && descriptor->contains_key("FontFile")) {
    embedded_tried = true;
    if (auto stream = descriptor->get<ms::SyntaxStream>("FontFile"))
      if (auto data = decode_program(*stream)) out->type1 = Type1Program::open(std::move(*data));
    if (out->type1) {
      embedded_common();
      out->names = out->type1->name_map();
      return out;
    }
  }
  if (!embedded_tried) out->substitute = StandardFontSubstitute::for_font_dict(font, font_resolver);
  if (!out->substitute) {
    const StandardFont face = FallbackFontQuery::from_dict(font, ptr(descriptor)).standard_face();
    out->substitute = StandardFontSubstitute::load(&font, face, true, font_resolver);
  }
  if (!out->substitute) return nullptr;
  return out;
}

// ---------------------------------------------------------------------------
// Loading with the context's cache.

std::optional<InterpreterFont> fallback_standard_font(StandardFont standard, const FontResolver& resolver) {
  auto sub = StandardFontSubstitute::load(nullptr, standard, true, resolver);
  if (!sub) return std::nullopt;
  auto body = std::make_shared<Type1Font>();
  body->substitute = std::move(sub);
  InterpreterFont f;
  f.body = std::shared_ptr<const Type1Font>(std::move(body));
  return f;
}

std::optional<InterpreterFont> fallback_font(FontLoadCache& cache, const FontResolver& resolver) {
  if (!cache.fallback) cache.fallback = fallback_standard_font(StandardFont::Helvetica, resolver);
  return *cache.fallback;
}

FontChoice load_font(FontLoadCache& cache, const FontLoadSettings& settings, const ms::SyntaxDict& font) {
  const CacheKey key = font_dict_key(font);
  auto it = cache.fonts.find(key);
  if (it == cache.fonts.end()) {
    ++cache.loads;
    std::optional<InterpreterFont> loaded;
    std::string_view subtype;
    const std::optional<ms::SyntaxName> name = font.get<ms::SyntaxName>("Subtype");
    if (name) subtype = name->str();
    InterpreterFont f;
    f.id = key;
    bool ok = false;
    if (subtype == "Type0") {
      if (auto body = load_type0_font(font, settings.font_resolver, settings.cmap_resolver)) {
        f.body = std::move(body);
        ok = true;
      }
    } else if (subtype == "TrueType" || subtype == "OpenType") {
      if (auto body = load_truetype_font(font, settings.font_resolver, settings.cmap_resolver)) {
        f.body = std::move(body);
        ok = true;
      }
    } else if (subtype == "Type3") {
      if (auto body = load_type3_font(font, settings.cmap_resolver)) {
        f.body = std::move(body);
        ok = true;
      }
    } else if (subtype.empty() || subtype == "Type1" || subtype == "MMType1") {
      if (auto body = load_type1_font(font, settings.font_resolver, settings.cmap_resolver)) {
        f.body = std::move(body);
        ok = true;
      }
    }
    if (ok) loaded = std::move(f);
    it = cache.fonts.emplace(key, std::move(loaded)).first;
  }
  // Copy the entry out before anything can call back into the cache.
  const std::optional<InterpreterFont> entry = it->second;
  if (entry) {
    if (const Type3Font* t3 = entry->type3(); t3 && t3->widths.widths.empty() && settings.warn)
      settings.warn(kWarningType3WithoutWidths);
    return FontChoice{FontChoice::Kind::Loaded, entry};
  }
  if (auto fb = fallback_font(cache, settings.font_resolver)) return FontChoice{FontChoice::Kind::Fallback, fb};
  return FontChoice{};
}

}  // namespace sarnitex::maldrin_interpret
