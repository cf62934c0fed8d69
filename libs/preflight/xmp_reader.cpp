// The XMP packet reader over pugixml. pugixml has no namespace support: an
// element's or attribute's prefix is resolved through the xmlns attributes
// of the element and its ancestors.
#include "preflight/xmp_reader.hpp"

#include <pugixml.hpp>

#include <cstring>
#include <vector>

namespace sarnitex::preflight {
namespace {

bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The code point of a well-formed UTF-8 sequence at `pos` and its length;
// length 0 when the bytes there are not one.
std::pair<char32_t, std::size_t> decode_at(std::string_view s, std::size_t pos) {
  const auto b0 = static_cast<unsigned char>(s[pos]);
  if (b0 < 0x80) return {b0, 1};
  std::size_t len = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC0 ? 2 : 0;
  if (len == 0 || pos + len > s.size()) return {0, 0};
  char32_t c = b0 & (0x7F >> len);
  for (std::size_t i = 1; i < len; ++i) {
    const auto b = static_cast<unsigned char>(s[pos + i]);
    if ((b & 0xC0) != 0x80) return {0, 0};
    c = (c << 6) | (b & 0x3F);
  }
  return {c, len};
}

// ---------------------------------------------------------------- pre-scan

// Skips past `marker` from `from`; npos when it is missing.
std::size_t past(std::string_view text, std::size_t from, std::string_view marker) {
  const std::size_t at = text.find(marker, from);
  return at == std::string_view::npos ? at : at + marker.size();
}

bool prescan_accepts(std::string_view text) {
  std::size_t depth = 0;
  std::size_t total_attributes = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t lt = text.find('<', i);
    if (lt == std::string_view::npos) break;
    const std::string_view rest = text.substr(lt);
    if (rest.starts_with("<!--")) {
      i = past(text, lt + 4, "-->");
    } else if (rest.starts_with("<![CDATA[")) {
      i = past(text, lt + 9, "]]>");
    } else if (rest.starts_with("<?")) {
      i = past(text, lt + 2, "?>");
    } else if (rest.starts_with("<!")) {
      i = past(text, lt + 2, ">");
    } else if (rest.starts_with("</")) {
      i = past(text, lt + 2, ">");
      if (depth > 0) --depth;
    } else {
      if (depth + 1 > kMaxXmpDepth) return false;
      std::size_t tag_attributes = 0;
      char last = 0;  // the last character before the end that is not white space
      std::size_t j = lt + 1;
      bool closed = false;
      while (j < text.size()) {
        const char c = text[j];
        if (c == '"' || c == '\'') {
          const std::size_t end = text.find(c, j + 1);
          last = c;
          if (end == std::string_view::npos) {
            j = text.size();
            break;
          }
          j = end + 1;
          continue;
        }
        if (c == '>') {
          closed = true;
          break;
        }
        if (c == '=') {
          if (++tag_attributes > kMaxXmpTagAttributes || ++total_attributes > kMaxXmpAttributes) return false;
        }
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n') last = c;
        ++j;
      }
      if (!closed || last != '/') ++depth;
      i = closed ? j + 1 : text.size();
    }
    if (i == std::string_view::npos) break;  // an end marker is missing: the parse decides
  }
  return true;
}

// ---------------------------------------------------------------- namespaces

std::string_view prefix_of(std::string_view qualified) {
  const std::size_t colon = qualified.find(':');
  return colon == std::string_view::npos ? std::string_view() : qualified.substr(0, colon);
}

std::string_view local_of(std::string_view qualified) {
  const std::size_t colon = qualified.find(':');
  return colon == std::string_view::npos ? qualified : qualified.substr(colon + 1);
}

// The namespace URI bound to `prefix` at `element` (the default namespace
// for an empty prefix); nothing when unbound.
std::optional<std::string_view> resolve_prefix(pugi::xml_node element, std::string_view prefix) {
  if (prefix == "xml") return kNsXml;
  std::string wanted = prefix.empty() ? std::string("xmlns") : "xmlns:" + std::string(prefix);
  for (pugi::xml_node n = element; n; n = n.parent()) {
    if (n.type() != pugi::node_element) continue;
    if (pugi::xml_attribute a = n.attribute(wanted.c_str())) return std::string_view(a.value());
  }
  return std::nullopt;
}

bool element_is(pugi::xml_node element, std::string_view ns, std::string_view local) {
  const std::string_view name = element.name();
  if (local_of(name) != local) return false;
  const auto uri = resolve_prefix(element, prefix_of(name));
  return uri && *uri == ns;
}

// The first attribute of `element` in the namespace with the local name.
pugi::xml_attribute find_attribute(pugi::xml_node element, std::string_view ns, std::string_view local) {
  for (pugi::xml_attribute a = element.first_attribute(); a; a = a.next_attribute()) {
    const std::string_view name = a.name();
    const std::string_view prefix = prefix_of(name);
    if (prefix.empty() || prefix == "xmlns" || local_of(name) != local) continue;  // unprefixed: no namespace
    const auto uri = resolve_prefix(element, prefix);
    if (uri && *uri == ns) return a;
  }
  return {};
}

}  // namespace

XmpTree::XmpTree(std::unique_ptr<pugi::xml_document> document) : document_(std::move(document)) {}
XmpTree::XmpTree(XmpTree&&) noexcept = default;
XmpTree& XmpTree::operator=(XmpTree&&) noexcept = default;
XmpTree::~XmpTree() = default;

std::string_view trim_xmp_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const auto [c, len] = decode_at(text, begin);
    if (len == 0 || !is_unicode_white_space(c)) break;
    begin += len;
  }
  std::size_t end = text.size();
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    const auto [c, len] = decode_at(text, start);
    if (len == 0 || start + len != end || !is_unicode_white_space(c)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::optional<XmpTree> parse_xmp_limited(std::string_view text) {
  if (!prescan_accepts(text)) return std::nullopt;
  auto document = std::make_unique<pugi::xml_document>();
  const unsigned options = pugi::parse_default | pugi::parse_ws_pcdata | pugi::parse_doctype;
  const pugi::xml_parse_result result = document->load_buffer(text.data(), text.size(), options, pugi::encoding_utf8);
  if (!result) return std::nullopt;
  // Refuse a document type declaration; bound the node count.
  std::size_t nodes = 0;
  std::vector<pugi::xml_node> stack{document->root()};
  while (!stack.empty()) {
    const pugi::xml_node node = stack.back();
    stack.pop_back();
    if (node.type() == pugi::node_doctype) return std::nullopt;
    if (++nodes > kMaxXmpNodes + 1) return std::nullopt;  // the document node itself is not counted
    for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) stack.push_back(child);
  }
  return XmpTree(std::move(document));
}

std::string xmp_unescape_text(std::string_view text) {
  std::string out(text);
  const auto replace_all = [&out](std::string_view from, std::string_view to) {
    std::string result;
    result.reserve(out.size());
    std::size_t i = 0;
    for (std::size_t at; (at = out.find(from, i)) != std::string::npos; i = at + from.size()) {
      result.append(out, i, at - i);
      result += to;
    }
    result.append(out, i);
    out = std::move(result);
  };
  replace_all("&lt;", "<");
  replace_all("&gt;", ">");
  replace_all("&quot;", "\"");
  replace_all("&apos;", "'");
  replace_all("&amp;", "&");
  return out;
}

std::optional<std::string> scan_xmp_property_text(std::string_view text, std::string_view qualified_name) {
  const std::string q(qualified_name);
  for (const char quote : {'"', '\''}) {
    const std::string opener = q + "=" + quote;
    const std::size_t at = text.find(opener);
    if (at == std::string_view::npos) continue;
    const std::size_t start = at + opener.size();
    const std::size_t end = text.find(quote, start);
    if (end == std::string_view::npos) return std::nullopt;
    return xmp_unescape_text(text.substr(start, end - start));
  }
  const std::string open_tag = "<" + q + ">";
  const std::string close_tag = "</" + q + ">";
  const std::size_t open = text.find(open_tag);
  if (open == std::string_view::npos) return std::nullopt;
  const std::size_t content_start = open + open_tag.size();
  const std::size_t close = text.find(close_tag, content_start);
  if (close == std::string_view::npos) return std::nullopt;
  const std::string_view content = text.substr(content_start, close - content_start);
  const std::size_t li = content.find("<rdf:li");
  if (li == std::string_view::npos) return xmp_unescape_text(trim_xmp_white_space(content));
  const std::size_t gt = content.find('>', li);
  if (gt == std::string_view::npos) return std::nullopt;
  const std::size_t li_end = content.find("</rdf:li>", gt + 1);
  if (li_end == std::string_view::npos) return std::nullopt;
  return xmp_unescape_text(trim_xmp_white_space(content.substr(gt + 1, li_end - gt - 1)));
}

std::optional<std::string> find_xmp_property(std::string_view packet, std::string_view namespace_uri,
                                             std::string_view local_name) {
  if (packet.size() > kMaxXmpPacketBytes) return std::nullopt;
  if (const std::optional<XmpTree> tree = parse_xmp_limited(packet)) {
    // Document order: a pre-order walk with an explicit stack.
    std::vector<pugi::xml_node> stack{tree->document().root()};
    while (!stack.empty()) {
      const pugi::xml_node node = stack.back();
      stack.pop_back();
      if (node.type() == pugi::node_element) {
        if (const pugi::xml_attribute a = find_attribute(node, namespace_uri, local_name))
          return std::string(trim_xmp_white_space(a.value()));
        if (element_is(node, namespace_uri, local_name)) {
          const pugi::xml_node first = node.first_child();
          if (first && (first.type() == pugi::node_pcdata || first.type() == pugi::node_cdata))
            return std::string(trim_xmp_white_space(first.value()));
          return std::nullopt;
        }
      }
      std::vector<pugi::xml_node> children;
      for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling())
        if (child.type() == pugi::node_element) children.push_back(child);
      stack.insert(stack.end(), children.rbegin(), children.rend());
    }
    return std::nullopt;
  }
  std::string_view prefix;
  if (namespace_uri == kNsPdfaId) prefix = "pdfaid";
  else if (namespace_uri == kNsPdfuaId) prefix = "pdfuaid";
  else return std::nullopt;
  return scan_xmp_property_text(packet, std::string(prefix) + ":" + std::string(local_name));
}

std::optional<std::string> read_xmp_property(std::string_view packet, std::string_view namespace_uri,
                                             std::string_view local_name) {
  auto value = find_xmp_property(packet, namespace_uri, local_name);
  if (value) *value = std::string(trim_xmp_white_space(*value));
  return value;
}

}  // namespace sarnitex::preflight
