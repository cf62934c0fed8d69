#pragma once
// Checked and saturating arithmetic. Sizes and counts read from files must
// never wrap; where the program saturates, these helpers do it without the
// undefined behaviour of a plain overflowing expression or cast.
#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <type_traits>
#include <utility>

namespace sarnitex::support {

template <std::integral T>
constexpr std::optional<T> checked_add(T a, T b) {
  T r;
  if (__builtin_add_overflow(a, b, &r)) return std::nullopt;
  return r;
}

template <std::integral T>
constexpr std::optional<T> checked_sub(T a, T b) {
  T r;
  if (__builtin_sub_overflow(a, b, &r)) return std::nullopt;
  return r;
}

template <std::integral T>
constexpr std::optional<T> checked_mul(T a, T b) {
  T r;
  if (__builtin_mul_overflow(a, b, &r)) return std::nullopt;
  return r;
}

template <std::integral T>
constexpr T saturating_add(T a, T b) {
  T r;
  if (!__builtin_add_overflow(a, b, &r)) return r;
  if constexpr (std::is_signed_v<T>) return b < 0 ? std::numeric_limits<T>::min() : std::numeric_limits<T>::max();
  return std::numeric_limits<T>::max();
}

template <std::integral T>
constexpr T saturating_sub(T a, T b) {
  T r;
  if (!__builtin_sub_overflow(a, b, &r)) return r;
  if constexpr (std::is_signed_v<T>) return b > 0 ? std::numeric_limits<T>::min() : std::numeric_limits<T>::max();
  return T{0};
}

template <std::integral T>
constexpr T saturating_mul(T a, T b) {
  T r;
  if (!__builtin_mul_overflow(a, b, &r)) return r;
  if constexpr (std::is_signed_v<T>) return ((a < 0) != (b < 0)) ? std::numeric_limits<T>::min() : std::numeric_limits<T>::max();
  return std::numeric_limits<T>::max();
}

// Converts an integer to another integer type, clamping to its range.
template <std::integral To, std::integral From>
constexpr To saturating_cast(From v) {
  if (std::in_range<To>(v)) return static_cast<To>(v);
  if constexpr (std::is_signed_v<From>) {
    if (v < 0) return std::numeric_limits<To>::min();
  }
  return std::numeric_limits<To>::max();
}

// Converts a floating-point value to an integer the way the file formats'
// readers expect: the fraction is dropped, out-of-range values clamp to the
// nearest end, and NaN becomes 0.
template <std::integral To, std::floating_point From>
constexpr To saturating_cast(From v) {
  if (std::isnan(v)) return To{0};
  // The bounds as From values: min is exact (0 or -2^n), max+1 is exact (2^n).
  constexpr From lo = static_cast<From>(std::numeric_limits<To>::min());
  constexpr From hi_excl = static_cast<From>(std::numeric_limits<To>::max() / 2 + 1) * From{2};
  if (v <= lo) return std::numeric_limits<To>::min();
  if (v >= hi_excl) return std::numeric_limits<To>::max();
  return static_cast<To>(v);
}

// double to float without undefined behaviour: out-of-range values
// become infinities (IEEE rounding), which is already defined behaviour in
// C++ only within range, so clamp explicitly.
constexpr float saturating_float(double v) {
  if (std::isnan(v)) return std::numeric_limits<float>::quiet_NaN();
  if (v > static_cast<double>(std::numeric_limits<float>::max())) return std::numeric_limits<float>::infinity();
  if (v < -static_cast<double>(std::numeric_limits<float>::max())) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(v);
}

}  // namespace sarnitex::support
