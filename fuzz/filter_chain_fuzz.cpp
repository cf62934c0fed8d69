// Decodes arbitrary data through an arbitrary filter list, tolerantly and
// strictly, with and without a budget.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "filters/filter.hpp"

using namespace sarnitex::filters;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const std::uint8_t head = data[0];
  const std::size_t nsteps = 1 + (head & 3);
  if (size < 1 + nsteps * 3) return 0;
  std::vector<FilterStep> steps;
  static const Filter::Kind kinds[] = {Filter::FlateDecode, Filter::LZWDecode, Filter::ASCIIHexDecode,
                                       Filter::ASCII85Decode, Filter::RunLengthDecode};
  static const std::int64_t predictors[] = {1, 2, 10, 11, 12, 13, 14, 15};
  static const std::int64_t bpcs[] = {1, 2, 4, 8, 16, 8, 8, 3};
  for (std::size_t i = 0; i < nsteps; ++i) {
    const std::uint8_t a = data[1 + i * 3], b = data[2 + i * 3], c = data[3 + i * 3];
    FilterStep s{Filter(kinds[a % 5]), {}};
    s.parms.predictor = predictors[(a >> 3) & 7];
    s.parms.early_change = (a >> 6) & 1;
    s.parms.bits_per_component = bpcs[b & 7];
    s.parms.colors = 1 + ((b >> 3) & 3);
    s.parms.columns = 1 + c;
    steps.push_back(s);
  }
  const ByteView input(data + 1 + nsteps * 3, size - 1 - nsteps * 3);
  const std::uint64_t limit = 1u << 22;

  DecodeOptions tolerant;
  if (head & 0x10) tolerant.image_rows = head >> 5;
  (void)decode(steps, input, limit, tolerant);
  (void)decode_limited(steps, input, head & 0x80 ? 1000 : limit);
  std::uint64_t budget = (head & 0x40) ? 5000 : (1u << 24);
  (void)decode_with_params(steps, input, limit, budget, (head & 0x20) != 0, tolerant.image_rows);
  return 0;
}
