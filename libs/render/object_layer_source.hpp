#pragma once
// The document-access interface over the object layer: the document is
// opened read-only and each object is loaded and converted into the
// secondary reader's form the first time it is asked for. An object that
// cannot be loaded or converted reads as missing and marks the source
// incomplete, so that a report made through it can be discarded.
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cos/document.hpp"
#include "render/doc_source.hpp"
#include "support/bytes.hpp"

namespace sarnitex::render {

// The decode limit of the reading side's object-layer open (256 MiB).
inline constexpr std::uint64_t kObjectLayerDecodeLimit = 268435456;
// Lookups one dereference chain may make: the 128th fails.
inline constexpr std::uint32_t kMaxSourceLookups = 128;
// Nodes one walk up the /Parent chain visits at most.
inline constexpr std::uint32_t kMaxParentNodes = 100;

class ObjectLayerSource final : public DocSource {
 public:
  // Opens the bytes with the object layer. The error text is the object
  // layer's, or "the structure requires compatibility repair" for a file
  // that was read only through repairs, or the secondary reader's when the
  // trailer cannot be converted.
  static std::expected<std::unique_ptr<ObjectLayerSource>, std::string> open(
      std::shared_ptr<const support::Bytes> bytes, std::optional<std::string_view> password);

  ObjectLayerSource(const ObjectLayerSource&) = delete;
  ObjectLayerSource& operator=(const ObjectLayerSource&) = delete;

  // Set once any object failed to load or to convert; never cleared.
  bool incomplete() const;

  const CorvaneDictionary& trailer() const override { return trailer_; }
  std::expected<const CorvaneObject*, CorvaneError> object(std::uint32_t number,
                                                          std::uint16_t generation) const override;
  bool is_encrypted() const override;
  std::expected<SourceDereferenced, CorvaneError> dereference(const CorvaneObject& value) const override;
  std::expected<const CorvaneDictionary*, CorvaneError> dictionary(std::uint32_t number,
                                                                  std::uint16_t generation) const override;
  std::expected<CorvaneFontMap, CorvaneError> page_fonts(std::uint32_t number,
                                                        std::uint16_t generation) const override;

  // Converted objects are logged in the order they were filled; a release
  // empties the slots filled after the mark (objects that failed stay
  // missing).
  std::size_t retention_mark() const override;
  void release_to(std::size_t mark, std::uint64_t keep_bytes) const override;
  // Objects held converted now, their estimated bytes, and the most bytes
  // held at once so far.
  std::size_t held_objects() const;
  std::uint64_t held_bytes() const;
  std::uint64_t held_bytes_peak() const;

 private:
  struct Slot {
    enum class State : std::uint8_t { Empty, Filled, Unavailable };
    State state = State::Empty;
    std::unique_ptr<const CorvaneObject> value;
  };

  ObjectLayerSource(cos::Document document, CorvaneDictionary trailer, std::vector<std::uint32_t> numbers);
  // Whether the document has this id (edits first, then the table).
  bool has_id(std::uint32_t number, std::uint16_t generation) const;

  cos::Document document_;
  CorvaneDictionary trailer_;
  std::vector<std::uint32_t> numbers_;  // ascending, one slot each
  mutable std::vector<Slot> slots_;
  // Slot positions in fill order, and the running total of their estimated
  // sizes after each.
  struct Filled {
    std::size_t slot = 0;
    std::uint64_t bytes_through = 0;
  };
  mutable std::vector<Filled> filled_;
  mutable std::uint64_t held_peak_ = 0;
  mutable std::mutex fill_lock_;
  mutable bool incomplete_ = false;
};

}  // namespace sarnitex::render
