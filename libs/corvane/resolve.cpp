#include "corvane/resolve.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <unordered_map>

#include "corvane/container_cache.hpp"
#include "corvane/crypt_filters.hpp"
#include "corvane/decode.hpp"
#include "corvane/object_stream.hpp"
#include "corvane/reader.hpp"
#include "support/log.hpp"

namespace sarnitex::corvane {

namespace {

constexpr std::string_view kTarget = "corvane::reader";

// Counts the checks of one resolution that refused an id, so that a cached
// container is stored only from a resolution that passed all of them.
thread_local std::size_t t_refusals = 0;

std::expected<std::pair<CorvaneObjectId, CorvaneObject>, CorvaneError> resolve(const CorvaneReader& reader,
                                                                               CorvaneObjectId id,
                                                                               CorvaneResolutionSet& set);

// Steps 5.2 to 5.4 for container c: the decoded content and its dictionary.
std::shared_ptr<const CorvaneContainerCache::Entry> load_container(const CorvaneReader& reader, std::uint32_t c,
                                                                   CorvaneResolutionSet& set) {
  CorvaneContainerCache* cache = reader.container_cache.get();
  const CorvaneObjectId cid{c, 0};
  if (cache) {
    std::shared_ptr<const CorvaneContainerCache::Entry> hit;
    {
      std::lock_guard lock(cache->mutex);
      if (auto it = cache->entries.find(c); it != cache->entries.end()) hit = it->second;
    }
    if (hit) {
      // Replay the set checks of the original resolution.
      bool replayable = set.ids.size() + hit->added.size() <= kMaxResolutionDepth;
      for (std::size_t k = 0; replayable && k < hit->added.size(); ++k) {
        if (set.contains(hit->added[k])) replayable = false;
        for (std::size_t j = 0; replayable && j < k; ++j)
          if (hit->added[j] == hit->added[k]) replayable = false;
      }
      if (replayable) {
        for (CorvaneObjectId added : hit->added) set.ids.push_back(added);
        return hit;
      }
    }
  }

  const std::size_t before = set.ids.size();
  const std::size_t refusals = t_refusals;
  auto entry = std::make_shared<CorvaneContainerCache::Entry>();
  auto container = resolve(reader, cid, set);
  if (!container) {
    entry->error = container.error();
  } else if (auto* stream = container->second.as_stream()) {
    auto content = corvane_object_stream_content(*stream, reader.decode_limit, reader.decode_budget.get());
    if (!content) {
      entry->error = content.error();
    } else {
      entry->dict = std::make_shared<const CorvaneDictionary>(stream->dict);
      entry->content = std::make_shared<const Bytes>(std::move(*content));
    }
  } else {
    entry->error = CorvaneError::object_type("Stream", container->second.type_name());
  }
  entry->added.assign(set.ids.begin() + static_cast<std::ptrdiff_t>(before), set.ids.end());

  if (cache && t_refusals == refusals && !entry->added.empty() && entry->added.front() == cid) {
    const std::size_t size = entry->content ? entry->content->size() : 0;
    std::lock_guard lock(cache->mutex);
    if (cache->bytes + size <= CorvaneContainerCache::kByteCap && !cache->entries.contains(c)) {
      cache->bytes += size;
      cache->entries.emplace(c, entry);
    }
  }
  return entry;
}

std::expected<std::pair<CorvaneObjectId, CorvaneObject>, CorvaneError> resolve(const CorvaneReader& reader,
                                                                               CorvaneObjectId id,
                                                                               CorvaneResolutionSet& set) {
  if (set.ids.size() >= kMaxResolutionDepth) {
    ++t_refusals;
    if (support::log_enabled())
      support::log_warn(kTarget, fmt::format("lookup chain deeper than {} at object {} {}", kMaxResolutionDepth,
                                             id.number, id.generation));
    return std::unexpected(CorvaneError(CorvaneError::Kind::ReferenceLimit));
  }
  if (set.contains(id)) {
    ++t_refusals;
    if (support::log_enabled())
      support::log_warn(kTarget, fmt::format("reference cycle detected resolving object {} {}", id.number, id.generation));
    return std::unexpected(CorvaneError::reference_cycle(id));
  }
  set.ids.push_back(id);

  const auto& entries = reader.document.xref.entries;
  auto it = entries.find(id.number);
  if (it == entries.end()) return std::unexpected(CorvaneError(CorvaneError::Kind::MissingXrefEntry));
  const CorvaneXrefEntry entry = it->second;

  if (entry.kind == CorvaneXrefEntry::Kind::Compressed) {
    auto container_entry = entries.find(entry.first);
    if (container_entry == entries.end() || container_entry->second.kind != CorvaneXrefEntry::Kind::InFile)
      return std::unexpected(
          CorvaneError::invalid_object_stream("Object stream container must be an ordinary in-file object"));
    auto container = load_container(reader, entry.first, set);
    if (container->error) return std::unexpected(*container->error);
    CorvaneObjectBudget budget{kLookupObjectBudget};
    auto members = corvane_expand_object_stream(*container->dict, *container->content, budget,
                                                [&](std::uint32_t n) { return n == id.number; }, 1);
    if (!members) return std::unexpected(members.error());
    auto member = members->find(id);
    if (member == members->end()) return std::unexpected(CorvaneError(CorvaneError::Kind::MissingXrefEntry));
    return std::pair{id, std::move(member->second)};
  }

  if (entry.kind != CorvaneXrefEntry::Kind::InFile || entry.second != id.generation)
    return std::unexpected(CorvaneError(CorvaneError::Kind::MissingXrefEntry));
  auto bound = corvane_object_end_bound(reader, entry.first);
  if (!bound) return std::unexpected(bound.error());
  auto object = corvane_parse_object_at(reader, entry.first, id, set, *bound);
  if (!object) return std::unexpected(object.error());
  if (reader.encryption_state) {
    auto* encrypt = reader.document.trailer.find("Encrypt");
    auto* encrypt_id = encrypt ? encrypt->as_reference() : nullptr;
    if (encrypt_id && *encrypt_id != id) {
      auto decrypted = corvane_decrypt_object(*reader.encryption_state, id.number, id.generation, object->second);
      if (!decrypted) return std::unexpected(CorvaneError::decryption(decrypted.error()));
    }
  }
  return object;
}

}  // namespace

std::expected<std::pair<CorvaneObjectId, CorvaneObject>, CorvaneError> corvane_resolve_with_cycle_check(
    const CorvaneReader& reader, std::uint32_t number, std::uint16_t generation, CorvaneResolutionSet& resolving) {
  return resolve(reader, CorvaneObjectId{number, generation}, resolving);
}

std::expected<std::size_t, CorvaneError> corvane_object_end_bound(const CorvaneReader& reader, std::size_t offset) {
  const auto& offsets = reader.sorted_offsets;
  const std::size_t xref_start = reader.document.xref_start;
  const std::size_t file_length = reader.source.size();
  std::size_t bound;
  auto next = std::upper_bound(offsets.begin(), offsets.end(), offset);
  if (next != offsets.end()) {
    bound = (offset < xref_start && *next >= xref_start) ? xref_start : *next;
  } else {
    bound = (offset < xref_start && file_length >= xref_start) ? xref_start : file_length;
  }
  bound = std::min(bound, file_length);
  if (bound < offset) return std::unexpected(CorvaneError::invalid_offset(offset));
  return bound;
}

std::expected<std::pair<CorvaneObjectId, CorvaneObject>, CorvaneError> corvane_parse_object_at(
    const CorvaneReader& reader, std::size_t offset, std::optional<CorvaneObjectId> expected,
    CorvaneResolutionSet& resolving, std::size_t end_bound) {
  const ByteView rest = reader.source.subspan(std::min(offset, reader.source.size()));
  const std::size_t tail = reader.source.size() - std::min(end_bound, reader.source.size());
  CorvaneIndirectOptions options;
  options.offset = offset;
  options.expected = expected;
  options.reader = &reader;
  options.resolving = &resolving;
  options.boundary_search = true;
  options.content_budget = reader.content_budget.get();
  const auto parse = [&](ByteView in, std::size_t tail_length) {
    if (reader.object_parse_bytes) reader.object_parse_bytes->fetch_add(in.size(), std::memory_order_relaxed);
    options.tail_length = tail_length;
    return corvane_parse_indirect_object(in, options);
  };
  // The object's own bytes first: in a sound file it ends before the next
  // object starts. Only a parse that fails there reads on, within a budget.
  auto parsed = parse(rest.first(rest.size() - std::min(tail, rest.size())), 0);
  if (!parsed && tail > 0 && parsed.error().kind() == CorvaneError::Kind::IndirectObject &&
      (!reader.overrun_budget || reader.overrun_budget->draw(rest.size())))
    parsed = parse(rest, tail);
  if (!parsed) return parsed;
  if (auto* stream = parsed->second.as_stream(); stream && stream->start_position)
    *stream->start_position += offset;
  return parsed;
}

}  // namespace sarnitex::corvane
