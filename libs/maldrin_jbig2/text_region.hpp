#pragma once
// Text regions: symbol instances, bitmaps taken from the symbol dictionaries
// a segment refers to (or refinements of them), drawn strip by strip into a
// region bitmap. Huffman or arithmetic coding. The instance procedure also
// serves the aggregate symbols of symbol dictionaries, which hand it their
// own coding state and parameters.
#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "maldrin_jbig2/arithmetic_decoder.hpp"
#include "maldrin_jbig2/bitmap.hpp"
#include "maldrin_jbig2/error.hpp"
#include "maldrin_jbig2/generic_refinement.hpp"
#include "maldrin_jbig2/huffman_table.hpp"
#include "maldrin_jbig2/integer_decoder.hpp"
#include "maldrin_jbig2/reader.hpp"
#include "maldrin_jbig2/segment.hpp"
#include "support/bytes.hpp"

namespace sarnitex::maldrin_jbig2 {

// More instances than this in one region are refused before anything is read.
inline constexpr std::uint32_t kMaxSymbolInstances = 10000;

// Where an instance is anchored: its corner at (S, T).
enum class ReferenceCorner : std::uint8_t { BottomLeft = 0, TopLeft = 1, BottomRight = 2, TopRight = 3 };

// The table selectors of a Huffman-coded region, in header order.
struct TextRegionHuffmanFlags {
  std::uint8_t sbhufffs = 0;
  std::uint8_t sbhuffds = 0;
  std::uint8_t sbhuffdt = 0;
  std::uint8_t sbhuffrdw = 0;
  std::uint8_t sbhuffrdh = 0;
  std::uint8_t sbhuffrdx = 0;
  std::uint8_t sbhuffrdy = 0;
  std::uint8_t sbhuffrsize = 0;
};

// The data header of a text region segment. A symbol dictionary makes one of
// its own for each aggregate symbol.
struct TextRegionParams {
  RegionSegmentInfo region;
  bool sbhuff = false;
  bool sbrefine = false;
  std::uint8_t logsbstrips = 0;  // SBSTRIPS = 1 << logsbstrips
  ReferenceCorner refcorner = ReferenceCorner::BottomLeft;
  bool transposed = false;
  CombinationOperator sbcombop = CombinationOperator::Or;  // never Replace
  std::uint8_t sbdefpixel = 0;
  std::int8_t sbdsoffset = 0;  // -16 to 15
  std::uint8_t sbrtemplate = 0;
  std::optional<TextRegionHuffmanFlags> huffman_flags;  // exactly when sbhuff
  // Read only for refinement template 0 with refinement on; (0, 0) otherwise.
  RefinementAdaptivePixels refinement_adaptive_pixels{};
  std::uint32_t sbnuminstances = 0;
  std::shared_ptr<const HuffmanTable> symbol_id_table;  // exactly when sbhuff
  support::ByteView data;                               // the coded data, byte aligned
};

// The symbols a region draws from, by ID: references to kept symbols, then
// (for a dictionary's aggregate symbols) the new symbols decoded so far.
// Nothing is copied; the bitmaps must outlive the view.
struct SymbolList {
  std::span<const Bitmap* const> referred;
  std::span<const Bitmap> added;

  std::uint32_t size() const { return static_cast<std::uint32_t>(referred.size() + added.size()); }
  // `id` must be below size().
  const Bitmap& operator[](std::uint32_t id) const {
    return id < referred.size() ? *referred[id] : added[id - referred.size()];
  }
};

// The Huffman tables of one region. They point into the decoder state's
// table slots and into the parameters, which outlive the region.
struct TextRegionTables {
  const HuffmanTable* fs = nullptr;
  const HuffmanTable* ds = nullptr;
  const HuffmanTable* dt = nullptr;
  const HuffmanTable* rdw = nullptr;
  const HuffmanTable* rdh = nullptr;
  const HuffmanTable* rdx = nullptr;
  const HuffmanTable* rdy = nullptr;
  const HuffmanTable* rsize = nullptr;
  const HuffmanTable* symbol_id = nullptr;
};

// Huffman coding: a bit reader (the region's, or a symbol dictionary's own)
// and the region's tables.
struct HuffmanTextCoding {
  Reader& reader;
  TextRegionTables tables;
};

// Arithmetic coding: the segment's decoder, the integer and symbol-ID
// decoders, and the refinement contexts (8,192 or 1,024 of them, by the
// refinement template), all borrowed from their owner.
struct ArithmeticTextCoding {
  ArithmeticDecoder& decoder;
  TextRegionDecoders& decoders;
  std::span<Context> refinement_contexts;
};

// What the instance procedure reads from.
using TextRegionCoding = std::variant<HuffmanTextCoding, ArithmeticTextCoding>;

// The bitmap of one instance: the symbol `symbol_id`, or a refinement owned
// by the instance.
struct InstanceBitmap {
  std::uint32_t symbol_id = 0;
  std::optional<Bitmap> refined;
};

struct TextRegion {
  Bitmap bitmap;  // placed at the region's x and y
  CombinationOperator combination_operator;
};

// The standard tables B.1 to B.15, each made on first use (the same alias
// as the symbol dictionaries').
using StandardTables = std::array<std::shared_ptr<const HuffmanTable>, 15>;

// Reads the data header from a reader at the start of the segment data.
// `sbnumsyms` is needed for the symbol-ID code table of Huffman coding.
std::expected<TextRegionParams, Jbig2Error> parse_text_region(Reader& reader, std::uint32_t sbnumsyms);

// Chooses the eight value tables from the selectors: standard ones from the
// slots, "user" ones from the front of `user_tables` in order; then the
// symbol-ID code table of the parameters.
std::expected<TextRegionTables, Jbig2Error> select_text_region_tables(const TextRegionParams& params,
                                                                      std::span<const HuffmanTable* const> user_tables,
                                                                      StandardTables& standard_tables);

// Decodes the region into a new bitmap of its size filled with SBDEFPIXEL.
std::expected<TextRegion, Jbig2Error> decode_text_region(const TextRegionParams& params, const SymbolList& symbols,
                                                         std::span<const HuffmanTable* const> user_tables,
                                                         StandardTables& standard_tables,
                                                         std::vector<Context>& context_list, std::uint64_t& budget);

// Decodes the region into `target`, which already holds SBDEFPIXEL
// everywhere (a new region bitmap, or the untouched page). In arithmetic
// coding `context_list` is refilled with the refinement contexts.
std::expected<void, Jbig2Error> decode_text_region_into(const TextRegionParams& params, const SymbolList& symbols,
                                                        std::span<const HuffmanTable* const> user_tables,
                                                        StandardTables& standard_tables, Bitmap& target,
                                                        std::vector<Context>& context_list, std::uint64_t& budget);

// Reads the strips of instances and draws them into `target` with SBCOMBOP.
// Of the parameters only the instance count, strips, corner, transposition,
// operator, S offset and refinement settings are read. Instances drawn
// before a failure stay in `target`.
std::expected<void, Jbig2Error> decode_text_instances(TextRegionCoding& coding, const SymbolList& symbols,
                                                      const TextRegionParams& params, Bitmap& target,
                                                      std::uint64_t& budget);

// The bitmap of one instance of symbol `id`: the symbol itself, or, when the
// instance says so, a refinement of it.
std::expected<InstanceBitmap, Jbig2Error> read_instance_bitmap(TextRegionCoding& coding, const SymbolList& symbols,
                                                               const TextRegionParams& params, std::uint32_t id,
                                                               std::uint64_t& budget);

// DT times SBSTRIPS.
std::expected<std::int32_t, Jbig2Error> decode_strip_delta(TextRegionCoding& coding, std::uint32_t sbstrips);
// The x and y offsets of a refined instance from its symbol.
std::expected<std::int32_t, Jbig2Error> decode_instance_rdx(TextRegionCoding& coding);
std::expected<std::int32_t, Jbig2Error> decode_instance_rdy(TextRegionCoding& coding);

// Refines `reference` into `target` (zeroed, the refined size): on the
// region's own decoder and contexts in arithmetic coding, or on BMSIZE bytes
// of their own with fresh contexts in Huffman coding.
std::expected<void, Jbig2Error> refine_instance(TextRegionCoding& coding, Bitmap& target, const Bitmap& reference,
                                                std::int32_t reference_dx, std::int32_t reference_dy,
                                                unsigned template_id,
                                                const RefinementAdaptivePixels& adaptive_pixels);

}  // namespace sarnitex::maldrin_jbig2
