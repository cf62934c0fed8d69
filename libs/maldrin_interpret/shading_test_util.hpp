#pragma once
// Test helpers for shadings: packed mesh data written bit by bit, and
// shadings read from small documents.
#include <cstdint>
#include <optional>
#include <string>

#include "maldrin_interpret/shading.hpp"
#include "maldrin_interpret/test_util.hpp"

namespace sarnitex::maldrin_interpret::testing {

// Values of any width, most significant bit first.
class BitWriter {
 public:
  BitWriter& put(std::uint64_t value, int width) {
    for (int i = width - 1; i >= 0; --i) {
      if (bits_ % 8 == 0) bytes.push_back('\0');
      if ((value >> i) & 1) bytes.back() = static_cast<char>(bytes.back() | (0x80 >> (bits_ % 8)));
      ++bits_;
    }
    return *this;
  }
  BitWriter& align() {
    bits_ = (bits_ + 7) / 8 * 8;
    return *this;
  }
  std::string bytes;

 private:
  std::uint64_t bits_ = 0;
};

inline MeshParams mesh_params(const std::string& data, std::uint8_t flag, std::uint8_t coord, std::uint8_t comp,
                              std::vector<float> decode, bool function = false, std::uint32_t per_row = 0) {
  MeshParams p;
  p.data = support::ByteView(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
  p.bits_per_flag = flag;
  p.bits_per_coordinate = coord;
  p.bits_per_component = comp;
  p.has_function = function;
  p.decode = FunctionValues(decode.data(), decode.size());
  p.vertices_per_row = per_row;
  return p;
}

// Object `number` as a shading, with fresh defaults and the given cache.
inline std::optional<Shading> shading_of(Objects& o, std::uint32_t number, ms::SharedResources resources = nullptr,
                                         InterpreterCache cache = new_interpreter_cache()) {
  const ms::SyntaxObject object = o.get(number);
  DefaultColorSpaces defaults;
  ColorSpaceContext colors{std::move(resources), &defaults, std::move(cache)};
  if (const auto* s = object.get_if<ms::SyntaxStream>()) return parse_shading(s->dict(), s, colors);
  if (const auto* d = object.get_if<ms::SyntaxDict>()) return parse_shading(*d, nullptr, colors);
  return std::nullopt;
}

}  // namespace sarnitex::maldrin_interpret::testing
