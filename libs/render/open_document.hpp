#pragma once
// Opening a document for the reading side (info, render, text, the engine's
// sessions): the syntax layer decides whether the file is readable and
// gives the page list, boxes and version; the document structure is read
// through a DocSource, over the object layer first and over the secondary
// reader when that is refused or sees another page count. Every reading
// stage runs under a crash guard: a caught failure becomes a load error
// or a notice, never an escaping exception. Structure failures never fail
// the open.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "maldrin_syntax/document.hpp"
#include "maldrin_syntax/pages.hpp"
#include "maldrin_syntax/security.hpp"
#include "maldrin_syntax/xref.hpp"
#include "render/doc_source.hpp"
#include "render/info_report.hpp"
#include "render/page_view.hpp"
#include "support/bytes.hpp"

namespace sarnitex::render {

// Why a document could not be opened for reading. The sentences are the
// ones the command line and the engine print.
struct PdfLoadError {
  enum class Kind : std::uint8_t { NotReadable = 0, PasswordRequired = 1, WrongPassword = 2, UnsupportedEncryption = 3 };
  Kind kind = Kind::NotReadable;
  // NotReadable: the reason; UnsupportedEncryption: the whole message.
  std::string text;

  static PdfLoadError not_readable(std::string reason) { return {Kind::NotReadable, std::move(reason)}; }
  static PdfLoadError password_required() { return {Kind::PasswordRequired, {}}; }
  static PdfLoadError wrong_password() { return {Kind::WrongPassword, {}}; }
  static PdfLoadError unsupported_encryption(std::string message) {
    return {Kind::UnsupportedEncryption, std::move(message)};
  }

  // "the file is not a readable PDF: <reason>", "the document is protected
  // by a password", "the password is incorrect", or the message.
  std::string message() const;
  bool operator==(const PdfLoadError&) const = default;
};

// Appends the error's sentence to `out`.
void describe_load_error(const PdfLoadError& error, std::string& out);

// The decryption failures of the syntax layer's load (codes 0 to 3).
using SyntaxDecryptionError = maldrin_syntax::PdfLoadError;
// The variant's name, exactly: "MissingIDEntry", "PasswordProtected",
// "InvalidEncryption", "UnsupportedAlgorithm".
std::string_view syntax_decryption_error_name(SyntaxDecryptionError error);

// A failed syntax-layer open: a decryption failure, or (error absent) no
// readable structure at all.
using SyntaxOpenFailure = maldrin_syntax::SyntaxLoadFailure;

// What the syntax-layer open gives the renderer and the reports.
struct OpenedSyntaxDocument {
  // One record per page in page-tree order (media and crop box, user unit,
  // quarter turns, the page dictionary and resources).
  std::vector<maldrin_syntax::SyntaxPage> pages;
  std::shared_ptr<const maldrin_syntax::SyntaxDocument> document;
  // The bytes the document reads from (one more reference to the caller's).
  support::SharedBytes bytes;
  // The first load found that the last update has no /Prev link although
  // the file holds an earlier startxref, and rebuilt the table.
  bool rebuilt = false;
  // The "%PDF-" header's version, or 1.0 when it names none.
  maldrin_syntax::PdfVersion header_version = maldrin_syntax::PdfVersion::Pdf10;
};

// The syntax-layer open with its repair preference (used by RenderDocument
// too). Callers with no password pass empty bytes.
std::expected<OpenedSyntaxDocument, SyntaxOpenFailure> maldrin_open_document(support::SharedBytes bytes,
                                                                             support::ByteView password);

// The page record's former name.
using PageInfo = PageView;
// The record opening fills: version, file size, pages and warnings from
// the opener, everything else from the document information report.
using DocumentReport = DocumentInfoReport;

// Opens the bytes for reading and fills the document information report.
// An absent password and an empty one are different inputs (the second is
// a wrong password for an encrypted file).
std::expected<DocumentInfoReport, PdfLoadError> open_document_checked(support::SharedBytes bytes,
                                                                  std::optional<std::string_view> password);

// What open_document_checked found, with the syntax-layer parse it made on
// the way: the same parse a render document makes of these bytes with this
// password, handed over so that rendering need not parse the file again.
struct CheckedOpen {
  DocumentInfoReport report;
  std::shared_ptr<const OpenedSyntaxDocument> parsed;
};
// open_document_checked, keeping the parse (it is held, not dropped, while
// the document structure is read).
std::expected<CheckedOpen, PdfLoadError> open_document_checked_keeping_parse(support::SharedBytes bytes,
                                                                             std::optional<std::string_view> password);

// Checks bytes just written by an edit: they open, and hold `expected_pages`
// pages. Does not read the document structure.
std::expected<void, PdfLoadError> check_page_count_after_edit(support::SharedBytes bytes,
                                                              std::optional<std::string_view> password,
                                                              std::uint64_t expected_pages);

// The page record of a syntax-layer page: the visible box, the displayed
// size and the rotation in degrees; `position` is 1-based.
PageInfo page_info_for(const maldrin_syntax::SyntaxPage& page, std::size_t position);

// "1.0" .. "1.7", "2.0" (an unknown code reads as "1.0").
std::string pdf_version_text(maldrin_syntax::PdfVersion version);

}  // namespace sarnitex::render
