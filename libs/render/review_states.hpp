#pragma once
// The review state of comments: an index from each reviewed comment to the
// state replies (/State) that count for it, and the comment's current
// status, the status each author set, and who has it marked. "Marked" and
// "Unmarked" belong to the Marked model; every other state text to the
// Review model. The index refers into the entry list it was built from and
// must not outlive it.
#include <span>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "render/annotation_entry.hpp"

namespace sarnitex::render {

struct ReviewStateIndex {
  // Reviewed comment -> its state replies, in list order.
  std::unordered_map<AnnotationKey, std::vector<const AnnotationEntry*>, AnnotationKeyHash> replies;
};

enum class ReviewModel : std::uint8_t { Marked, Review };

struct AuthorStateGroup {
  // /T trimmed of white space; empty when absent.
  std::string_view author;
  std::vector<const AnnotationEntry*> replies;
};

// A state reply counts for the nearest comment up its reply chain that is
// not itself a state reply, and through that comment's group for the
// group's primary. Replies whose chain reaches no such comment are left out.
ReviewStateIndex build_review_state_index(std::span<const AnnotationEntry> entries);

// The newest Review-model state of the comment.
std::optional<std::string_view> review_status(const ReviewStateIndex& index, const AnnotationEntry& entry);

// The comment's state replies of one model, grouped by author in order of
// each author's first reply.
std::vector<AuthorStateGroup> author_state_groups(const ReviewStateIndex& index, const AnnotationEntry& entry,
                                                  ReviewModel model);

// (author, state) of each author's newest unanswered Review-model reply.
std::vector<std::pair<std::string_view, std::string_view>> review_statuses(const ReviewStateIndex& index,
                                                                           const AnnotationEntry& entry);

// The authors whose newest unanswered Marked-model reply is "Marked".
std::vector<std::string_view> marked_by(const ReviewStateIndex& index, const AnnotationEntry& entry);

}  // namespace sarnitex::render
