#include "filters/filter.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "filters/ascii.hpp"
#include "filters/ccitt.hpp"
#include "filters/flate.hpp"
#include "filters/lzw.hpp"
#include "filters/predictor.hpp"
#include "filters/runlength.hpp"
#include "support/numeric.hpp"
#include "support/utf8.hpp"

namespace sarnitex::filters {

using support::saturating_add;
using support::saturating_mul;
using support::saturating_sub;

namespace {

struct NameEntry {
  std::string_view name;
  Filter::Kind kind;
};

constexpr NameEntry kNames[] = {
    {"FlateDecode", Filter::FlateDecode},       {"Fl", Filter::FlateDecode},
    {"LZWDecode", Filter::LZWDecode},           {"LZW", Filter::LZWDecode},
    {"ASCIIHexDecode", Filter::ASCIIHexDecode}, {"AHx", Filter::ASCIIHexDecode},
    {"ASCII85Decode", Filter::ASCII85Decode},   {"A85", Filter::ASCII85Decode},
    {"RunLengthDecode", Filter::RunLengthDecode}, {"RL", Filter::RunLengthDecode},
    {"DCTDecode", Filter::DCTDecode},           {"DCT", Filter::DCTDecode},
    {"JPXDecode", Filter::JPXDecode},           {"JBIG2Decode", Filter::JBIG2Decode},
    {"CCITTFaxDecode", Filter::CCITTFaxDecode}, {"CCF", Filter::CCITTFaxDecode},
    {"Crypt", Filter::Crypt},
};

constexpr std::string_view kFullNames[] = {
    "FlateDecode", "LZWDecode", "ASCIIHexDecode", "ASCII85Decode", "RunLengthDecode",
    "DCTDecode",   "JPXDecode", "JBIG2Decode",    "CCITTFaxDecode", "Crypt",
};

}  // namespace

Filter Filter::from_name(std::string_view name) {
  if (!name.empty() && name.front() == '/') name.remove_prefix(1);
  for (const auto& e : kNames)
    if (e.name == name) return Filter(e.kind);
  return Filter::other(support::utf8_lossy(name));
}

std::string_view Filter::name() const {
  if (kind_ == Other) return other_name_;
  return kFullNames[kind_];
}

std::string FilterError::message() const {
  switch (kind_) {
    case Kind::CorruptData: return fmt::format("{}: corrupt data: {}", filter_, detail_);
    case Kind::LimitExceeded: return fmt::format("decoded output exceeds the limit of {} bytes", limit_);
    case Kind::Unsupported: return fmt::format("unsupported filter: {}", detail_);
    case Kind::BudgetExhausted: return "more image decoding than one operation may do";
  }
  return {};
}

std::expected<void, FilterError> check_chain(std::span<const FilterStep> steps) {
  if (steps.size() > kMaxFilterSteps)
    return std::unexpected(FilterError::unsupported(fmt::format("a chain of {} filters", steps.size())));
  for (const auto& step : steps) {
    switch (step.filter.kind()) {
      case Filter::FlateDecode:
      case Filter::LZWDecode:
      case Filter::ASCIIHexDecode:
      case Filter::ASCII85Decode:
      case Filter::RunLengthDecode:
        break;
      default:
        return std::unexpected(FilterError::unsupported(std::string(step.filter.name())));
    }
  }
  return {};
}

std::expected<Decoded, DecodeFailure> decode(std::span<const FilterStep> steps, ByteView data,
                                             std::uint64_t limit, const DecodeOptions& options) {
  if (auto ok = check_chain(steps); !ok) return std::unexpected(DecodeFailure{ok.error(), 0});
  if (steps.empty()) return Decoded{Bytes(data.begin(), data.end()), false, 0};

  std::uint64_t charged = 0;
  bool damaged = false;
  Bytes current;
  ByteView input = data;

  for (std::size_t i = 0; i < steps.size(); ++i) {
    const FilterStep& step = steps[i];
    const bool flate = step.filter.kind() == Filter::FlateDecode;

    std::uint64_t pre = 0;
    if (options.charge_inflation && flate) {
      pre = saturating_mul<std::uint64_t>(2, input.size());
      if (options.budget && saturating_sub(*options.budget, charged) < pre)
        return std::unexpected(DecodeFailure{FilterError::budget_exhausted(), charged});
      charged = saturating_add(charged, pre);
    }
    const std::uint64_t step_limit =
        options.budget ? std::min(limit, saturating_sub(*options.budget, charged)) : limit;

    StepResult result;
    std::uint64_t extra = 0;
    switch (step.filter.kind()) {
      case Filter::FlateDecode: {
        FlateBudget fb{options.budget, charged, pre, limit};
        auto [r, x] = decode_flate(input, step_limit, fb);
        result = std::move(r);
        extra = x;
        break;
      }
      case Filter::LZWDecode: result = decode_lzw(input, step.parms.early_change, step_limit); break;
      case Filter::ASCIIHexDecode: result = decode_ascii_hex(input, step_limit); break;
      case Filter::ASCII85Decode: result = decode_ascii85(input, step_limit); break;
      case Filter::RunLengthDecode: result = decode_run_length(input, step_limit); break;
      default: break;  // refused by the chain check
    }

    // The step is charged for what it produced before any predictor ran.
    charged = saturating_add(charged, saturating_add<std::uint64_t>(result.output.size(), extra));

    if (flate || step.filter.kind() == Filter::LZWDecode) {
      std::optional<std::uint32_t> rows;
      if (flate && i + 1 == steps.size()) rows = options.image_rows;
      result = apply_predictor(std::move(result), step.parms, step.filter.name(), rows);
    }

    if (result.error) {
      switch (result.error->kind()) {
        case FilterError::Kind::CorruptData:
          damaged = true;
          if (options.stop_at_corrupt_data) return std::unexpected(DecodeFailure{*result.error, charged});
          break;
        case FilterError::Kind::LimitExceeded:
          return std::unexpected(DecodeFailure{FilterError::limit_exceeded(limit), charged});
        default:
          return std::unexpected(DecodeFailure{*result.error, charged});
      }
    }
    current = std::move(result.output);
    input = current;
  }
  return Decoded{std::move(current), damaged, charged};
}

std::expected<Bytes, FilterError> decode_limited(std::span<const FilterStep> steps, ByteView data,
                                                 std::uint64_t limit) {
  DecodeOptions options;
  options.stop_at_corrupt_data = true;
  auto r = decode(steps, data, limit, options);
  if (!r) return std::unexpected(std::move(r.error().error));
  return std::move(r->bytes);
}

std::expected<Bytes, FilterError> decode_with_params(std::span<const FilterStep> steps, ByteView data,
                                                     std::uint64_t limit, std::uint64_t& budget,
                                                     bool stop_at_corrupt_data,
                                                     std::optional<std::uint32_t> image_rows) {
  if (auto ok = check_chain(steps); !ok) return std::unexpected(ok.error());
  if (budget < data.size()) {
    budget = 0;
    return std::unexpected(FilterError::budget_exhausted());
  }
  budget -= data.size();
  if (steps.empty()) {
    if (data.size() > limit) return std::unexpected(FilterError::limit_exceeded(limit));
    return Bytes(data.begin(), data.end());
  }

  DecodeOptions options;
  options.budget = budget;
  options.stop_at_corrupt_data = stop_at_corrupt_data;
  options.charge_inflation = true;
  options.image_rows = image_rows;
  auto r = decode(steps, data, limit, options);
  if (r) {
    if (budget < r->charged) {
      budget = 0;
      return std::unexpected(FilterError::budget_exhausted());
    }
    budget -= r->charged;
    return std::move(r->bytes);
  }
  const std::uint64_t c = r.error().charged;
  FilterError& err = r.error().error;
  switch (err.kind()) {
    case FilterError::Kind::LimitExceeded:
      // When the budget had lowered the step's limit below the caller's,
      // the budget is what stopped it.
      if (saturating_sub(budget, c) <= limit) {
        budget = 0;
        return std::unexpected(FilterError::budget_exhausted());
      }
      budget = saturating_sub(budget, saturating_add(c, limit));
      return std::unexpected(FilterError::limit_exceeded(limit));
    case FilterError::Kind::BudgetExhausted:
      budget = 0;
      return std::unexpected(std::move(err));
    default:
      if (c > budget) {
        budget = 0;
        return std::unexpected(FilterError::budget_exhausted());
      }
      budget -= c;
      return std::unexpected(std::move(err));
  }
}

std::expected<Bytes, FilterError> decode_ccitt(ByteView data, const CcittParams& params, std::uint32_t rows,
                                               std::uint64_t& budget) {
  std::uint32_t wanted = rows;
  if (params.rows >= 1 && params.rows <= 0xFFFFFFFFll) wanted = std::min(rows, static_cast<std::uint32_t>(params.rows));

  std::uint64_t row_bytes = params.columns <= 0 ? 0 : (static_cast<std::uint64_t>(params.columns) + 7) / 8;
  std::uint64_t charge = saturating_add(saturating_mul<std::uint64_t>(wanted, row_bytes),
                                        saturating_mul<std::uint64_t>(4, data.size()));
  if (budget < charge) {
    budget = 0;
    return std::unexpected(FilterError::budget_exhausted());
  }
  budget -= charge;

  if (params.columns < 1 || params.columns > 1'048'576)
    return std::unexpected(FilterError::unsupported(fmt::format("CCITT fax rows {} samples wide", params.columns)));
  if (wanted == 0) return Bytes{};

  CcittDecoderSettings s;
  if (params.k < 0) {
    s.coding = CcittCoding::Group4;
  } else if (params.k == 0) {
    s.coding = CcittCoding::Group3OneD;
  } else {
    s.coding = CcittCoding::Group3TwoD;
    s.k = static_cast<std::uint32_t>(std::min<std::int64_t>(params.k, 0xFFFFFFFFll));
  }
  s.columns = static_cast<std::uint32_t>(params.columns);
  s.rows = wanted;
  s.end_of_line = params.end_of_line;
  s.end_of_block = params.end_of_block;
  s.black_is_1 = params.black_is_1;
  if (!params.encoded_byte_align) {
    s.byte_align = false;
  } else if (s.coding == CcittCoding::Group4) {
    s.byte_align = true;
  } else {
    // Group 3 data is taken as byte-aligned unless it plainly starts with
    // an unaligned end-of-line code (eleven or more 0 bits before the first 1).
    std::size_t zeros = 0;
    bool found_one = false;
    for (std::uint8_t b : data) {
      if (b == 0) {
        zeros += 8;
        continue;
      }
      for (int bit = 7; bit >= 0; --bit) {
        if (b & (1u << bit)) break;
        ++zeros;
      }
      found_one = true;
      break;
    }
    s.byte_align = !found_one || zeros < 11;
  }
  return ccitt_fax_decode(data, s);
}

}  // namespace sarnitex::filters
