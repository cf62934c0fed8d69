// Conformance claims of a document.
#include "preflight/conformance.hpp"

#include <set>

#include "preflight/xmp_reader.hpp"
#include "support/utf8.hpp"

namespace sarnitex::preflight {
namespace {

// The catalog dictionary (a stream's dictionary is taken too), or none.
cos::SharedObject catalog_object(const cos::Document& document) {
  const std::optional<cos::ObjectId> root = cos::trailer_root(document.trailer);
  if (!root) return nullptr;
  cos::SharedObject catalog = document.object_or_null(root->number, root->generation);
  if (!catalog || !catalog->dictionary_or_stream_dictionary()) return nullptr;
  return catalog;
}

}  // namespace

std::optional<std::uint8_t> parse_identification_part(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  unsigned value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
    if (value > 255) return std::nullopt;
  }
  return static_cast<std::uint8_t>(value);
}

std::optional<std::string> read_metadata_text(const cos::Document& document) {
  const cos::SharedObject catalog = catalog_object(document);
  if (!catalog) return std::nullopt;
  const cos::Object* entry = catalog->dictionary_or_stream_dictionary()->get("Metadata");
  if (!entry) return std::nullopt;
  const cos::SharedObject metadata = document.resolve(*entry);
  const cos::Stream* stream = metadata ? metadata->as_stream() : nullptr;
  if (!stream) return std::nullopt;
  auto decoded = stream->decoded(kMetadataDecodeLimit);
  if (!decoded) return std::nullopt;
  return support::utf8_lossy(support::as_chars(*decoded));
}

ConformanceIdentification read_conformance_identification(const cos::Document& document) {
  ConformanceIdentification claims;
  if (const std::optional<std::string> packet = read_metadata_text(document)) {
    const auto part_text = read_xmp_property(*packet, kNsPdfaId, "part");
    const auto part = part_text ? parse_identification_part(*part_text) : std::nullopt;
    if (part) {
      std::string conformance = read_xmp_property(*packet, kNsPdfaId, "conformance").value_or("");
      for (char& c : conformance)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      claims.pdfa = PdfaIdentification{*part, std::move(conformance)};
    }
    const auto ua_text = read_xmp_property(*packet, kNsPdfuaId, "part");
    if (ua_text) claims.pdfua_part = parse_identification_part(*ua_text);
  }

  const cos::SharedObject catalog = catalog_object(document);
  if (!catalog) return claims;
  const cos::Object* intents_entry = catalog->dictionary_or_stream_dictionary()->get("OutputIntents");
  if (!intents_entry) return claims;
  const cos::SharedObject intents = document.resolve(*intents_entry);
  const cos::Array* array = intents ? intents->as_array() : nullptr;
  if (!array) return claims;
  std::set<cos::ObjectId> seen;
  for (const cos::Object& element : *array) {
    if (const auto id = element.as_reference()) {
      if (!seen.insert(*id).second) continue;
    }
    const cos::SharedObject intent = document.resolve(element);
    const cos::Dictionary* dictionary = intent ? intent->dictionary_or_stream_dictionary() : nullptr;
    if (!dictionary) continue;
    std::string identifier;
    if (const cos::Object* value = dictionary->get("OutputConditionIdentifier")) {
      const cos::SharedObject resolved = document.resolve(*value);
      if (const cos::String* s = resolved ? resolved->as_string() : nullptr) {
        const support::ByteView bytes(reinterpret_cast<const std::uint8_t*>(s->bytes.data()),
                                      std::min(s->bytes.size(), kOutputConditionBytes));
        identifier = cos::decode_text_string(bytes);
      }
    }
    claims.output_conditions.push_back(std::move(identifier));
  }
  return claims;
}

}  // namespace sarnitex::preflight
