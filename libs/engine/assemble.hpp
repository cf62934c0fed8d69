#pragma once
// The engine's operations that make new documents out of pages of others:
// combining files, extracting pages and splitting a document. Each new
// document is written in full and read back before its bytes are handed
// out.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "cos/document.hpp"
#include "engine/engine.hpp"
#include "engine/error.hpp"
#include "organize/combine.hpp"
#include "support/bytes.hpp"

namespace sarnitex::engine {

using SharedBytes = std::shared_ptr<const support::Bytes>;

// Built documents are read back with at most this many bytes decoded.
inline constexpr std::uint64_t kReopenLimit = 1'073'741'824;

// The phrases of the permission refusals.
inline constexpr const char* kExtractingPhrase = "extracting pages";
inline constexpr const char* kSplittingPhrase = "splitting the document";

// Writes a document no session owns in full, dated with the engine's clock.
std::expected<SharedBytes, EngineError> write_built_document(NowHook now_hook, const cos::Document& document);
// Writes the document and proves the bytes read back with its page count.
std::expected<SharedBytes, EngineError> open_built_document(const Engine& engine, const cos::Document& document);

// One input of combine_files: its name and the file's bytes.
struct NamedInput {
  std::string name;
  SharedBytes bytes;
};
// All pages of every input in input order; every input is opened without
// a password and must allow copying its pages.
std::expected<SharedBytes, EngineError> combine_files(const Engine& engine, const std::vector<NamedInput>& inputs);

// A new document of the listed pages (0-based, in order, repeats allowed).
std::expected<SharedBytes, EngineError> extract_pages(const Engine& engine, DocId id,
                                                      std::span<const std::size_t> pages);

struct SplitPart {
  std::uint64_t first_page = 0;  // 1-based
  std::uint64_t last_page = 0;   // 1-based, inclusive
  SharedBytes bytes;
};
// Receives each part as soon as it is built and read back, in page order;
// returning false stops the split (the parts handed over stay handed over).
using SplitPartSink = std::function<bool(SplitPart part)>;
// The permission refusal comes before any part is built; a failure at part
// k comes after parts 1 to k-1 were handed over.
std::expected<void, EngineError> split_document_each(const Engine& engine, DocId id, const organize::SplitRule& rule,
                                                     const SplitPartSink& sink);
// Every part at once.
std::expected<std::vector<SplitPart>, EngineError> split_document(const Engine& engine, DocId id,
                                                                  const organize::SplitRule& rule);

}  // namespace sarnitex::engine
