#pragma once
// The document information report: one record describing an opened
// document (metadata, tagging, page labels, outline, comments, links, form
// fields, transitions, layers, fonts, embedded files, portfolio, scripts,
// XFA kind, opening destination and warnings), filled in one pass that
// never fails.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "render/annotation_listing.hpp"
#include "render/fonts_report.hpp"
#include "render/inspection_context.hpp"
#include "render/layers_report.hpp"
#include "render/outline_report.hpp"
#include "render/page_view.hpp"

namespace sarnitex::render {

inline constexpr std::size_t kMaxCustomProperties = 256;
// The XFA configuration packet is read up to this many bytes.
inline constexpr std::size_t kMaxXfaConfigBytes = 16777216;

enum class TransitionStyle : std::uint8_t { Split, Blinds, Box, Wipe, Dissolve, Glitter, R, Fly, Push, Cover, Uncover, Fade };

// "Split", "Blinds", ..., "Fade".
std::string_view transition_style_name(TransitionStyle style);

struct PageTransition {
  std::uint64_t page = 0;
  std::optional<float> display{};  // seconds the page is shown
  std::optional<TransitionStyle> style{};
  float duration = 1.0f;
  bool horizontal = true;
  bool inward = true;
  std::optional<std::uint16_t> direction = std::uint16_t{0};
  float scale = 1.0f;
  bool opaque = false;
  bool operator==(const PageTransition&) const = default;
};

enum class XfaLayout : std::uint8_t { None, Static, Dynamic };

// "none", "static", "dynamic".
std::string_view xfa_layout_name(XfaLayout layout);

struct DocumentInfoReport : ReportListings {
  std::string pdf_version;
  std::uint64_t file_size = 0;
  std::vector<PageView> pages;
  bool encrypted = false;
  std::optional<std::string> title, author, subject, keywords, creator, producer;
  std::vector<std::pair<std::string, std::string>> custom;
  bool tagged = false;
  std::vector<OutlineItem> outline;
  bool outline_more = false;
  std::vector<LayerEntry> layers;
  std::vector<std::vector<CorvaneObjectId>> radio_groups;
  std::vector<LayerOrderEntry> layer_order;
  std::vector<FontEntry> fonts;
  std::vector<PageTransition> transitions;
  XfaLayout xfa_layout = XfaLayout::None;
  std::optional<Destination> open_destination;
  std::vector<std::string> warnings;
};

// Fills `report` from the document behind `context` (built over the same
// document). The opener's fields (version, size, page records) are kept;
// page labels replace the page records' labels.
void document_info_report(InspectionContext& context, DocumentInfoReport& report);

// The sections of the pass, each usable on its own.
std::optional<PageTransition> read_page_transition(const DocSource& source, const CorvaneDictionary& page,
                                                   std::uint64_t index);
// `fields_empty`: the report lists no form field.
XfaLayout read_xfa_layout(const DocSource& source, const CorvaneDictionary& catalog, bool fields_empty);
// The XFA configuration packet's bytes as text, by its byte-order mark.
std::string xfa_packet_text(std::string_view bytes);
std::optional<Destination> read_open_destination(const InspectionContext& context, const CorvaneDictionary& catalog);

}  // namespace sarnitex::render
