#include "filters/flate.hpp"

#include <zlib.h>

#include <algorithm>
#include <climits>

#include "support/numeric.hpp"

namespace sarnitex::filters {

using support::saturating_add;
using support::saturating_sub;

namespace {

constexpr std::string_view kFlate = "FlateDecode";

class RawInflater {
 public:
  RawInflater() { ok_ = inflateInit2(&z_, -MAX_WBITS) == Z_OK; }
  ~RawInflater() {
    if (ok_) inflateEnd(&z_);
  }
  RawInflater(const RawInflater&) = delete;
  RawInflater& operator=(const RawInflater&) = delete;
  bool ok() const { return ok_; }
  z_stream& z() { return z_; }

 private:
  z_stream z_{};
  bool ok_ = false;
};

}  // namespace

bool has_zlib_header(ByteView in) {
  if (in.size() < 2) return false;
  const unsigned b0 = in[0], b1 = in[1];
  return (b0 & 0x0F) == 8 && (b0 & 0x80) == 0 && ((b0 << 8) | b1) % 31 == 0;
}

StepResult inflate(ByteView data, std::uint64_t limit) {
  RawInflater inf;
  if (!inf.ok()) return StepResult::failed(FilterError::corrupt(kFlate, "deflate decompression error"));
  z_stream& z = inf.z();

  // The buffer never grows past limit + 1, so a stream that inflates beyond
  // its limit is stopped one byte after it.
  const std::uint64_t cap_max = saturating_add<std::uint64_t>(limit, 1);
  const std::uint64_t twice_in = saturating_add<std::uint64_t>(data.size(), data.size());
  Bytes out;
  std::size_t len = 0;
  std::size_t in_pos = 0;

  for (;;) {
    if (len == out.size()) {
      const std::uint64_t cap = out.size();
      if (cap >= cap_max) return StepResult::failed(FilterError::limit_exceeded(limit));
      const std::uint64_t grow = std::min(cap_max - cap, std::max<std::uint64_t>({4096, cap, twice_in}));
      out.resize(static_cast<std::size_t>(cap + grow));
    }
    const std::size_t in_left = data.size() - in_pos;
    const std::size_t out_left = out.size() - len;
    const uInt avail_in = static_cast<uInt>(std::min<std::size_t>(in_left, UINT_MAX));
    const uInt avail_out = static_cast<uInt>(std::min<std::size_t>(out_left, UINT_MAX));
    z.next_in = const_cast<Bytef*>(data.data() + in_pos);
    z.avail_in = avail_in;
    z.next_out = out.data() + len;
    z.avail_out = avail_out;
    const int rc = ::inflate(&z, Z_NO_FLUSH);
    const std::size_t consumed = avail_in - z.avail_in;
    const std::size_t produced = avail_out - z.avail_out;
    in_pos += consumed;
    len += produced;

    if (len > limit) return StepResult::failed(FilterError::limit_exceeded(limit));
    if (rc == Z_STREAM_END) {
      out.resize(len);
      return StepResult::complete(std::move(out));
    }
    if (rc == Z_NEED_DICT || rc == Z_DATA_ERROR || rc == Z_STREAM_ERROR || rc == Z_MEM_ERROR) {
      std::string msg = "deflate decompression error";
      if (rc == Z_NEED_DICT) {
        msg += ": requires a dictionary";
      } else if (z.msg != nullptr) {
        msg += ": ";
        msg += z.msg;
      }
      out.resize(len);
      return StepResult::partial(std::move(out), FilterError::corrupt(kFlate, std::move(msg)));
    }
    const bool input_left = in_pos < data.size();
    const bool full = len == out.size();
    const bool go_on = consumed > 0 ? (input_left || full) : (full || (input_left && produced > 0));
    if (!go_on) {
      out.resize(len);
      return StepResult::partial(std::move(out), FilterError::corrupt(kFlate, "unexpected end of deflate data"));
    }
  }
}

std::pair<StepResult, std::uint64_t> decode_flate(ByteView input, std::uint64_t step_limit, const FlateBudget& b) {
  if (!has_zlib_header(input)) return {inflate(input, step_limit), 0};
  if (input[1] & 0x20)
    return {StepResult::failed(FilterError::corrupt(kFlate, "zlib preset dictionary is not allowed in PDF")), 0};

  StepResult first = inflate(input.subspan(2), step_limit);
  const bool first_is_final = first.ok() || !first.output.empty() ||
                              first.error->kind() != FilterError::Kind::CorruptData;
  if (first_is_final) return {std::move(first), 0};

  // Nothing came out after the header: the two bytes may have been deflate
  // data that only looked like a header. Try the whole input once more,
  // paid for from the budget like the first pass.
  std::uint64_t second_limit = b.caller_limit;
  if (b.budget) {
    const std::uint64_t remaining = saturating_sub(*b.budget, b.charged);
    if (remaining < b.pre_charge) return {StepResult::failed(FilterError::budget_exhausted()), 0};
    second_limit = std::min(b.caller_limit, remaining - b.pre_charge);
  }
  StepResult second = inflate(input, second_limit);
  std::uint64_t extra = b.pre_charge;
  if (second.ok() || second.error->kind() != FilterError::Kind::CorruptData) return {std::move(second), extra};
  extra = saturating_add<std::uint64_t>(extra, second.output.size());
  return {std::move(first), extra};
}

Bytes flate_encode(ByteView bytes) {
  Bytes out;
  out.reserve(bytes.size() / 2 + 64);
  z_stream z{};
  deflateInit2(&z, 6, Z_DEFLATED, MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::size_t in_pos = 0;
  int rc = Z_OK;
  do {
    if (out.size() == out.capacity()) out.reserve(out.capacity() * 2 + 64);
    const std::size_t in_left = bytes.size() - in_pos;
    const uInt avail_in = static_cast<uInt>(std::min<std::size_t>(in_left, UINT_MAX));
    const std::size_t old = out.size();
    const uInt avail_out = static_cast<uInt>(std::min<std::size_t>(out.capacity() - old, UINT_MAX));
    out.resize(old + avail_out);
    z.next_in = const_cast<Bytef*>(bytes.data() + in_pos);
    z.avail_in = avail_in;
    z.next_out = out.data() + old;
    z.avail_out = avail_out;
    const bool last = avail_in == in_left;
    rc = deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
    in_pos += avail_in - z.avail_in;
    out.resize(old + (avail_out - z.avail_out));
  } while (rc != Z_STREAM_END);
  deflateEnd(&z);
  return out;
}

}  // namespace sarnitex::filters
