#include "maldrin_cmap/predefined.hpp"

#include <brotli/decode.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "maldrin_cmap/bcmap.hpp"

namespace sarnitex::maldrin_cmap {

// Made at build time from the published CMap files.
extern const unsigned char kPredefinedCMapBlob[];
extern const std::size_t kPredefinedCMapBlobSize;
extern const std::size_t kPredefinedCMapSize;  // decompressed

namespace {

struct Collection {
  std::shared_ptr<const Bytes> bytes;
  BcmapTables tables;
  std::vector<std::pair<std::size_t, std::size_t>> records;  // start, end
};

std::atomic<bool> g_built{false};
std::atomic<std::size_t> g_builds{0};

[[noreturn]] void broken(const char* what) {
  std::fprintf(stderr, "sarnitex: the built-in CMap collection is damaged (%s)\n", what);
  std::abort();
}

// The compressed blob is read once: the pages that hold nothing else are
// handed back (they are read-only program data; the system reads them
// again from the program file should anything touch them later).
void release_blob_pages() {
  const long page = sysconf(_SC_PAGESIZE);
  if (page <= 0) return;
  const auto p = static_cast<std::uintptr_t>(page);
  const auto begin = reinterpret_cast<std::uintptr_t>(kPredefinedCMapBlob);
  const std::uintptr_t first = (begin + p - 1) / p * p;
  const std::uintptr_t last = (begin + kPredefinedCMapBlobSize) / p * p;
  if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
}

Collection build_collection() {
  Collection c;
  auto out = std::make_shared<Bytes>();
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) broken("decoder");
  // The output goes straight into a buffer of the collection's size; more
  // output than that is damage.
  out->resize(kPredefinedCMapSize);
  std::size_t fed = 0;
  std::size_t written = 0;
  BrotliDecoderResult result;
  do {
    // The blob is fed in steps of 4096 bytes.
    std::size_t avail_in = std::min<std::size_t>(4096, kPredefinedCMapBlobSize - fed);
    const std::uint8_t* next_in = kPredefinedCMapBlob + fed;
    std::uint8_t* next_out = out->data() + written;
    std::size_t avail_out = out->size() - written;
    result = BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    written = static_cast<std::size_t>(next_out - out->data());
    fed = static_cast<std::size_t>(next_in - kPredefinedCMapBlob);
    if (result == BROTLI_DECODER_RESULT_ERROR || result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) broken("stream");
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT && fed >= kPredefinedCMapBlobSize) broken("truncated");
  } while (result != BROTLI_DECODER_RESULT_SUCCESS);
  if (written != out->size()) broken("size");
  BrotliDecoderDestroyInstance(state);
  release_blob_pages();

  ByteReader header(*out);
  auto h = header.read_u32();
  if (!h || out->size() < 4 + std::size_t(*h)) broken("header");
  ByteReader tables(ByteView(*out).subspan(4, *h));
  auto a = read_huffman_table(tables, 4);
  auto b = read_huffman_table(tables, 1);
  if (!a || !b) broken("tables");
  c.tables = {std::move(*a), std::move(*b)};
  std::size_t p = 4 + *h;
  while (p < out->size()) {
    if (out->size() - p < 10) broken("record");
    std::size_t len = std::size_t((*out)[p + 6]) << 24 | std::size_t((*out)[p + 7]) << 16 |
                      std::size_t((*out)[p + 8]) << 8 | (*out)[p + 9];
    if (len < 10 || len > out->size() - p) broken("record length");
    c.records.emplace_back(p, p + len);
    p += len;
  }
  c.bytes = std::move(out);
  g_builds.fetch_add(1);
  g_built.store(true);
  return c;
}

const Collection& collection() {
  static const Collection c = build_collection();
  return c;
}

}  // namespace

const BcmapTables& bcmap_tables() { return collection().tables; }

std::optional<support::SharedBytes> predefined_cmap(const CMapId& id) {
  if (!id.is_predefined()) return std::nullopt;
  const Collection& c = collection();
  if (id.number >= c.records.size()) return std::nullopt;
  auto [start, end] = c.records[id.number];
  return support::SharedBytes(c.bytes).slice(start, end - start);
}

CMapResolver default_cmap_resolver() {
  static const CMapResolver resolver = std::make_shared<const CMapResolverFn>(
      [](const CMapId& id) { return predefined_cmap(id); });
  return resolver;
}

bool predefined_collection_built() { return g_built.load(); }
std::size_t predefined_collection_build_count() { return g_builds.load(); }

}  // namespace sarnitex::maldrin_cmap
