#pragma once
// Row predictors: TIFF predictor 2 and the PNG predictors 10 to 15, undone
// after FlateDecode and LZWDecode and applied when encoding.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "filters/filter.hpp"

namespace sarnitex::filters {

struct RowGeometry {
  std::int64_t bits_per_component = 8;
  std::int64_t colors = 1;
  std::uint64_t bytes_per_pixel = 1;
  std::uint64_t row_bytes = 1;
  std::uint64_t samples_per_row = 1;
};

std::expected<RowGeometry, std::string> predictor_geometry(const DecodeParms& parms);

// Undoes the row predictor; errors are corrupt-data errors of `filter_name`.
StepResult predictor_decode(const DecodeParms& parms, Bytes bytes, std::string_view filter_name,
                            std::optional<std::uint32_t> image_rows);

// Runs the predictor over a FlateDecode or LZWDecode step's result.
StepResult apply_predictor(StepResult step, const DecodeParms& parms, std::string_view filter_name,
                           std::optional<std::uint32_t> image_rows);

std::expected<Bytes, FilterError> predictor_encode(const DecodeParms& parms, ByteView bytes);

// Appends the filter type byte and the PNG-filtered bytes of one row;
// `previous` is the raw previous row (all zeros for the first row) and at
// least as long as `row`.
void png_encode_row(std::uint8_t filter_type, ByteView row, ByteView previous, std::size_t bytes_per_pixel,
                    Bytes& out);

}  // namespace sarnitex::filters
