#pragma once
// Symbol dictionary segments: their data header, the decoding of the new
// symbols height class by height class (generic coding, collective bitmaps
// of Huffman dictionaries, refinement and aggregation), the export flags, and
// the dictionary that the page decoder keeps for the text regions and the
// later dictionaries that refer to it.
#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "maldrin_jbig2/arithmetic_decoder.hpp"
#include "maldrin_jbig2/bitmap.hpp"
#include "maldrin_jbig2/error.hpp"
#include "maldrin_jbig2/generic_refinement.hpp"
#include "maldrin_jbig2/generic_region.hpp"
#include "maldrin_jbig2/huffman_table.hpp"
#include "maldrin_jbig2/reader.hpp"
#include "support/bytes.hpp"

namespace sarnitex::maldrin_jbig2 {

// A Huffman table choice: a standard table number (1 to 5), or this value
// for the next table of the referred-to table segments.
inline constexpr std::uint8_t kUserTable = 0;

// The fifteen standard Huffman tables, each made on first use.
using StandardTables = std::array<std::shared_ptr<const HuffmanTable>, 15>;

// Refusal limits of symbol dictionaries.
inline constexpr std::uint64_t kMaxReferredSymbols = std::uint64_t{1} << 20;  // gathered by one segment
inline constexpr std::uint32_t kMaxDictionarySymbols = 65535;                // exported + new of one dictionary
inline constexpr std::uint64_t kExtraHeightClasses = 1024;                   // beyond one class per new symbol
inline constexpr std::uint64_t kExtraExportRuns = 1025;                      // beyond two runs per symbol

// The data header of a symbol dictionary segment.
struct SymbolDictionaryParams {
  support::ByteView data;  // the coded data after the header
  AdaptivePixels sdat{};   // all (0, 0) with Huffman coding
  // Refinement template 0's two pixels with SDREFAGG; (0, 0) otherwise.
  RefinementAdaptivePixels sdrat{};
  std::uint32_t sdnumexsyms = 0;
  std::uint32_t sdnumnewsyms = 0;
  std::uint8_t sdhuffdh = 4;       // B.4, B.5 or kUserTable
  std::uint8_t sdhuffdw = 2;       // B.2, B.3 or kUserTable
  std::uint8_t sdhuffbmsize = 1;   // B.1 or kUserTable
  std::uint8_t sdhuffagginst = 1;  // B.1 or kUserTable
  std::uint8_t sdtemplate = 0;     // 0 to 3
  std::uint8_t sdrtemplate = 0;    // 0 or 1
  bool sdhuff = false;
  bool sdrefagg = false;
  bool context_used = false;      // start from an earlier dictionary's contexts
  bool context_retained = false;  // hand this dictionary's contexts on
};

// The generic and refinement context lists of an arithmetic dictionary as
// they stand after its last symbol.
struct RetainedContexts {
  std::vector<Context> generic;     // 65,536, 8,192, 1,024 or 1,024 for templates 0 to 3
  std::vector<Context> refinement;  // 8,192 for template 0, 1,024 for template 1
};

// A decoded dictionary: copies of its exported symbols, in export order, and
// its contexts when it keeps them for later dictionaries.
struct SymbolDictionary {
  std::vector<Bitmap> exported;
  std::optional<RetainedContexts> retained_contexts;

  // What keeping it costs, in 32-bit words, before the entry's own 32.
  std::uint64_t retained_cost() const;
};

// Kept dictionaries by segment number, in ascending order of the numbers.
using SymbolDictionaries = std::vector<std::pair<std::uint32_t, SymbolDictionary>>;

// The kept dictionary numbered `number`; with two of one number, the later.
const SymbolDictionary* find_symbol_dictionary(const SymbolDictionaries& dictionaries, std::uint32_t number);

// The exported symbols of the referred-to segments that are kept
// dictionaries, in referral order (a dictionary named twice counts twice;
// other numbers add nothing). More than 2^20 of them: "too many symbols in a
// dictionary or referred to", before the list is built.
std::expected<std::vector<const Bitmap*>, Jbig2Error> gather_referred_symbols(const SymbolDictionaries& dictionaries,
                                                              std::span<const std::uint32_t> referred_to);

// Reads the data header from a reader at the start of the segment data.
std::expected<SymbolDictionaryParams, Jbig2Error> parse_symbol_dictionary(Reader& reader);

// Decodes the new symbols and the export flags of one dictionary.
// `input_symbols` are the referred-to dictionaries' symbols; `user_tables`
// the referred-to table segments' tables in referral order; `reusable` the
// contexts kept by the last referred-to dictionary, if it kept any. The new
// symbols and the exported copies must fit in `retention_allowance` words;
// every step is charged to `budget`.
std::expected<SymbolDictionary, Jbig2Error> decode_symbol_dictionary(
    const SymbolDictionaryParams& params, std::span<const Bitmap* const> input_symbols,
    std::span<const HuffmanTable* const> user_tables, StandardTables& standard_tables,
    const RetainedContexts* reusable, std::uint64_t retention_allowance, std::uint64_t& budget);

}  // namespace sarnitex::maldrin_jbig2
