#include "corvane/load.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <atomic>
#include <mutex>
#include <unordered_map>

#include "corvane/container_cache.hpp"
#include "corvane/decode.hpp"
#include "corvane/parser.hpp"
#include "corvane/reader.hpp"
#include "corvane/resolve.hpp"
#include "support/log.hpp"
#include "support/numeric.hpp"
#include "support/thread_pool.hpp"

namespace sarnitex::corvane {
namespace {

constexpr std::string_view kTarget = "corvane::reader";
// Entries one worker takes at a time.
constexpr std::size_t kChunk = 32;

// The Length of a stream whose data was not read while parsing.
std::optional<std::int64_t> deferred_length(const CorvaneDocument& doc, const CorvaneStream& stream) {
  auto* length = stream.dict.find("Length");
  if (!length) return std::nullopt;
  auto target = corvane_dereference(doc, *length);
  if (!target) return std::nullopt;
  if (auto* i = target->object->as_integer()) return *i;
  if (auto* r = target->object->as_real()) {
    const double v = *r;
    if (std::trunc(v) != v || v < -9223372036854775808.0 || v >= 9223372036854775808.0) return std::nullopt;
    return support::saturating_cast<std::int64_t>(v);
  }
  return std::nullopt;
}

// An object stream decoded and parsed ahead of the ordered expansion.
struct Prepared {
  std::optional<std::expected<Bytes, CorvaneError>> content;
  CorvaneMemberOutcomes outcomes;
};

// Decoded bytes held ahead at most, for all object streams together.
constexpr std::size_t kPreparedBytes = 256 * 1024 * 1024;
// Decoded bytes of one object stream decoded ahead at most.
constexpr std::size_t kPreparedShare = 32 * 1024 * 1024;

std::vector<Prepared> prepare_object_streams(const CorvaneReader& reader, const std::vector<CorvaneObjectId>& ids) {
  std::vector<Prepared> prepared(ids.size());
  if (ids.size() < 2 || reader.workers == 1) return prepared;
  std::atomic<std::size_t> held{0};
  // The parses ahead together produce no more values than one load may.
  CorvaneObjectBudget allowance{kLoadObjectBudget};
  const CorvaneDocument& doc = reader.document;
  support::parallel_for(
      ids.size(),
      [&](std::size_t k) {
        auto it = doc.objects.find(ids[k]);
        if (it == doc.objects.end()) return;
        const CorvaneStream* stream = it->second.as_stream();
        if (!stream || held.load(std::memory_order_relaxed) >= kPreparedBytes) return;
        // Decoded ahead only up to a share: a stream that needs more is left
        // for the ordered pass, and what the attempt produced stays spent, so
        // no file can make the work ahead unbounded.
        const std::size_t share =
            reader.decode_limit ? std::min<std::size_t>(*reader.decode_limit, kPreparedShare) : kPreparedShare;
        auto content = corvane_object_stream_content(*stream, share, reader.decode_budget.get());
        if (!content) {
          if (content.error().kind() == CorvaneError::Kind::Decompress &&
              content.error().decompress_error().kind == CorvaneDecompressError::Kind::MemoryLimitExceeded)
            return;
        } else {
          held.fetch_add(content->size(), std::memory_order_relaxed);
          prepared[k].outcomes = corvane_preparse_object_stream(stream->dict, *content, allowance);
        }
        prepared[k].content = std::move(content);
      },
      reader.workers, "corvane");
  return prepared;
}

}  // namespace

std::vector<CorvaneLoadedObject> corvane_load_objects_parallel(
    const CorvaneReader& reader, const std::vector<std::pair<std::uint32_t, CorvaneXrefEntry>>& entries,
    std::vector<CorvaneObjectId>& object_streams, std::vector<CorvaneObjectId>& empty_streams,
    std::uint64_t* parses) {
  std::vector<std::optional<CorvaneLoadedObject>> slots(entries.size());
  // Each list keeps the entry index with the id, so the lists can be put in
  // entry order once the workers are done.
  std::mutex streams_mutex, empty_mutex;
  std::vector<std::pair<std::size_t, CorvaneObjectId>> streams_found, empty_found;

  const auto load_one = [&](std::size_t i) {
    const CorvaneXrefEntry& entry = entries[i].second;
    if (entry.kind != CorvaneXrefEntry::Kind::InFile) return;
    const std::size_t offset = entry.first;
    auto loaded = [&]() -> std::expected<CorvaneLoadedObject, CorvaneError> {
      auto bound = corvane_object_end_bound(reader, offset);
      if (!bound) return std::unexpected(bound.error());
      CorvaneResolutionSet resolving;
      return corvane_parse_object_at(reader, offset, std::nullopt, resolving, *bound);
    }();
    if (!loaded) {
      if (support::log_enabled())
        support::log_error(kTarget, fmt::format("Object load error at offset {}: {}", offset, loaded.error().debug()));
      return;
    }
    if (auto* stream = loaded->second.as_stream()) {
      if (corvane_dict_has_type(stream->dict, "ObjStm")) {
        std::lock_guard lock(streams_mutex);
        streams_found.emplace_back(i, loaded->first);
      } else if (stream->content.empty()) {
        std::lock_guard lock(empty_mutex);
        empty_found.emplace_back(i, loaded->first);
      }
    }
    slots[i] = std::move(*loaded);
  };

  // Entries whose objects start at one place (the same offset, or offsets
  // in the white space before one header) give one object: it is parsed
  // once, for the last of them, whose result is the one that stays.
  std::vector<std::size_t> work;
  {
    std::unordered_map<std::size_t, std::size_t> last_at;  // header position -> entry index
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const CorvaneXrefEntry& entry = entries[i].second;
      if (entry.kind != CorvaneXrefEntry::Kind::InFile) continue;
      const std::size_t at = entry.first <= reader.source.size() ? corvane_skip_space(reader.source, entry.first)
                                                                  : entry.first;
      last_at[at] = i;
    }
    work.reserve(last_at.size());
    for (const auto& [at, i] : last_at) work.push_back(i);
    std::sort(work.begin(), work.end());
  }
  if (parses) *parses = work.size();

  const std::size_t chunks = (work.size() + kChunk - 1) / kChunk;
  support::parallel_for(
      chunks,
      [&](std::size_t c) {
        const std::size_t end = std::min(work.size(), (c + 1) * kChunk);
        for (std::size_t k = c * kChunk; k < end; ++k) load_one(work[k]);
      },
      reader.workers, "corvane");

  std::sort(streams_found.begin(), streams_found.end());
  std::sort(empty_found.begin(), empty_found.end());
  for (const auto& [i, id] : streams_found) object_streams.push_back(id);
  for (const auto& [i, id] : empty_found) empty_streams.push_back(id);

  std::vector<CorvaneLoadedObject> out;
  out.reserve(entries.size());
  for (auto& slot : slots)
    if (slot) out.push_back(std::move(*slot));
  return out;
}

void corvane_merge_loaded_objects(CorvaneObjectMap& map, std::vector<CorvaneLoadedObject> batch) {
  for (auto& [id, object] : batch) map.insert_or_assign(id, std::move(object));
}

bool corvane_object_stream_member_admissible(const std::map<std::uint32_t, std::uint32_t>& compressed,
                                             std::uint32_t stream_number, const CorvaneObjectMap& objects,
                                             std::uint32_t member_number) {
  if (auto it = compressed.find(member_number); it != compressed.end() && it->second != stream_number) return false;
  return !objects.contains(CorvaneObjectId{member_number, 0});
}

std::expected<CorvaneObject*, CorvaneError> corvane_get_object_mut(CorvaneDocument& doc, CorvaneObjectId id) {
  auto it = doc.objects.find(id);
  if (it == doc.objects.end()) return std::unexpected(CorvaneError::object_not_found(id));
  auto target = corvane_dereference(doc, it->second);
  if (!target) return std::unexpected(target.error());
  return const_cast<CorvaneObject*>(target->object);
}

std::expected<void, CorvaneError> corvane_load_unencrypted(CorvaneReader& reader) {
  CorvaneDocument& doc = reader.document;

  std::map<std::uint32_t, std::uint32_t> compressed;
  std::vector<std::pair<std::uint32_t, CorvaneXrefEntry>> in_file;
  for (const auto& [number, entry] : doc.xref.entries) {
    if (entry.kind == CorvaneXrefEntry::Kind::Compressed) compressed.emplace(number, entry.first);
    if (entry.kind == CorvaneXrefEntry::Kind::InFile) in_file.emplace_back(number, entry);
  }

  std::vector<CorvaneObjectId> object_streams, empty_streams;
  auto loaded =
      corvane_load_objects_parallel(reader, in_file, object_streams, empty_streams, &reader.counters.object_parses);
  CorvaneObjectMap objects;
  corvane_merge_loaded_objects(objects, std::move(loaded));
  doc.objects = std::move(objects);

  // Object streams, in id order, under one budget. Their contents are
  // decoded and their members parsed ahead on the pool; the loop below then
  // applies the selection and the budget in order, taking each member from
  // there when its reservation is the one it was parsed with.
  std::sort(object_streams.begin(), object_streams.end());
  object_streams.erase(std::unique(object_streams.begin(), object_streams.end()), object_streams.end());
  std::vector<Prepared> prepared = prepare_object_streams(reader, object_streams);
  CorvaneObjectBudget budget{kLoadObjectBudget};
  for (std::size_t k = 0; k < object_streams.size(); ++k) {
    const CorvaneObjectId id = object_streams[k];
    auto it = doc.objects.find(id);
    if (it == doc.objects.end()) continue;
    const CorvaneStream* stream = it->second.as_stream();
    if (!stream) continue;
    Prepared& ahead = prepared[k];
    auto members = [&]() -> std::expected<CorvaneObjectStream, CorvaneError> {
      if (!ahead.content)
        ahead.content = corvane_object_stream_content(*stream, reader.decode_limit, reader.decode_budget.get());
      if (!*ahead.content) return std::unexpected(ahead.content->error());
      return corvane_expand_object_stream(
          stream->dict, **ahead.content, budget,
          [&](std::uint32_t n) { return corvane_object_stream_member_admissible(compressed, id.number, doc.objects, n); },
          reader.workers, &ahead.outcomes);
    }();
    ahead = Prepared{};
    if (!members) {
      if (support::log_enabled())
        support::log_error(kTarget, fmt::format("Object stream load error for ({}, {}): {}", id.number, id.generation,
                                                members.error().debug()));
      doc.objects.erase(id);
      continue;
    }
    for (auto& [member_id, value] : *members) doc.objects.insert_or_assign(member_id, std::move(value));
  }

  // Streams whose length was not known while they were parsed.
  for (CorvaneObjectId id : empty_streams) {
    auto it = doc.objects.find(id);
    if (it == doc.objects.end()) continue;
    auto target = corvane_dereference(doc, it->second);
    if (!target || !target->object->as_stream()) continue;
    auto length = deferred_length(doc, *target->object->as_stream());
    if (!length) {
      if (support::log_enabled())
        support::log_error(kTarget, fmt::format("stream dictionary of '{} {} R' is missing the Length entry", id.number,
                                                id.generation));
      continue;
    }
    auto object = corvane_get_object_mut(doc, id);
    if (!object) continue;
    CorvaneStream* stream = (*object)->as_stream();
    if (!stream || !stream->start_position || *length < 0) continue;
    const std::size_t start = *stream->start_position;
    const auto n = static_cast<std::uint64_t>(*length);
    if (start > reader.source.size() || n > reader.source.size() - start) continue;
    if (reader.content_budget && !reader.content_budget->draw(n)) continue;
    corvane_set_stream_content(*stream, Bytes(reader.source.begin() + static_cast<std::ptrdiff_t>(start),
                                              reader.source.begin() + static_cast<std::ptrdiff_t>(start + n)));
  }
  return {};
}

std::expected<CorvaneLoadedObject, CorvaneError> corvane_parse_raw_object(const CorvaneReader& reader, ByteView bytes) {
  if (reader.object_parse_bytes) reader.object_parse_bytes->fetch_add(bytes.size(), std::memory_order_relaxed);
  CorvaneResolutionSet resolving;
  CorvaneIndirectOptions options;
  options.reader = &reader;
  options.resolving = &resolving;
  options.boundary_search = true;
  options.content_budget = reader.content_budget.get();
  return corvane_parse_indirect_object(bytes, options);
}

}  // namespace sarnitex::corvane
