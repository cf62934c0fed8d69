#pragma once
// The input steps shared by every subcommand that reads PDF files: reading
// the file under the 512 MiB budget, the standard open messages and page
// lists such as "1,3,5-8".
#include <cstdint>
#include <expected>
#include <string>
#include <variant>
#include <string_view>
#include <vector>

#include <memory>
#include <optional>

#include "support/bytes.hpp"

namespace sarnitex::render {
struct PdfLoadError;
}
namespace sarnitex::cos {
class Document;
}

namespace sarnitex::cli {

// Input files larger than this are refused.
inline constexpr std::uint64_t kMaxInputBytes = 512ull * 1024 * 1024;
// One range of a page list holds at most this many pages, and so does the
// whole list.
inline constexpr std::uint64_t kMaxPageListPages = 1'000'000;

// The whole file as one shared buffer, or "<path>: <reason>".
std::expected<support::SharedBytes, std::string> cli_read_pdf(std::string_view path);
// The same under another budget (the message still names 512 MiB); for tests.
std::expected<support::SharedBytes, std::string> cli_read_pdf_within(std::string_view path, std::uint64_t budget);

// The message for a failed open, without a subcommand prefix.
std::string cli_open_error(const render::PdfLoadError& error);

// Zero-based page indexes in the order given, repetitions kept.
std::expected<std::vector<std::uint64_t>, std::string> parse_page_list(std::string_view text);

// One page number: an optional "+" and decimal digits, at least 1.
std::expected<std::uint64_t, std::monostate> parse_page_number(std::string_view text);

// The document opened at the object layer with the password as typed (1 GiB
// limit), and the password the renderer is given: the form the security
// handler accepted, the typed one when the object layer refused it, none
// without a password.
struct ObjectLayerOpen {
  std::shared_ptr<const cos::Document> document;  // null when the object layer refused the bytes
  std::optional<std::string> renderer_password;
};
ObjectLayerOpen open_object_document(const support::SharedBytes& bytes, std::optional<std::string_view> password);

// Whether the document's permissions allow copying its text and images:
// without a security handler, with the owner password, or with the copy
// bit (16) set. A document the object layer refused is allowed unless it is
// encrypted (`encrypted` is asked only then).
bool cli_copy_allowed(const ObjectLayerOpen& opened, bool (*encrypted)(const support::SharedBytes&,
                                                                      const std::optional<std::string>&),
                      const support::SharedBytes& bytes);

// Whether the renderer's open reports the document as encrypted (false
// when it cannot open it).
bool renderer_reports_encrypted(const support::SharedBytes& bytes, const std::optional<std::string>& password);

// The shortest fixed-notation text that reads back as the same float.
std::string shortest_float_text(float value);

}  // namespace sarnitex::cli
