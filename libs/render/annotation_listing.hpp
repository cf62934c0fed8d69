#pragma once
// The annotation, link and attachment listing of the document report: one
// walk over every page's /Annots fills the comments (every kind except
// links, widgets, pop-ups and a few media and prepress kinds), the links
// with their targets, and the files that FileAttachment comments carry.
// Bounded by a 64 MiB size estimate for the comments and the report's
// shared text budget for links and attachments; never fails.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "render/annotation_entry.hpp"
#include "render/attachments.hpp"
#include "render/form_fields.hpp"
#include "render/inspection_context.hpp"
#include "render/link_targets.hpp"
#include "render/link_uri.hpp"

namespace sarnitex::render {

// The cumulative size estimate at which the comment list stops.
inline constexpr std::uint64_t kAnnotationSizeLimit = 67108864;
// The report's shared text budget (links, actions, attachment names).
inline constexpr std::uint64_t kReportTextBudget = 16777216;

struct LinkEntry {
  std::size_t page = 0;
  std::size_t index = 0;
  std::array<float, 4> rect{};
  LinkTarget target;
  std::vector<QuadPoints> quads;
  bool operator==(const LinkEntry&) const = default;
};

// The sections of the document report these listings fill. The whole
// report record derives from it.
struct ReportListings {
  std::optional<std::string> uri_base;
  std::vector<AnnotationEntry> annotations;
  std::vector<LinkEntry> links;
  std::vector<ListedField> fields;
  std::vector<AttachmentEntry> attachments;
  std::optional<Portfolio> portfolio;
  bool has_javascript = false;
};

// The catalog's /URI /Base: a string of at most 8,192 bytes of valid UTF-8.
std::optional<std::string> read_uri_base(const InspectionContext& context, const CorvaneDictionary& catalog);

void list_annotations(const InspectionContext& context, ReportListings& report, std::uint64_t& budget);

// The report's steps these listings make, in the report's order: the base
// address, comments and links, form fields, embedded files, portfolio.
// Does nothing when the catalog cannot be read.
void fill_report_listings(InspectionContext& context, ReportListings& report);

}  // namespace sarnitex::render
