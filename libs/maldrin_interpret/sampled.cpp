// Sampled functions: samples unpacked once at parse time, then read by
// multilinear interpolation between the two grid points around each input.
#include <cmath>

#include "maldrin_interpret/function.hpp"
#include "maldrin_syntax/filter.hpp"
#include "maldrin_syntax/resolve.hpp"
#include "support/numeric.hpp"

namespace sarnitex::maldrin_interpret {

namespace {

constexpr std::uint64_t kMaxGridPoints = std::uint64_t{1} << 21;
constexpr std::uint64_t kMaxSampleValues = std::uint64_t{1} << 23;

using Index = ms::SmallVec<std::uint32_t, 4>;

struct Interpolation {
  const SampledFunction& f;
  const FunctionValues& x;
  const Index& lower;
  const Index& upper;
  Index index;

  std::optional<FunctionValues> at(std::size_t d) {
    const std::size_t m = f.size.size();
    if (d < m) {
      index[d] = lower[d];
      std::optional<FunctionValues> a = at(d + 1);
      if (!a) return std::nullopt;
      if (upper[d] == lower[d]) return a;
      index[d] = upper[d];
      std::optional<FunctionValues> b = at(d + 1);
      if (!b) return std::nullopt;
      const float lo = static_cast<float>(lower[d]), hi = static_cast<float>(upper[d]);
      FunctionValues out;
      const std::size_t n = std::min(a->size(), b->size());
      for (std::size_t j = 0; j < n; ++j) out.push_back((*a)[j] + ((*b)[j] - (*a)[j]) * (x[d] - lo) / (hi - lo));
      return out;
    }
    std::size_t position = 0;
    const std::size_t dims = std::min({index.size(), f.size.size(), f.strides.size()});
    for (std::size_t i = 0; i < dims; ++i) {
      if (index[i] >= f.size[i]) return std::nullopt;
      auto term = support::checked_mul<std::size_t>(index[i], f.strides[i]);
      if (!term) return std::nullopt;
      auto sum = support::checked_add<std::size_t>(position, *term);
      if (!sum) return std::nullopt;
      position = *sum;
    }
    auto start = support::checked_mul<std::size_t>(position, f.outputs);
    if (!start || f.samples.size() < *start || f.samples.size() - *start < f.outputs) return std::nullopt;
    FunctionValues out;
    for (std::size_t j = 0; j < f.outputs; ++j) out.push_back(static_cast<float>(f.samples[*start + j]));
    return out;
  }
};

}  // namespace

std::optional<SampledFunction> parse_sampled_function(const ms::SyntaxStream& stream) {
  const ms::SyntaxDict& dict = stream.dict();
  SampledFunction f;
  std::optional<std::uint8_t> bps = dict.get<std::uint8_t>("BitsPerSample");
  if (!bps) return std::nullopt;
  switch (*bps) {
    case 1: case 2: case 4: case 8: case 16: case 24: case 32: break;
    default: return std::nullopt;
  }
  f.bits_per_sample = *bps;
  std::optional<IntervalList> domain = read_interval_list(dict, "Domain");
  if (!domain) return std::nullopt;
  f.domain_range.domain = std::move(*domain);
  std::optional<IntervalList> range = read_interval_list(dict, "Range");
  if (!range || range->empty()) return std::nullopt;
  f.outputs = static_cast<std::uint32_t>(range->size());
  f.domain_range.range = range;
  std::optional<ms::SyntaxArray> size = dict.get<ms::SyntaxArray>("Size");
  if (!size) return std::nullopt;
  {
    ms::SyntaxArrayIter it = size->iter();
    while (std::optional<std::uint32_t> s = it.next<std::uint32_t>()) f.size.push_back(*s);
  }
  if (std::optional<IntervalList> encode = read_interval_list(dict, "Encode")) {
    f.encode = std::move(*encode);
  } else {
    for (std::uint32_t s : f.size) f.encode.push_back(Interval{0.0f, static_cast<float>(s == 0 ? 0 : s - 1)});
  }
  std::uint64_t points = 1;
  for (std::uint32_t s : f.size) {
    auto p = support::checked_mul<std::uint64_t>(points, s);
    if (!p || *p > kMaxGridPoints) return std::nullopt;
    points = *p;
  }
  const std::uint64_t values = points * f.outputs;
  if (values > kMaxSampleValues) return std::nullopt;
  f.decode = read_interval_list(dict, "Decode").value_or(*range);

  // The grid needs at most 2^23 values of 32 bits: decoding stops there.
  const std::uint64_t needed_bytes = (values * f.bits_per_sample + 7) / 8;
  auto data = ms::maldrin_stream_decoded_data_with(stream, needed_bytes);
  if (!data) return std::nullopt;
  const support::Bytes& bytes = *data;
  const std::uint64_t available = std::min<std::uint64_t>(values, bytes.size() * 8 / f.bits_per_sample);
  f.samples.reserve(available);
  const unsigned bits = f.bits_per_sample;
  for (std::uint64_t k = 0; k < available; ++k) {
    const std::uint64_t bit = k * bits;
    std::uint32_t v = 0;
    if (bits >= 8) {
      const std::uint64_t at = bit / 8;
      for (unsigned i = 0; i < bits / 8; ++i) v = (v << 8) | bytes[at + i];
    } else {
      const std::uint8_t byte = bytes[bit / 8];
      const unsigned shift = 8 - bits - static_cast<unsigned>(bit % 8);
      v = (byte >> shift) & ((1u << bits) - 1);
    }
    f.samples.push_back(v);
  }
  std::size_t stride = 1;
  for (std::uint32_t s : f.size) {
    f.strides.push_back(stride);
    stride = support::saturating_mul<std::size_t>(stride, s);
  }
  return f;
}

std::optional<FunctionValues> eval_sampled(const SampledFunction& f, const FunctionValues& inputs) {
  const std::size_t m = f.size.size();
  if (inputs.size() != m) return std::nullopt;
  FunctionValues x = inputs;
  const IntervalList& domain = f.domain_range.domain;
  for (std::size_t i = 0; i < std::min(m, domain.size()); ++i) x[i] = clamp_to(x[i], domain[i]);
  for (std::size_t i = 0; i < std::min({m, domain.size(), f.encode.size()}); ++i) {
    const Interval d = domain[i], e = f.encode[i];
    float v = ((e.max - e.min) * (x[i] - d.min)) / (d.max - d.min) + e.min;
    v = std::fmax(v, 0.0f);
    v = std::fmin(v, static_cast<float>(f.size[i]) - 1.0f);
    x[i] = v;
  }
  Index lower, upper;
  for (std::size_t i = 0; i < m; ++i) {
    lower.push_back(support::saturating_cast<std::uint32_t>(std::floor(x[i])));
    upper.push_back(support::saturating_cast<std::uint32_t>(std::ceil(x[i])));
  }
  Interpolation interpolation{f, x, lower, upper, lower};
  std::optional<FunctionValues> raw = interpolation.at(0);
  if (!raw) return std::nullopt;
  const float max = static_cast<float>((std::uint64_t{1} << f.bits_per_sample) - 1);
  FunctionValues out;
  const std::size_t n = std::min(raw->size(), f.decode.size());
  for (std::size_t j = 0; j < n; ++j) {
    const Interval d = f.decode[j];
    out.push_back(((d.max - d.min) * (*raw)[j]) / max + d.min);
  }
  clip_to_range(out, f.domain_range.range);
  return out;
}

}  // namespace sarnitex::maldrin_interpret
