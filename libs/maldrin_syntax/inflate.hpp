#pragma once
// The layer's own resumable deflate decoder: stored, fixed- and
// dynamic-Huffman blocks, no checksum. It keeps its state between calls
// (bit position, block state, Huffman tables, the last 32 KiB of output),
// so a stream can be inflated a window at a time. It never fails: an
// invalid code, code-length table or distance, or the end of the input
// finishes the stream, and what was decoded before stays.
#include <cstdint>
#include <optional>

#include "maldrin_syntax/predictor.hpp"
#include "support/bytes.hpp"

namespace sarnitex::maldrin_syntax {

class MaldrinInflater {
 public:
  // Decodes from `input` (the whole compressed data, the same bytes on
  // every call) and appends to `out` until out.size() reaches `target`, the
  // final block ends or the stream finishes with an error.
  void inflate(support::ByteView input, support::Bytes& out, std::uint64_t target);
  // The final block ended, an error was met or the input ran out.
  bool finished() const { return state_ == State::Done; }
  // Whether the stream ended with its final block (rather than an error or
  // the end of the input).
  bool ended_cleanly() const { return clean_end_; }
  // Starts reading the input at this byte (before the first call).
  void start_at(std::uint64_t byte) { bit_ = byte * 8; }

 private:
  enum class State : std::uint8_t { BlockHeader, Stored, Huffman, Done };

  bool bits(support::ByteView in, unsigned n, std::uint32_t& value);
  bool decode_symbol(support::ByteView in, const HuffmanTable& table, std::uint32_t& symbol);
  bool read_dynamic_tables(support::ByteView in);
  void fail() { state_ = State::Done; }

  State state_ = State::BlockHeader;
  bool final_block_ = false;
  bool clean_end_ = false;
  std::uint64_t bit_ = 0;
  std::uint64_t stored_left_ = 0;
  std::uint32_t match_left_ = 0;
  std::uint32_t match_distance_ = 0;
  bool fixed_ = false;
  HuffmanTable literal_;
  HuffmanTable distance_;
  support::Bytes history_;  // the last 32 KiB of earlier calls' output
};

inline constexpr std::uint64_t kInflateWindow = 32 * 1024;

// One whole inflation under an output limit.
support::Bytes maldrin_inflate_lenient(support::ByteView input, std::uint64_t limit);

}  // namespace sarnitex::maldrin_syntax
