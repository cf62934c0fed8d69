#pragma once
// The compact binary CMap form: a container of typed sections whose code
// ranges are delta-coded and Huffman-coded with two tables shared by every
// record (table A for start deltas, 4-byte symbols; table B for range
// lengths, 1-byte symbols).
#include <cstdint>
#include <optional>
#include <vector>

#include "maldrin_cmap/cmap.hpp"
#include "maldrin_cmap/parse.hpp"

namespace sarnitex::maldrin_cmap {

// Big-endian reads over a byte slice; every read fails rather than run past
// the end.
class ByteReader {
 public:
  explicit ByteReader(ByteView data) : data_(data) {}
  std::optional<std::uint8_t> read_u8();
  std::optional<std::uint16_t> read_u16();
  std::optional<std::uint32_t> read_u32();
  // `n` bytes as a big-endian number (n ≤ 4).
  std::optional<std::uint32_t> read_be(std::size_t n);
  std::optional<ByteView> read_bytes(std::size_t n);
  // The bytes up to the next zero byte or the end; the cursor stays on the
  // zero byte.
  ByteView read_cstring();
  std::size_t position() const { return pos_; }
  std::size_t remaining() const { return data_.size() - pos_; }
  ByteView rest() const { return data_.subspan(pos_); }

 private:
  ByteView data_;
  std::size_t pos_ = 0;
};

struct HuffmanTable {
  struct Node {
    std::uint32_t child[2] = {0, 0};  // 0: no child
    std::uint32_t symbol = 0;
    bool leaf = false;
  };
  std::vector<Node> nodes;  // node 0 is the root
  // Decoding kFastBits bits at once: for each value of them, the symbol
  // and its length when a leaf is reached within those bits, the node
  // reached after all of them, or a dead end. After a leaf, the one-bit
  // code 0 (when the table has one) that follows within those bits is
  // read too: `zeros` more of `zero_symbol`, counted in `bits`.
  static constexpr int kFastBits = 11;
  struct Fast {
    std::uint32_t value = 0;  // symbol, or node index
    std::uint8_t bits = 0;    // bits used by a leaf and the zeros after it; 255 for others
    std::uint8_t kind = 0;    // 0 dead end, 1 leaf, 2 inner node
    std::uint8_t zeros = 0;
  };
  std::vector<Fast> fast;
  std::uint32_t zero_symbol = 0;
  void build_fast();
};

// Reads a table of `symbol_size` (4 or 1) byte symbols; the reader ends
// after the table.
std::optional<HuffmanTable> read_huffman_table(ByteReader& reader, std::size_t symbol_size);

// Reads `count` values from an MSB-first bit stream; false when the bits
// run out or a code leads nowhere.
bool huffman_decode(const HuffmanTable& table, ByteView stream, std::size_t count, std::vector<std::uint32_t>& out);

struct BcmapTables {
  HuffmanTable a;  // start deltas
  HuffmanTable b;  // range lengths
};

// The shared tables, from the predefined collection (built on first use).
const BcmapTables& bcmap_tables();

std::optional<CMap> read_bcmap(ByteView data, const CMapResolver& resolver, std::uint32_t depth);
std::optional<CMap> read_bcmap(ByteView data, const CMapResolver& resolver, std::uint32_t depth,
                               detail::UsecmapCache& cache);
// The same with explicit tables (the collection's builder checks its own
// records with the tables it made).
std::optional<CMap> read_bcmap(ByteView data, const CMapResolver& resolver, std::uint32_t depth,
                               detail::UsecmapCache& cache, const BcmapTables& tables);

}  // namespace sarnitex::maldrin_cmap
