#pragma once
// Lossless JBIG2 symbol coding: connected groups of black pixels become
// instances of symbols kept once in a symbol dictionary and placed by text
// regions; what cannot go into the dictionary stays in a generic region.
// Symbols match exactly, so decoding gives back every pixel. One image
// (encode_jbig2) or several sharing one dictionary (encode_jbig2_shared).
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "filters/filter.hpp"
#include "filters/jbig2_encode.hpp"

namespace sarnitex::filters {

// A horizontal run of black pixels: columns first to end (exclusive).
struct Jbig2Run {
  std::uint32_t row = 0;
  std::uint32_t first = 0;
  std::uint32_t end = 0;
  bool operator==(const Jbig2Run&) const = default;
};

// An 8-connected group of runs: its box (right and bottom exclusive) and
// the range of its runs in SymbolScan::component_runs.
struct Jbig2Component {
  std::uint32_t left = 0;
  std::uint32_t right = 0;
  std::uint32_t top = 0;
  std::uint32_t bottom = 0;
  std::uint32_t first_run = 0;
  std::uint32_t run_count = 0;
};

struct Jbig2Symbol {
  Jbig2ByteBitmap bitmap;
  std::uint32_t use_count = 0;  // components drawn with it, saturating
};

struct Jbig2Instance {
  std::uint32_t symbol = 0;
  std::uint32_t component = 0;
};

struct SymbolScan {
  std::vector<Jbig2Run> runs;              // raster order
  std::vector<Jbig2Run> component_runs;    // grouped by component, raster order within each
  std::vector<Jbig2Component> components;  // in the raster order of their first run
  std::vector<Jbig2Symbol> symbols;        // distinct bitmaps, in order of first appearance
  std::vector<Jbig2Instance> instances;    // components of at most 256 x 256, in component order
  std::vector<std::uint32_t> large_components;
};

// One symbol placed in a text region: x is the left column, bottom the last row.
struct TextInstance {
  std::uint32_t symbol_id = 0;
  std::uint32_t x = 0;
  std::uint32_t bottom = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const TextInstance&) const = default;
};

// The symbols of one scan that are in a shared dictionary: for each symbol
// of the scan its ID there, and the number of shared symbols.
struct SharedSymbols {
  std::vector<std::optional<std::uint32_t>> ids;
  std::uint32_t count = 0;
};

// Scans the whole rows present in `rows` (ceil(width / 8) bytes each, 0
// black). Nothing when a limit is reached: 1,048,576 runs, 65,536 distinct
// symbols, or 16,777,216 bytes of symbol pixels.
std::optional<SymbolScan> extract_jbig2_symbols(ByteView rows, std::uint32_t width);

// Symbol dictionary segment data for the symbols in dictionary order
// (sorted by height, then width), all exported. Nothing when a delta does
// not fit in 32 bits or there are more than 2^31 - 1 symbols.
std::optional<Bytes> encode_symbol_dictionary(std::span<const Jbig2ByteBitmap* const> symbols);

// Text region segment data placing the instances in a region as wide as the
// page from row `region_top`, 2^log_strips rows per strip, for symbol IDs
// out of `total_symbols`. Nothing when a delta does not fit in 32 bits.
std::optional<Bytes> encode_text_region(std::span<const TextInstance> instances, std::uint32_t total_symbols,
                                        std::uint32_t page_width, std::uint32_t region_top, std::uint32_t region_height,
                                        unsigned log_strips);

// A page's embedded stream: page information, a dictionary of the symbols
// used at least `min_use_count` times (after the shared ones, when given),
// text regions of at most 10,000 instances, and a generic region of what is
// left. Nothing when the page cannot be coded that way.
std::optional<Bytes> encode_jbig2_symbol_page(const SymbolScan& scan, std::uint32_t width, std::uint32_t height,
                                              std::uint32_t min_use_count, const SharedSymbols* shared);

// The shortest of the generic encoding and the symbol encodings of one
// image (rows as for encode_jbig2_generic, whose errors are the only ones).
std::expected<Bytes, FilterError> encode_jbig2(ByteView data, std::uint32_t width, std::uint32_t height);

struct Jbig2Image {
  ByteView data;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The shared dictionary as a globals stream, and for each image in input
// order its page stream, or nothing when the image uses no shared symbol or
// cannot be coded.
struct Jbig2SharedEncoding {
  Bytes globals;
  std::vector<std::optional<Bytes>> pages;
};

// Encodes several images with one dictionary of the symbols that occur in
// at least two of them. Nothing when fewer than two symbols are shared or
// their dictionary cannot be coded; the error of the first image that fails
// the checks of encode_jbig2_generic.
std::expected<std::optional<Jbig2SharedEncoding>, FilterError> encode_jbig2_shared(std::span<const Jbig2Image> images);

}  // namespace sarnitex::filters
