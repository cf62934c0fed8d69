#pragma once
// A link's named destination looked up in the PDF file the link points to:
// first through the object layer (as the program itself opens files), then
// through the secondary reader, whose repair reads files the first road
// refuses. Never an error: a destination or nothing.
#include <optional>
#include <string_view>

#include "render/inspection_context.hpp"
#include "support/bytes.hpp"

namespace sarnitex::render {

// The target's loads may decode at most this much (256 MiB).
inline constexpr std::uint64_t kTargetDecodeLimit = 268435456;

std::optional<Destination> resolve_target_destination(support::SharedBytes bytes,
                                                      std::optional<std::string_view> password,
                                                      std::optional<std::string_view> name);

}  // namespace sarnitex::render
