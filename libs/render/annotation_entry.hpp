#pragma once
// One entry of an annotation listing: where the annotation is (page in
// page-tree order, position in the page's /Annots), what it is, and the
// reply and review fields the comment tools read.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace sarnitex::render {

// (page, index): identifies an annotation of a document.
struct AnnotationKey {
  std::size_t page = 0;
  std::size_t index = 0;
  bool operator==(const AnnotationKey&) const = default;
};

struct AnnotationKeyHash {
  std::size_t operator()(const AnnotationKey& key) const noexcept {
    // A 64-bit mix of both halves, so that neighbouring keys spread.
    std::uint64_t h = static_cast<std::uint64_t>(key.page) * 0x9E3779B97F4A7C15ull;
    h ^= static_cast<std::uint64_t>(key.index) + 0x632BE59BD9B4E019ull + (h << 6) + (h >> 2);
    h ^= h >> 31;
    return std::hash<std::uint64_t>{}(h * 0xBF58476D1CE4E5B9ull);
  }
};

// An annotation's pop-up: its rectangle (normalised) and whether it opens.
struct AnnotationPopup {
  std::array<float, 4> rect{};
  bool open = false;
  bool operator==(const AnnotationPopup&) const = default;
};

struct AnnotationEntry {
  std::size_t page = 0;
  std::size_t index = 0;
  // The /Subtype name without the slash.
  std::string subtype;
  // The /IRT target; absent when there is none or it is not a listed
  // annotation of a page.
  std::optional<AnnotationKey> in_reply_to;
  // /RT is /Group.
  bool grouped = false;
  std::optional<std::string> contents;
  // The /NM of the /IRT target.
  std::optional<std::string> reply_name;
  // /T.
  std::optional<std::string> author;
  // /State.
  std::optional<std::string> state;

  // The fields the document report lists besides (all optional for the
  // comment tools): /Rect normalised, /M as a display date, /NM, /IT, the
  // colour as RGB, quads, the vertices or callout line, the callout's text
  // box, the pop-up, and the Fill & Sign, locked and no-rotate flags.
  std::array<float, 4> rect{};
  std::optional<std::string> modified;
  std::optional<std::string> name;
  std::optional<std::string> intent;
  std::optional<std::array<float, 3>> color;
  std::vector<std::array<float, 8>> quads;
  std::vector<std::array<float, 2>> points;
  std::optional<std::array<float, 4>> callout_box;
  std::optional<AnnotationPopup> popup;
  bool fill_sign = false;
  bool locked = false;
  bool no_rotate = false;

  AnnotationKey key() const { return {page, index}; }
};

}  // namespace sarnitex::render
