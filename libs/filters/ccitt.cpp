#include "filters/ccitt.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "filters/ccitt_tables.hpp"

// How the decoder works
//
// Each row is decoded into its changing elements: the ascending columns at
// which the colour changes, starting from white at column 0 (an even index
// turns the row black, an odd one white again). Two-dimensional rows are
// coded against the previous row's list (an imaginary all-white row before
// the first), and the finished list is painted into the output row with
// byte fills.
//
// Codes are looked up in small tables built at compile time: white runs with
// a 9-bit table plus a 5-bit one for the codes that start with seven 0 bits,
// black runs with a 6-bit table plus a 9-bit one for the codes that start
// with four 0 bits, the two-dimensional modes with a 7-bit table.
//
// Damaged data: decoding stops at the first coding fault (an invalid code,
// an extension code, an end-of-line code inside a row, a run past the end
// of the row, a vertical mode left of a0, or a code that runs past the end
// of the data). A row that was partly decoded when the fault came is kept,
// with the columns after the last decoded position white; a row in which
// nothing was decoded is dropped.
//
// End-of-line codes (with any number of fill bits before them) are accepted
// before every row whether or not EndOfLine is set. Two or more of them in a
// row (EOFB in Group 4, RTC in Group 3), and in Group 4 a single one, end the
// data when EndOfBlock is set; otherwise they are skipped. K only matters to
// an encoder: in Group 3 two-dimensional data the tag bit in front of each
// row (after its end-of-line code, if any) says how the row is coded. Rows
// declared byte-aligned start on a byte boundary; in Group 3 that boundary
// is skipped to only when no end-of-line code (which carries its own fill
// bits) follows, and the tag bit is the first bit of such a row.
//
// The strict Group 4 decoder shares the tables and the two-dimensional row
// decoding but accepts nothing loosely: only an end-of-block code, the row
// count or the end of the data may end the data, and only between rows; a
// vertical mode past the row's end is an error instead of being clamped.
// Each decoded row's changing elements go to a receiver instead of being
// painted into rows of bytes.

namespace sarnitex::filters {
namespace {

namespace t = ccitt_tables;

constexpr std::uint32_t kMaxColumns = 1u << 20;

// The end-of-block code: two end-of-line codes.
constexpr std::uint32_t kEofb = 0x001001;
constexpr unsigned kEofbLength = 24;

// Why a row could not be decoded.
enum class Fault : std::uint8_t { None, End, Code, Length, Overflow };

CcittStrictError strict_error(Fault f) {
  switch (f) {
    case Fault::End: return CcittStrictError::UnexpectedEnd;
    case Fault::Length: return CcittStrictError::BadLineLength;
    case Fault::Overflow: return CcittStrictError::RunOverflow;
    default: return CcittStrictError::InvalidCode;
  }
}

constexpr unsigned bit_length(const char* bits) {
  unsigned n = 0;
  while (bits[n] != '\0') ++n;
  return n;
}

constexpr bool starts_with_zeros(const char* bits, unsigned zeros) {
  for (unsigned i = 0; i < zeros; ++i)
    if (bits[i] != '0') return false;
  return true;
}

// Fills every table slot whose index begins with the code's bits after its
// first `skip` bits. Overlapping codes make the table fail to compile.
template <std::size_t N>
constexpr void place(std::array<std::uint16_t, N>& table, unsigned index_bits, unsigned skip, const char* bits,
                     std::uint16_t value) {
  const unsigned len = bit_length(bits);
  if (len < skip || len - skip > index_bits || len > 15) throw std::logic_error("code does not fit its table");
  std::uint32_t code = 0;
  for (unsigned i = skip; i < len; ++i) code = (code << 1) | (bits[i] == '1' ? 1u : 0u);
  const unsigned spare = index_bits - (len - skip);
  const std::uint32_t first = code << spare;
  for (std::uint32_t i = first; i < first + (1u << spare); ++i) {
    if (table[i] != 0) throw std::logic_error("codes are not prefix-free");
    table[i] = static_cast<std::uint16_t>(value | (len << 12));
  }
}

// Run-code table entries: the run in the low 12 bits, the code length
// (counting the prefix that selected the table) in the high 4; 0 = no code.
struct RunTables {
  std::array<std::uint16_t, 512> white_short{};  // codes not starting with 0000000, by 9 bits
  std::array<std::uint16_t, 32> white_long{};    // the rest, by the 5 bits after 0000000
  std::array<std::uint16_t, 64> black_short{};   // codes not starting with 0000, by 6 bits
  std::array<std::uint16_t, 512> black_long{};   // the rest, by the 9 bits after 0000
};

constexpr RunTables make_run_tables() {
  RunTables r;
  for (const auto& c : t::kWhiteCodes) {
    if (starts_with_zeros(c.bits, 7))
      place(r.white_long, 5, 7, c.bits, c.run);
    else
      place(r.white_short, 9, 0, c.bits, c.run);
  }
  for (const auto& c : t::kBlackCodes) {
    if (starts_with_zeros(c.bits, 4))
      place(r.black_long, 9, 4, c.bits, c.run);
    else
      place(r.black_short, 6, 0, c.bits, c.run);
  }
  for (const auto& c : t::kExtendedMakeupCodes) {
    place(r.white_long, 5, 7, c.bits, c.run);
    place(r.black_long, 9, 4, c.bits, c.run);
  }
  return r;
}

constexpr RunTables kRunTables = make_run_tables();

struct ModeEntry {
  t::Mode mode = t::Mode::Invalid;
  std::uint8_t length = 0;
};

constexpr std::array<ModeEntry, 128> make_mode_table() {
  std::array<ModeEntry, 128> table{};
  for (const auto& c : t::kModeCodes) {
    const unsigned len = bit_length(c.bits);
    std::uint32_t code = 0;
    for (unsigned i = 0; i < len; ++i) code = (code << 1) | (c.bits[i] == '1' ? 1u : 0u);
    const unsigned spare = 7 - len;
    for (std::uint32_t i = code << spare; i < (code + 1) << spare; ++i) {
      if (table[i].length != 0) throw std::logic_error("codes are not prefix-free");
      table[i] = {c.mode, static_cast<std::uint8_t>(len)};
    }
  }
  return table;
}

constexpr std::array<ModeEntry, 128> kModeTable = make_mode_table();

// Reads bits most significant first; bits past the end read as 0, and the
// caller checks the position against the end after consuming a code.
class BitReader {
 public:
  explicit BitReader(support::ByteView data) : data_(data.data()), size_(data.size()), total_(data.size() * 8) {}

  // The next 32 bits starting at `pos`.
  std::uint32_t peek_at(std::size_t pos) const {
    const std::size_t byte = pos >> 3;
    std::uint64_t v = 0;
    if (byte < size_ && size_ - byte >= 8) {
      std::memcpy(&v, data_ + byte, 8);
      if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
    } else {
      for (std::size_t i = 0; i < 8; ++i) {
        const std::size_t b = byte + i;
        v = (v << 8) | (b < size_ ? data_[b] : 0u);
      }
    }
    return static_cast<std::uint32_t>((v << (pos & 7)) >> 32);
  }
  std::uint32_t peek() const { return peek_at(pos_); }
  void consume(unsigned n) { pos_ += n; }
  std::size_t pos() const { return pos_; }
  void set_pos(std::size_t p) { pos_ = p; }
  std::size_t total() const { return total_; }
  bool at_end() const { return pos_ >= total_; }
  bool overran() const { return pos_ > total_; }
  void align() { pos_ = (pos_ + 7) & ~static_cast<std::size_t>(7); }

  // The number of 0 bits from `pos`, stopping at the end of the data.
  std::size_t zeros_at(std::size_t pos) const {
    if (pos >= total_) return 0;
    std::size_t n = 0;
    for (;;) {
      const std::uint32_t w = peek_at(pos + n);
      if (w != 0) {
        n += static_cast<std::size_t>(std::countl_zero(w));
        break;
      }
      n += 32;
      if (pos + n >= total_) break;
    }
    return std::min(n, total_ - pos);
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t total_;
  std::size_t pos_ = 0;
};

// Sets (ones) or clears the bits of columns [start, end) of a packed row.
void fill_bits(std::uint8_t* row, std::uint32_t start, std::uint32_t end, bool ones) {
  if (start >= end) return;
  const std::uint32_t first = start >> 3;
  const std::uint32_t last = end >> 3;
  const auto head = static_cast<std::uint8_t>(0xFFu >> (start & 7));
  const auto tail = static_cast<std::uint8_t>(~(0xFFu >> (end & 7)));
  auto apply = [&](std::uint32_t i, std::uint8_t mask) {
    if (ones)
      row[i] = static_cast<std::uint8_t>(row[i] | mask);
    else
      row[i] = static_cast<std::uint8_t>(row[i] & ~mask);
  };
  if (first == last) {
    apply(first, static_cast<std::uint8_t>(head & tail));
    return;
  }
  apply(first, head);
  if (last > first + 1) std::memset(row + first + 1, ones ? 0xFF : 0x00, last - first - 1);
  if ((end & 7) != 0) apply(last, tail);
}

class Decoder {
 public:
  Decoder(support::ByteView data, const CcittDecoderSettings& s)
      : in_(data), s_(s), columns_(s.columns), row_bytes_((static_cast<std::size_t>(s.columns) + 7) / 8) {}

  // Strict Group 4 decoding (the settings say Group 4, end-of-block codes
  // on, no byte alignment): returns the bytes read or why it stopped.
  std::expected<std::size_t, CcittStrictError> run_lines(CcittLineReceiver& receiver) {
    ref_.reserve(std::min<std::size_t>(columns_, 4096) + 3);
    cur_.reserve(std::min<std::size_t>(columns_, 4096) + 3);
    ref_.assign(3, columns_);
    for (std::uint32_t row = 0;; ++row) {
      if (in_.pos() + kEofbLength <= in_.total() && (in_.peek() >> (32 - kEofbLength)) == kEofb) {
        in_.consume(kEofbLength);
        break;
      }
      if (row == s_.rows || columns_ == 0 || in_.at_end()) break;
      cur_.clear();
      const Status st = decode_2d<true>();
      if (st.fault) return std::unexpected(strict_error(st.why));
      receiver.line(cur_);
      std::swap(ref_, cur_);
      ref_.insert(ref_.end(), 3, columns_);
    }
    return (in_.pos() + 7) / 8;
  }

  support::Bytes run() {
    // Every row takes at least one bit, which bounds what is worth reserving.
    const std::size_t likely_rows = std::min<std::size_t>(s_.rows, in_.total() + 1);
    out_.reserve(std::min<std::size_t>(likely_rows * row_bytes_, std::size_t{16} << 20));
    const std::size_t initial = std::min<std::size_t>(columns_, 4096) + 3;
    ref_.reserve(initial);
    cur_.reserve(initial);
    ref_.assign(3, columns_);  // the imaginary all-white row before the first

    for (std::uint32_t row = 0; row < s_.rows; ++row) {
      bool two_d = false;
      if (!start_row(two_d)) break;
      cur_.clear();
      const Status st = two_d ? decode_2d<false>() : decode_1d();
      if (st.fault && st.a0 <= 0) break;
      if (st.fault) {
        // Keep what was decoded; the columns from a0 on stay white.
        if (cur_.size() % 2 == 1) push_change(static_cast<std::uint32_t>(st.a0));
      }
      emit_row();
      if (st.fault) break;
      std::swap(ref_, cur_);
      ref_.insert(ref_.end(), 3, columns_);
    }
    return std::move(out_);
  }

 private:
  struct Status {
    bool fault;
    std::int64_t a0;  // the last position decoded
    Fault why = Fault::None;
  };

  bool group3() const { return s_.coding != CcittCoding::Group4; }

  // An end-of-line code at `pos`: its length with fill bits, or 0.
  std::size_t eol_at(std::size_t pos) const {
    const std::size_t z = in_.zeros_at(pos);
    if (z < t::kEolZeros || pos + z >= in_.total()) return 0;
    return z + 1;
  }

  // Skips end-of-line codes and returns how many there were. In Group 3
  // two-dimensional data a tag bit follows each; it is skipped too when
  // another end-of-line code comes right after it. 0 bits up to the end of
  // the data are consumed as trailing fill.
  unsigned skip_eols() {
    const bool tagged = s_.coding == CcittCoding::Group3TwoD;
    unsigned count = 0;
    for (;;) {
      const std::size_t pos = in_.pos();
      const std::size_t z = in_.zeros_at(pos);
      if (pos + z >= in_.total()) {
        in_.set_pos(in_.total());
        return count;
      }
      if (z < t::kEolZeros) return count;
      in_.set_pos(pos + z + 1);
      ++count;
      if (tagged) {
        const std::size_t after_tag = in_.pos() + 1;
        const std::size_t z2 = in_.zeros_at(after_tag);
        if (after_tag + z2 >= in_.total()) {
          in_.set_pos(in_.total());
          return count;
        }
        if (z2 < t::kEolZeros) return count;
        in_.set_pos(after_tag);
      }
    }
  }

  // Reads what comes before a row's data. False when decoding ends here.
  bool start_row(bool& two_d) {
    if (!group3()) {
      if (s_.byte_align) in_.align();
      const unsigned eols = skip_eols();
      if (eols > 0 && s_.end_of_block) return false;
      if (in_.at_end()) return false;
      two_d = true;
      return true;
    }
    // Group 3 rows start on a byte boundary when byte-aligned, except that an
    // expected end-of-line code carries its own fill bits in front of it.
    if (s_.byte_align && !(s_.end_of_line && eol_at(in_.pos()) != 0)) in_.align();
    const unsigned eols = skip_eols();
    if (eols >= 2 && s_.end_of_block) return false;
    if (in_.at_end()) return false;
    if (s_.coding == CcittCoding::Group3TwoD) {
      two_d = (in_.peek() >> 31) == 0;
      in_.consume(1);
      if (in_.at_end()) return false;
    } else {
      two_d = false;
    }
    return true;
  }

  // A code that did not match: the data's end when the bits looked at
  // reach past it (the missing bits read as 0), else an invalid code.
  Fault no_code(unsigned bits_looked_at) const {
    return in_.pos() + bits_looked_at > in_.total() ? Fault::End : Fault::Code;
  }

  // One white or black run: make-up codes followed by a terminating code.
  // Fails at an invalid code, a run past the row's end or the data's end.
  Fault read_run(bool black, std::uint32_t limit, std::uint32_t& run) {
    run = 0;
    for (;;) {
      const std::uint32_t w = in_.peek();
      std::uint16_t e;
      if (black) {
        const std::uint32_t w13 = w >> 19;
        e = (w13 >> 9) != 0 ? kRunTables.black_short[w13 >> 7] : kRunTables.black_long[w13 & 0x1FF];
      } else {
        const std::uint32_t w12 = w >> 20;
        e = (w12 >> 5) != 0 ? kRunTables.white_short[w12 >> 3] : kRunTables.white_long[w12 & 0x1F];
      }
      if (e == 0) return no_code(black ? 13 : 12);
      in_.consume(e >> 12);
      if (in_.overran()) return Fault::End;
      const std::uint32_t value = e & 0xFFFu;
      if (value > limit - run) return Fault::Overflow;
      run += value;
      if (value < 64) return Fault::None;
    }
  }

  // Appends a changing element before the row's end; an element at the
  // position of the previous one cancels it (a run of length 0).
  [[gnu::always_inline]] void push_change(std::uint32_t x) {
    if (x >= columns_) return;
    if (!cur_.empty() && cur_.back() == x)
      cur_.pop_back();
    else
      cur_.push_back(x);
  }

  Status decode_1d() {
    std::uint32_t a0 = 0;
    bool black = false;
    while (a0 < columns_) {
      std::uint32_t run = 0;
      if (read_run(black, columns_ - a0, run) != Fault::None) return {true, a0};
      a0 += run;
      push_change(a0);
      black = !black;
    }
    return {false, a0};
  }

  // One two-dimensional row. Strict decoding refuses a vertical mode past
  // the row's end, which lenient decoding clamps to the end.
  template <bool kStrict>
  Status decode_2d() {
    const std::int64_t columns = columns_;
    std::int64_t a0 = -1;
    unsigned colour = 0;  // 0 white, 1 black: the colour of the run that starts at a0
    std::size_t bi = 0;
    while (a0 < columns) {
      const ModeEntry m = kModeTable[in_.peek() >> 25];
      if (m.length == 0) return {true, a0, no_code(7)};
      if (m.mode == t::Mode::Extension) return {true, a0, Fault::Code};
      in_.consume(m.length);
      if (in_.overran()) return {true, a0, Fault::End};

      // b1: the first changing element of the reference row right of a0 whose
      // colour is opposite to a0's (even indexes turn black, odd ones white);
      // b2: the next one. The reference row ends in three elements at the
      // row's end, so both always exist.
      while (bi > 0 && ref_[bi - 1] > a0) --bi;
      while (ref_[bi] <= a0 || (bi & 1) != colour) ++bi;
      const std::int64_t b1 = ref_[bi];
      const std::int64_t b2 = ref_[bi + 1];
      const std::int64_t start = std::max<std::int64_t>(a0, 0);

      switch (m.mode) {
        case t::Mode::Pass:
          a0 = b2;
          break;
        case t::Mode::Horizontal: {
          std::uint32_t r1 = 0;
          std::uint32_t r2 = 0;
          const auto room = static_cast<std::uint32_t>(columns - start);
          if (const Fault f = read_run(colour == 1, room, r1); f != Fault::None) return {true, a0, f};
          if (const Fault f = read_run(colour == 0, room - r1, r2); f != Fault::None) return {true, a0, f};
          const std::int64_t a1 = start + r1;
          const std::int64_t a2 = a1 + r2;
          push_change(static_cast<std::uint32_t>(a1));
          push_change(static_cast<std::uint32_t>(a2));
          a0 = a2;
          break;
        }
        default: {
          std::int64_t d = 0;
          switch (m.mode) {
            case t::Mode::VR1: d = 1; break;
            case t::Mode::VR2: d = 2; break;
            case t::Mode::VR3: d = 3; break;
            case t::Mode::VL1: d = -1; break;
            case t::Mode::VL2: d = -2; break;
            case t::Mode::VL3: d = -3; break;
            default: break;
          }
          std::int64_t a1 = b1 + d;
          if (a1 < start) return {true, a0, Fault::Code};
          if constexpr (kStrict) {
            if (a1 > columns) return {true, a0, Fault::Length};
          }
          a1 = std::min(a1, columns);  // a changing element past the row's end
          push_change(static_cast<std::uint32_t>(a1));
          a0 = a1;
          colour ^= 1;
          break;
        }
      }
    }
    return {false, a0};
  }

  void emit_row() {
    const std::size_t offset = out_.size();
    out_.resize(offset + row_bytes_, s_.black_is_1 ? 0x00 : 0xFF);
    std::uint8_t* row = out_.data() + offset;
    for (std::size_t k = 0; k < cur_.size(); k += 2) {
      const std::uint32_t end = k + 1 < cur_.size() ? cur_[k + 1] : columns_;
      fill_bits(row, cur_[k], end, s_.black_is_1);
    }
    if ((columns_ & 7) != 0) row[row_bytes_ - 1] &= static_cast<std::uint8_t>(~(0xFFu >> (columns_ & 7)));
  }

  BitReader in_;
  const CcittDecoderSettings& s_;
  std::uint32_t columns_;
  std::size_t row_bytes_;
  std::vector<std::uint32_t> ref_;
  std::vector<std::uint32_t> cur_;
  support::Bytes out_;
};

}  // namespace

support::Bytes ccitt_fax_decode(support::ByteView data, const CcittDecoderSettings& settings) {
  if (settings.rows == 0 || settings.columns == 0 || settings.columns > kMaxColumns) return {};
  return Decoder(data, settings).run();
}

std::expected<std::size_t, CcittStrictError> ccitt_decode_lines(support::ByteView data, std::uint32_t columns,
                                                                std::uint32_t rows, CcittLineReceiver& receiver) {
  CcittDecoderSettings settings;
  settings.coding = CcittCoding::Group4;
  settings.columns = columns;
  settings.rows = rows;
  settings.end_of_block = true;
  settings.black_is_1 = true;
  return Decoder(data, settings).run_lines(receiver);
}

std::expected<std::size_t, CcittStrictError> ccitt_decode_to_sink(support::ByteView data, std::uint32_t columns,
                                                                  std::uint32_t rows, PixelSink& sink) {
  return ccitt_decode_to_sink<PixelSink>(data, columns, rows, sink);
}

}  // namespace sarnitex::filters
