#pragma once
// Reading properties out of XMP metadata packets: the packet is parsed into
// a namespace-aware tree under fixed limits; a packet that is not
// well-formed XML is searched as text for the identification properties.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace pugi {
class xml_document;
}

namespace sarnitex::preflight {

inline constexpr std::string_view kNsRdf = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";
inline constexpr std::string_view kNsXml = "http://www.w3.org/XML/1998/namespace";
inline constexpr std::string_view kNsPdfaId = "http://www.aiim.org/pdfa/ns/id/";
inline constexpr std::string_view kNsPdfuaId = "http://www.aiim.org/pdfua/ns/id/";

// Packets longer than this are not read at all.
inline constexpr std::size_t kMaxXmpPacketBytes = 8 * 1024 * 1024;
inline constexpr std::size_t kMaxXmpDepth = 1024;
inline constexpr std::size_t kMaxXmpTagAttributes = 128;
inline constexpr std::size_t kMaxXmpAttributes = 4096;
inline constexpr std::size_t kMaxXmpNodes = 100'000;

// A parsed packet (read-only).
class XmpTree {
 public:
  explicit XmpTree(std::unique_ptr<pugi::xml_document> document);
  XmpTree(XmpTree&&) noexcept;
  XmpTree& operator=(XmpTree&&) noexcept;
  ~XmpTree();
  const pugi::xml_document& document() const { return *document_; }

 private:
  std::unique_ptr<pugi::xml_document> document_;
};

// The tree, or nothing for text that is too deep, holds too many
// attributes or nodes, has a document type declaration or is not
// well-formed.
std::optional<XmpTree> parse_xmp_limited(std::string_view text);

// The first property in document order with the namespace and local name,
// written as an attribute (its value) or as an element (its first child's
// text), without surrounding white space. A packet that does not parse is
// searched as text for the PDF/A and PDF/UA identification properties only.
std::optional<std::string> find_xmp_property(std::string_view packet, std::string_view namespace_uri,
                                             std::string_view local_name);

// The value of `qualified_name` ("prefix:local") found by plain text search:
// an attribute with double, then single quotes, then an element (the text
// of its first rdf:li when it holds one).
std::optional<std::string> scan_xmp_property_text(std::string_view text, std::string_view qualified_name);

// Replaces &lt; &gt; &quot; &apos; and then &amp;; numeric references stay.
std::string xmp_unescape_text(std::string_view text);

// find_xmp_property with the value always trimmed of white space.
std::optional<std::string> read_xmp_property(std::string_view packet, std::string_view namespace_uri,
                                             std::string_view local_name);

// Unicode White_Space trimmed at both ends.
std::string_view trim_xmp_white_space(std::string_view text);

}  // namespace sarnitex::preflight
