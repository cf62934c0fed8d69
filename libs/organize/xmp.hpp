#pragma once
// The XMP metadata packet edited as text: properties found as elements or
// attributes, read, set, replaced or removed by cutting and splicing the
// packet, so everything else in it stays byte for byte as it was.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cos/document.hpp"

namespace sarnitex::organize {

// The namespace names of the prefixes the library reads and writes.
inline constexpr std::string_view kNsXmpMeta = "adobe:ns:meta/";
inline constexpr std::string_view kNsRdf = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";
inline constexpr std::string_view kNsDc = "http://purl.org/dc/elements/1.1/";
inline constexpr std::string_view kNsXmp = "http://ns.adobe.com/xap/1.0/";
inline constexpr std::string_view kNsPdf = "http://ns.adobe.com/pdf/1.3/";
inline constexpr std::string_view kNsPdfx = "http://ns.adobe.com/pdfx/1.3/";
inline constexpr std::string_view kNsPdfxId = "http://www.npes.org/pdfx/ns/id/";
inline constexpr std::string_view kNsPdfaId = "http://www.aiim.org/pdfa/ns/id/";

// Packets are decoded with at most this many bytes.
inline constexpr std::uint64_t kXmpDecodeLimit = 16'777'216;

enum class XmpPropertyKind : std::uint8_t { LanguageAlternative, OrderedArray, Simple };

struct ElementSpan {
  std::size_t start = 0;
  std::size_t end = 0;
};

struct AttributeSpan {
  std::size_t cut_start = 0;
  std::size_t value_start = 0;
  std::size_t value_end = 0;
  char quote = '"';
};

struct XmpListItem {
  std::optional<std::string> language;
  std::string text;
};

// Unicode White_Space.
bool is_unicode_white_space(char32_t c);
// The text without Unicode white space at either end.
std::string_view trim_white_space(std::string_view text);

std::optional<ElementSpan> find_xmp_element(std::string_view packet, std::string_view name);
std::optional<AttributeSpan> find_xmp_attribute(std::string_view packet, std::size_t limit, std::string_view name);
std::vector<XmpListItem> xmp_list_items(std::string_view text);
std::optional<std::string> read_xmp_property(std::string_view packet, std::string_view name, XmpPropertyKind kind);
std::optional<std::string> xmp_simple_value(std::string_view packet, std::string_view name);
// The new packet, or none when nothing changes. An empty value removes.
std::optional<std::string> set_xmp_property(std::string_view packet, std::string_view name,
                                            std::string_view namespace_name, XmpPropertyKind kind,
                                            std::string_view value);
std::optional<std::string> insert_xmp_description(std::string_view packet, std::string_view name,
                                                  std::string_view namespace_name, std::string_view element);
bool pdfx_prefix_taken(std::string_view packet);
// `name` is "pdfx:" and the custom property's name.
std::optional<std::string> set_custom_xmp_property(std::string_view packet, std::string_view name,
                                                   std::string_view value);

std::string xml_escape(std::string_view text);
std::string xml_unescape(std::string_view text);
std::string xml_unescape_basic(std::string_view text);

// The catalog's Metadata stream as loaded for editing.
struct XmpPacket {
  cos::ObjectId id;
  cos::SharedObject stream;
  std::string text;
};
// The packet of the document, or none when any step to it fails (never an error).
std::optional<XmpPacket> load_xmp_packet(const cos::Document& document);
// Stores the new text uncompressed under the Metadata stream's own id.
void store_xmp_packet(cos::Document& document, const XmpPacket& packet, std::string text);
// The packet's text for reading; the decoded text of the last stream read
// on this thread is kept and used again while that stream object lives.
std::optional<std::string> read_xmp_text(const cos::Document& document);

}  // namespace sarnitex::organize
