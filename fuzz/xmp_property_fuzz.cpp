// The XMP property lookup over any packet: the tree walk, the pre-scan and
// the text scan fallback, for an identification property and another one.
#include <cstdint>
#include <string_view>

#include "preflight/xmp_reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace sarnitex::preflight;
  const std::string_view packet(reinterpret_cast<const char*>(data), size);
  (void)find_xmp_property(packet, kNsPdfaId, "part");
  (void)find_xmp_property(packet, kNsPdfuaId, "part");
  (void)find_xmp_property(packet, "http://purl.org/dc/elements/1.1/", "title");
  (void)scan_xmp_property_text(packet, "pdfaid:conformance");
  (void)xmp_unescape_text(packet);
  return 0;
}
