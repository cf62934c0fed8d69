#pragma once
// Filtering steps the listings and reports walk lists with: each is called
// repeatedly on its cursor, keeps its position there, and answers the next
// item or nothing once the list is exhausted.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "corvane/object.hpp"
#include "render/doc_source.hpp"

namespace sarnitex::render {

// ---- Quadrilaterals of annotations (QuadPoints and the like)

// An annotation's number array read element by element: integers and reals
// as 32-bit floats, anything else (references included) as no value.
std::vector<std::optional<float>> quad_number_values(const corvane::CorvaneArray& array);

struct FiniteQuadCursor {
  std::span<const std::optional<float>> values;
  std::size_t position = 0;  // index of the next group's first value
};

// The next group of eight values that are all present and finite; a last
// group of fewer than eight is dropped.
std::optional<std::array<float, 8>> next_finite_quad(FiniteQuadCursor& cursor);

struct QuadPoint {
  float x = 0;
  float y = 0;
};
using Quad = std::array<QuadPoint, 4>;

struct QuadCursor {
  std::span<const Quad> quads;
  std::size_t position = 0;
};

// The next quadrilateral that does not collapse onto a line: one of its
// four corner triangles has |cross| > 0.01 x its longest side.
std::optional<Quad> next_nondegenerate_quad(QuadCursor& cursor);

// ---- Form fields

struct ListedFieldCursor {
  std::span<const corvane::CorvaneObject> candidates;
  const corvane::CorvaneObject* root = nullptr;
  // Fields already listed: never yielded again.
  std::span<const corvane::CorvaneObjectId> listed;
  // Fields that belong under some parent: yielded only under the root.
  const std::set<corvane::CorvaneObjectId>* children = nullptr;
  const DocSource* source = nullptr;
  std::size_t position = 0;
};

// The next candidate that belongs under the root. Candidates that are not
// references are yielded unchanged.
const corvane::CorvaneObject* next_listed_field(ListedFieldCursor& cursor);

// ---- Document information

// The most entries the custom-entry walk yields.
inline constexpr std::size_t kMaxCustomInfoEntries = 256;

struct CustomInfoCursor {
  const corvane::CorvaneDictionary* info = nullptr;
  const DocSource* source = nullptr;
  std::size_t position = 0;
  std::size_t yielded = 0;
};

// The next entry that is not one of the standard keys and whose value is a
// text string with something besides NUL and white space: (key, trimmed
// value).
std::optional<std::pair<std::string, std::string>> next_custom_info_entry(CustomInfoCursor& cursor);

}  // namespace sarnitex::render
