#pragma once
// Embedded files of the document report: the catalog's EmbeddedFiles name
// tree with names, descriptions and sizes, file-attachment comments (added
// by the annotation listing), and the portfolio settings of /Collection.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "render/annotation_entry.hpp"
#include "render/inspection_context.hpp"

namespace sarnitex::render {

struct AttachmentEntry {
  std::string name;
  // The name-tree key (decoded), or the comment's page and /Annots position.
  std::variant<std::string, AnnotationKey> key;
  std::optional<std::string> description;
  std::optional<std::uint64_t> size;
  bool has_desc_entry = false;
  bool operator==(const AttachmentEntry&) const = default;
};

enum class PortfolioView : std::uint8_t { Details, Tile, Hidden, Custom };

// "details", "tile", "hidden", "custom".
std::string_view portfolio_view_name(PortfolioView view);

struct Portfolio {
  std::optional<std::size_t> initial;  // index into the attachments
  PortfolioView view = PortfolioView::Details;
  bool operator==(const Portfolio&) const = default;
};

// The size of an embedded file stream named by a file specification's /EF
// (/F, else /UF): its /Params /Size when a non-negative integer (followed
// through a reference only when `resolve_size`), else its stored bytes.
std::optional<std::uint64_t> embedded_file_size(const InspectionContext& context, const CorvaneDictionary& filespec,
                                                bool resolve_size);

// The report's embedded-file step: appends the name tree's files and sets
// `has_javascript` when the catalog's /Names has a /JavaScript entry.
void list_embedded_files(const InspectionContext& context, const CorvaneDictionary& catalog,
                         std::vector<AttachmentEntry>& attachments, bool& has_javascript, std::uint64_t& budget);

// The report's portfolio step (after the embedded files).
std::optional<Portfolio> read_portfolio(const InspectionContext& context, const CorvaneDictionary& catalog,
                                        const std::vector<AttachmentEntry>& attachments);

}  // namespace sarnitex::render
