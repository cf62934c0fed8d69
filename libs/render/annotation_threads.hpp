#pragma once
// Reply links between the entries of an annotation listing: cleaning them
// after listing, carrying a Replace Text caret's text onto its strikeout,
// each group member's primary, each reply's thread root, and the newest
// entry of a list that no other entry of it answers.
#include <cstddef>
#include <span>
#include <unordered_map>
#include <vector>

#include "render/annotation_entry.hpp"

namespace sarnitex::render {

// Removes every in-reply-to that leads to a pop-up, a missing annotation,
// the entry itself or into a cycle, and the cross-page links of grouped
// entries (with their reply names). Afterwards every chain of links ends
// at an entry without one.
void sanitize_annotation_replies(std::span<AnnotationEntry> entries);

// Gives each strikeout without contents the text of the first caret with
// contents grouped under it.
void merge_replace_text_contents(std::span<AnnotationEntry> entries);

struct GroupPrimary {
  bool found = false;
  // The primary's position in the list; meaningless when not found.
  std::size_t position = 0;
};

// The most links a group chain follows.
inline constexpr std::size_t kMaxGroupLinks = 63;

// One result per entry: for a grouped reply, the first entry of its chain
// that is not a grouped reply.
std::vector<GroupPrimary> annotation_group_primaries(std::span<const AnnotationEntry> entries);

using AnnotationThreadRoots = std::unordered_map<AnnotationKey, AnnotationKey, AnnotationKeyHash>;

// Each reply's key to the key its chain of replies starts from.
AnnotationThreadRoots annotation_thread_roots(std::span<const AnnotationEntry> entries);

// From the end of the list, the first entry that no entry of the list
// replies to; none for an empty list or when every entry is answered.
const AnnotationEntry* latest_unanswered_entry(std::span<const AnnotationEntry* const> entries);

}  // namespace sarnitex::render
