#pragma once
// The readable object kinds: the closed set of value types that resolution,
// dictionary lookup, array access and object-stream members are generic
// over, each with the one reader that reads it from bytes.
#include <array>
#include <cstdint>
#include <optional>

#include "maldrin_syntax/object.hpp"
#include "maldrin_syntax/small_vec.hpp"

namespace sarnitex::maldrin_syntax {

// Exactly N values of an element kind, in array order.
template <class T, std::size_t N>
struct FixedArray {
  std::array<T, N> values{};
  T& operator[](std::size_t i) { return values[i]; }
  const T& operator[](std::size_t i) const { return values[i]; }
  static constexpr std::size_t size() { return N; }
  bool operator==(const FixedArray&) const = default;
};

// The leading elements of an array that read as T; four kept inline.
template <class T>
class SmallList : public SmallVec<T, 4> {
 public:
  using SmallVec<T, 4>::SmallVec;
};

// Two consecutive f32 elements of one array (an interval).
struct F32Pair {
  float first = 0;
  float second = 0;
  bool operator==(const F32Pair&) const = default;
};

// SyntaxKind<T>::read(reader, context): T's reader, the position at the
// first byte of the value. `std::uint64_t` is the `size` kind (0 to 2^63-1).
template <class T>
struct SyntaxKind;

#define SARNITEX_MALDRIN_KIND(TYPE, EXPR)                                                  \
  template <>                                                                              \
  struct SyntaxKind<TYPE> {                                                                \
    static std::optional<TYPE> read(SyntaxReader& r, [[maybe_unused]] const SyntaxContext& c) { \
      return EXPR;                                                                         \
    }                                                                                      \
  }

SARNITEX_MALDRIN_KIND(SyntaxObject, r.parse_object(c));
SARNITEX_MALDRIN_KIND(SyntaxDict, r.parse_dict(c, kDictOpen, kDictClose));
SARNITEX_MALDRIN_KIND(SyntaxName, r.parse_name());
SARNITEX_MALDRIN_KIND(SyntaxRect, r.parse_rect(c));
SARNITEX_MALDRIN_KIND(SyntaxArray, r.parse_array(c));
SARNITEX_MALDRIN_KIND(SyntaxStream, r.parse_stream(c));
SARNITEX_MALDRIN_KIND(SyntaxString, r.parse_string(c));
SARNITEX_MALDRIN_KIND(bool, r.bool_value());
SARNITEX_MALDRIN_KIND(SyntaxNumber, r.parse_syntax_number());
SARNITEX_MALDRIN_KIND(float, r.parse_number<float>());
SARNITEX_MALDRIN_KIND(double, r.parse_number<double>());
SARNITEX_MALDRIN_KIND(std::uint8_t, r.parse_number<std::uint8_t>());
SARNITEX_MALDRIN_KIND(std::uint16_t, r.parse_number<std::uint16_t>());
SARNITEX_MALDRIN_KIND(std::uint32_t, r.parse_number<std::uint32_t>());
SARNITEX_MALDRIN_KIND(std::int32_t, r.parse_number<std::int32_t>());
SARNITEX_MALDRIN_KIND(std::int64_t, r.parse_number<std::int64_t>());
SARNITEX_MALDRIN_KIND(std::uint64_t, r.parse_number<std::uint64_t>());
SARNITEX_MALDRIN_KIND(SyntaxObjRef, r.parse_ref());

#undef SARNITEX_MALDRIN_KIND

template <class T, std::size_t N>
struct SyntaxKind<FixedArray<T, N>> {
  static std::optional<FixedArray<T, N>> read(SyntaxReader& r, const SyntaxContext& c) {
    return r.parse_fixed_array<T, N>(c);
  }
};

template <class T>
struct SyntaxKind<SmallList<T>> {
  static std::optional<SmallList<T>> read(SyntaxReader& r, const SyntaxContext& c) {
    return r.parse_small_list<T>(c);
  }
};

// One requested kind behind a plain interface, so the steps that every kind
// shares (finding bytes, following references, locking) are written once.
class KindSink {
 public:
  // Reads the kind at the reader's position and keeps the value.
  virtual bool read(SyntaxReader& reader, const SyntaxContext& context) = 0;
  virtual void clear() = 0;

 protected:
  ~KindSink() = default;
};

template <class T>
class KindSinkFor final : public KindSink {
 public:
  bool read(SyntaxReader& reader, const SyntaxContext& context) override {
    value = SyntaxKind<T>::read(reader, context);
    return value.has_value();
  }
  void clear() override { value.reset(); }
  std::optional<T> value;
};

}  // namespace sarnitex::maldrin_syntax
