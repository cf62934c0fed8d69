#include "render/annotation_threads.hpp"

#include <optional>
#include <string_view>
#include <unordered_set>

namespace sarnitex::render {

namespace {

using PositionMap = std::unordered_map<AnnotationKey, std::size_t, AnnotationKeyHash>;

enum class Ending : std::uint8_t { Unknown, Well, Badly };

}  // namespace

void sanitize_annotation_replies(std::span<AnnotationEntry> entries) {
  const std::size_t n = entries.size();
  PositionMap positions;
  for (std::size_t i = 0; i < n; ++i)
    if (entries[i].subtype != "Popup") positions.insert_or_assign(entries[i].key(), i);

  std::vector<std::optional<std::size_t>> link(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (!entries[i].in_reply_to) continue;
    auto it = positions.find(*entries[i].in_reply_to);
    if (it != positions.end() && it->second != i) link[i] = it->second;
  }

  std::vector<Ending> ending(n, Ending::Unknown);
  std::vector<std::size_t> walk_of(n, 0);  // walk number + 1 of the walk that passed the entry
  std::vector<std::size_t> passed;
  for (std::size_t start = 0; start < n; ++start) {
    if (ending[start] != Ending::Unknown) continue;
    const std::size_t walk = start + 1;
    passed.clear();
    Ending found;
    std::size_t current = start;
    for (;;) {
      if (ending[current] != Ending::Unknown) {
        found = ending[current];
        break;
      }
      if (walk_of[current] == walk) {
        found = Ending::Badly;  // a cycle
        break;
      }
      walk_of[current] = walk;
      passed.push_back(current);
      if (!link[current]) {
        found = Ending::Well;
        break;
      }
      current = *link[current];
    }
    for (std::size_t i : passed) ending[i] = found;
  }

  for (std::size_t i = 0; i < n; ++i)
    if (!link[i] || ending[i] != Ending::Well) entries[i].in_reply_to.reset();
  for (AnnotationEntry& entry : entries) {
    if (entry.grouped && entry.in_reply_to && entry.in_reply_to->page != entry.page) {
      entry.in_reply_to.reset();
      entry.reply_name.reset();
    }
  }
}

void merge_replace_text_contents(std::span<AnnotationEntry> entries) {
  bool any_group = false;
  for (const AnnotationEntry& entry : entries) any_group = any_group || (entry.grouped && entry.in_reply_to);
  if (!any_group) return;
  const std::vector<GroupPrimary> primaries = annotation_group_primaries(entries);
  std::unordered_map<std::size_t, const std::string*> remembered;
  for (std::size_t i = 0; i < entries.size() && i < primaries.size(); ++i) {
    const AnnotationEntry& caret = entries[i];
    if (caret.subtype != "Caret" || !caret.contents || caret.contents->empty() || !primaries[i].found) continue;
    const std::size_t p = primaries[i].position;
    const AnnotationEntry& strikeout = entries[p];
    if (strikeout.subtype != "StrikeOut" || (strikeout.contents && !strikeout.contents->empty())) continue;
    remembered.try_emplace(p, &*caret.contents);
  }
  for (const auto& [p, text] : remembered) entries[p].contents = *text;
}

std::vector<GroupPrimary> annotation_group_primaries(std::span<const AnnotationEntry> entries) {
  const std::size_t n = entries.size();
  PositionMap positions;
  for (std::size_t i = 0; i < n; ++i) positions.try_emplace(entries[i].key(), i);
  std::vector<GroupPrimary> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (!entries[i].grouped || !entries[i].in_reply_to) continue;
    std::size_t current = i;
    std::size_t links = 0;
    bool found = true;
    while (entries[current].grouped && entries[current].in_reply_to) {
      if (links == kMaxGroupLinks) {
        found = false;
        break;
      }
      auto it = positions.find(*entries[current].in_reply_to);
      if (it == positions.end() || it->second >= n) {
        found = false;
        break;
      }
      current = it->second;
      ++links;
    }
    if (found) out[i] = {true, current};
  }
  return out;
}

AnnotationThreadRoots annotation_thread_roots(std::span<const AnnotationEntry> entries) {
  std::unordered_map<AnnotationKey, AnnotationKey, AnnotationKeyHash> targets;
  for (const AnnotationEntry& entry : entries)
    if (entry.in_reply_to) targets.insert_or_assign(entry.key(), *entry.in_reply_to);

  AnnotationThreadRoots roots;
  std::vector<AnnotationKey> passed;
  std::unordered_set<AnnotationKey, AnnotationKeyHash> passed_set;
  for (const auto& [key, first_target] : targets) {
    if (roots.contains(key)) continue;
    passed.clear();
    passed_set.clear();
    AnnotationKey current = key;
    AnnotationKey root;
    for (;;) {
      if (auto r = roots.find(current); r != roots.end()) {
        root = r->second;
        break;
      }
      auto t = targets.find(current);
      if (t == targets.end()) {
        root = current;
        break;
      }
      if (!passed_set.insert(current).second) {
        root = t->second;  // a cycle
        break;
      }
      passed.push_back(current);
      current = t->second;
    }
    for (const AnnotationKey& k : passed) roots.insert_or_assign(k, root);
  }
  return roots;
}

const AnnotationEntry* latest_unanswered_entry(std::span<const AnnotationEntry* const> entries) {
  if (entries.empty()) return nullptr;
  std::unordered_set<AnnotationKey, AnnotationKeyHash> answered;
  for (const AnnotationEntry* entry : entries)
    if (entry->in_reply_to) answered.insert(*entry->in_reply_to);
  for (auto it = entries.rbegin(); it != entries.rend(); ++it)
    if (!answered.contains((*it)->key())) return *it;
  return nullptr;
}

}  // namespace sarnitex::render
