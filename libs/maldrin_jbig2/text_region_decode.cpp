// The text region decoding procedure: strips of symbol instances, each a
// symbol or a refinement of one, placed by its reference corner and drawn
// into the target. One copy of the loop per coding, so that the arithmetic
// steps run inline and an unrefined instance allocates nothing.
#include <limits>
#include <utility>

#include "maldrin_jbig2/page.hpp"
#include "maldrin_jbig2/text_region.hpp"

namespace sarnitex::maldrin_jbig2 {
namespace {

constexpr Jbig2Error kHuffmanOob = Jbig2Error::huffman(HuffmanCode::UnexpectedOutOfBand);
constexpr Jbig2Error kSymbolOob = Jbig2Error::symbol(SymbolCode::UnexpectedOutOfBand);
constexpr Jbig2Error kPlacementOverflow = Jbig2Error::limit(LimitCode::PlacementOverflow);

// A table value where the out-of-band value is not allowed.
inline std::expected<std::int32_t, Jbig2Error> table_value(const HuffmanTable& table, Reader& reader) {
  auto v = table.decode(reader);
  if (!v) return std::unexpected(v.error());
  if (!*v) return std::unexpected(kHuffmanOob);
  return **v;
}

// An integer-decoder value where the out-of-band value is not allowed.
inline std::expected<std::int32_t, Jbig2Error> integer_value(IntegerDecoder& integer, ArithmeticDecoder& decoder) {
  const std::optional<std::int32_t> v = integer.decode(decoder);
  if (!v) return std::unexpected(kSymbolOob);
  return *v;
}

// Adds `b` to `a`, or fails with the placement overflow.
inline std::expected<void, Jbig2Error> checked_add(std::int32_t& a, std::int32_t b) {
  if (__builtin_add_overflow(a, b, &a)) return std::unexpected(kPlacementOverflow);
  return {};
}

inline std::expected<std::int32_t, Jbig2Error> times_strips(std::int32_t dt, std::uint32_t sbstrips) {
  std::int32_t product = 0;
  if (__builtin_mul_overflow(dt, static_cast<std::int32_t>(sbstrips), &product))
    return std::unexpected(Jbig2Error::symbol(SymbolCode::StripDeltaOverflow));
  return product;
}

// The values of one instance, read the way each coding reads them.
struct HuffmanReads {
  HuffmanTextCoding& c;

  std::expected<std::int32_t, Jbig2Error> strip_delta(std::uint32_t sbstrips) {
    auto dt = table_value(*c.tables.dt, c.reader);
    if (!dt) return dt;
    return times_strips(*dt, sbstrips);
  }
  std::expected<std::int32_t, Jbig2Error> first_s() { return table_value(*c.tables.fs, c.reader); }
  // Nothing for the out-of-band value, which ends the strip.
  std::expected<std::optional<std::int32_t>, Jbig2Error> s_step() { return c.tables.ds->decode(c.reader); }
  std::expected<std::int32_t, Jbig2Error> t_in_strip(unsigned logsbstrips) {
    const std::optional<std::uint32_t> bits = c.reader.read_bits(logsbstrips);
    if (!bits) return std::unexpected(Jbig2Error::huffman(HuffmanCode::InvalidCode));
    return static_cast<std::int32_t>(*bits);
  }
  std::expected<std::uint32_t, Jbig2Error> symbol_id() {
    auto id = table_value(*c.tables.symbol_id, c.reader);
    if (!id) return std::unexpected(id.error());
    return static_cast<std::uint32_t>(*id);
  }
  std::expected<bool, Jbig2Error> refines() {
    if (c.reader.at_end()) return std::unexpected(Jbig2Error::unexpected_end());
    return c.reader.read_bit() != 0;
  }
  std::expected<std::int32_t, Jbig2Error> rdw() { return table_value(*c.tables.rdw, c.reader); }
  std::expected<std::int32_t, Jbig2Error> rdh() { return table_value(*c.tables.rdh, c.reader); }
  std::expected<std::int32_t, Jbig2Error> rdx() { return table_value(*c.tables.rdx, c.reader); }
  std::expected<std::int32_t, Jbig2Error> rdy() { return table_value(*c.tables.rdy, c.reader); }

  // BMSIZE bytes of refinement data of their own, with fresh contexts.
  std::expected<void, Jbig2Error> refine(Bitmap& target, const Bitmap& reference, std::int32_t dx, std::int32_t dy,
                                         unsigned template_id, const RefinementAdaptivePixels& at) {
    auto size = table_value(*c.tables.rsize, c.reader);
    if (!size) return std::unexpected(size.error());
    auto bytes = c.reader.read_bytes(static_cast<std::uint32_t>(*size));
    if (!bytes) return std::unexpected(bytes.error());
    ArithmeticDecoder decoder(*bytes);
    std::vector<Context> contexts(kRefinementContextCount[template_id & 1], 0);
    decode_generic_refinement(decoder, contexts, target, reference, dx, dy, template_id & 1, at, false);
    return {};
  }
};

struct ArithmeticReads {
  ArithmeticTextCoding& c;

  std::expected<std::int32_t, Jbig2Error> strip_delta(std::uint32_t sbstrips) {
    auto dt = integer_value(c.decoders.iadt, c.decoder);
    if (!dt) return dt;
    return times_strips(*dt, sbstrips);
  }
  std::expected<std::int32_t, Jbig2Error> first_s() { return integer_value(c.decoders.iafs, c.decoder); }
  std::expected<std::optional<std::int32_t>, Jbig2Error> s_step() { return c.decoders.iads.decode(c.decoder); }
  std::expected<std::int32_t, Jbig2Error> t_in_strip(unsigned) { return integer_value(c.decoders.iait, c.decoder); }
  std::expected<std::uint32_t, Jbig2Error> symbol_id() { return c.decoders.iaid.decode(c.decoder); }
  // Any value other than 0 refines.
  std::expected<bool, Jbig2Error> refines() {
    auto ri = integer_value(c.decoders.iari, c.decoder);
    if (!ri) return std::unexpected(ri.error());
    return *ri != 0;
  }
  std::expected<std::int32_t, Jbig2Error> rdw() { return integer_value(c.decoders.iardw, c.decoder); }
  std::expected<std::int32_t, Jbig2Error> rdh() { return integer_value(c.decoders.iardh, c.decoder); }
  std::expected<std::int32_t, Jbig2Error> rdx() { return integer_value(c.decoders.iardx, c.decoder); }
  std::expected<std::int32_t, Jbig2Error> rdy() { return integer_value(c.decoders.iardy, c.decoder); }

  // On the region's decoder, the contexts carrying over between instances.
  std::expected<void, Jbig2Error> refine(Bitmap& target, const Bitmap& reference, std::int32_t dx, std::int32_t dy,
                                         unsigned template_id, const RefinementAdaptivePixels& at) {
    decode_generic_refinement(c.decoder, c.refinement_contexts, target, reference, dx, dy, template_id & 1, at, false);
    return {};
  }
};

inline HuffmanReads reads(HuffmanTextCoding& c) { return {c}; }
inline ArithmeticReads reads(ArithmeticTextCoding& c) { return {c}; }

template <class Reads>
std::expected<InstanceBitmap, Jbig2Error> instance_bitmap(Reads& in, const SymbolList& symbols,
                                                          const TextRegionParams& params, std::uint32_t id,
                                                          std::uint64_t& budget) {
  if (!params.sbrefine) return InstanceBitmap{id, std::nullopt};
  auto ri = in.refines();
  if (!ri) return std::unexpected(ri.error());
  if (!*ri) return InstanceBitmap{id, std::nullopt};
  if (id >= symbols.size()) return std::unexpected(Jbig2Error::symbol(SymbolCode::SymbolIdOutOfRange));
  const Bitmap& reference = symbols[id];

  auto rdw = in.rdw();
  if (!rdw) return std::unexpected(rdw.error());
  auto rdh = in.rdh();
  if (!rdh) return std::unexpected(rdh.error());
  auto rdx = in.rdx();
  if (!rdx) return std::unexpected(rdx.error());
  auto rdy = in.rdy();
  if (!rdy) return std::unexpected(rdy.error());

  std::int32_t wi = 0;
  std::int32_t hi = 0;
  if (__builtin_add_overflow(static_cast<std::int32_t>(reference.width()), *rdw, &wi) || wi < 0 ||
      __builtin_add_overflow(static_cast<std::int32_t>(reference.height()), *rdh, &hi) || hi < 0)
    return std::unexpected(Jbig2Error::limit(LimitCode::BitmapDimensionOverflow));
  std::int32_t dx = 0;
  std::int32_t dy = 0;
  // Halving by an arithmetic shift rounds towards minus infinity.
  if (__builtin_add_overflow(*rdw >> 1, *rdx, &dx) || __builtin_add_overflow(*rdh >> 1, *rdy, &dy))
    return std::unexpected(Jbig2Error::limit(LimitCode::ReferenceOffsetOverflow));

  const std::uint64_t cost = std::uint64_t(hi) * (std::uint64_t(wi) + 4) + 152;
  if (auto ok = charge_work(budget, cost); !ok) return std::unexpected(ok.error());
  auto refined = Bitmap::new_zeroed(static_cast<std::uint32_t>(wi), static_cast<std::uint32_t>(hi));
  if (!refined) return std::unexpected(refined.error());
  if (auto ok = in.refine(*refined, reference, dx, dy, params.sbrtemplate, params.refinement_adaptive_pixels); !ok)
    return std::unexpected(ok.error());
  return InstanceBitmap{id, std::move(*refined)};
}

template <class Reads>
std::expected<void, Jbig2Error> instances(Reads& in, const SymbolList& symbols, const TextRegionParams& params,
                                          Bitmap& target, std::uint64_t& budget) {
  if (params.sbnuminstances > kMaxSymbolInstances)
    return std::unexpected(Jbig2Error::symbol(SymbolCode::TooManyInstances));
  const unsigned logsbstrips = params.logsbstrips & 3;
  const std::uint32_t sbstrips = std::uint32_t{1} << logsbstrips;

  auto dt = in.strip_delta(sbstrips);
  if (!dt) return std::unexpected(dt.error());
  if (*dt == std::numeric_limits<std::int32_t>::min()) return std::unexpected(kPlacementOverflow);
  std::int32_t stript = -*dt;
  if (params.sbnuminstances == 0) return {};

  constexpr Jbig2Error kTooMany = Jbig2Error::symbol(SymbolCode::TooManyNewSymbols);
  const std::int32_t dsoffset = params.sbdsoffset;
  const bool transposed = params.transposed;
  const ReferenceCorner corner = params.refcorner;
  std::int32_t firsts = 0;
  std::uint32_t ninstances = 0;
  for (;;) {
    dt = in.strip_delta(sbstrips);
    if (!dt) return std::unexpected(dt.error());
    if (auto ok = checked_add(stript, *dt); !ok) return ok;
    if (ninstances > params.sbnuminstances) return std::unexpected(kTooMany);

    std::int32_t curs = 0;
    for (bool first = true;; first = false) {
      if (first) {
        auto dfs = in.first_s();
        if (!dfs) return std::unexpected(dfs.error());
        if (auto ok = checked_add(firsts, *dfs); !ok) return ok;
        curs = firsts;
      } else {
        auto ids = in.s_step();
        if (!ids) return std::unexpected(ids.error());
        if (!*ids) break;
        if (auto ok = checked_add(curs, **ids); !ok) return ok;
        if (auto ok = checked_add(curs, dsoffset); !ok) return ok;
      }
      std::int32_t curt = 0;
      if (sbstrips != 1) {
        auto t = in.t_in_strip(logsbstrips);
        if (!t) return std::unexpected(t.error());
        curt = *t;
      }
      std::int32_t t = stript;
      if (auto ok = checked_add(t, curt); !ok) return ok;

      auto id = in.symbol_id();
      if (!id) return std::unexpected(id.error());
      auto instance = instance_bitmap(in, symbols, params, *id, budget);
      if (!instance) return std::unexpected(instance.error());
      if (!instance->refined && *id >= symbols.size())
        return std::unexpected(Jbig2Error::symbol(SymbolCode::SymbolIdOutOfRange));
      const Bitmap& bitmap = instance->refined ? *instance->refined : symbols[*id];

      const std::uint32_t w = bitmap.width();
      const std::uint32_t h = bitmap.height();
      if (auto ok = charge_work(budget, std::uint64_t{h} * ((std::uint64_t{w} + 31) / 32 + 1) + 152); !ok) return ok;

      // Bitmaps are at most 65,535 pixels on a side, so the sizes fit; the
      // corner arithmetic wraps, only the moves of CURS are checked.
      const auto wi = static_cast<std::int32_t>(w);
      const auto hi = static_cast<std::int32_t>(h);
      const std::int32_t extent = (transposed ? hi : wi) - 1;
      // CURS moves to the far edge before drawing when the corner is on
      // that edge: the right one across, the bottom one down when transposed.
      const bool bottom = corner == ReferenceCorner::BottomLeft || corner == ReferenceCorner::BottomRight;
      const bool right = corner == ReferenceCorner::BottomRight || corner == ReferenceCorner::TopRight;
      const bool moves_first = transposed ? bottom : right;
      if (moves_first) {
        if (auto ok = checked_add(curs, extent); !ok) return ok;
      }
      auto wrap = [](std::int32_t a, std::int32_t b) {
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b) + 1);
      };
      std::int32_t x = 0;
      std::int32_t y = 0;
      if (!transposed) {
        x = right ? wrap(curs, wi) : curs;
        y = bottom ? wrap(t, hi) : t;
      } else {
        x = right ? wrap(t, wi) : t;
        y = bottom ? wrap(curs, hi) : curs;
      }
      target.combine(bitmap, x, y, params.sbcombop);
      if (!moves_first) {
        if (auto ok = checked_add(curs, extent); !ok) return ok;
      }

      if (++ninstances > params.sbnuminstances) return std::unexpected(kTooMany);
    }
    if (ninstances >= params.sbnuminstances) return {};
  }
}

}  // namespace

std::expected<void, Jbig2Error> decode_text_instances(TextRegionCoding& coding, const SymbolList& symbols,
                                                      const TextRegionParams& params, Bitmap& target,
                                                      std::uint64_t& budget) {
  if (auto* h = std::get_if<HuffmanTextCoding>(&coding)) {
    HuffmanReads in{*h};
    return instances(in, symbols, params, target, budget);
  }
  ArithmeticReads in{std::get<ArithmeticTextCoding>(coding)};
  return instances(in, symbols, params, target, budget);
}

std::expected<InstanceBitmap, Jbig2Error> read_instance_bitmap(TextRegionCoding& coding, const SymbolList& symbols,
                                                               const TextRegionParams& params, std::uint32_t id,
                                                               std::uint64_t& budget) {
  if (auto* h = std::get_if<HuffmanTextCoding>(&coding)) {
    HuffmanReads in{*h};
    return instance_bitmap(in, symbols, params, id, budget);
  }
  ArithmeticReads in{std::get<ArithmeticTextCoding>(coding)};
  return instance_bitmap(in, symbols, params, id, budget);
}

std::expected<std::int32_t, Jbig2Error> decode_strip_delta(TextRegionCoding& coding, std::uint32_t sbstrips) {
  return std::visit([&](auto& c) { return reads(c).strip_delta(sbstrips); }, coding);
}

std::expected<std::int32_t, Jbig2Error> decode_instance_rdx(TextRegionCoding& coding) {
  return std::visit([&](auto& c) { return reads(c).rdx(); }, coding);
}

std::expected<std::int32_t, Jbig2Error> decode_instance_rdy(TextRegionCoding& coding) {
  return std::visit([&](auto& c) { return reads(c).rdy(); }, coding);
}

std::expected<void, Jbig2Error> refine_instance(TextRegionCoding& coding, Bitmap& target, const Bitmap& reference,
                                                std::int32_t reference_dx, std::int32_t reference_dy,
                                                unsigned template_id,
                                                const RefinementAdaptivePixels& adaptive_pixels) {
  return std::visit(
      [&](auto& c) {
        return reads(c).refine(target, reference, reference_dx, reference_dy, template_id, adaptive_pixels);
      },
      coding);
}

}  // namespace sarnitex::maldrin_jbig2
