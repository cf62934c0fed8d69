#pragma once
// Patterns: shading patterns and tiling patterns read from the "Pattern"
// resources, and the paint a fill or stroke gets from a pattern.
#include <cstdint>
#include <optional>
#include <string_view>

#include "maldrin_interpret/color_lookup.hpp"
#include "maldrin_interpret/device.hpp"
#include "maldrin_interpret/interpreter_context.hpp"
#include "maldrin_interpret/shading.hpp"

namespace sarnitex::maldrin_interpret {

// A pattern object of the resources: a dictionary is a shading pattern, a
// stream a tiling pattern; anything else, or an unusable one, gives
// nothing. `ref` is the reference the resource entry was written as.
std::optional<Pattern> parse_pattern(const ms::SyntaxObject& object, const InterpreterContext& context,
                                     const ms::SharedResources& resources, ColorSpaceContext& colors,
                                     std::optional<ms::SyntaxObjRef> ref = std::nullopt);

// The "Pattern" resource `name` with the reference it was written as.
std::optional<NamedObject> pattern_resource(const ms::SharedResources& resources, std::string_view name);

// What `scn`/`SCN` with a name operand store in the pattern slot: the parsed
// pattern, or none when the name or the pattern is unusable.
SharedPattern pattern_for_name(std::string_view name, const InterpreterContext& context, ColorSpaceContext& colors);

// The paint of a fill or stroke whose state holds `pattern`: the state's
// transfer function and alpha go to a shading pattern, the pattern matrix
// is put after the base transform, and a shading's BBox path follows it.
Paint pattern_paint(const InterpreterContext& context, const Pattern& pattern, bool for_stroke);

// What `sh` fills the clip with: the named shading as a pattern with the
// identity matrix, without its Background (that belongs to shading
// patterns). None when the name or the shading is unusable.
SharedPattern sh_pattern(std::string_view name, ColorSpaceContext& colors);

// A Pattern colour space over DeviceGray, the fill space of `sh`.
SharedColorSpace gray_pattern_space();

// The key a renderer caches a drawn tiling cell under: the pattern's key,
// and for an uncoloured pattern the colour it paints the cell with.
CacheKey tiling_cell_key(const TilingPattern& pattern, bool for_stroke);

// Ids of tiling patterns: the next value of the process-wide counter.
std::uint64_t next_tiling_pattern_id();

}  // namespace sarnitex::maldrin_interpret
