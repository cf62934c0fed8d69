#pragma once
// The document-access interface of the document reports and link lookups:
// trailer, catalog, page tree, page fonts and any object by id, handed out
// in the secondary reader's object model whatever reader parsed the file.
// Two implementations: over the object layer, converting objects on demand
// (object_layer_source.hpp), and over a document the secondary reader has
// loaded completely (SecondaryReaderSource below). References returned
// point into the source and stay valid while it lives, unless the caller
// lets them go with release_to (TransientObjects below).
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include "corvane/error.hpp"
#include "corvane/object.hpp"

namespace sarnitex::render {

using corvane::CorvaneArray;
using corvane::CorvaneDictionary;
using corvane::CorvaneError;
using corvane::CorvaneFontMap;
using corvane::CorvaneObject;
using corvane::CorvaneObjectId;

// A value after following references.
struct SourceDereferenced {
  const CorvaneObject* object = nullptr;
  // The value was a reference; `id` is the last reference followed.
  bool was_reference = false;
  CorvaneObjectId id{};
};

// Page-tree nodes deeper than this are skipped.
inline constexpr std::uint32_t kMaxPageTreeDepth = 256;
// The most page ids one walk lists.
inline constexpr std::uint64_t kMaxPageIds = 4294967295ull;

class DocSource {
 public:
  virtual ~DocSource() = default;

  virtual const CorvaneDictionary& trailer() const = 0;
  // The object stored under the id.
  virtual std::expected<const CorvaneObject*, CorvaneError> object(std::uint32_t number,
                                                                  std::uint16_t generation) const = 0;
  virtual bool is_encrypted() const = 0;
  virtual std::expected<SourceDereferenced, CorvaneError> dereference(const CorvaneObject& value) const = 0;
  // The dictionary the id leads to (a stream is not a dictionary here).
  virtual std::expected<const CorvaneDictionary*, CorvaneError> dictionary(std::uint32_t number,
                                                                          std::uint16_t generation) const = 0;
  // The dictionary that the trailer's /Root reference names.
  virtual std::expected<const CorvaneDictionary*, CorvaneError> catalog() const;
  // Page object ids in page-tree order; never fails (what was found).
  virtual std::vector<CorvaneObjectId> pages() const;
  // Font resource name to font dictionary, the page's own winning over
  // inherited ones of the same name.
  virtual std::expected<CorvaneFontMap, CorvaneError> page_fonts(std::uint32_t number,
                                                                std::uint16_t generation) const = 0;

  // A source that reads objects on demand may drop the ones it read after a
  // mark, so that a walk over a large document holds only what it still
  // uses; an object asked for again is read again, with the same value.
  // release_to keeps them while they add up to at most `keep_bytes`
  // (estimated), so a walk that comes back to the same objects does not
  // read them again at every step. Sources that hold the whole document
  // release nothing.
  virtual std::size_t retention_mark() const { return 0; }
  virtual void release_to(std::size_t mark, std::uint64_t keep_bytes) const {
    static_cast<void>(mark);
    static_cast<void>(keep_bytes);
  }
};

// What a walk may leave converted before it lets the objects go.
inline constexpr std::uint64_t kTransientKeepBytes = std::uint64_t{1} << 20;

// Objects read within a scope are let go when it ends, or earlier by
// trim(), which a loop calls at the start of each round; either only once
// they add up to more than `keep_bytes`, so that a small document reads
// each object once. Nothing read within the scope may be used after it
// (or, in a loop, after the round that read it): only values copied out.
class TransientObjects {
 public:
  explicit TransientObjects(const DocSource& source, std::uint64_t keep_bytes = kTransientKeepBytes)
      : source_(source), mark_(source.retention_mark()), keep_bytes_(keep_bytes) {}
  TransientObjects(const TransientObjects&) = delete;
  TransientObjects& operator=(const TransientObjects&) = delete;
  ~TransientObjects() { source_.release_to(mark_, keep_bytes_); }

  void trim() const { source_.release_to(mark_, keep_bytes_); }

 private:
  const DocSource& source_;
  std::size_t mark_;
  std::uint64_t keep_bytes_;
};

// One entry of the page-tree walk's stack.
struct PageTreeEntry {
  CorvaneObjectId id{};
  std::uint32_t depth = 0;
};

// Pushes the references among the kids, last to first, so that the pops
// come in document order; other elements are skipped.
void push_page_tree_kids(const CorvaneArray& kids, std::uint32_t depth, std::vector<PageTreeEntry>& stack);

// The elements of an array as numbers, each resolved through the source
// (an element that cannot be resolved is used as it stands): all of them,
// or ObjectType (expected "Integer or Real") at the first other kind.
std::expected<std::vector<float>, CorvaneError> array_numbers(const CorvaneArray& array, const DocSource& source);

// A source over a document the secondary reader has loaded completely.
class SecondaryReaderSource final : public DocSource {
 public:
  explicit SecondaryReaderSource(corvane::CorvaneDocument document) : document_(std::move(document)) {}

  const corvane::CorvaneDocument& document() const { return document_; }

  const CorvaneDictionary& trailer() const override { return document_.trailer; }
  std::expected<const CorvaneObject*, CorvaneError> object(std::uint32_t number,
                                                          std::uint16_t generation) const override;
  bool is_encrypted() const override;
  std::expected<SourceDereferenced, CorvaneError> dereference(const CorvaneObject& value) const override;
  std::expected<const CorvaneDictionary*, CorvaneError> dictionary(std::uint32_t number,
                                                                  std::uint16_t generation) const override;
  std::expected<CorvaneFontMap, CorvaneError> page_fonts(std::uint32_t number,
                                                        std::uint16_t generation) const override;

 private:
  corvane::CorvaneDocument document_;
};

}  // namespace sarnitex::render
