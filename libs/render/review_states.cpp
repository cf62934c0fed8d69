#include "render/review_states.hpp"

#include <unordered_set>

#include "render/annotation_threads.hpp"
#include "render/text_trim.hpp"

namespace sarnitex::render {

namespace {

struct Outcome {
  bool found = false;
  AnnotationKey root;
};

bool is_marked_model(std::string_view state) { return state == "Marked" || state == "Unmarked"; }

const std::vector<const AnnotationEntry*>* replies_of(const ReviewStateIndex& index, const AnnotationEntry& entry) {
  auto it = index.replies.find(entry.key());
  return it == index.replies.end() ? nullptr : &it->second;
}

}  // namespace

ReviewStateIndex build_review_state_index(std::span<const AnnotationEntry> entries) {
  std::unordered_map<AnnotationKey, const AnnotationEntry*, AnnotationKeyHash> by_key;
  for (const AnnotationEntry& entry : entries)
    if (entry.subtype != "Popup") by_key.insert_or_assign(entry.key(), &entry);

  std::unordered_map<AnnotationKey, AnnotationKey, AnnotationKeyHash> group_primary;
  const std::vector<GroupPrimary> primaries = annotation_group_primaries(entries);
  for (std::size_t i = 0; i < entries.size() && i < primaries.size(); ++i)
    if (primaries[i].found && primaries[i].position < entries.size())
      group_primary.insert_or_assign(entries[i].key(), entries[primaries[i].position].key());

  std::unordered_map<AnnotationKey, Outcome, AnnotationKeyHash> memo;
  ReviewStateIndex index;
  std::vector<AnnotationKey> visited;
  std::unordered_set<AnnotationKey, AnnotationKeyHash> visited_set;
  for (const AnnotationEntry& entry : entries) {
    if (!entry.state) continue;
    visited.assign(1, entry.key());
    visited_set.clear();
    visited_set.insert(entry.key());
    Outcome outcome;
    if (entry.in_reply_to) {
      AnnotationKey target = *entry.in_reply_to;
      for (;;) {
        if (auto m = memo.find(target); m != memo.end()) {
          outcome = m->second;
          break;
        }
        auto x = by_key.find(target);
        if (x == by_key.end()) break;
        const AnnotationEntry& reached = *x->second;
        if (!reached.state) {
          outcome = {true, target};
          break;
        }
        if (!visited_set.insert(target).second) break;  // a cycle
        visited.push_back(target);
        if (!reached.in_reply_to) break;
        target = *reached.in_reply_to;
      }
    }
    for (const AnnotationKey& key : visited) memo.insert_or_assign(key, outcome);
    if (!outcome.found) continue;
    AnnotationKey root = outcome.root;
    if (auto g = group_primary.find(root); g != group_primary.end()) root = g->second;
    index.replies[root].push_back(&entry);
  }
  return index;
}

std::optional<std::string_view> review_status(const ReviewStateIndex& index, const AnnotationEntry& entry) {
  const auto* replies = replies_of(index, entry);
  if (!replies) return std::nullopt;
  for (auto it = replies->rbegin(); it != replies->rend(); ++it)
    if ((*it)->state && !is_marked_model(*(*it)->state)) return std::string_view(*(*it)->state);
  return std::nullopt;
}

std::vector<AuthorStateGroup> author_state_groups(const ReviewStateIndex& index, const AnnotationEntry& entry,
                                                  ReviewModel model) {
  std::vector<AuthorStateGroup> groups;
  const auto* replies = replies_of(index, entry);
  if (!replies) return groups;
  std::unordered_map<std::string_view, std::size_t> group_of;
  for (const AnnotationEntry* reply : *replies) {
    if (!reply->state || is_marked_model(*reply->state) != (model == ReviewModel::Marked)) continue;
    const std::string_view author = reply->author ? trim_white_space(*reply->author) : std::string_view();
    auto [it, added] = group_of.try_emplace(author, groups.size());
    if (added) groups.push_back(AuthorStateGroup{author, {}});
    groups[it->second].replies.push_back(reply);
  }
  return groups;
}

std::vector<std::pair<std::string_view, std::string_view>> review_statuses(const ReviewStateIndex& index,
                                                                           const AnnotationEntry& entry) {
  std::vector<std::pair<std::string_view, std::string_view>> out;
  for (const AuthorStateGroup& group : author_state_groups(index, entry, ReviewModel::Review)) {
    const AnnotationEntry* latest = latest_unanswered_entry(group.replies);
    if (latest && latest->state) out.emplace_back(group.author, *latest->state);
  }
  return out;
}

std::vector<std::string_view> marked_by(const ReviewStateIndex& index, const AnnotationEntry& entry) {
  std::vector<std::string_view> out;
  for (const AuthorStateGroup& group : author_state_groups(index, entry, ReviewModel::Marked)) {
    const AnnotationEntry* latest = latest_unanswered_entry(group.replies);
    if (latest && latest->state == "Marked") out.push_back(group.author);
  }
  return out;
}

}  // namespace sarnitex::render
