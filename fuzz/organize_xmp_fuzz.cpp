// The XMP packet edited as text: reading, setting and removing properties
// and custom properties on any text. Whatever comes in, a valid UTF-8
// packet stays valid UTF-8, and a change of an element keeps every byte
// before and after it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "organize/xmp.hpp"
#include "support/utf8.hpp"

using namespace sarnitex;
using organize::XmpPropertyKind;

namespace {

void check_utf8(std::string_view before, const std::optional<std::string>& after) {
  if (after && support::is_valid_utf8(before) && !support::is_valid_utf8(*after)) std::abort();
}

// A change of a property found as an element keeps every byte before and
// after the element.
void check_span(std::string_view before, std::string_view name, const std::optional<std::string>& after) {
  const auto span = organize::find_xmp_element(before, name);
  if (!span) return;
  if (!after) std::abort();
  if (!after->starts_with(before.substr(0, span->start)) || !after->ends_with(before.substr(span->end))) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  // First byte: the property; second: the kind; then value and packet
  // split at the first NUL.
  static constexpr std::string_view kNames[] = {"dc:title", "dc:creator", "pdf:Producer", "pdfx:Company",
                                                "pdfaid:part", "rdf:about", "x", "rdf:li"};
  const std::string_view name = kNames[data[0] % 8];
  const auto kind = static_cast<XmpPropertyKind>(data[1] % 3);
  const std::string_view rest(reinterpret_cast<const char*>(data + 2), size - 2);
  const std::size_t nul = rest.find('\0');
  const std::string value(nul == std::string_view::npos ? std::string_view() : rest.substr(0, nul));
  const std::string packet(nul == std::string_view::npos ? rest : rest.substr(nul + 1));

  (void)organize::read_xmp_property(packet, name, kind);
  (void)organize::xmp_simple_value(packet, name);
  (void)organize::xmp_list_items(packet);
  (void)organize::find_xmp_attribute(packet, packet.size() / 2, name);
  (void)organize::pdfx_prefix_taken(packet);
  const std::string valid_value = support::utf8_lossy(value);
  const auto set = organize::set_xmp_property(packet, name, organize::kNsPdf, kind, valid_value);
  check_utf8(packet, set);
  if (!valid_value.empty()) check_span(packet, name, set);
  const auto removed = organize::set_xmp_property(packet, name, organize::kNsPdf, kind, "");
  check_utf8(packet, removed);
  check_span(packet, name, removed);
  check_utf8(packet, organize::set_custom_xmp_property(packet, "pdfx:Company", valid_value));
  const std::string escaped = organize::xml_escape(value);
  if (!support::is_valid_utf8(escaped)) std::abort();
  if (organize::xml_unescape(escaped) != organize::xml_unescape(organize::xml_unescape_basic(escaped)) &&
      escaped.find('&') == std::string::npos)
    std::abort();
  if (!support::is_valid_utf8(organize::xml_unescape(escaped))) std::abort();
  return 0;
}
