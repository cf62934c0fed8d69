#include "render/report_steps.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "cos/object.hpp"
#include "render/text_trim.hpp"
#include "support/utf8.hpp"

namespace sarnitex::render {

using corvane::CorvaneObject;

std::vector<std::optional<float>> quad_number_values(const corvane::CorvaneArray& array) {
  std::vector<std::optional<float>> out;
  out.reserve(array.size());
  for (const CorvaneObject& element : array) {
    if (const std::int64_t* integer = element.as_integer()) {
      out.emplace_back(static_cast<float>(*integer));
    } else if (const float* real = element.as_real()) {
      out.emplace_back(*real);
    } else {
      out.emplace_back(std::nullopt);
    }
  }
  return out;
}

std::optional<std::array<float, 8>> next_finite_quad(FiniteQuadCursor& cursor) {
  while (cursor.values.size() >= 8 && cursor.position <= cursor.values.size() - 8) {
    const auto group = cursor.values.subspan(cursor.position, 8);
    cursor.position += 8;
    std::array<float, 8> out;
    bool usable = true;
    for (std::size_t i = 0; i < 8 && usable; ++i) {
      usable = group[i] && std::isfinite(*group[i]);
      if (usable) out[i] = *group[i];
    }
    if (usable) return out;
  }
  return std::nullopt;
}

namespace {

bool triangle_spans_area(QuadPoint a, QuadPoint b, QuadPoint c) {
  const double abx = double(b.x) - a.x, aby = double(b.y) - a.y;
  const double acx = double(c.x) - a.x, acy = double(c.y) - a.y;
  const double bcx = double(c.x) - b.x, bcy = double(c.y) - b.y;
  const double cross = abx * acy - aby * acx;
  // fmax ignores a NaN length when another is a number.
  const double longest = std::fmax(std::fmax(std::hypot(abx, aby), std::hypot(bcx, bcy)), std::hypot(acx, acy));
  return std::fabs(cross) > static_cast<double>(0.01f) * longest;
}

}  // namespace

std::optional<Quad> next_nondegenerate_quad(QuadCursor& cursor) {
  while (cursor.position < cursor.quads.size()) {
    const Quad& q = cursor.quads[cursor.position++];
    if (triangle_spans_area(q[0], q[1], q[2]) || triangle_spans_area(q[0], q[1], q[3]) ||
        triangle_spans_area(q[0], q[2], q[3]) || triangle_spans_area(q[1], q[2], q[3]))
      return q;
  }
  return std::nullopt;
}

const CorvaneObject* next_listed_field(ListedFieldCursor& cursor) {
  const corvane::CorvaneObjectId* root = cursor.root ? cursor.root->as_reference() : nullptr;
  while (cursor.position < cursor.candidates.size()) {
    const CorvaneObject& candidate = cursor.candidates[cursor.position++];
    const corvane::CorvaneObjectId* id = candidate.as_reference();
    if (!id) return &candidate;
    if (root && *id == *root) continue;
    if (std::find(cursor.listed.begin(), cursor.listed.end(), *id) != cursor.listed.end()) continue;
    if (cursor.children && cursor.children->contains(*id)) {
      // Only under its own parent.
      const CorvaneObject* parent = nullptr;
      if (cursor.source) {
        if (auto object = cursor.source->object(id->number, id->generation)) {
          const corvane::CorvaneDictionary* dict = (*object)->as_dict();
          if (!dict && (*object)->as_stream()) dict = &(*object)->as_stream()->dict;
          if (dict) parent = dict->find("Parent");
        }
      }
      const corvane::CorvaneObjectId* parent_id = parent ? parent->as_reference() : nullptr;
      if (root && parent_id && *parent_id == *root) return &candidate;
      continue;
    }
    return &candidate;
  }
  return nullptr;
}

std::optional<std::pair<std::string, std::string>> next_custom_info_entry(CustomInfoCursor& cursor) {
  static constexpr std::string_view kStandardKeys[] = {"Title",   "Author",   "Subject",  "Creator",     "ModDate",
                                                       "Trapped", "Keywords", "Producer", "CreationDate"};
  if (!cursor.info) return std::nullopt;
  const auto& entries = cursor.info->entries();
  while (cursor.yielded < kMaxCustomInfoEntries && cursor.position < entries.size()) {
    const auto& [key, value] = entries[cursor.position++];
    if (std::find(std::begin(kStandardKeys), std::end(kStandardKeys), key) != std::end(kStandardKeys)) continue;
    const CorvaneObject* resolved = &value;
    if (cursor.source)
      if (auto target = cursor.source->dereference(value); target && target->object) resolved = target->object;
    const corvane::CorvaneString* string = resolved->as_string();
    if (!string) continue;
    const std::string text = cos::decode_text_string(std::string_view(string->bytes));
    const std::string_view trimmed = trim_nul_and_white_space(text);
    if (trimmed.empty()) continue;
    ++cursor.yielded;
    return std::pair{support::utf8_lossy(key), std::string(trimmed)};
  }
  return std::nullopt;
}

}  // namespace sarnitex::render
