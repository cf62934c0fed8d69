#include "render/open_document.hpp"

#include <cmath>
#include <exception>
#include <new>
#include <limits>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "corvane/reader.hpp"
#include "maldrin_syntax/file_state.hpp"
#include "maldrin_syntax/repair.hpp"
#include "render/doc_source.hpp"
#include "render/info_report.hpp"
#include "render/inspection_context.hpp"
#include "render/object_layer_source.hpp"
#include "support/numeric.hpp"

namespace sarnitex::render {

namespace ms = maldrin_syntax;

namespace {

constexpr std::string_view kNotReadable = "the file is not a readable PDF: ";
constexpr std::string_view kNoStructure = "no readable page tree or cross-reference data was found";
constexpr std::string_view kParserCrashed = "the parser crashed: ";
constexpr std::string_view kPageTreeCrashed = "the page tree could not be read: ";
constexpr std::string_view kNoPages = "the document has no pages";
constexpr std::string_view kInspectionCrashed = "Document structure inspection crashed and was skipped: ";
constexpr std::string_view kStructureUnread = "Some document structure (bookmarks, comments, fields) could not be read: ";
constexpr std::string_view kRebuiltNotice =
    "This file's last update has no link (/Prev) to its earlier revisions; its pages were found by rebuilding the "
    "cross-reference data.";

// A box side narrower than this reads as no size at all.
constexpr float kMinPageExtent = 0.000244140625f;  // 2^-12
constexpr float kDefaultWidth = 612.0f;
constexpr float kDefaultHeight = 792.0f;

// The text of the failure being handled in a catch block, worded as the
// page jobs word a crash: its own text, "out of memory", or "unknown panic"
// for a failure that carries none. Kept here rather than calling the page
// jobs' helper so that opening does not link the rasteriser in.
std::string caught_text() {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    return "out of memory";
  } catch (const std::exception& e) {
    const char* what = e.what();
    return what && *what ? std::string(what) : std::string("unknown panic");
  } catch (...) {
    return "unknown panic";
  }
}

bool decrypts(const ms::SyntaxDocument& document) {
  const ms::SyntaxDocumentData* data = document.data();
  return data && data->services() && data->services()->decrypts();
}

PdfLoadError map_open_failure(const SyntaxOpenFailure& failure, bool password_given) {
  if (!failure.error) return PdfLoadError::not_readable(std::string(kNoStructure));
  if (*failure.error == SyntaxDecryptionError::PasswordProtected)
    return password_given ? PdfLoadError::wrong_password() : PdfLoadError::password_required();
  return PdfLoadError::unsupported_encryption(
      fmt::format("encryption not supported: {}", syntax_decryption_error_name(*failure.error)));
}

// The syntax-layer open under its crash guard, errors mapped.
std::expected<OpenedSyntaxDocument, PdfLoadError> guarded_open(const support::SharedBytes& bytes,
                                                                std::optional<std::string_view> password) {
  const support::ByteView pw = password ? support::as_bytes(*password) : support::ByteView();
  std::expected<OpenedSyntaxDocument, SyntaxOpenFailure> opened = std::unexpected(SyntaxOpenFailure{});
  try {
    opened = maldrin_open_document(bytes, pw);
  } catch (...) {
    return std::unexpected(PdfLoadError::not_readable(std::string(kParserCrashed) + caught_text()));
  }
  if (!opened) return std::unexpected(map_open_failure(opened.error(), password.has_value()));
  return std::move(*opened);
}

// The whole file as the shared buffer the object layer reads.
std::shared_ptr<const support::Bytes> whole_buffer(const support::SharedBytes& bytes) {
  const auto& owner = bytes.owner();
  if (owner && bytes.data() == owner->data() && bytes.size() == owner->size()) return owner;
  return std::make_shared<const support::Bytes>(bytes.to_vector());
}

// A report to fill: the opener's fields of `base`, every other field at
// its default.
DocumentInfoReport fresh_report(const DocumentInfoReport& base) {
  DocumentInfoReport report;
  report.pdf_version = base.pdf_version;
  report.file_size = base.file_size;
  report.pages = base.pages;
  return report;
}

// The structure pass over the object layer; nothing when it cannot be
// made, sees another page count, or could not read every object it asked
// for (the caller then asks the secondary reader).
std::optional<DocumentInfoReport> object_layer_report(const support::SharedBytes& bytes,
                                                      std::optional<std::string_view> password,
                                                      const DocumentInfoReport& base) {
  try {
    auto source = ObjectLayerSource::open(whole_buffer(bytes), password);
    if (!source) return std::nullopt;
    InspectionContext context(**source);
    if (context.page_index.size() != base.pages.size()) return std::nullopt;
    DocumentInfoReport report = fresh_report(base);
    document_info_report(context, report);
    if ((*source)->incomplete()) return std::nullopt;
    return report;
  } catch (...) {
    return std::nullopt;
  }
}

// The structure pass over the secondary reader. Failures become warnings
// on `base`, which is then kept.
std::optional<DocumentInfoReport> secondary_reader_report(const support::SharedBytes& bytes,
                                                          std::optional<std::string_view> password,
                                                          DocumentInfoReport& base) {
  try {
    corvane::CorvaneReadOptions options;
    if (password) options.password.emplace(*password);
    options.decode_limit = corvane::kDocumentDecodeLimit;
    auto read = corvane::corvane_read_document(bytes.view(), options);
    if (!read) {
      base.warnings.push_back(std::string(kStructureUnread) + read.error().message());
      return std::nullopt;
    }
    const SecondaryReaderSource source(std::move(*read));
    InspectionContext context(source);
    DocumentInfoReport report = fresh_report(base);
    if (context.page_index.size() == base.pages.size()) document_info_report(context, report);
    return report;
  } catch (...) {
    base.warnings.push_back(std::string(kInspectionCrashed) + caught_text());
    return std::nullopt;
  }
}

}  // namespace

// ---------------------------------------------------------------- errors

std::string PdfLoadError::message() const {
  std::string out;
  describe_load_error(*this, out);
  return out;
}

void describe_load_error(const PdfLoadError& error, std::string& out) {
  switch (error.kind) {
    case PdfLoadError::Kind::NotReadable:
      out += kNotReadable;
      out += error.text;
      return;
    case PdfLoadError::Kind::PasswordRequired:
      out += "the document is protected by a password";
      return;
    case PdfLoadError::Kind::WrongPassword:
      out += "the password is incorrect";
      return;
    case PdfLoadError::Kind::UnsupportedEncryption:
      out += error.text;
      return;
  }
}

std::string_view syntax_decryption_error_name(SyntaxDecryptionError error) {
  switch (error) {
    case SyntaxDecryptionError::MissingIDEntry: return "MissingIDEntry";
    case SyntaxDecryptionError::PasswordProtected: return "PasswordProtected";
    case SyntaxDecryptionError::InvalidEncryption: return "InvalidEncryption";
    case SyntaxDecryptionError::UnsupportedAlgorithm: return "UnsupportedAlgorithm";
  }
  return "InvalidEncryption";
}

std::string pdf_version_text(ms::PdfVersion version) {
  switch (version) {
    case ms::PdfVersion::Pdf10: return "1.0";
    case ms::PdfVersion::Pdf11: return "1.1";
    case ms::PdfVersion::Pdf12: return "1.2";
    case ms::PdfVersion::Pdf13: return "1.3";
    case ms::PdfVersion::Pdf14: return "1.4";
    case ms::PdfVersion::Pdf15: return "1.5";
    case ms::PdfVersion::Pdf16: return "1.6";
    case ms::PdfVersion::Pdf17: return "1.7";
    case ms::PdfVersion::Pdf20: return "2.0";
    case ms::PdfVersion::Unknown: break;
  }
  return "1.0";
}

// ---------------------------------------------------------------- the syntax-layer open

std::expected<OpenedSyntaxDocument, SyntaxOpenFailure> maldrin_open_document(support::SharedBytes bytes,
                                                                             support::ByteView password) {
  ms::PdfVersion header = ms::maldrin_header_version(bytes.view());
  if (header == ms::PdfVersion::Unknown) header = ms::PdfVersion::Pdf10;

  // One endstream index and decode budget for the load and a repair load.
  const ms::SharedFileState state = ms::maldrin_file_state(bytes);
  std::optional<ms::SyntaxDocument> first;
  bool rebuilt = false;
  auto loaded = ms::maldrin_load_document(bytes, password, state);
  if (loaded) {
    first = std::move(loaded->document);
    rebuilt = loaded->rebuilt_after_load;
  } else if (loaded.error().error) {
    return std::unexpected(loaded.error());
  }

  auto finish = [&](ms::SyntaxDocument document,
                    std::vector<ms::SyntaxPage> pages) -> std::expected<OpenedSyntaxDocument, SyntaxOpenFailure> {
    OpenedSyntaxDocument out;
    out.pages = std::move(pages);
    out.document = std::make_shared<const ms::SyntaxDocument>(std::move(document));
    out.bytes = bytes;
    out.rebuilt = first.has_value() && rebuilt;
    out.header_version = header;
    return out;
  };

  // Objects appended after the last cross-reference data: read the file
  // through a table rebuilt by scanning, unless that disagrees with the
  // first load about encryption.
  std::optional<ms::SyntaxDocument> repaired;
  bool repair_tried = false;
  if (ms::maldrin_has_late_objects(bytes.view())) {
    repair_tried = true;
    repaired = ms::maldrin_load_by_repair(bytes, password, state);
    if (repaired && (!first || decrypts(*first) == decrypts(*repaired))) {
      if (auto list = ms::maldrin_page_list(*repaired); list && !list->pages.empty())
        return finish(*repaired, std::move(list->pages));
    }
  }

  std::optional<ms::SyntaxDocument> chosen = first;
  if (!chosen) chosen = repair_tried ? repaired : ms::maldrin_load_by_repair(bytes, password, state);
  if (!chosen) return std::unexpected(SyntaxOpenFailure{});
  auto list = ms::maldrin_page_list(*chosen);
  if (!list) return std::unexpected(SyntaxOpenFailure{});
  return finish(*chosen, std::move(list->pages));
}

// ---------------------------------------------------------------- page records

PageView page_info_for(const ms::SyntaxPage& page, std::size_t position) {
  const ms::SyntaxRect& media = page.media_box;
  const ms::SyntaxRect& crop = page.crop_box;
  // fmax/fmin ignore a NaN operand when the other is a number.
  const double left = std::fmax(media.x0, crop.x0);
  const double bottom = std::fmax(media.y0, crop.y0);
  const double right = std::fmax(std::fmin(media.x1, crop.x1), left);
  const double top = std::fmax(std::fmin(media.y1, crop.y1), bottom);

  PageView info;
  info.label = std::to_string(position);
  info.box[0] = support::saturating_float(left);
  info.box[1] = support::saturating_float(bottom);
  info.box[2] = support::saturating_float(right);
  info.box[3] = support::saturating_float(top);

  const double raw_width = right - left;
  const double raw_height = top - bottom;
  const float unit = page.user_unit;
  float width;
  float height;
  if (std::fabs(support::saturating_float(raw_width)) <= kMinPageExtent ||
      std::fabs(support::saturating_float(raw_height)) <= kMinPageExtent) {
    width = kDefaultWidth;
    height = kDefaultHeight;
  } else {
    // The smallest extent whose product with the user unit is at least 1.
    float least = unit != 0.0f ? 1.0f / unit : std::copysign(std::numeric_limits<float>::infinity(), unit);
    if (unit * least < 1.0f) least = std::nextafter(least, std::numeric_limits<float>::infinity());
    width = support::saturating_float(std::isnan(least) ? raw_width : std::fmax(raw_width, double{least}));
    height = support::saturating_float(std::isnan(least) ? raw_height : std::fmax(raw_height, double{least}));
  }
  width *= unit;
  height *= unit;
  const auto quarter_turns = static_cast<std::uint8_t>(page.rotation);
  if (quarter_turns == 1 || quarter_turns == 3) std::swap(width, height);
  if (!std::isfinite(width) || !std::isfinite(height) || width < 1.0f || height < 1.0f) {
    width = kDefaultWidth;
    height = kDefaultHeight;
  }
  info.width = width;
  info.height = height;
  info.rotation = static_cast<std::uint16_t>(quarter_turns * 90);
  return info;
}

// ---------------------------------------------------------------- guarded opening

namespace {

// The checked open; the parse goes to `keep` when one is given, else it is
// dropped before the structure pass.
std::expected<DocumentInfoReport, PdfLoadError> checked_open(const support::SharedBytes& bytes,
                                                             std::optional<std::string_view> password,
                                                             std::shared_ptr<const OpenedSyntaxDocument>* keep) {
  auto opened = guarded_open(bytes, password);
  if (!opened) return std::unexpected(std::move(opened.error()));

  DocumentInfoReport report;
  try {
    const ms::PdfVersion catalog = opened->document->fields().catalog_version;
    report.pdf_version = pdf_version_text(catalog != ms::PdfVersion::Unknown ? catalog : opened->header_version);
    report.file_size = bytes.size();
    report.pages.reserve(opened->pages.size());
    for (std::size_t i = 0; i < opened->pages.size(); ++i)
      report.pages.push_back(page_info_for(opened->pages[i], i + 1));
  } catch (...) {
    return std::unexpected(PdfLoadError::not_readable(std::string(kPageTreeCrashed) + caught_text()));
  }
  // The syntax document is not needed past this point unless it is kept.
  const bool rebuilt = opened->rebuilt;
  if (keep) *keep = std::make_shared<const OpenedSyntaxDocument>(std::move(*opened));
  opened = std::unexpected(PdfLoadError{});

  std::optional<DocumentInfoReport> structure = object_layer_report(bytes, password, report);
  if (!structure) structure = secondary_reader_report(bytes, password, report);
  if (structure) report = std::move(*structure);

  if (report.pages.empty()) {
    if (keep) keep->reset();
    return std::unexpected(PdfLoadError::not_readable(std::string(kNoPages)));
  }
  if (rebuilt) report.warnings.emplace_back(kRebuiltNotice);
  return report;
}

}  // namespace

std::expected<DocumentInfoReport, PdfLoadError> open_document_checked(support::SharedBytes bytes,
                                                                      std::optional<std::string_view> password) {
  return checked_open(bytes, password, nullptr);
}

std::expected<CheckedOpen, PdfLoadError> open_document_checked_keeping_parse(support::SharedBytes bytes,
                                                                             std::optional<std::string_view> password) {
  CheckedOpen out;
  auto report = checked_open(bytes, password, &out.parsed);
  if (!report) return std::unexpected(std::move(report.error()));
  out.report = std::move(*report);
  return out;
}

std::expected<void, PdfLoadError> check_page_count_after_edit(support::SharedBytes bytes,
                                                              std::optional<std::string_view> password,
                                                              std::uint64_t expected_pages) {
  auto opened = guarded_open(bytes, password);
  if (!opened) return std::unexpected(std::move(opened.error()));
  const std::uint64_t found = opened->pages.size();
  if (found == expected_pages) return {};
  return std::unexpected(PdfLoadError::not_readable(
      fmt::format("the edit changed the page count from {} to {}", expected_pages, found)));
}

}  // namespace sarnitex::render
