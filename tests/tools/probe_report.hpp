#pragma once
// The JSON form of the report listings that pdfprobe --report prints: keys
// are the records' field names (sorted), absent values null, page indexes
// 0-based, floats in their shortest 32-bit form, and each variant an object
// with "kind".
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "render/annotation_listing.hpp"

namespace sarnitex::probe {

using ReportJson = nlohmann::basic_json<std::map, std::vector, std::string, bool, std::int64_t, std::uint64_t, float>;

ReportJson destination_view_json(const render::DestinationView& view);
ReportJson link_target_json(const render::LinkTarget& target);
// Sets "annotations", "links", "fields", "attachments", "portfolio" and
// "has_javascript" in `out`.
void add_listings_json(ReportJson& out, const render::ReportListings& listings);

}  // namespace sarnitex::probe
