// Reading input files, open messages and page lists.
#include "input.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <limits>

#include "cos/document.hpp"
#include "crypt/security.hpp"
#include "render/open_document.hpp"
#include "render/text_trim.hpp"

namespace sarnitex::cli {
namespace {

std::string system_error(std::string_view path, int error) {
  std::string message(path);
  message += ": ";
  message += std::strerror(error);
  return message;
}

// Closes the descriptor on every path out of the reader.
struct FileDescriptor {
  int fd = -1;
  ~FileDescriptor() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

std::expected<support::SharedBytes, std::string> cli_read_pdf(std::string_view path) {
  return cli_read_pdf_within(path, kMaxInputBytes);
}

std::expected<support::SharedBytes, std::string> cli_read_pdf_within(std::string_view path, std::uint64_t budget) {
  const std::string name(path);
  FileDescriptor file{::open(name.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) return std::unexpected(system_error(path, errno));

  const std::string too_large = name + ": the file is larger than 512 MiB";
  const std::size_t limit = static_cast<std::size_t>(budget) + 1;  // one byte past the budget tells an oversized file
  std::size_t capacity = 64 * 1024;
  struct stat info {};
  if (::fstat(file.fd, &info) == 0 && S_ISREG(info.st_mode)) {
    if (static_cast<std::uint64_t>(info.st_size) > budget) return std::unexpected(too_large);
    // One allocation for the whole file plus the byte that shows it did not grow.
    capacity = static_cast<std::size_t>(info.st_size) + 1;
  }

  support::Bytes bytes;
  try {
    bytes.resize(capacity);
    std::size_t filled = 0;
    for (;;) {
      if (filled == bytes.size()) {
        if (bytes.size() >= limit) break;
        bytes.resize(std::min(limit, bytes.size() * 2));
      }
      const ssize_t got = ::read(file.fd, bytes.data() + filled, bytes.size() - filled);
      if (got < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(system_error(path, errno));
      }
      if (got == 0) break;
      filled += static_cast<std::size_t>(got);
    }
    if (filled >= limit) return std::unexpected(too_large);
    bytes.resize(filled);
    bytes.shrink_to_fit();
  } catch (const std::bad_alloc&) {
    return std::unexpected(system_error(path, ENOMEM));
  }
  return support::SharedBytes(std::move(bytes));
}

std::string cli_open_error(const render::PdfLoadError& error) { return error.message(); }

std::expected<std::uint64_t, std::monostate> parse_page_number(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::unexpected(std::monostate{});
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::unexpected(std::monostate{});
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::unexpected(std::monostate{});
    value = value * 10 + digit;
  }
  if (value == 0) return std::unexpected(std::monostate{});
  return value;
}

std::expected<std::vector<std::uint64_t>, std::string> parse_page_list(std::string_view text) {
  std::vector<std::uint64_t> pages;
  std::uint64_t total = 0;
  for (std::size_t start = 0;;) {
    const std::size_t comma = text.find(',', start);
    const std::string_view item =
        render::trim_white_space(text.substr(start, comma == std::string_view::npos ? text.npos : comma - start));
    const std::string bad_number = "bad page number " + std::string(item);
    const std::size_t hyphen = item.find('-');
    if (hyphen == std::string_view::npos) {
      const auto page = parse_page_number(item);
      if (!page) return std::unexpected(bad_number);
      total += 1;
      if (total > kMaxPageListPages) return std::unexpected("bad page list: more than 1000000 pages in all");
      pages.push_back(*page - 1);
    } else {
      const auto first = parse_page_number(render::trim_white_space(item.substr(0, hyphen)));
      const auto last = parse_page_number(render::trim_white_space(item.substr(hyphen + 1)));
      if (!first || !last) return std::unexpected(bad_number);
      if (*last < *first) return std::unexpected("bad page range " + std::string(item) + ": it ends before it starts");
      if (*last - *first >= kMaxPageListPages)
        return std::unexpected("bad page range " + std::string(item) + ": more than 1000000 pages");
      const std::uint64_t count = *last - *first + 1;
      total += count;
      if (total > kMaxPageListPages) return std::unexpected("bad page list: more than 1000000 pages in all");
      for (std::uint64_t page = *first; page <= *last; ++page) pages.push_back(page - 1);
    }
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return pages;
}

ObjectLayerOpen open_object_document(const support::SharedBytes& bytes, std::optional<std::string_view> password) {
  ObjectLayerOpen opened;
  std::optional<std::string> typed;
  if (password) typed = std::string(*password);
  try {
    auto document = cos::Document::open(bytes.owner(), typed, cos::Document::kMaxDecodeLimit);
    if (document) opened.document = std::make_shared<const cos::Document>(std::move(*document));
  } catch (const std::exception&) {
    // An unexpected failure of the object layer counts as a refusal.
  }
  if (!password) return opened;
  opened.renderer_password = typed;
  if (opened.document && opened.document->security) {
    if (const auto& accepted = opened.document->security->accepted_password())
      opened.renderer_password = std::string(support::as_chars(accepted->view()));
  }
  return opened;
}

bool renderer_reports_encrypted(const support::SharedBytes& bytes, const std::optional<std::string>& password) {
  std::optional<std::string_view> view;
  if (password) view = *password;
  const auto report = render::open_document_checked(bytes, view);
  return report && report->encrypted;
}

bool cli_copy_allowed(const ObjectLayerOpen& opened,
                      bool (*encrypted)(const support::SharedBytes&, const std::optional<std::string>&),
                      const support::SharedBytes& bytes) {
  if (!opened.document) return !encrypted(bytes, opened.renderer_password);
  if (!opened.document->security) return true;
  const crypt::Permissions permissions = crypt::effective_permissions(*opened.document->security);
  return permissions.owner || (permissions.flags & 16) != 0;
}

std::string shortest_float_text(float value) {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  if (result.ec != std::errc()) return "0";
  return std::string(buffer, result.ptr);
}

}  // namespace sarnitex::cli
