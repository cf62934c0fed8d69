#pragma once
// PDF/A and PDF/X identification: removing a document's claim, and
// reading, comparing and writing again a PDF/X claim (output intents,
// version, conformance and trapping) for documents built from others.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cos/document.hpp"
#include "organize/import.hpp"
#include "organize/pages.hpp"

namespace sarnitex::organize {

enum class ConformanceStandard : std::uint8_t { PdfA, PdfX };
// "PDF/A" or "PDF/X".
const char* conformance_standard_name(ConformanceStandard standard);

// Output intents and profiles are decoded with at most this many bytes.
inline constexpr std::uint64_t kConformanceDecodeLimit = 67'108'864;

struct OutputIntentSummary {
  std::string subtype;
  std::string condition;
  std::string profile;
  bool operator==(const OutputIntentSummary&) const = default;
};

struct ConformanceState {
  std::vector<OutputIntentSummary> output_intents;
  std::optional<std::string> pdfx_version;
  std::optional<std::string> pdfx_conformance;
  std::optional<cos::Object> output_intents_value;
  std::optional<std::string> trapped;
  bool has_packet = false;
};

Result<void> remove_conformance_identification(cos::Document& document, ConformanceStandard standard);
ConformanceState read_conformance_state(const cos::Document& document);
std::optional<std::string> info_or_xmp_text(const cos::Document& document, const std::optional<std::string>& packet,
                                            std::string_view key, std::string_view property);
bool conformance_states_equal(const ConformanceState& a, const ConformanceState& b);
// `copied` is the copied-objects map of the import that brought the
// source's pages, so objects it copied are used again.
Result<void> apply_conformance_state(cos::Document& target, const cos::Document* source,
                                     const ConformanceState& state, IdMap copied);
std::string conformance_packet(const cos::Document& target, const ConformanceState& state,
                               std::string_view version);

}  // namespace sarnitex::organize
