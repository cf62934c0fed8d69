// libFuzzer target: encodes the data with one filter (chosen by the first
// byte, with its predictor and EarlyChange) and decodes it back through the
// filter chain; any difference aborts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "filters/encode.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace sarnitex::filters;
  if (size < 2) return 0;
  static const Filter::Kind kKinds[] = {Filter::FlateDecode, Filter::LZWDecode, Filter::ASCIIHexDecode,
                                        Filter::ASCII85Decode, Filter::RunLengthDecode};
  const std::uint8_t choice = data[0];
  const std::uint8_t shape = data[1];
  FilterStep step{Filter(kKinds[choice % 5]), {}};
  if (step.filter.kind() == Filter::FlateDecode || step.filter.kind() == Filter::LZWDecode) {
    static const std::int64_t kPredictors[] = {1, 2, 10, 11, 12, 13, 14, 15};
    step.parms.predictor = kPredictors[(choice >> 3) % 8];
    step.parms.colors = 1 + shape % 4;
    step.parms.bits_per_component = (shape >> 2) % 2 == 0 ? 8 : 1;
    step.parms.columns = 1 + (shape >> 3);
    step.parms.early_change = (choice >> 6) & 1;
  }
  const ByteView input(data + 2, size - 2);
  auto encoded = encode(step.filter, step.parms, input);
  if (!encoded) return 0;  // a predictor the parameters do not allow
  auto decoded = decode_limited(std::span(&step, 1), *encoded, std::uint64_t{1} << 30);
  // Predictors work on whole rows; a partial last row may come back padded.
  if (!decoded || decoded->size() < input.size() || !std::equal(input.begin(), input.end(), decoded->begin()))
    std::abort();
  if (step.parms.predictor == 1 && decoded->size() != input.size()) std::abort();
  return 0;
}
