#pragma once
// Test-only writing of symbol dictionaries over the project's coders (the MQ
// encoder with its integer and symbol-ID coders, the Group 4 encoder and the
// test refinement coder): Huffman dictionaries with standard or user tables
// and uncompressed or MMR collective bitmaps, arithmetic dictionaries, and
// refinement/aggregate dictionaries in both codings, with any export flags.
// Prefix codes are assigned from the table lines here, so the writer shares
// no decoding code. Header-only, for tests and benchmarks.
#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <vector>

#include "filters/ccitt_encode.hpp"
#include "filters/jbig2_encode.hpp"
#include "filters/mq.hpp"
#include "maldrin_jbig2/huffman_table.hpp"
#include "maldrin_jbig2/testing_refinement.hpp"
#include "maldrin_jbig2/testing_bits.hpp"
#include "support/bytes.hpp"

namespace sarnitex::maldrin_jbig2::testing {

using filters::Jbig2ByteBitmap;
using support::Bytes;

inline void put_u32_be(Bytes& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}


// A user table to carry in a table segment: the normal lines from `low`,
// each of one prefix length and range length, then the lower and upper
// range lines and, optionally, an out-of-band line.
struct UserTable {
  std::int32_t low = 0;
  std::vector<std::array<std::uint8_t, 2>> lines;  // {prefix length, range length}
  std::uint8_t lower_prefix = 0;
  std::uint8_t upper_prefix = 0;
  std::optional<std::uint8_t> oob_prefix;

  std::int32_t high() const {
    std::int64_t v = low;
    for (const auto& l : lines) v += std::int64_t{1} << l[1];
    return static_cast<std::int32_t>(v);
  }
  std::vector<TableLine> table_lines() const {
    std::vector<TableLine> out;
    std::int64_t v = low;
    for (const auto& l : lines) {
      out.push_back({static_cast<std::int32_t>(v), l[0], l[1], false, false});
      v += std::int64_t{1} << l[1];
    }
    out.push_back({low - 1, lower_prefix, 32, true, false});
    out.push_back({static_cast<std::int32_t>(v), upper_prefix, 32, false, false});
    if (oob_prefix) out.push_back({0, *oob_prefix, 0, false, true});
    return out;
  }
  // The table segment data, prefix and range lengths in 4 bits each.
  Bytes segment_data() const {
    Bytes out;
    out.push_back(static_cast<std::uint8_t>((oob_prefix ? 1 : 0) | (3u << 1) | (3u << 4)));
    put_u32_be(out, static_cast<std::uint32_t>(low));
    put_u32_be(out, static_cast<std::uint32_t>(high()));
    BitWriter bits;
    for (const auto& l : lines) bits.put(l[0], 4), bits.put(l[1], 4);
    bits.put(lower_prefix, 4);
    bits.put(upper_prefix, 4);
    if (oob_prefix) bits.put(*oob_prefix, 4);
    out.insert(out.end(), bits.out.begin(), bits.out.end());
    out.push_back(0);  // jbig2dec wants a bit to spare after the last code length
    return out;
  }
};

// One instance of an aggregate symbol: symbol `id` with its top-left corner
// at (x, y); with `refined`, the bitmap drawn is that refinement of the
// symbol, its reference placed at (rdx, rdy) from the centre rule.
struct AggregatePart {
  std::uint32_t id = 0;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::optional<Jbig2ByteBitmap> refined;
  std::int32_t rdx = 0;
  std::int32_t rdy = 0;
};

// A new symbol of a refinement/aggregate dictionary: one refinement of
// symbol `id` (one part, `refined` set), or an aggregate of several parts.
// `bitmap` is the symbol as it must come out.
struct NewSymbol {
  Jbig2ByteBitmap bitmap;
  std::vector<AggregatePart> parts;
  // The instance count written; nothing: the number of parts.
  std::optional<std::int32_t> instance_count;
};

struct DictionarySpec {
  bool huffman = false;
  bool refagg = false;
  bool mmr = false;  // collective bitmaps MMR-coded (Huffman without refinement)
  unsigned rtemplate = 0;
  std::array<std::array<int, 2>, 2> rat{{{-1, -1}, {-1, -1}}};
  bool context_used = false;
  bool context_retained = false;
  std::optional<UserTable> dh, dw, bmsize, agginst;  // user tables in place of the standard ones
  std::uint32_t input_symbols = 0;                   // SDNUMINSYMS
  std::vector<const Jbig2ByteBitmap*> inputs;        // their bitmaps, for refinement references
  // Export runs; nothing: every new symbol (runs input_symbols, new count).
  std::optional<std::vector<std::int32_t>> export_runs;
  std::optional<std::uint32_t> exported;  // SDNUMEXSYMS; nothing: from the runs
};

// The arithmetic coding state of a dictionary as the writer carries it.
struct DictionaryCoder {
  explicit DictionaryCoder(unsigned id_length, unsigned rtemplate)
      : iaid(id_length), refinement(rtemplate == 0 ? 8192 : 1024, 0) {}
  filters::MqEncoder encoder;
  filters::Jbig2IntegerContexts iadh, iadw, iaex, iaai, iadt, iafs, iads, iari, iardw, iardh, iardx, iardy;
  filters::Jbig2SymbolIdContexts iaid;
  filters::Jbig2GenericContexts generic;
  std::vector<filters::MqState> refinement;
};

inline unsigned code_length_for(std::uint64_t total) {
  unsigned n = 0;
  while ((std::uint64_t{1} << n) < total) ++n;
  return n;
}

// The generic and refinement contexts a dictionary hands on to the next.
struct CarriedContexts {
  filters::Jbig2GenericContexts generic;
  std::vector<filters::MqState> refinement;
};

// Symbol dictionary segment data for `symbols` (grouped into height classes
// in the given order: a class is a run of equal heights). With `carry`, the
// coding starts from its contexts when the dictionary uses earlier ones, and
// leaves its own there at the end.
inline Bytes symbol_dictionary_data(const DictionarySpec& d, const std::vector<NewSymbol>& symbols,
                                    CarriedContexts* carry = nullptr) {
  const std::uint32_t total = d.input_symbols + static_cast<std::uint32_t>(symbols.size());
  const unsigned id_length = code_length_for(total);
  auto table_choice = [](const std::optional<UserTable>& user, unsigned standard_code) {
    return user ? 3u : standard_code;
  };
  std::uint32_t flags = (d.huffman ? 1u : 0u) | (d.refagg ? 2u : 0u) | table_choice(d.dh, 0) << 2 |
                        table_choice(d.dw, 0) << 4 | (d.bmsize ? 0x40u : 0u) | (d.agginst ? 0x80u : 0u) |
                        (d.context_used ? 0x100u : 0u) | (d.context_retained ? 0x200u : 0u) | (d.rtemplate << 12);
  Bytes out;
  out.push_back(static_cast<std::uint8_t>(flags >> 8));
  out.push_back(static_cast<std::uint8_t>(flags));
  if (!d.huffman)
    for (int v : {3, -1, -3, -1, 2, -2, -2, -2}) out.push_back(static_cast<std::uint8_t>(v));
  if (d.refagg && d.rtemplate == 0)
    for (const auto& p : d.rat) out.push_back(static_cast<std::uint8_t>(p[0])), out.push_back(static_cast<std::uint8_t>(p[1]));
  const std::vector<std::int32_t> runs =
      d.export_runs.value_or(std::vector<std::int32_t>{static_cast<std::int32_t>(d.input_symbols),
                                                       static_cast<std::int32_t>(symbols.size())});
  std::uint32_t exported = 0;
  for (std::size_t i = 1; i < runs.size(); i += 2) exported += static_cast<std::uint32_t>(runs[i]);
  put_u32_be(out, d.exported.value_or(exported));
  put_u32_be(out, static_cast<std::uint32_t>(symbols.size()));

  const CodeBook dh = d.dh ? CodeBook(d.dh->table_lines()) : CodeBook::standard(4);
  const CodeBook dw = d.dw ? CodeBook(d.dw->table_lines()) : CodeBook::standard(2);
  const CodeBook bmsize = d.bmsize ? CodeBook(d.bmsize->table_lines()) : CodeBook::standard(1);
  const CodeBook agginst = d.agginst ? CodeBook(d.agginst->table_lines()) : CodeBook::standard(1);
  const CodeBook b1 = CodeBook::standard(1), b6 = CodeBook::standard(6),
                      b8 = CodeBook::standard(8), b11 = CodeBook::standard(11),
                      b15 = CodeBook::standard(15);
  BitWriter bits;
  DictionaryCoder ac(id_length, d.rtemplate);
  if (carry != nullptr && d.context_used) {
    ac.generic = carry->generic;
    ac.refinement = carry->refinement;
  }
  auto put_int = [&](filters::Jbig2IntegerContexts& contexts, const CodeBook& table,
                     std::optional<std::int64_t> v) {
    if (d.huffman)
      table.put(bits, v);
    else
      filters::encode_jbig2_integer(contexts, ac.encoder,
                                    v ? std::optional<std::int32_t>(static_cast<std::int32_t>(*v)) : std::nullopt);
  };
  auto symbol_bitmap = [&](std::uint32_t id) -> const Jbig2ByteBitmap& {
    return id < d.input_symbols ? *d.inputs.at(id) : symbols.at(id - d.input_symbols).bitmap;
  };
  auto put_refinement = [&](const Jbig2ByteBitmap& target, const Jbig2ByteBitmap& reference, std::int64_t dx,
                            std::int64_t dy, bool own_contexts) {
    RefinementCoding c;
    c.template_id = d.rtemplate;
    c.at = d.rat;
    c.dx = dx;
    c.dy = dy;
    if (!d.huffman) {
      encode_refinement(ac.encoder, ac.refinement, target, reference, c);
      return;
    }
    Bytes coded;
    if (own_contexts) {
      coded = encode_refinement(target, reference, c);
    } else {
      filters::MqEncoder enc;
      encode_refinement(enc, ac.refinement, target, reference, c);
      coded = enc.flush();
    }
    b1.put(bits, static_cast<std::int64_t>(coded.size()));
    bits.bytes(coded);
  };

  std::int64_t class_height = 0;
  std::size_t i = 0;
  while (i < symbols.size()) {
    const std::uint32_t height = symbols[i].bitmap.height;
    put_int(ac.iadh, dh, std::int64_t{height} - class_height);
    class_height = height;
    std::int64_t width = 0;
    const std::size_t first = i;
    for (; i < symbols.size() && symbols[i].bitmap.height == height; ++i) {
      const NewSymbol& s = symbols[i];
      put_int(ac.iadw, dw, std::int64_t{s.bitmap.width} - width);
      width = s.bitmap.width;
      if (!d.refagg) {
        if (!d.huffman) filters::encode_generic_bitmap(ac.encoder, ac.generic, s.bitmap, false);
        continue;
      }
      put_int(ac.iaai, agginst, s.instance_count.value_or(static_cast<std::int32_t>(s.parts.size())));
      if (s.parts.size() == 1 && s.parts[0].refined) {
        const AggregatePart& p = s.parts[0];
        if (d.huffman) {
          bits.put(p.id, std::max(id_length, 1u));
          b15.put(bits, p.rdx);
          b15.put(bits, p.rdy);
        } else {
          filters::encode_jbig2_symbol_id(ac.iaid, ac.encoder, p.id);
          filters::encode_jbig2_integer(ac.iardx, ac.encoder, p.rdx);
          filters::encode_jbig2_integer(ac.iardy, ac.encoder, p.rdy);
        }
        put_refinement(s.bitmap, symbol_bitmap(p.id), p.rdx, p.rdy, false);
        continue;
      }
      // An aggregate: one strip per distinct y, top-left corners, S offset 0.
      std::vector<AggregatePart> parts = s.parts;
      std::stable_sort(parts.begin(), parts.end(), [](const AggregatePart& a, const AggregatePart& b) {
        return a.y != b.y ? a.y < b.y : a.x < b.x;
      });
      auto put_text = [&](filters::Jbig2IntegerContexts& contexts, const CodeBook& table,
                          std::optional<std::int64_t> v) { put_int(contexts, table, v); };
      put_text(ac.iadt, b11, 1);  // STRIPT starts at -1 (the Huffman table has no 0)
      std::int64_t stript = -1, firsts = 0;
      std::size_t k = 0;
      while (k < parts.size()) {
        const std::int32_t y = parts[k].y;
        put_text(ac.iadt, b11, y - stript);
        stript = y;
        std::int64_t curs = 0;
        bool first_in_strip = true;
        for (; k < parts.size() && parts[k].y == y; ++k) {
          const AggregatePart& p = parts[k];
          if (first_in_strip) {
            put_text(ac.iafs, b6, p.x - firsts);
            firsts = p.x;
          } else {
            put_text(ac.iads, b8, p.x - curs);
          }
          first_in_strip = false;
          if (d.huffman)
            bits.put(p.id, id_length);
          else
            filters::encode_jbig2_symbol_id(ac.iaid, ac.encoder, p.id);
          const Jbig2ByteBitmap& reference = symbol_bitmap(p.id);
          std::uint32_t drawn_width = reference.width;
          if (d.huffman)
            bits.put(p.refined ? 1 : 0, 1);
          else
            filters::encode_jbig2_integer(ac.iari, ac.encoder, p.refined ? 1 : 0);
          if (p.refined) {
            const std::int64_t rdw = std::int64_t{p.refined->width} - reference.width;
            const std::int64_t rdh = std::int64_t{p.refined->height} - reference.height;
            put_text(ac.iardw, b15, rdw);
            put_text(ac.iardh, b15, rdh);
            put_text(ac.iardx, b15, p.rdx);
            put_text(ac.iardy, b15, p.rdy);
            const std::int64_t dx = (rdw >= 0 ? rdw / 2 : -((1 - rdw) / 2)) + p.rdx;
            const std::int64_t dy = (rdh >= 0 ? rdh / 2 : -((1 - rdh) / 2)) + p.rdy;
            put_refinement(*p.refined, reference, dx, dy, true);
            drawn_width = p.refined->width;
          }
          curs = std::int64_t{p.x} + drawn_width - 1;
        }
        put_text(ac.iads, b8, std::nullopt);
      }
    }
    put_int(ac.iadw, dw, std::nullopt);
    if (d.huffman && !d.refagg) {
      // The class's symbols side by side in one bitmap.
      Jbig2ByteBitmap collective;
      collective.height = height;
      for (std::size_t j = first; j < i; ++j) collective.width += symbols[j].bitmap.width;
      collective.pixels.assign(std::size_t{collective.width} * height, 0);
      std::uint32_t x0 = 0;
      for (std::size_t j = first; j < i; ++j) {
        const Jbig2ByteBitmap& b = symbols[j].bitmap;
        for (std::uint32_t y = 0; y < height; ++y)
          for (std::uint32_t x = 0; x < b.width; ++x)
            collective.pixels[std::size_t{y} * collective.width + x0 + x] = b.pixels[std::size_t{y} * b.width + x];
        x0 += b.width;
      }
      Bytes data;
      if (d.mmr) {
        filters::CcittG4Encoder g4(collective.width);
        for (std::uint32_t y = 0; y < height; ++y)
          g4.encode_row(std::span<const std::uint8_t>(collective.pixels).subspan(std::size_t{y} * collective.width,
                                                                                  collective.width));
        data = g4.finish();
      } else {
        const std::size_t row_bytes = (std::size_t{collective.width} + 7) / 8;
        data.assign(row_bytes * height, 0);
        for (std::uint32_t y = 0; y < height; ++y)
          for (std::uint32_t x = 0; x < collective.width; ++x)
            if (collective.pixels[std::size_t{y} * collective.width + x] != 0)
              data[y * row_bytes + x / 8] |= static_cast<std::uint8_t>(0x80u >> (x % 8));
      }
      bmsize.put(bits, d.mmr ? static_cast<std::int64_t>(data.size()) : 0);
      bits.bytes(data);
    }
  }
  for (std::int32_t run : runs) {
    if (d.huffman)
      b1.put(bits, run);
    else
      filters::encode_jbig2_integer(ac.iaex, ac.encoder, run);
  }
  if (carry != nullptr) {
    carry->generic = ac.generic;
    carry->refinement = ac.refinement;
  }
  const Bytes coded = d.huffman ? bits.out : ac.encoder.flush();
  out.insert(out.end(), coded.begin(), coded.end());
  return out;
}

}  // namespace sarnitex::maldrin_jbig2::testing
