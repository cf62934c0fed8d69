#pragma once
// Cross-reference repair: one scan over the whole file for object headers,
// trailer dictionaries, catalogs and object streams; the repair load built
// from it; and the members of an object stream opened for the scan.
#include <cstdint>
#include <expected>
#include <optional>

#include "maldrin_syntax/document.hpp"
#include "maldrin_syntax/object_stream.hpp"
#include "maldrin_syntax/xref.hpp"
#include "support/bytes.hpp"

namespace sarnitex::maldrin_syntax {

struct SyntaxRepairResult {
  SyntaxXrefMap entries;
  // The chosen trailer's bytes, the catalog candidate, or nothing usable.
  std::optional<SyntaxTrailerSource> source;
};

// The scan. `top_level` allows the second pass through a temporary
// document for encrypted files. `state`: the file's endstream index and
// decode budget (made when absent or for other bytes); each scan also has
// a parse budget of its own, counted there.
SyntaxRepairResult maldrin_repair_xref(const support::SharedBytes& file, const SyntaxContext& context,
                                       bool top_level, support::ByteView password, SharedFileState state = nullptr);

// A document built from the scan's result; a plain failure (no code) when
// nothing usable was found or the build fails.
std::optional<SyntaxDocument> maldrin_load_by_repair(support::SharedBytes file, support::ByteView password,
                                                     SharedFileState state = nullptr);

// The member reader of an object stream: N and First from the dictionary,
// the header pairs of the decoded data, and the context with its
// in-object-stream flag set.
std::optional<SyntaxObjectStream> maldrin_open_object_stream(const SyntaxDict& dict, support::ByteView data,
                                                             const SyntaxContext& context);

}  // namespace sarnitex::maldrin_syntax
