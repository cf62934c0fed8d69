#include "engine/comment_context.hpp"

#include <fmt/format.h>

#include <cstdint>

namespace sarnitex::engine {
namespace {

std::uint64_t mix(std::uint64_t x) {
  x += 0x9E3779B97F4A7C15ULL;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
  return x ^ (x >> 31);
}

}  // namespace

CommentContext new_comment_context(EditContext& context) {
  const std::uint64_t n = context.identity_counter;
  context.identity_counter += 2;
  std::uint64_t hi = mix(context.identity_seed ^ mix(n));
  std::uint64_t lo = mix(context.identity_seed ^ mix(n + 1));
  hi = (hi & ~0xF000ULL) | 0x4000ULL;                     // version 4
  lo = (lo & 0x3FFFFFFFFFFFFFFFULL) | 0x8000000000000000ULL;  // variant 10
  std::string name = fmt::format("{:08x}-{:04x}-{:04x}-{:04x}-{:012x}", hi >> 32, (hi >> 16) & 0xFFFF, hi & 0xFFFF,
                                 lo >> 48, lo & 0xFFFFFFFFFFFFULL);
  return CommentContext{std::move(name), context.comment_author};
}

}  // namespace sarnitex::engine
