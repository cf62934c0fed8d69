#include "filters/encode.hpp"

#include <array>
#include <cstring>
#include <memory>
#include <string>

#include "filters/flate.hpp"
#include "filters/predictor.hpp"

namespace sarnitex::filters {

namespace {

// MSB-first bit writer for LZW codes.
class CodeWriter {
 public:
  explicit CodeWriter(Bytes& out) : out_(out) {}
  void put(unsigned code, unsigned width) {
    acc_ = (acc_ << width) | code;
    bits_ += width;
    while (bits_ >= 8) {
      bits_ -= 8;
      out_.push_back(static_cast<std::uint8_t>(acc_ >> bits_));
    }
    acc_ &= (std::uint32_t{1} << bits_) - 1;
  }
  void finish() {
    if (bits_ > 0) out_.push_back(static_cast<std::uint8_t>(acc_ << (8 - bits_)));
    bits_ = 0;
    acc_ = 0;
  }

 private:
  Bytes& out_;
  std::uint32_t acc_ = 0;
  unsigned bits_ = 0;
};

// The LZW string table beyond the single bytes: an open-addressing hash map
// from (string code, next byte) to the code of the extended string. It never
// holds more than 3,838 entries between two clear-table codes, so 8,192
// slots keep it sparse; clearing it empties the slots in place.
class LzwTable {
 public:
  static constexpr unsigned kSlots = 8192;
  static constexpr std::uint32_t kEmpty = 0xFFFFFFFF;

  LzwTable() { clear(); }
  void clear() { std::memset(keys_.data(), 0xFF, sizeof(keys_)); }

  // The code of (prefix, byte), or 0 when the pair is not in the table
  // (0 is never the code of a two-byte or longer string).
  unsigned find(unsigned prefix, std::uint8_t byte) const {
    const std::uint32_t key = (prefix << 8) | byte;
    for (unsigned slot = hash(key);; slot = (slot + 1) & (kSlots - 1)) {
      if (keys_[slot] == key) return codes_[slot];
      if (keys_[slot] == kEmpty) return 0;
    }
  }
  void insert(unsigned prefix, std::uint8_t byte, unsigned code) {
    const std::uint32_t key = (prefix << 8) | byte;
    unsigned slot = hash(key);
    while (keys_[slot] != kEmpty) slot = (slot + 1) & (kSlots - 1);
    keys_[slot] = key;
    codes_[slot] = static_cast<std::uint16_t>(code);
  }

 private:
  static unsigned hash(std::uint32_t key) { return (key * 2654435761u) >> 19; }  // top 13 bits
  std::array<std::uint32_t, kSlots> keys_;
  std::array<std::uint16_t, kSlots> codes_;
};

Bytes lzw_encode(ByteView data, std::int64_t early_change_parm) {
  constexpr unsigned kClear = 256, kEnd = 257, kFirstFree = 258, kLastEntry = 4095;
  const unsigned early = early_change_parm != 0 ? 1 : 0;
  Bytes out;
  out.reserve(data.size() / 2 + 8);
  CodeWriter writer(out);
  auto table = std::make_unique<LzwTable>();

  // `count` is the number of codes written since the last clear-table code
  // (that code included): the next code is the (count)-th after it, and the
  // reader's next free entry at that moment is 258 + max(0, count - 2).
  unsigned count = 0;
  auto width = [&]() -> unsigned {
    const unsigned n = kFirstFree + (count >= 2 ? count - 2 : 0) + early;
    return n < 512 ? 9 : n < 1024 ? 10 : n < 2048 ? 11 : 12;
  };
  auto put = [&](unsigned code) {
    writer.put(code, width());
    ++count;
  };

  put(kClear);
  count = 1;
  unsigned next = kFirstFree;
  if (!data.empty()) {
    unsigned string = data[0];
    for (std::size_t i = 1; i < data.size(); ++i) {
      const std::uint8_t byte = data[i];
      if (const unsigned code = table->find(string, byte); code != 0) {
        string = code;
        continue;
      }
      put(string);
      const unsigned added = next++;
      table->insert(string, byte, added);
      if (added == kLastEntry) {
        put(kClear);
        count = 1;
        next = kFirstFree;
        table->clear();
      }
      string = byte;
    }
    put(string);
  }
  put(kEnd);
  writer.finish();
  return out;
}

Bytes ascii_hex_encode(ByteView data) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  Bytes out;
  out.reserve(2 * data.size() + data.size() / 32 + 1);
  for (std::size_t i = 0; i < data.size(); ++i) {
    if (i != 0 && i % 32 == 0) out.push_back('\n');
    out.push_back(static_cast<std::uint8_t>(kDigits[data[i] >> 4]));
    out.push_back(static_cast<std::uint8_t>(kDigits[data[i] & 0x0F]));
  }
  out.push_back('>');
  return out;
}

Bytes ascii85_encode(ByteView data) {
  constexpr std::size_t kLine = 75;
  Bytes out;
  out.reserve(data.size() / 4 * 5 + data.size() % 4 + data.size() / 60 + 8);
  std::size_t column = 0;
  auto put = [&](std::uint8_t c) {
    if (column == kLine) {
      out.push_back('\n');
      column = 0;
    }
    out.push_back(c);
    ++column;
  };
  for (std::size_t pos = 0; pos < data.size(); pos += 4) {
    const std::size_t n = std::min<std::size_t>(4, data.size() - pos);
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) value = (value << 8) | (i < n ? data[pos + i] : 0u);
    if (n == 4 && value == 0) {
      put('z');
      continue;
    }
    std::array<std::uint8_t, 5> digits{};
    for (std::size_t i = 5; i-- > 0;) {
      digits[i] = static_cast<std::uint8_t>(value % 85 + 33);
      value /= 85;
    }
    for (std::size_t i = 0; i < n + 1; ++i) put(digits[i]);
  }
  out.push_back('~');
  out.push_back('>');
  return out;
}

Bytes run_length_encode(ByteView data) {
  constexpr std::size_t kMax = 128;
  Bytes out;
  out.reserve(data.size() + data.size() / 128 + 2);
  const std::size_t n = data.size();
  std::size_t pos = 0;
  while (pos < n) {
    std::size_t run = 1;
    while (run < kMax && pos + run < n && data[pos + run] == data[pos]) ++run;
    if (run >= 2) {
      out.push_back(static_cast<std::uint8_t>(257 - run));
      out.push_back(data[pos]);
      pos += run;
      continue;
    }
    // A literal sequence stops just before two adjacent equal bytes.
    std::size_t len = 1;
    while (len < kMax && pos + len < n && !(pos + len + 1 < n && data[pos + len] == data[pos + len + 1])) ++len;
    out.push_back(static_cast<std::uint8_t>(len - 1));
    out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(pos),
               data.begin() + static_cast<std::ptrdiff_t>(pos + len));
    pos += len;
  }
  out.push_back(128);
  return out;
}

}  // namespace

std::expected<Bytes, FilterError> encode(const Filter& filter, const DecodeParms& parms, ByteView data) {
  switch (filter.kind()) {
    case Filter::FlateDecode: {
      auto predicted = predictor_encode(parms, data);
      if (!predicted) return std::unexpected(predicted.error());
      return flate_encode(*predicted);
    }
    case Filter::LZWDecode: {
      auto predicted = predictor_encode(parms, data);
      if (!predicted) return std::unexpected(predicted.error());
      return lzw_encode(*predicted, parms.early_change);
    }
    case Filter::ASCIIHexDecode:
      return ascii_hex_encode(data);
    case Filter::ASCII85Decode:
      return ascii85_encode(data);
    case Filter::RunLengthDecode:
      return run_length_encode(data);
    default:
      return std::unexpected(FilterError::unsupported("encoding with " + std::string(filter.name())));
  }
}

}  // namespace sarnitex::filters
