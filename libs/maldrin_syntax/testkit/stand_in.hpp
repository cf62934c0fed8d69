#pragma once
// A stand-in for document loading, for the test tool, the benchmark and the
// fuzz target until the real loader lands: it reads the file's own
// cross-reference tables and streams (following /Prev), or scans the file for
// object headers and object streams, and provides the document services
// with a header scan as repair and FlateDecode (with predictors) as the only
// filter. No decryption. Not used by the library itself.
#include <memory>
#include <optional>

#include "maldrin_syntax/document.hpp"
#include "support/bytes.hpp"

namespace sarnitex::maldrin_syntax::testkit {

class StandInServices final : public SyntaxDocumentServices {
 public:
  std::optional<SyntaxXrefMap> repair_xref(const SyntaxDocumentData& document) override;
  std::optional<support::Bytes> stream_decoded_data(const SyntaxStream& stream) override;
};

// The entries of the file's cross-reference sections, newest first wins;
// nothing when the chain cannot be read from its "startxref".
std::optional<SyntaxXrefMap> read_file_xref(support::ByteView file);

// Every "N G obj" at the start of a token (a later header replaces an
// earlier one; a header with generation G > 0 also stands for (N, 0) unless
// a real (N, 0) exists), then the members of every object stream found,
// unless the member's number is an in-file object.
SyntaxXrefMap scan_xref(const support::SharedBytes& file);

// The file's own table when it can be read, else a scanned one (repaired).
SyntaxDocument load(support::SharedBytes file);

}  // namespace sarnitex::maldrin_syntax::testkit
