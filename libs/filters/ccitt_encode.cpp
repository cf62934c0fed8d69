#include "filters/ccitt_encode.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "filters/ccitt_tables.hpp"

namespace sarnitex::filters {

namespace {

struct Code {
  std::uint16_t bits = 0;
  std::uint8_t length = 0;
};

constexpr Code parse(const char* text) {
  Code c;
  for (const char* p = text; *p != '\0'; ++p) {
    c.bits = static_cast<std::uint16_t>((c.bits << 1) | (*p == '1' ? 1 : 0));
    ++c.length;
  }
  return c;
}

// Run-length codes of one colour: terminating codes for 0 to 63 and make-up
// codes for multiples of 64 up to 2560 (index run / 64).
struct RunCodes {
  std::array<Code, 64> terminating{};
  std::array<Code, 41> makeup{};
};

constexpr RunCodes make_run_codes(const std::array<ccitt_tables::RunCode, 91>& own) {
  RunCodes r;
  for (const auto& e : own) {
    if (e.run < 64)
      r.terminating[e.run] = parse(e.bits);
    else
      r.makeup[e.run / 64] = parse(e.bits);
  }
  for (const auto& e : ccitt_tables::kExtendedMakeupCodes) r.makeup[e.run / 64] = parse(e.bits);
  return r;
}

constexpr RunCodes kWhite = make_run_codes(ccitt_tables::kWhiteCodes);
constexpr RunCodes kBlack = make_run_codes(ccitt_tables::kBlackCodes);

constexpr bool complete(const RunCodes& r) {
  for (const auto& c : r.terminating)
    if (c.length == 0) return false;
  for (std::size_t i = 1; i < r.makeup.size(); ++i)
    if (r.makeup[i].length == 0) return false;
  return true;
}
static_assert(complete(kWhite) && complete(kBlack), "every run length needs a code");

constexpr Code kPass = parse("0001");
constexpr Code kHorizontal = parse("001");
// Vertical modes VL3, VL2, VL1, V0, VR1, VR2, VR3 (a1 - b1 from -3 to 3).
constexpr std::array<Code, 7> kVertical{parse("0000010"), parse("000010"), parse("010"),    parse("1"),
                                        parse("011"),     parse("000011"), parse("0000011")};
constexpr std::uint32_t kEol = 0x001;  // 000000000001
constexpr unsigned kEolLength = 12;
constexpr std::uint32_t kMaxMakeup = 2560;

// The positions where the colour changes along a row (starting from an
// imaginary white sample before the first), followed by three copies of the
// width so that every look-ahead stays inside the list. Even entries start
// black runs, odd entries white ones.
void changing_elements(std::span<const std::uint8_t> black, std::uint32_t columns, std::vector<std::uint32_t>& out) {
  out.clear();
  std::uint8_t colour = 0;
  for (std::uint32_t x = 0; x < columns; ++x) {
    const std::uint8_t c = black[x] != 0 ? 1 : 0;
    if (c != colour) {
      out.push_back(x);
      colour = c;
    }
  }
  out.insert(out.end(), 3, columns);
}

}  // namespace

CcittG4Encoder::CcittG4Encoder(std::uint32_t columns) : columns_(columns) {
  reference_.assign(3, columns);  // the all-white row above the first
}

void CcittG4Encoder::put_bits(std::uint32_t code, unsigned length) {
  acc_ = (acc_ << length) | code;
  bits_ += length;
  while (bits_ >= 8) {
    bits_ -= 8;
    out_.push_back(static_cast<std::uint8_t>(acc_ >> bits_));
  }
  acc_ &= (std::uint32_t{1} << bits_) - 1;
}

void CcittG4Encoder::put_run(std::uint32_t run, bool black) {
  const RunCodes& codes = black ? kBlack : kWhite;
  while (run >= kMaxMakeup) {
    const Code c = codes.makeup[kMaxMakeup / 64];
    put_bits(c.bits, c.length);
    run -= kMaxMakeup;
  }
  if (run >= 64) {
    const Code c = codes.makeup[run / 64];
    put_bits(c.bits, c.length);
    run %= 64;
  }
  const Code c = codes.terminating[run];
  put_bits(c.bits, c.length);
}

void CcittG4Encoder::encode_row(std::span<const std::uint8_t> black) {
  changing_elements(black, columns_, coding_);
  const auto& ref = reference_;
  const auto& cur = coding_;

  // a0 starts on the imaginary white sample before the row (-1); `a0_set`
  // tells that a0 is a real position. `colour` is the colour of a0.
  std::uint32_t a0 = 0;
  bool a0_set = false;
  bool colour = false;  // false: white
  std::size_t ia = 0;   // first coding-line change after a0
  std::size_t ib = 0;   // search start in the reference line
  while (!a0_set || a0 < columns_) {
    while (a0_set && cur[ia] <= a0) ++ia;
    const std::uint32_t a1 = cur[ia];
    // b1: first reference change right of a0 of the colour opposite to a0's
    // (black changes sit at even indexes, white ones at odd indexes).
    while (a0_set && ref[ib] <= a0) ++ib;
    std::size_t jb = ib;
    if ((jb % 2 == 0) == colour) ++jb;
    const std::uint32_t b1 = ref[jb];
    const std::uint32_t b2 = ref[jb + 1];

    if (b2 < a1) {
      put_bits(kPass.bits, kPass.length);
      a0 = b2;
    } else if (const std::int64_t d = std::int64_t{a1} - std::int64_t{b1}; d >= -3 && d <= 3) {
      const Code c = kVertical[static_cast<std::size_t>(d + 3)];
      put_bits(c.bits, c.length);
      a0 = a1;
      colour = !colour;
    } else {
      const std::uint32_t a2 = cur[ia + 1];
      put_bits(kHorizontal.bits, kHorizontal.length);
      put_run(a1 - (a0_set ? a0 : 0), colour);
      put_run(a2 - a1, !colour);
      a0 = a2;
    }
    a0_set = true;
  }
  reference_.swap(coding_);
}

Bytes CcittG4Encoder::finish() {
  put_bits(kEol, kEolLength);
  put_bits(kEol, kEolLength);
  if (bits_ > 0) put_bits(0, 8 - bits_);
  return std::move(out_);
}

std::expected<Bytes, FilterError> encode_ccitt_g4(ByteView data, std::uint32_t width, std::uint32_t height) {
  if (width == 0 || width > 32767)
    return std::unexpected(
        FilterError::unsupported(fmt::format("CCITT Group 4 encoding of rows {} samples wide", width)));
  if (height == 0) return std::unexpected(FilterError::unsupported("CCITT Group 4 encoding of an image without rows"));
  const std::uint64_t row_bytes = (std::uint64_t{width} + 7) / 8;
  if (data.size() < row_bytes * height)
    return std::unexpected(FilterError::corrupt(
        "CCITTFaxDecode", fmt::format("{} bytes for {} rows of {} samples", data.size(), height, width)));

  CcittG4Encoder encoder(width);
  std::vector<std::uint8_t> row(width);
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint8_t* packed = data.data() + y * row_bytes;
    for (std::uint32_t x = 0; x < width; ++x) row[x] = ((packed[x >> 3] >> (7 - (x & 7))) & 1) ^ 1;
    encoder.encode_row(row);
  }
  return encoder.finish();
}

}  // namespace sarnitex::filters
