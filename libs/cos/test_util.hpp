#pragma once
// Helpers shared by the object layer's tests.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cos/document.hpp"
#include "testsupport/pdf_builder.hpp"

namespace sarnitex::cos::testing {

inline std::shared_ptr<const Bytes> buffer_of(const std::string& s) {
  return std::make_shared<const Bytes>(support::to_bytes(s));
}

inline std::expected<Document, Error> open_text(const std::string& s, const char* password = nullptr,
                                                std::uint64_t limit = Document::kMaxDecodeLimit) {
  std::optional<std::string> pw;
  if (password) pw.emplace(password);
  return Document::open(buffer_of(s), std::move(pw), limit);
}

// Opens and fails the test on error.
inline Document open_ok(const std::string& s) {
  auto d = open_text(s);
  if (!d) {
    ADD_FAILURE() << "open failed: " << d.error().message();
    return Document::new_empty();
  }
  return std::move(*d);
}

inline std::vector<std::string> warnings_of(const Document& d) { return *d.warnings; }

inline XrefContext context_of(const std::string& s, std::uint64_t header_offset = 0) {
  return XrefContext{support::as_bytes(s), header_offset, Document::kMaxDecodeLimit};
}

}  // namespace sarnitex::cos::testing
