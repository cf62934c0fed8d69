#include "maldrin_syntax/inflate.hpp"

#include <algorithm>
#include <array>
#include <cstring>

namespace sarnitex::maldrin_syntax {

using support::ByteView;
using support::Bytes;

namespace {

constexpr std::array<std::uint16_t, 29> kLengthBase = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                                       31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<std::uint8_t, 29> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                       2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<std::uint16_t, 30> kDistanceBase = {1,    2,    3,    4,    5,    7,     9,     13,    17,  25,
                                                         33,   49,   65,   97,   129,  193,   257,   385,   513, 769,
                                                         1025, 1537, 2049, 3073, 4097, 6145,  8193,  12289, 16385, 24577};
constexpr std::array<std::uint8_t, 30> kDistanceExtra = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                                         6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr std::array<std::uint8_t, 19> kCodeLengthOrder = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

const HuffmanTable& fixed_literal_table() {
  static const HuffmanTable table = [] {
    std::vector<std::uint8_t> lengths(288);
    for (std::size_t i = 0; i < 288; ++i) lengths[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
    return *maldrin_huffman_table(lengths);
  }();
  return table;
}

const HuffmanTable& fixed_distance_table() {
  static const HuffmanTable table = *maldrin_huffman_table(std::vector<std::uint8_t>(30, 5));
  return table;
}

}  // namespace

bool MaldrinInflater::bits(ByteView in, unsigned n, std::uint32_t& value) {
  const std::uint64_t available = in.size() * 8;
  if (bit_ > available || available - bit_ < n) return false;
  value = 0;
  for (unsigned i = 0; i < n; ++i) {
    const std::uint64_t at = bit_ + i;
    value |= static_cast<std::uint32_t>((in[at >> 3] >> (at & 7)) & 1u) << i;
  }
  bit_ += n;
  return true;
}

bool MaldrinInflater::decode_symbol(ByteView in, const HuffmanTable& table, std::uint32_t& symbol) {
  const std::uint64_t available_bits = in.size() * 8;
  if (bit_ >= available_bits) return false;
  const std::uint64_t left = available_bits - bit_;
  const unsigned peek = static_cast<unsigned>(std::min<std::uint64_t>(table.max_bits, left));
  std::uint32_t index = 0;
  for (unsigned i = 0; i < peek; ++i) {
    const std::uint64_t at = bit_ + i;
    index |= static_cast<std::uint32_t>((in[at >> 3] >> (at & 7)) & 1u) << i;
  }
  if (index >= table.entries.size()) return false;
  const std::uint32_t entry = table.entries[index];
  const unsigned length = entry >> 16;
  if (entry == 0 || length > peek) return false;  // no such code, or the input ends inside it
  bit_ += length;
  symbol = entry & 0xFFFFu;
  return true;
}

bool MaldrinInflater::read_dynamic_tables(ByteView in) {
  std::uint32_t hlit, hdist, hclen;
  if (!bits(in, 5, hlit) || !bits(in, 5, hdist) || !bits(in, 4, hclen)) return false;
  hlit += 257;
  hdist += 1;
  hclen += 4;
  if (hlit > 286 || hdist > 30) return false;
  std::vector<std::uint8_t> code_lengths(19, 0);
  for (std::uint32_t i = 0; i < hclen; ++i) {
    std::uint32_t v;
    if (!bits(in, 3, v)) return false;
    code_lengths[kCodeLengthOrder[i]] = static_cast<std::uint8_t>(v);
  }
  auto code_table = maldrin_huffman_table(code_lengths);
  if (!code_table) return false;
  std::vector<std::uint8_t> lengths;
  lengths.reserve(hlit + hdist);
  while (lengths.size() < hlit + hdist) {
    std::uint32_t symbol;
    if (!decode_symbol(in, *code_table, symbol)) return false;
    if (symbol < 16) {
      lengths.push_back(static_cast<std::uint8_t>(symbol));
      continue;
    }
    std::uint32_t repeat = 0;
    std::uint8_t value = 0;
    if (symbol == 16) {
      if (lengths.empty()) return false;
      value = lengths.back();
      if (!bits(in, 2, repeat)) return false;
      repeat += 3;
    } else if (symbol == 17) {
      if (!bits(in, 3, repeat)) return false;
      repeat += 3;
    } else if (symbol == 18) {
      if (!bits(in, 7, repeat)) return false;
      repeat += 11;
    } else {
      return false;
    }
    if (lengths.size() + repeat > hlit + hdist) return false;
    lengths.insert(lengths.end(), repeat, value);
  }
  auto literal = maldrin_huffman_table(std::vector<std::uint8_t>(lengths.begin(), lengths.begin() + hlit));
  auto distance = maldrin_huffman_table(std::vector<std::uint8_t>(lengths.begin() + hlit, lengths.end()));
  if (!literal || !distance) return false;
  literal_ = std::move(*literal);
  distance_ = std::move(*distance);
  fixed_ = false;
  return true;
}

void MaldrinInflater::inflate(ByteView in, Bytes& out, std::uint64_t target) {
  const std::size_t base = out.size();
  auto end_block = [&] {
    if (final_block_) {
      clean_end_ = true;
      state_ = State::Done;
    } else {
      state_ = State::BlockHeader;
    }
  };
  while (state_ != State::Done && out.size() < target) {
    if (state_ == State::BlockHeader) {
      std::uint32_t final_bit, type;
      if (!bits(in, 1, final_bit) || !bits(in, 2, type)) {
        fail();
        break;
      }
      final_block_ = final_bit != 0;
      if (type == 0) {
        bit_ = (bit_ + 7) & ~std::uint64_t{7};
        std::uint32_t len, complement;
        if (!bits(in, 16, len) || !bits(in, 16, complement)) {
          fail();
          break;
        }
        stored_left_ = len;
        state_ = State::Stored;
        if (stored_left_ == 0) end_block();
      } else if (type == 1) {
        fixed_ = true;
        state_ = State::Huffman;
      } else if (type == 2) {
        if (!read_dynamic_tables(in)) {
          fail();
          break;
        }
        state_ = State::Huffman;
      } else {
        fail();
        break;
      }
      continue;
    }
    if (state_ == State::Stored) {
      const std::uint64_t at = bit_ / 8;
      const std::uint64_t input_left = at < in.size() ? in.size() - at : 0;
      const std::uint64_t n = std::min({stored_left_, target - out.size(), input_left});
      out.insert(out.end(), in.begin() + static_cast<std::ptrdiff_t>(at),
                 in.begin() + static_cast<std::ptrdiff_t>(at + n));
      bit_ += n * 8;
      stored_left_ -= n;
      if (stored_left_ == 0)
        end_block();
      else if (n == input_left)
        fail();  // the input ends inside the block
      continue;
    }
    // Huffman-coded block: first finish a match cut off by the last target.
    if (match_left_ > 0) {
      const std::uint64_t produced = out.size() - base;
      const std::uint32_t d = match_distance_;
      if (d <= produced) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(match_left_, target - out.size()));
        const std::size_t start = out.size();
        out.resize(start + n);
        std::uint8_t* p = out.data();
        // The match repeats with period d: copy one period, then double
        // what is copied (always a whole number of periods).
        std::size_t done = std::min<std::size_t>(d, n);
        std::memcpy(p + start, p + start - d, done);
        while (done < n) {
          const std::size_t chunk = std::min(done, n - done);
          std::memcpy(p + start + done, p + start, chunk);
          done += chunk;
        }
        match_left_ -= static_cast<std::uint32_t>(n);
      } else {
        const std::uint64_t back = d - produced;
        if (back > history_.size()) {
          fail();  // a distance before the start of the output
          break;
        }
        out.push_back(history_[history_.size() - back]);
        --match_left_;
      }
      continue;
    }
    const HuffmanTable& lit = fixed_ ? fixed_literal_table() : literal_;
    const HuffmanTable& dist = fixed_ ? fixed_distance_table() : distance_;
    std::uint32_t symbol;
    if (!decode_symbol(in, lit, symbol)) {
      fail();
      break;
    }
    if (symbol < 256) {
      out.push_back(static_cast<std::uint8_t>(symbol));
      continue;
    }
    if (symbol == 256) {
      end_block();
      continue;
    }
    const std::uint32_t li = symbol - 257;
    if (li >= kLengthBase.size()) {
      fail();
      break;
    }
    std::uint32_t extra = 0;
    if (!bits(in, kLengthExtra[li], extra)) {
      fail();
      break;
    }
    const std::uint32_t length = kLengthBase[li] + extra;
    std::uint32_t ds;
    if (!decode_symbol(in, dist, ds) || ds >= kDistanceBase.size()) {
      fail();
      break;
    }
    if (!bits(in, kDistanceExtra[ds], extra)) {
      fail();
      break;
    }
    const std::uint32_t distance = kDistanceBase[ds] + extra;
    if (distance > (out.size() - base) + history_.size()) {
      fail();
      break;
    }
    match_left_ = length;
    match_distance_ = distance;
  }

  // Keep the last 32 KiB of everything produced so far.
  const std::size_t produced = out.size() - base;
  if (produced >= kInflateWindow) {
    history_.assign(out.end() - static_cast<std::ptrdiff_t>(kInflateWindow), out.end());
  } else {
    const std::size_t keep = kInflateWindow - produced;
    if (history_.size() > keep) history_.erase(history_.begin(), history_.end() - static_cast<std::ptrdiff_t>(keep));
    history_.insert(history_.end(), out.begin() + static_cast<std::ptrdiff_t>(base), out.end());
  }
}

Bytes maldrin_inflate_lenient(ByteView input, std::uint64_t limit) {
  MaldrinInflater inflater;
  Bytes out;
  inflater.inflate(input, out, limit);
  return out;
}

}  // namespace sarnitex::maldrin_syntax
