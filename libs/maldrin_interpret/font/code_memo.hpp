#pragma once
// A per-code memo for simple fonts.
#include <array>
#include <atomic>
#include <bit>
#include <cstdint>

namespace sarnitex::maldrin_interpret {

// What a simple font gives each of its 256 codes (a glyph id, an advance,
// a character), worked out on first use and kept: every value is a
// function of the font record alone. Threads that share the font may fill
// it at once; each stores the same value. A copy starts empty.
class CodeMemo {
 public:
  CodeMemo() = default;
  CodeMemo(const CodeMemo&) {}
  CodeMemo& operator=(const CodeMemo&) {
    for (auto& slot : slots_) slot.store(0, std::memory_order_relaxed);
    return *this;
  }

  // Kept: a value (`value`), or none (`none`); neither: not worked out yet.
  struct Entry {
    bool known = false;
    bool none = false;
    std::uint32_t value = 0;
  };
  Entry get(std::uint8_t code) const {
    const std::uint64_t v = slots_[code].load(std::memory_order_relaxed);
    return {(v >> 32) != 0, (v >> 32) == 2, static_cast<std::uint32_t>(v)};
  }
  void set(std::uint8_t code, std::uint32_t value) const {
    slots_[code].store((std::uint64_t{1} << 32) | value, std::memory_order_relaxed);
  }
  void set_none(std::uint8_t code) const { slots_[code].store(std::uint64_t{2} << 32, std::memory_order_relaxed); }

  // A float through its bits.
  void set_float(std::uint8_t code, float value) const { set(code, std::bit_cast<std::uint32_t>(value)); }
  static float as_float(const Entry& e) { return std::bit_cast<float>(e.value); }

 private:
  mutable std::array<std::atomic<std::uint64_t>, 256> slots_{};
};

}  // namespace sarnitex::maldrin_interpret
