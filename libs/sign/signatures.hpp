#pragma once
// The listing of a document's signature fields: one entry per field whose
// type is /Sig, in the order the form lists them. A field counts as signed
// when its value is a signature dictionary. The signatures are not
// validated yet: every verdict is "unknown".
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cos/document.hpp"
#include "support/bytes.hpp"

namespace sarnitex::sign {

// The user's trusted certificates (DER), shared by every session of an engine.
struct TrustStore {
  std::vector<support::Bytes> certificates;
};

enum class Verdict : std::uint8_t { Valid = 0, Unknown = 1, Invalid = 2 };

struct SignatureListing {
  // The fully qualified field name (parts joined with ".").
  std::string field_name;
  std::uint32_t number = 0;
  std::uint16_t generation = 0;
  bool is_signed = false;
  Verdict verdict = Verdict::Unknown;
  // The status appearance of this field was drawn into the displayed copy.
  bool verdict_shown = false;
  bool operator==(const SignatureListing&) const = default;
};

// Validation results kept between listings of one session.
struct SignatureValidationCache {
  std::mutex mutex;
};

// Form fields deeper than this are not visited.
inline constexpr std::uint32_t kMaxFieldDepth = 64;
// The most field nodes one listing visits.
inline constexpr std::size_t kMaxFieldNodes = 1'000'000;

// One entry per signature field of the document's /AcroForm /Fields tree.
std::vector<SignatureListing> list_signatures(const cos::Document& document, support::ByteView bytes,
                                              const TrustStore& trust, SignatureValidationCache& cache);
// The same with a cache of its own.
std::vector<SignatureListing> list_signatures_with_defaults(const cos::Document& document, support::ByteView bytes,
                                                            const TrustStore& trust);

}  // namespace sarnitex::sign
