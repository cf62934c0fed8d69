#include "maldrin_interpret/font/font_dict.hpp"

#include <cmath>
#include <limits>

#include "maldrin_cmap/parse.hpp"
#include "maldrin_interpret/font/cff.hpp"
#include "maldrin_interpret/font/glyph_names.hpp"
#include "maldrin_interpret/font/type1.hpp"
#include "maldrin_syntax/filter.hpp"
#include "maldrin_syntax/resolve.hpp"
#include "support/numeric.hpp"
#include "support/utf8.hpp"

namespace sarnitex::maldrin_interpret {

namespace ms = maldrin_syntax;

namespace {

// An unsigned integer entry: a real is truncated, a negative value absent.
std::optional<std::uint64_t> read_unsigned(const ms::SyntaxDict& d, std::string_view key) {
  auto n = d.get<ms::SyntaxNumber>(key);
  if (!n) return std::nullopt;
  double v = n->is_integer() ? static_cast<double>(n->as_integer()) : std::trunc(n->as_real());
  if (!(v >= 0)) return std::nullopt;
  if (v >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(v);
}

std::int64_t saturating_code(const ms::SyntaxNumber& n) {
  if (n.is_integer()) return n.as_integer();
  double v = n.as_real();
  if (std::isnan(v)) return 0;
  if (v >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (v <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(std::trunc(v));
}

}  // namespace

SimpleWidths read_simple_widths(const ms::SyntaxDict& font, const ms::SyntaxDict* descriptor) {
  SimpleWidths out;
  if (descriptor && !descriptor->empty())
    if (auto mw = descriptor->get<ms::SyntaxNumber>("MissingWidth")) out.missing_width = support::saturating_float(mw->as_f64());
  auto first = read_unsigned(font, "FirstChar");
  auto last = read_unsigned(font, "LastChar");
  auto widths = font.get<ms::SyntaxArray>("Widths");
  if (!first || !last || !widths) return out;
  out.widths.assign(256, std::nullopt);
  std::uint64_t end = std::min<std::uint64_t>(*last, 255);
  auto it = widths->iter();
  for (std::uint64_t code = *first; code <= end; ++code) {
    auto element = it.next<ms::SyntaxObject>();
    if (!element) break;
    if (auto* n = element->get_if<ms::SyntaxNumber>()) out.widths[code] = support::saturating_float(n->as_f64());
  }
  return out;
}

BaseEncoding read_base_encoding(const ms::SyntaxDict& dict, std::string_view key) {
  auto name = dict.get<ms::SyntaxName>(key);
  if (!name) return BaseEncoding::BuiltIn;
  std::string_view s = name->str();
  if (s == "StandardEncoding") return BaseEncoding::Standard;
  if (s == "MacRomanEncoding") return BaseEncoding::MacRoman;
  if (s == "WinAnsiEncoding") return BaseEncoding::WinAnsi;
  if (s == "MacExpertEncoding") return BaseEncoding::MacExpert;
  return BaseEncoding::BuiltIn;
}

SimpleEncoding read_simple_encoding(const ms::SyntaxDict& font) {
  SimpleEncoding out;
  auto dict = font.get<ms::SyntaxDict>("Encoding");
  if (!dict) {
    out.base_encoding = read_base_encoding(font, "Encoding");
    return out;
  }
  if (auto diffs = dict->get<ms::SyntaxArray>("Differences")) {
    std::int64_t code = 0;
    auto it = diffs->iter();
    // Elements are read until the array ends (an unreadable element ends it too).
    for (int guard = 0; guard < 1 << 20; ++guard) {
      auto element = it.next<ms::SyntaxObject>();
      if (!element) break;
      if (auto* n = element->get_if<ms::SyntaxNumber>()) {
        code = saturating_code(*n);
      } else if (auto* name = element->get_if<ms::SyntaxName>()) {
        if (code >= 0 && code <= 255) {
          std::string_view s = name->str();
          out.differences[static_cast<std::uint8_t>(code)] =
              support::is_valid_utf8(s) ? std::string(s) : std::string("{non-ascii key}");
        }
        if (code < std::numeric_limits<std::int64_t>::max()) ++code;
      }
    }
  }
  out.base_encoding = read_base_encoding(*dict, "BaseEncoding");
  return out;
}

std::optional<maldrin_cmap::CMap> read_cmap_stream(const ms::SyntaxStream& stream,
                                                   const maldrin_cmap::CMapResolver& resolver) {
  auto data = ms::maldrin_stream_decoded_data_with(stream, kCMapStreamLimit + 1);
  if (!data || data->size() > kCMapStreamLimit) return std::nullopt;
  return maldrin_cmap::parse_cmap(*data, resolver, 0);
}

std::optional<maldrin_cmap::CMap> read_to_unicode(const ms::SyntaxDict& font, const maldrin_cmap::CMapResolver& resolver) {
  if (auto stream = font.get<ms::SyntaxStream>("ToUnicode")) return read_cmap_stream(*stream, resolver);
  if (auto name = font.get<ms::SyntaxName>("ToUnicode")) {
    if (!resolver || !*resolver) return std::nullopt;
    auto bytes = (*resolver)(maldrin_cmap::cmap_name_from_bytes(name->bytes()));
    if (!bytes) return std::nullopt;
    support::Bytes copy = bytes->to_vector();
    return maldrin_cmap::parse_cmap(copy, resolver, 0);
  }
  return std::nullopt;
}

std::optional<std::string_view> type1_glyph_name(const SimpleEncoding& encoding, const Type1Program* program,
                                                 std::uint8_t code) {
  std::optional<std::string_view> builtin;
  if (program) builtin = program->encoding_glyph_name(code);
  return simple_font_glyph_name(encoding, code, builtin);
}

std::optional<std::string_view> cff_font_glyph_name(const SimpleEncoding& encoding, const CffProgram& program,
                                                    std::uint8_t code) {
  std::optional<std::string_view> builtin;
  if (encoding.base_encoding == BaseEncoding::BuiltIn && !encoding.differences.contains(code))
    if (auto gid = program.glyph_for_code(code)) builtin = program.glyph_name(*gid);
  return simple_font_glyph_name(encoding, code, builtin);
}

std::optional<maldrin_cmap::UnicodeMapping> type3_code_unicode(const maldrin_cmap::CMap* to_unicode,
                                                               const SimpleEncoding& encoding, std::uint32_t code,
                                                               const std::function<bool()>& numbered_names_follow_codes) {
  if (to_unicode)
    if (auto m = maldrin_cmap::lookup_unicode(*to_unicode, code, true)) return m;
  if (code > 255) return std::nullopt;
  auto c = static_cast<std::uint8_t>(code);
  std::optional<std::string_view> name;
  if (auto it = encoding.differences.find(c); it != encoding.differences.end()) name = it->second;
  else if (encoding.base_encoding == BaseEncoding::WinAnsi && c == 160) name = "space";
  else if (encoding.base_encoding == BaseEncoding::WinAnsi && c == 173) name = "hyphen";
  else if (encoding.base_encoding == BaseEncoding::MacRoman && c == 202) name = "space";
  else name = standard_encoding_glyph_name(encoding.base_encoding, c);
  bool printable = code >= 32 && code <= 126;
  if (name) {
    if (auto cp = code_point_from_glyph_name(*name)) return maldrin_cmap::UnicodeMapping(*cp);
    if (printable) return maldrin_cmap::UnicodeMapping(static_cast<char32_t>(code));
  } else if (printable) {
    return maldrin_cmap::UnicodeMapping(static_cast<char32_t>(code));
  }
  if (name && numbered_names_follow_codes && numbered_names_follow_codes())
    if (auto cp = code_from_numbered_glyph_name(*name, code)) return maldrin_cmap::UnicodeMapping(*cp);
  return std::nullopt;
}

}  // namespace sarnitex::maldrin_interpret
