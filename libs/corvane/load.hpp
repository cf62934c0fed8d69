#pragma once
// Filling a document's object map once its cross-reference table is known:
// the parallel load of the in-file objects, object-stream expansion and the
// deferred stream lengths of an unencrypted document, and the password,
// decryption set-up and decrypted load of an encrypted one.
#include <cstdint>
#include <expected>
#include <map>
#include <utility>
#include <vector>

#include "corvane/object.hpp"
#include "corvane/object_stream.hpp"

namespace sarnitex::corvane {

struct CorvaneReader;

using CorvaneObjectMap = std::map<CorvaneObjectId, CorvaneObject>;
using CorvaneLoadedObject = std::pair<CorvaneObjectId, CorvaneObject>;

// The in-file objects of the entries, parsed on the data-parallel pool;
// results in the order of the entries. Streams of Type ObjStm are listed in
// `object_streams`, other streams that came out empty in `empty_streams`.
// Each place an object starts at is parsed once; `parses` gets how many
// places were parsed.
std::vector<CorvaneLoadedObject> corvane_load_objects_parallel(
    const CorvaneReader& reader, const std::vector<std::pair<std::uint32_t, CorvaneXrefEntry>>& entries,
    std::vector<CorvaneObjectId>& object_streams, std::vector<CorvaneObjectId>& empty_streams,
    std::uint64_t* parses = nullptr);

void corvane_merge_loaded_objects(CorvaneObjectMap& map, std::vector<CorvaneLoadedObject> batch);

bool corvane_object_stream_member_admissible(const std::map<std::uint32_t, std::uint32_t>& compressed,
                                             std::uint32_t stream_number, const CorvaneObjectMap& objects,
                                             std::uint32_t member_number);

std::expected<CorvaneObject*, CorvaneError> corvane_get_object_mut(CorvaneDocument& doc, CorvaneObjectId id);

// The load of a document whose trailer has no Encrypt entry.
std::expected<void, CorvaneError> corvane_load_unencrypted(CorvaneReader& reader);

// The load of a document whose trailer has an Encrypt entry.
std::expected<void, CorvaneError> corvane_load_objects(CorvaneReader& reader);

// One object's raw bytes, parsed as if they started at offset 0.
std::expected<CorvaneLoadedObject, CorvaneError> corvane_parse_raw_object(const CorvaneReader& reader, ByteView bytes);

}  // namespace sarnitex::corvane
