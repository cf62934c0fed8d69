// The repair paths of the three readers on large inputs: the fuzzer's
// input is cut into chunks and grown to about 4 MB by repeating its middle
// chunks in turn (the first chunk stays at the start, the last at the end,
// as a header and a trailer would), then opened by the object layer, read
// by the secondary object reader and loaded by the renderer syntax layer
// (its cross-reference chain, then its repair scan). Work or memory that
// grows faster than the file shows up here as a timeout or an out-of-memory
// report.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "corvane/reader.hpp"
#include "cos/document.hpp"
#include "maldrin_syntax/repair.hpp"
#include "maldrin_syntax/xref.hpp"

using namespace sarnitex;
namespace ms = sarnitex::maldrin_syntax;

namespace {

constexpr std::size_t kGrownSize = 4u << 20;

// The first byte picks the number of chunks (3 to 10); the rest is cut
// into that many nearly equal chunks.
support::Bytes grow(const std::uint8_t* data, std::size_t size) {
  const std::size_t chunks = 3 + data[0] % 8;
  const support::ByteView body(data + 1, size - 1);
  const std::size_t step = body.size() / chunks;
  const auto chunk = [&](std::size_t i) {
    const std::size_t end = i + 1 == chunks ? body.size() : (i + 1) * step;
    return body.subspan(i * step, end - i * step);
  };
  support::Bytes out;
  out.reserve(kGrownSize + body.size());
  const auto append = [&](support::ByteView piece) { out.insert(out.end(), piece.begin(), piece.end()); };
  append(chunk(0));
  const support::ByteView last = chunk(chunks - 1);
  for (std::size_t i = 1; out.size() + last.size() < kGrownSize; i = i + 1 == chunks - 1 ? 1 : i + 1) append(chunk(i));
  append(last);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Every middle chunk must hold a byte, or the growth never ends.
  if (size < 1 + 3 * 10) return 0;
  auto grown = std::make_shared<const support::Bytes>(grow(data, size));

  if (auto doc = cos::Document::open(grown, std::nullopt, 1u << 20)) (void)doc->object_numbers();

  corvane::CorvaneReadOptions options;
  options.decode_limit = 1 << 20;
  options.workers = 1;
  (void)corvane::corvane_read_document(*grown, options);

  const support::SharedBytes file(grown);
  auto loaded = ms::maldrin_load_document(file, {});
  if (!loaded || ms::maldrin_has_late_objects(file.view())) (void)ms::maldrin_load_by_repair(file, {});
  return 0;
}
