#pragma once
// The filter chain: the kinds of PDF stream filters, their decode
// parameters, the chain's error, and decoding by filter list within an
// output limit and an optional per-operation budget.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "support/bytes.hpp"

namespace sarnitex::filters {

using support::Bytes;
using support::ByteView;

class Filter {
 public:
  enum Kind : std::uint8_t {
    FlateDecode,
    LZWDecode,
    ASCIIHexDecode,
    ASCII85Decode,
    RunLengthDecode,
    DCTDecode,
    JPXDecode,
    JBIG2Decode,
    CCITTFaxDecode,
    Crypt,
    Other,
  };

  Filter(Kind kind = FlateDecode) : kind_(kind) {}  // NOLINT: a kind is a filter
  static Filter other(std::string name) {
    Filter f(Other);
    f.other_name_ = std::move(name);
    return f;
  }

  // One leading "/" is dropped, then the name (or its inline-image
  // abbreviation) is matched exactly; anything else is Other.
  static Filter from_name(std::string_view name);

  Kind kind() const { return kind_; }
  // The full PDF name ("FlateDecode"), or the text of an Other name.
  std::string_view name() const;

  bool operator==(const Filter&) const = default;

 private:
  Kind kind_;
  std::string other_name_;
};

struct DecodeParms {
  std::int64_t predictor = 1;
  std::int64_t colors = 1;
  std::int64_t bits_per_component = 8;
  std::int64_t columns = 1;
  std::int64_t early_change = 1;
  bool operator==(const DecodeParms&) const = default;
};

struct FilterStep {
  Filter filter;
  DecodeParms parms;
  bool operator==(const FilterStep&) const = default;
};

// A list holds at most this many steps.
inline constexpr std::size_t kMaxFilterSteps = 8;

class FilterError {
 public:
  enum class Kind { CorruptData, LimitExceeded, Unsupported, BudgetExhausted };

  static FilterError corrupt(std::string_view filter_name, std::string message) {
    return FilterError(Kind::CorruptData, std::string(filter_name), std::move(message), 0);
  }
  static FilterError limit_exceeded(std::uint64_t limit) { return FilterError(Kind::LimitExceeded, {}, {}, limit); }
  static FilterError unsupported(std::string what) { return FilterError(Kind::Unsupported, {}, std::move(what), 0); }
  static FilterError budget_exhausted() { return FilterError(Kind::BudgetExhausted, {}, {}, 0); }

  Kind kind() const { return kind_; }
  // CorruptData: the filter's name; empty otherwise.
  const std::string& filter_name() const { return filter_; }
  // CorruptData: the message; Unsupported: what is unsupported.
  const std::string& detail() const { return detail_; }
  std::uint64_t limit() const { return limit_; }

  std::string message() const;
  bool operator==(const FilterError&) const = default;

 private:
  FilterError(Kind k, std::string f, std::string d, std::uint64_t l)
      : kind_(k), filter_(std::move(f)), detail_(std::move(d)), limit_(l) {}
  Kind kind_;
  std::string filter_;
  std::string detail_;
  std::uint64_t limit_;
};

struct DecodeOptions {
  std::optional<std::uint64_t> budget;   // bytes still available to the operation
  bool stop_at_corrupt_data = false;
  bool charge_inflation = false;
  std::optional<std::uint32_t> image_rows;
};

struct Decoded {
  Bytes bytes;
  bool damaged = false;
  std::uint64_t charged = 0;
};

struct DecodeFailure {
  FilterError error;
  std::uint64_t charged = 0;
};

struct CcittParams {
  std::int64_t k = 0;
  std::int64_t columns = 1728;
  std::int64_t rows = 0;
  bool end_of_line = false;
  bool encoded_byte_align = false;
  bool end_of_block = true;
  bool black_is_1 = false;
};

// The contract between the chain and each step decoder: complete output,
// partial output with an error, or an error alone (output empty).
struct StepResult {
  Bytes output;
  std::optional<FilterError> error;

  static StepResult complete(Bytes b) { return {std::move(b), std::nullopt}; }
  static StepResult partial(Bytes b, FilterError e) { return {std::move(b), std::move(e)}; }
  static StepResult failed(FilterError e) { return {Bytes{}, std::move(e)}; }
  bool ok() const { return !error.has_value(); }
};

std::expected<void, FilterError> check_chain(std::span<const FilterStep> steps);

std::expected<Decoded, DecodeFailure> decode(std::span<const FilterStep> steps, ByteView data,
                                             std::uint64_t limit, const DecodeOptions& options);

std::expected<Bytes, FilterError> decode_limited(std::span<const FilterStep> steps, ByteView data,
                                                 std::uint64_t limit);

std::expected<Bytes, FilterError> decode_with_params(std::span<const FilterStep> steps, ByteView data,
                                                     std::uint64_t limit, std::uint64_t& budget,
                                                     bool stop_at_corrupt_data,
                                                     std::optional<std::uint32_t> image_rows);

std::expected<Bytes, FilterError> decode_ccitt(ByteView data, const CcittParams& params, std::uint32_t rows,
                                               std::uint64_t& budget);

}  // namespace sarnitex::filters
