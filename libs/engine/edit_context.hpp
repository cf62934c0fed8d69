#pragma once
// What one transaction hands to the edits it carries out: the clock, the
// generator of new identifiers and the source of random bytes.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/engine.hpp"

namespace sarnitex::engine {

// Fills the buffer with secure random bytes, or says why it could not.
using RandomSource = std::function<std::expected<void, std::string>(std::span<std::uint8_t>)>;

// The operating system's random source.
RandomSource os_random_source();

struct EditContext {
  // The PDF date text of the transaction's now; none before 1970.
  std::optional<std::string> now_text{};
  CalendarDate today{};
  std::uint64_t identity_seed = 0;
  std::uint64_t identity_counter = 0;
  RandomSource random_source = os_random_source();

  // What the batch hands in and collects.
  std::uint64_t page_count = 0;
  std::string document_path = {};
  std::vector<std::string> warnings = {};
  std::vector<std::string> notes = {};
  // The value the edit reports to its caller (an identifier of what it made).
  std::optional<std::string> output = {};
};

}  // namespace sarnitex::engine
