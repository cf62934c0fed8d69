#include "organize/xmp.hpp"

#include <fmt/format.h>

#include "support/utf8.hpp"

namespace sarnitex::organize {
namespace {

constexpr std::size_t npos = std::string_view::npos;

// The code point at byte i and its length; a byte that starts no valid
// sequence counts as one character U+FFFD.
std::pair<char32_t, std::size_t> char_at(std::string_view s, std::size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) return {b, 1};
  std::size_t len = b >= 0xF0 && b <= 0xF4 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 && b < 0xE0 ? 2 : 0;
  if (len == 0 || i + len > s.size()) return {0xFFFD, 1};
  char32_t c = len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
  for (std::size_t k = 1; k < len; ++k) {
    const auto t = static_cast<unsigned char>(s[i + k]);
    if ((t & 0xC0) != 0x80) return {0xFFFD, 1};
    c = (c << 6) | (t & 0x3F);
  }
  return {c, len};
}

// The start of the character that ends just before byte i (i > 0).
std::size_t previous_start(std::string_view s, std::size_t i) {
  std::size_t p = i - 1;
  for (std::size_t k = 0; k < 3 && p > 0 && (static_cast<unsigned char>(s[p]) & 0xC0) == 0x80; ++k) --p;
  return p;
}

bool white_space_at(std::string_view s, std::size_t i) { return i < s.size() && is_unicode_white_space(char_at(s, i).first); }

std::size_t skip_white_space(std::string_view s, std::size_t i) {
  while (i < s.size()) {
    auto [c, len] = char_at(s, i);
    if (!is_unicode_white_space(c)) break;
    i += len;
  }
  return i;
}

bool on_boundary(std::string_view s, std::size_t i) {
  return i >= s.size() || (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80;
}

using support::append_utf8;

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  for (;;) {
    const std::size_t at = text.find(from, pos);
    if (at == npos) break;
    out.append(text.substr(pos, at - pos)).append(to);
    pos = at + from.size();
  }
  out.append(text.substr(pos));
  return out;
}

std::string element_text(std::string_view name, XmpPropertyKind kind, std::string_view escaped) {
  switch (kind) {
    case XmpPropertyKind::LanguageAlternative:
      return fmt::format("<{}><rdf:Alt><rdf:li xml:lang=\"x-default\">{}</rdf:li></rdf:Alt></{}>", name, escaped,
                         name);
    case XmpPropertyKind::OrderedArray:
      return fmt::format("<{}><rdf:Seq><rdf:li>{}</rdf:li></rdf:Seq></{}>", name, escaped, name);
    case XmpPropertyKind::Simple:
      break;
  }
  return fmt::format("<{}>{}</{}>", name, escaped, name);
}

// Plain content: trimmed, none when it holds markup, else unescaped.
std::optional<std::string> plain_content(std::string_view content) {
  const std::string_view t = trim_white_space(content);
  if (t.find('<') != npos) return std::nullopt;
  return xml_unescape(t);
}

std::optional<std::string> packet_from_stream(const cos::Object& object) {
  const cos::Stream* stream = object.as_stream();
  if (!stream) return std::nullopt;
  auto decoded = stream->decoded(kXmpDecodeLimit);
  if (!decoded) return std::nullopt;
  std::string text(decoded->begin(), decoded->end());
  if (!support::is_valid_utf8(text)) return std::nullopt;
  return text;
}

// The Metadata reference of the catalog and the object it names.
std::optional<std::pair<cos::ObjectId, cos::SharedObject>> metadata_stream(const cos::Document& document) {
  const std::optional<cos::ObjectId> root = cos::trailer_root(document.trailer);
  if (!root) return std::nullopt;
  cos::SharedObject catalog = document.object_or_null(root->number, root->generation);
  const cos::Dictionary* c = catalog->dictionary_or_stream_dictionary();
  if (!c) return std::nullopt;
  const std::optional<cos::ObjectId> id = c->get_reference("Metadata");
  if (!id) return std::nullopt;
  cos::SharedObject object = document.object_or_null(id->number, id->generation);
  if (!object->as_stream()) return std::nullopt;
  return std::make_pair(*id, std::move(object));
}

}  // namespace

bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_white_space(std::string_view text) {
  std::size_t a = skip_white_space(text, 0);
  std::size_t b = text.size();
  while (b > a) {
    const std::size_t start = previous_start(text, b);
    if (start < a) break;
    auto [c, len] = char_at(text, start);
    if (start + len != b || !is_unicode_white_space(c)) break;
    b = start;
  }
  return text.substr(a, b - a);
}

std::optional<ElementSpan> find_xmp_element(std::string_view packet, std::string_view name) {
  const std::string open = "<" + std::string(name);
  std::size_t pos = 0;
  std::size_t at = npos;
  for (;;) {
    at = packet.find(open, pos);
    if (at == npos) return std::nullopt;
    const std::size_t after = at + open.size();
    if (after >= packet.size()) return std::nullopt;
    const char c = packet[after];
    if (c == '>' || c == '/' || white_space_at(packet, after)) break;
    pos = at + 1;
  }
  const std::size_t gt = packet.find('>', at + open.size());
  if (gt == npos) return std::nullopt;
  if (packet[gt - 1] == '/') return ElementSpan{at, gt + 1};
  const std::string close = "</" + std::string(name) + ">";
  const std::size_t end = packet.find(close, gt);
  if (end == npos) return std::nullopt;
  return ElementSpan{at, end + close.size()};
}

std::optional<AttributeSpan> find_xmp_attribute(std::string_view packet, std::size_t limit, std::string_view name) {
  limit = std::min(limit, packet.size());
  if (name.empty()) return std::nullopt;
  bool in_tag = false;
  char quote = 0;
  std::size_t scanned = 0;
  std::size_t pos = 0;
  for (;;) {
    const std::size_t at = packet.find(name, pos);
    if (at == npos || at + name.size() > limit) return std::nullopt;
    for (; scanned < at; ++scanned) {
      const char c = packet[scanned];
      if (quote) {
        if (c == quote) quote = 0;
      } else if (c == '<') {
        in_tag = true;
      } else if (c == '>') {
        in_tag = false;
      } else if (in_tag && (c == '"' || c == '\'')) {
        quote = c;
      }
    }
    pos = at + 1;
    if (at == 0 || !in_tag || quote) continue;
    if (!is_unicode_white_space(char_at(packet, previous_start(packet, at)).first)) continue;
    std::size_t i = skip_white_space(packet, at + name.size());
    if (i >= packet.size() || packet[i] != '=') continue;
    i = skip_white_space(packet, i + 1);
    if (i >= packet.size() || (packet[i] != '"' && packet[i] != '\'')) continue;
    const char q = packet[i];
    const std::size_t close = packet.find(q, i + 1);
    if (close == npos) return std::nullopt;
    std::size_t cut = at;
    while (cut > 0) {
      const std::size_t prev = previous_start(packet, cut);
      auto [c, len] = char_at(packet, prev);
      if (prev + len != cut || !is_unicode_white_space(c)) break;
      cut = prev;
    }
    return AttributeSpan{cut, i + 1, close, q};
  }
}

std::vector<XmpListItem> xmp_list_items(std::string_view text) {
  std::vector<XmpListItem> out;
  constexpr std::string_view open = "<rdf:li";
  constexpr std::string_view close = "</rdf:li>";
  std::size_t pos = 0;
  for (;;) {
    const std::size_t at = text.find(open, pos);
    if (at == npos) break;
    const std::size_t after = at + open.size();
    if (after >= text.size()) break;
    const char c = text[after];
    if (!(c == '>' || c == '/' || white_space_at(text, after))) {
      pos = at + 1;
      continue;
    }
    const std::size_t gt = text.find('>', after);
    if (gt == npos) break;
    XmpListItem item;
    const std::string_view tag = text.substr(at, gt - at);
    if (const std::size_t lang = tag.find("xml:lang="); lang != npos && lang + 9 < tag.size()) {
      const char q = tag[lang + 9];
      if (q == '"' || q == '\'') {
        const std::size_t end = tag.find(q, lang + 10);
        if (end != npos) item.language = std::string(tag.substr(lang + 10, end - lang - 10));
      }
    }
    if (text[gt - 1] == '/') {
      out.push_back(std::move(item));
      pos = gt + 1;
      continue;
    }
    const std::size_t end = text.find(close, gt + 1);
    if (end == npos) break;
    item.text = std::string(text.substr(gt + 1, end - gt - 1));
    out.push_back(std::move(item));
    pos = end + close.size();
  }
  return out;
}

std::optional<std::string> read_xmp_property(std::string_view packet, std::string_view name, XmpPropertyKind kind) {
  std::optional<std::string> text;
  if (const auto span = find_xmp_element(packet, name)) {
    const std::string_view element = packet.substr(span->start, span->end - span->start);
    const std::size_t gt = element.find('>');
    if (element[gt - 1] == '/') return std::nullopt;
    const std::size_t close_len = name.size() + 3;
    const std::string_view content = element.substr(gt + 1, element.size() - close_len - gt - 1);
    const std::vector<XmpListItem> items = xmp_list_items(content);
    if (!items.empty()) {
      if (kind == XmpPropertyKind::LanguageAlternative) {
        const XmpListItem* chosen = &items.front();
        for (const XmpListItem& item : items)
          if (item.language && *item.language == "x-default") {
            chosen = &item;
            break;
          }
        text = plain_content(chosen->text);
      } else {
        std::string joined;
        bool any = false;
        for (const XmpListItem& item : items) {
          const std::string_view t = trim_white_space(item.text);
          if (t.find('<') != npos) continue;
          std::string u = xml_unescape(t);
          if (u.empty()) continue;
          if (any) joined += "; ";
          joined += u;
          any = true;
        }
        text = std::move(joined);
      }
    } else {
      text = plain_content(content);
    }
  } else if (const auto attribute = find_xmp_attribute(packet, packet.size(), name)) {
    text = xml_unescape(
        trim_white_space(packet.substr(attribute->value_start, attribute->value_end - attribute->value_start)));
  }
  if (!text || trim_white_space(*text).empty()) return std::nullopt;
  return text;
}

std::optional<std::string> xmp_simple_value(std::string_view packet, std::string_view name) {
  for (const char q : {'"', '\''}) {
    const std::string needle = std::string(name) + "=" + q;
    const std::size_t at = packet.find(needle);
    if (at == npos) continue;
    const std::size_t start = at + needle.size();
    const std::size_t end = packet.find(q, start);
    if (end == npos) return std::nullopt;
    std::string v = xml_unescape_basic(packet.substr(start, end - start));
    if (v.empty()) return std::nullopt;
    return v;
  }
  const std::string open = "<" + std::string(name) + ">";
  const std::size_t at = packet.find(open);
  if (at == npos) return std::nullopt;
  const std::size_t end = packet.find("</" + std::string(name) + ">", at + open.size());
  if (end == npos) return std::nullopt;
  std::string v = xml_unescape_basic(trim_white_space(packet.substr(at + open.size(), end - at - open.size())));
  if (v.empty()) return std::nullopt;
  return v;
}

std::optional<std::string> set_xmp_property(std::string_view packet, std::string_view name,
                                            std::string_view namespace_name, XmpPropertyKind kind,
                                            std::string_view value) {
  const std::string escaped = value.empty() ? std::string() : xml_escape(value);
  const std::string element = value.empty() ? std::string() : element_text(name, kind, escaped);
  if (const auto span = find_xmp_element(packet, name)) {
    std::string out;
    out.reserve(packet.size() + element.size());
    out.append(packet.substr(0, span->start)).append(element).append(packet.substr(span->end));
    return out;
  }
  if (const auto attribute = find_xmp_attribute(packet, packet.size(), name)) {
    if (value.empty() || kind != XmpPropertyKind::Simple) {
      std::string cut;
      cut.reserve(packet.size());
      cut.append(packet.substr(0, attribute->cut_start)).append(packet.substr(attribute->value_end + 1));
      if (value.empty()) return cut;
      return insert_xmp_description(cut, name, namespace_name, element);
    }
    const std::string written = attribute->quote == '\'' ? replace_all(escaped, "'", "&apos;") : escaped;
    std::string out;
    out.reserve(packet.size() + written.size());
    out.append(packet.substr(0, attribute->value_start)).append(written).append(packet.substr(attribute->value_end));
    return out;
  }
  if (value.empty()) return std::nullopt;
  return insert_xmp_description(packet, name, namespace_name, element);
}

std::optional<std::string> insert_xmp_description(std::string_view packet, std::string_view name,
                                                  std::string_view namespace_name, std::string_view element) {
  const std::size_t at = packet.rfind("</rdf:RDF>");
  if (at == npos) return std::nullopt;
  std::string about;
  if (const auto a = find_xmp_attribute(packet, at, "rdf:about"))
    about = replace_all(packet.substr(a->value_start, a->value_end - a->value_start), "\"", "&quot;");
  const std::string_view prefix = name.substr(0, std::min(name.find(':'), name.size()));
  std::string out;
  out.reserve(packet.size() + element.size() + 96);
  out.append(packet.substr(0, at));
  out += fmt::format("<rdf:Description rdf:about=\"{}\" xmlns:{}=\"{}\">{}</rdf:Description>\n", about, prefix,
                     namespace_name, element);
  out.append(packet.substr(at));
  return out;
}

bool pdfx_prefix_taken(std::string_view packet) {
  constexpr std::string_view needle = "xmlns:pdfx";
  std::size_t pos = 0;
  for (;;) {
    const std::size_t at = packet.find(needle, pos);
    if (at == npos) return false;
    pos = at + 1;
    std::size_t i = skip_white_space(packet, at + needle.size());
    if (i >= packet.size() || packet[i] != '=') continue;
    i = skip_white_space(packet, i + 1);
    if (i >= packet.size() || (packet[i] != '"' && packet[i] != '\'')) continue;
    const std::size_t close = packet.find(packet[i], i + 1);
    if (close == npos) return true;
    const std::string_view v = packet.substr(i + 1, close - i - 1);
    if (v != kNsPdfx) return true;
  }
}

std::optional<std::string> set_custom_xmp_property(std::string_view packet, std::string_view name,
                                                   std::string_view value) {
  if (pdfx_prefix_taken(packet)) return std::nullopt;
  const bool exists = find_xmp_element(packet, name) || find_xmp_attribute(packet, packet.size(), name);
  if (!exists && (find_xmp_element(packet, "pdfaid:part") || find_xmp_attribute(packet, packet.size(), "pdfaid:part")))
    return std::nullopt;
  return set_xmp_property(packet, name, kNsPdfx, XmpPropertyKind::Simple, value);
}

std::string xml_escape(std::string_view text) {
  const std::string valid = support::utf8_lossy(text);
  std::string out;
  out.reserve(valid.size());
  const std::string_view v = valid;
  for (std::size_t i = 0; i < v.size();) {
    auto [c, len] = char_at(v, i);
    const std::string_view bytes = v.substr(i, len);
    i += len;
    if ((c < 0x20 && c != 0x09 && c != 0x0A && c != 0x0D) || (c >= 0x7F && c <= 0x9F) || c == 0xFFFE || c == 0xFFFF)
      continue;
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out.append(bytes);
    }
  }
  return out;
}

std::string xml_unescape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t amp = text.find('&', i);
    if (amp == npos) {
      out.append(text.substr(i));
      break;
    }
    out.append(text.substr(i, amp - i));
    const std::size_t semi = text.substr(amp + 1, 12).find(';');
    std::optional<char32_t> decoded;
    if (semi != npos) {
      const std::string_view ref = text.substr(amp + 1, semi);
      if (ref == "lt") decoded = '<';
      else if (ref == "gt") decoded = '>';
      else if (ref == "amp") decoded = '&';
      else if (ref == "quot") decoded = '"';
      else if (ref == "apos") decoded = '\'';
      else if (ref.size() > 1 && ref[0] == '#') {
        const bool hex = ref[1] == 'x' || ref[1] == 'X';
        const std::string_view digits = ref.substr(hex ? 2 : 1);
        std::uint64_t v = 0;
        bool ok = !digits.empty();
        for (const char d : digits) {
          int digit = -1;
          if (d >= '0' && d <= '9') digit = d - '0';
          else if (hex && d >= 'a' && d <= 'f') digit = d - 'a' + 10;
          else if (hex && d >= 'A' && d <= 'F') digit = d - 'A' + 10;
          if (digit < 0) {
            ok = false;
            break;
          }
          v = v * (hex ? 16 : 10) + static_cast<std::uint64_t>(digit);
          if (v > 0x10FFFF) {
            ok = false;
            break;
          }
        }
        if (ok && !(v >= 0xD800 && v <= 0xDFFF)) decoded = static_cast<char32_t>(v);
      }
    }
    if (decoded) {
      append_utf8(out, *decoded);
      i = amp + 1 + semi + 1;
    } else {
      out += '&';
      i = amp + 1;
    }
  }
  return out;
}

std::string xml_unescape_basic(std::string_view text) {
  std::string s = replace_all(text, "&lt;", "<");
  s = replace_all(s, "&gt;", ">");
  s = replace_all(s, "&quot;", "\"");
  s = replace_all(s, "&apos;", "'");
  return replace_all(s, "&amp;", "&");
}

std::optional<XmpPacket> load_xmp_packet(const cos::Document& document) {
  auto found = metadata_stream(document);
  if (!found) return std::nullopt;
  auto text = packet_from_stream(*found->second);
  if (!text) return std::nullopt;
  return XmpPacket{found->first, std::move(found->second), std::move(*text)};
}

void store_xmp_packet(cos::Document& document, const XmpPacket& packet, std::string text) {
  cos::Dictionary d = packet.stream->as_stream()->dictionary;
  for (const std::string_view key : {"Filter", "DecodeParms", "DL", "Length"}) d.remove(key);
  support::Bytes bytes(text.begin(), text.end());
  document.store_object(packet.id.number, packet.id.generation,
                        cos::Object(cos::Stream::make(std::move(d), std::move(bytes))));
}

std::optional<std::string> read_xmp_text(const cos::Document& document) {
  struct LastPacket {
    std::weak_ptr<const cos::Object> stream;
    std::optional<std::string> text;
  };
  thread_local LastPacket last;
  auto found = metadata_stream(document);
  if (!found) return std::nullopt;
  if (const std::shared_ptr<const cos::Object> held = last.stream.lock(); held && held == found->second)
    return last.text;
  std::optional<std::string> text = packet_from_stream(*found->second);
  last.stream = found->second;
  last.text = text;
  return text;
}

}  // namespace sarnitex::organize
