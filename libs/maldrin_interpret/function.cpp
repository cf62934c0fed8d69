#include "maldrin_interpret/function.hpp"

#include <cmath>

#include "maldrin_interpret/postscript.hpp"
#include "maldrin_syntax/resolve.hpp"

namespace sarnitex::maldrin_interpret {

namespace {

constexpr std::uint32_t kMaxFunctionDepth = 63;

// The smaller and larger of two values, giving the other operand when one
// is NaN.
float fmin_nan(float a, float b) { return std::fmin(a, b); }
float fmax_nan(float a, float b) { return std::fmax(a, b); }

FunctionValues one_value(float v) {
  FunctionValues out;
  out.push_back(v);
  return out;
}

// Pops the identity pushed on entry, whatever the outcome.
struct VisitGuard {
  FunctionParseContext& context;
  ~VisitGuard() { context.visited.pop_back(); }
};

std::optional<ExponentialFunction> parse_exponential(const ms::SyntaxDict& dict) {
  ExponentialFunction f;
  f.c0 = read_number_list(dict, "C0").value_or(one_value(0.0f));
  f.c1 = read_number_list(dict, "C1").value_or(one_value(1.0f));
  std::optional<IntervalList> domain = read_interval_list(dict, "Domain");
  if (!domain) return std::nullopt;
  f.domain_range.domain = std::move(*domain);
  f.domain_range.range = read_interval_list(dict, "Range");
  std::optional<float> n = dict.get<float>("N");
  if (!n) return std::nullopt;
  f.n = *n;
  return f;
}

std::optional<StitchingFunction> parse_stitching(const ms::SyntaxDict& dict, FunctionParseContext& context,
                                                 std::uint32_t depth) {
  StitchingFunction f;
  std::optional<IntervalList> domain = read_interval_list(dict, "Domain");
  if (!domain || domain->empty()) return std::nullopt;
  f.domain_range.domain = std::move(*domain);
  f.domain_range.range = read_interval_list(dict, "Range");
  std::optional<ms::SyntaxArray> functions = dict.get<ms::SyntaxArray>("Functions");
  if (!functions) return std::nullopt;
  ms::SyntaxArrayIter it = functions->iter();
  for (;;) {
    auto element = it.next_or_ref();
    if (!element) break;
    std::optional<ms::SyntaxObject> object;
    if (auto* ref = std::get_if<ms::SyntaxObjRef>(&*element))
      object = ms::resolve_chain<ms::SyntaxObject>(it.context(), *ref);
    else
      object = std::get<ms::SyntaxObject>(std::move(*element));
    if (!object) return std::nullopt;
    std::optional<Function> sub = parse_function(*object, context, depth + 1);
    if (!sub) return std::nullopt;
    f.functions.push_back(std::move(*sub));
  }
  if (f.functions.empty()) return std::nullopt;
  const Interval d = f.domain_range.domain[0];
  f.bounds.push_back(d.min - 0.0001f);
  if (std::optional<FunctionValues> bounds = read_number_list(dict, "Bounds"))
    for (float b : *bounds) f.bounds.push_back(b);
  f.bounds.push_back(d.max + 0.0001f);
  std::optional<IntervalList> encode = read_interval_list(dict, "Encode");
  if (!encode) return std::nullopt;
  f.encode = std::move(*encode);
  return f;
}

std::optional<FunctionValues> eval_exponential(const ExponentialFunction& f, const FunctionValues& inputs) {
  if (inputs.empty()) return std::nullopt;
  float x = inputs[0];
  if (!f.domain_range.domain.empty()) x = clamp_to(x, f.domain_range.domain[0]);
  const float t = std::pow(x, f.n);
  FunctionValues out;
  const std::size_t n = std::min(f.c0.size(), f.c1.size());
  for (std::size_t j = 0; j < n; ++j) out.push_back(f.c0[j] + t * (f.c1[j] - f.c0[j]));
  clip_to_range(out, f.domain_range.range);
  return out;
}

std::optional<FunctionValues> eval_stitching(const StitchingFunction& f, const FunctionValues& inputs) {
  if (inputs.empty()) return std::nullopt;
  const float x = clamp_to(inputs[0], f.domain_range.domain[0]);
  const std::vector<float>& bounds = f.bounds;
  if (bounds.empty() || bounds.front() > x || !(x < bounds.back())) return std::nullopt;
  std::size_t base = 0, size = bounds.size();
  while (size > 1) {
    const std::size_t half = size / 2, mid = base + half;
    if (x >= bounds[mid]) base = mid;
    size -= half;
  }
  const std::size_t i = x >= bounds[base] ? base + 1 : base;
  if (i == 0) return std::nullopt;
  const std::size_t k = i - 1;
  if (k >= f.encode.size() || k >= f.functions.size() || k + 1 >= bounds.size()) return std::nullopt;
  const Interval e = f.encode[k];
  const float xe = e.min + (x - bounds[k]) * (e.max - e.min) / (bounds[k + 1] - bounds[k]);
  FunctionValues sub_in;
  sub_in.push_back(xe);
  std::optional<FunctionValues> out = f.functions[k].eval(sub_in);
  if (!out) return std::nullopt;
  clip_to_range(*out, f.domain_range.range);
  return out;
}

}  // namespace

float clamp_to(float value, Interval interval) {
  return fmax_nan(fmin_nan(value, interval.max), interval.min);
}

void clip_to_range(FunctionValues& values, const std::optional<IntervalList>& range) {
  if (!range) return;
  const std::size_t n = std::min(values.size(), range->size());
  for (std::size_t j = 0; j < n; ++j) values[j] = clamp_to(values[j], (*range)[j]);
}

std::optional<IntervalList> read_interval_list(const ms::SyntaxDict& dict, std::string_view key) {
  std::optional<ms::SyntaxArray> array = dict.get<ms::SyntaxArray>(key);
  if (!array) return std::nullopt;
  IntervalList out;
  ms::SyntaxArrayIter it = array->iter();
  while (std::optional<ms::F32Pair> pair = it.next_pair()) out.push_back(Interval{pair->first, pair->second});
  return out;
}

std::optional<FunctionValues> read_number_list(const ms::SyntaxDict& dict, std::string_view key) {
  std::optional<ms::SyntaxArray> array = dict.get<ms::SyntaxArray>(key);
  if (!array) return std::nullopt;
  FunctionValues out;
  ms::SyntaxArrayIter it = array->iter();
  while (std::optional<float> v = it.next<float>()) out.push_back(*v);
  return out;
}

std::optional<Function> parse_function(const ms::SyntaxObject& object, FunctionParseContext& context,
                                       std::uint32_t depth) {
  if (depth > kMaxFunctionDepth) return std::nullopt;
  if (context.budget == 0) return std::nullopt;
  --context.budget;
  const ms::SyntaxStream* stream = object.get_if<ms::SyntaxStream>();
  const ms::SyntaxDict* dict = stream ? &stream->dict() : object.get_if<ms::SyntaxDict>();
  if (!dict) return std::nullopt;
  const FunctionIdentity identity{dict->bytes().data(), dict->bytes().size()};
  for (const FunctionIdentity& v : context.visited)
    if (v == identity) return std::nullopt;
  context.visited.push_back(identity);
  VisitGuard guard{context};

  std::optional<std::uint8_t> type = dict->get<std::uint8_t>("FunctionType");
  if (!type) return std::nullopt;
  std::optional<FunctionBody> body;
  switch (*type) {
    case 0:
      if (!stream) return std::nullopt;
      if (auto f = parse_sampled_function(*stream)) body.emplace(std::move(*f));
      break;
    case 2:
      if (auto f = parse_exponential(*dict)) body.emplace(std::move(*f));
      break;
    case 3:
      if (auto f = parse_stitching(*dict, context, depth)) body.emplace(std::move(*f));
      break;
    case 4:
      if (!stream) return std::nullopt;
      if (auto f = parse_postscript_function(*stream)) body.emplace(std::move(*f));
      break;
    default: return std::nullopt;
  }
  if (!body) return std::nullopt;
  return Function(std::make_shared<const FunctionBody>(std::move(*body)));
}

std::optional<Function> Function::create(const ms::SyntaxObject& object) {
  FunctionParseContext context;
  return parse_function(object, context, 0);
}

std::optional<FunctionValues> Function::eval(const FunctionValues& inputs) const {
  if (!body_) return std::nullopt;
  return std::visit(
      [&](const auto& f) -> std::optional<FunctionValues> {
        using T = std::decay_t<decltype(f)>;
        if constexpr (std::is_same_v<T, SampledFunction>) return eval_sampled(f, inputs);
        else if constexpr (std::is_same_v<T, ExponentialFunction>) return eval_exponential(f, inputs);
        else if constexpr (std::is_same_v<T, StitchingFunction>) return eval_stitching(f, inputs);
        else return eval_postscript(f, inputs);
      },
      *body_);
}

std::array<float, 4> TransferFunction::apply(std::array<float, 4> rgba) const {
  for (int c = 0; c < 3; ++c) {
    const Function* f = nullptr;
    if (const auto* single = std::get_if<Single>(&value))
      f = &single->function;
    else
      f = &std::get<PerComponent>(value).functions[c];
    FunctionValues in;
    in.push_back(rgba[c]);
    std::optional<FunctionValues> out = f->eval(in);
    if (out && !out->empty()) rgba[c] = (*out)[0];
  }
  return rgba;
}

}  // namespace sarnitex::maldrin_interpret
