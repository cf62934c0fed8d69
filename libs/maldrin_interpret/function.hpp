#pragma once
// PDF functions: sampled (type 0), exponential (type 2), stitching (type 3)
// and PostScript calculator (type 4) functions, parsed once into an
// immutable shared value and evaluated in single precision. Nothing here
// reports an error: a function that cannot be read, or cannot be evaluated
// for some inputs, gives nothing and the caller falls back.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "maldrin_syntax/object.hpp"
#include "maldrin_syntax/small_vec.hpp"

namespace sarnitex::maldrin_interpret {

namespace ms = sarnitex::maldrin_syntax;

using FunctionValues = ms::SmallVec<float, 4>;

struct Interval {
  float min = 0;
  float max = 0;
  bool operator==(const Interval&) const = default;
};
using IntervalList = ms::SmallVec<Interval, 4>;

struct DomainRange {
  std::optional<IntervalList> range;
  IntervalList domain;
};

// Clamps to (min, max): NaN values become max and then the larger of max
// and min; a NaN bound leaves its side open; min wins when min > max.
float clamp_to(float value, Interval interval);
// Clamps output j to range pair j for the outputs that have a pair.
void clip_to_range(FunctionValues& values, const std::optional<IntervalList>& range);

class Function;

struct SampledFunction {
  DomainRange domain_range;
  std::vector<std::uint32_t> samples;
  ms::SmallVec<std::uint32_t, 4> size;
  ms::SmallVec<std::size_t, 4> strides;
  std::uint32_t outputs = 0;
  IntervalList encode;
  IntervalList decode;
  std::uint8_t bits_per_sample = 8;
};

struct ExponentialFunction {
  DomainRange domain_range;
  FunctionValues c0;
  FunctionValues c1;
  float n = 1;
};

struct StitchingFunction {
  DomainRange domain_range;
  std::vector<Function> functions;
  std::vector<float> bounds;
  IntervalList encode;
};

struct PsOp;
using PsBlock = std::vector<PsOp>;

struct PostScriptFunction {
  DomainRange domain_range;
  PsBlock program;
};

using FunctionBody = std::variant<SampledFunction, ExponentialFunction, StitchingFunction, PostScriptFunction>;

// The identity of a function dictionary: where its bytes lie in the buffer
// that holds them (the file or a decoded object stream).
struct FunctionIdentity {
  const std::uint8_t* start = nullptr;
  std::size_t length = 0;
  bool operator==(const FunctionIdentity&) const = default;
};

struct FunctionParseContext {
  static constexpr std::uint32_t kBudget = 10000;
  std::vector<FunctionIdentity> visited;
  std::uint32_t budget = kBudget;
};

// Type 0 streams decode at most the bytes their grid needs; type 4
// programs at most this many bytes.
inline constexpr std::uint64_t kPostScriptProgramCap = std::uint64_t{1} << 20;

// A shared, immutable function.
class Function {
 public:
  Function() = default;
  explicit Function(std::shared_ptr<const FunctionBody> body) : body_(std::move(body)) {}

  // A top-level parse with a fresh context.
  static std::optional<Function> create(const ms::SyntaxObject& object);
  std::optional<FunctionValues> eval(const FunctionValues& inputs) const;

  const FunctionBody& body() const { return *body_; }
  bool valid() const { return body_ != nullptr; }

 private:
  std::shared_ptr<const FunctionBody> body_;
};

std::optional<Function> parse_function(const ms::SyntaxObject& object, FunctionParseContext& context,
                                       std::uint32_t depth);

std::optional<SampledFunction> parse_sampled_function(const ms::SyntaxStream& stream);
std::optional<FunctionValues> eval_sampled(const SampledFunction& f, const FunctionValues& inputs);

// The graphics state's transfer function.
struct TransferFunction {
  struct Single {
    Function function;
  };
  struct PerComponent {
    Function functions[4];
  };
  std::variant<Single, PerComponent> value;

  // Red, green and blue through their function; a channel whose evaluation
  // gives nothing keeps its value; alpha is never changed.
  std::array<float, 4> apply(std::array<float, 4> rgba) const;
};

}  // namespace sarnitex::maldrin_interpret

namespace sarnitex::maldrin_interpret {

// Dictionary readers shared by the function types: numbers taken two at a
// time up to the first pair that cannot be completed, and numbers up to the
// first element that is not one; a value that is not an array is absent.
std::optional<IntervalList> read_interval_list(const ms::SyntaxDict& dict, std::string_view key);
std::optional<FunctionValues> read_number_list(const ms::SyntaxDict& dict, std::string_view key);

}  // namespace sarnitex::maldrin_interpret
