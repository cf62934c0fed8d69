#include "organize/info.hpp"

#include <fmt/format.h>

#include <array>

#include "support/utf8.hpp"

namespace sarnitex::organize {
namespace {

constexpr std::array<std::string_view, 9> kStandardKeys = {"Title",        "Author",  "Subject",
                                                           "Keywords",     "Creator", "Producer",
                                                           "CreationDate", "ModDate", "Trapped"};

std::pair<char32_t, std::size_t> decode_char(std::string_view s, std::size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) return {b, 1};
  const std::size_t len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
  if (i + len > s.size()) return {0xFFFD, 1};
  char32_t c = len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
  for (std::size_t k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return {c, len};
}

// The character as a debug listing shows a character literal.
std::string debug_char(char32_t c) {
  switch (c) {
    case '\t': return "'\\t'";
    case '\n': return "'\\n'";
    case '\r': return "'\\r'";
    case '\0': return "'\\0'";
    case ' ': return "' '";
    default: break;
  }
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || is_unicode_white_space(c))
    return fmt::format("'\\u{{{:x}}}'", static_cast<std::uint32_t>(c));
  std::string out = "'";
  if (c < 0x80) out += static_cast<char>(c);
  return out + "'";
}

bool xml_name_start(char32_t c) {
  return (c >= 'A' && c <= 'Z') || c == '_' || (c >= 'a' && c <= 'z') || (c >= 0xC0 && c <= 0xD6) ||
         (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) || (c >= 0x370 && c <= 0x37D) ||
         (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) || (c >= 0x2070 && c <= 0x218F) ||
         (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) || (c >= 0xF900 && c <= 0xFDCF) ||
         (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}

bool xml_name_char(char32_t c) {
  return xml_name_start(c) || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 0xB7 ||
         (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

// An XML name without a colon.
bool is_xml_ncname(std::string_view name) {
  if (name.empty() || !support::is_valid_utf8(name)) return false;
  for (std::size_t i = 0; i < name.size();) {
    auto [c, len] = decode_char(name, i);
    if (!(i == 0 ? xml_name_start(c) : xml_name_char(c))) return false;
    i += len;
  }
  return true;
}

std::string_view strip_nul(std::string_view s) {
  while (!s.empty() && s.front() == '\0') s.remove_prefix(1);
  while (!s.empty() && s.back() == '\0') s.remove_suffix(1);
  return s;
}

// Trims NUL and Unicode white space from both ends, in any mix.
std::string_view trim_nul_and_white_space(std::string_view s) {
  for (;;) {
    const std::string_view t = trim_white_space(strip_nul(s));
    if (t.size() == s.size()) return t;
    s = t;
  }
}

void keep_xmp_in_step(cos::Document& document, std::string_view key, std::string_view value) {
  if (const auto counterpart = xmp_property_for_info_key(key)) {
    auto packet = load_xmp_packet(document);
    if (!packet) return;
    if (auto changed = set_xmp_property(packet->text, counterpart->name, counterpart->namespace_name,
                                        counterpart->kind, value))
      store_xmp_packet(document, *packet, std::move(*changed));
    return;
  }
  if (is_standard_info_key(key) || !is_xml_ncname(key)) return;
  auto packet = load_xmp_packet(document);
  if (!packet) return;
  if (auto changed = set_custom_xmp_property(packet->text, "pdfx:" + std::string(key), value))
    store_xmp_packet(document, *packet, std::move(*changed));
}

}  // namespace

bool is_standard_info_key(std::string_view key) {
  for (const std::string_view k : kStandardKeys)
    if (k == key) return true;
  return false;
}

std::optional<XmpCounterpart> xmp_property_for_info_key(std::string_view key) {
  using K = XmpPropertyKind;
  if (key == "Title") return XmpCounterpart{"dc:title", kNsDc, K::LanguageAlternative};
  if (key == "Author") return XmpCounterpart{"dc:creator", kNsDc, K::OrderedArray};
  if (key == "Subject") return XmpCounterpart{"dc:description", kNsDc, K::LanguageAlternative};
  if (key == "Creator") return XmpCounterpart{"xmp:CreatorTool", kNsXmp, K::Simple};
  if (key == "Keywords") return XmpCounterpart{"pdf:Keywords", kNsPdf, K::Simple};
  if (key == "Producer") return XmpCounterpart{"pdf:Producer", kNsPdf, K::Simple};
  return std::nullopt;
}

Result<void> check_custom_property_name(std::string_view name) {
  if (name.empty()) return std::unexpected(OrganizeError::invalid("a custom property needs a name"));
  if (name.size() > kMaxCustomPropertyName)
    return std::unexpected(
        OrganizeError::invalid(fmt::format("a custom property name is at most {} bytes", kMaxCustomPropertyName)));
  const std::string valid = support::utf8_lossy(name);
  const std::string_view v = valid;
  for (std::size_t i = 0; i < v.size();) {
    auto [c, len] = decode_char(v, i);
    i += len;
    const bool forbidden = is_unicode_white_space(c) || c < 0x20 || (c >= 0x7F && c <= 0x9F) ||
                           (c < 0x80 && std::string_view("()<>[]{}/%#").find(static_cast<char>(c)) !=
                                            std::string_view::npos);
    if (forbidden)
      return std::unexpected(
          OrganizeError::invalid(fmt::format("a custom property name can't contain {}", debug_char(c))));
  }
  return {};
}

std::optional<std::string> document_info(const cos::Document& document, std::string_view key) {
  if (const cos::Object* info = document.trailer.get("Info")) {
    cos::SharedObject resolved = document.resolve(*info);
    if (const cos::Dictionary* d = resolved->dictionary_or_stream_dictionary()) {
      if (const cos::Object* entry = d->get(key)) {
        cos::SharedObject value = document.resolve(*entry);
        if (const cos::String* s = value->as_string()) {
          std::string text = cos::decode_text_string(std::string_view(s->bytes));
          if (!trim_white_space(strip_nul(text)).empty()) return text;
        }
      }
    }
  }
  const auto counterpart = xmp_property_for_info_key(key);
  if (!counterpart) return std::nullopt;
  const std::optional<std::string> packet = read_xmp_text(document);
  if (!packet) return std::nullopt;
  return read_xmp_property(*packet, counterpart->name, counterpart->kind);
}

Result<void> set_info_entry(cos::Document& document, std::string_view key, std::optional<cos::Object> value) {
  const cos::Object* info = document.trailer.get("Info");
  if (const auto id = info ? info->as_reference() : std::nullopt) {
    cos::SharedObject object = document.object_or_null(id->number, id->generation);
    if (object->dictionary_or_stream_dictionary()) {
      cos::Object copy = object->clone();
      cos::Dictionary* d = dictionary_of(copy);
      if (!d) return std::unexpected(OrganizeError::not_a_dictionary(*id));
      if (value) d->set(key, std::move(*value));
      else d->remove(key);
      return replace_object(document, *id, std::move(copy));
    }
  }
  cos::Dictionary d;
  if (info && info->as_dictionary()) d = *info->as_dictionary();
  if (!value) {
    if (!d.remove(key)) return {};
  } else {
    d.set(key, std::move(*value));
  }
  const std::uint32_t number = document.add_object(cos::Object(std::move(d)));
  document.trailer.set("Info", cos::Object(cos::ObjectId{number, 0}));
  return {};
}

Result<void> set_document_info(cos::Document& document, std::string_view key, std::string_view value) {
  if (!is_standard_info_key(key))
    if (auto r = check_custom_property_name(key); !r) return r;
  const std::string trimmed(trim_white_space(value));
  std::optional<cos::Object> object;
  if (!trimmed.empty()) object = cos::Object::text_string(trimmed);
  if (auto r = set_info_entry(document, key, std::move(object)); !r) return r;
  if (key == "CreationDate" || key == "ModDate" || key == "Trapped") return {};
  keep_xmp_in_step(document, key, trimmed);
  return {};
}

std::vector<std::pair<std::string, std::string>> custom_properties(const cos::Document& document) {
  std::vector<std::pair<std::string, std::string>> out;
  const cos::Object* info = document.trailer.get("Info");
  if (!info) return out;
  cos::SharedObject resolved = document.resolve(*info);
  const cos::Dictionary* d = resolved->dictionary_or_stream_dictionary();
  if (!d) return out;
  for (const cos::DictEntry& entry : d->entries()) {
    if (out.size() >= kMaxCustomProperties) break;
    if (is_standard_info_key(entry.key)) continue;
    cos::SharedObject value = document.resolve(entry.value);
    const cos::String* s = value->as_string();
    if (!s) continue;
    const std::string text = cos::decode_text_string(std::string_view(s->bytes));
    const std::string_view trimmed = trim_nul_and_white_space(text);
    if (trimmed.empty()) continue;
    out.emplace_back(support::utf8_lossy(entry.key), std::string(trimmed));
  }
  return out;
}

}  // namespace sarnitex::organize
