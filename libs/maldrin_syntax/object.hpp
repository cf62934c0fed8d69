#pragma once
// The object model of the syntax layer: objects read in place, arrays as
// lazy views of their bytes, streams as a dictionary and a view of the raw
// data. There is no reference variant: references are resolved or handed
// back beside the object.
#include <cstdint>
#include <optional>
#include <variant>

#include "maldrin_syntax/context.hpp"
#include "maldrin_syntax/dict.hpp"
#include "maldrin_syntax/reader.hpp"
#include "maldrin_syntax/string.hpp"

namespace sarnitex::maldrin_syntax {

struct F32Pair;

// `Real` (64-bit float) or `Integer` (signed 64-bit).
class SyntaxNumber {
 public:
  SyntaxNumber() = default;
  static SyntaxNumber real(double v) {
    SyntaxNumber n;
    n.value_ = v;
    return n;
  }
  static SyntaxNumber integer(std::int64_t v) {
    SyntaxNumber n;
    n.value_ = v;
    return n;
  }
  bool is_integer() const { return std::holds_alternative<std::int64_t>(value_); }
  bool is_real() const { return std::holds_alternative<double>(value_); }
  std::int64_t as_integer() const { return std::get<std::int64_t>(value_); }
  double as_real() const { return std::get<double>(value_); }
  double as_f64() const { return is_integer() ? static_cast<double>(as_integer()) : as_real(); }
  // Integer never equals Real: 1 is not 1.0.
  bool operator==(const SyntaxNumber& o) const { return value_ == o.value_; }

 private:
  std::variant<double, std::int64_t> value_{std::int64_t{0}};
};

struct SyntaxRect {
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool operator==(const SyntaxRect&) const = default;
};

class SyntaxArrayIter;

// The bytes strictly between "[" and its "]", with the context to read the
// elements in.
class SyntaxArray {
 public:
  SyntaxArray() = default;
  SyntaxArray(SyntaxContext context, ByteView bytes) : context_(std::move(context)), bytes_(bytes) {}
  const SyntaxContext& context() const { return context_; }
  ByteView bytes() const { return bytes_; }
  SyntaxArrayIter iter() const;
  bool equals(const SyntaxArray& o) const;

 private:
  SyntaxContext context_;
  ByteView bytes_;
};

class SyntaxArrayIter {
 public:
  SyntaxArrayIter(SyntaxContext context, ByteView bytes) : context_(std::move(context)), reader_(bytes) {}

  // The next element as kind T; references resolved for at most 33 calls.
  // Nothing ends an iteration (the position goes back to the element's
  // start, except after a reference).
  template <class T>
  std::optional<T> next();
  // The next element, or the reference written there unresolved.
  std::optional<std::variant<SyntaxObject, SyntaxObjRef>> next_or_ref();
  std::optional<F32Pair> next_pair();
  // Elements until the first one that does not read as T.
  template <class T>
  SmallList<T> collect();

  const SyntaxContext& context() const { return context_; }
  SyntaxReader& reader() { return reader_; }

 private:
  SyntaxContext context_;
  SyntaxReader reader_;
};

// A stream: its dictionary and a view of its raw (still encoded) data.
class SyntaxStream {
 public:
  SyntaxStream() = default;
  SyntaxStream(SyntaxDict dict, ByteView data) : dict_(std::move(dict)), data_(data) {}
  const SyntaxDict& dict() const { return dict_; }
  ByteView data() const { return data_; }
  bool equals(const SyntaxStream& o) const;

 private:
  SyntaxDict dict_;
  ByteView data_;
};

struct SyntaxNull {
  bool operator==(const SyntaxNull&) const = default;
};

class SyntaxObject {
 public:
  using Value = std::variant<SyntaxNull, bool, SyntaxNumber, SyntaxString, SyntaxName, SyntaxDict, SyntaxArray,
                             SyntaxStream>;
  enum class Kind : std::uint8_t { Null, Boolean, Number, String, Name, Dictionary, Array, Stream };

  SyntaxObject() = default;
  template <class V>
    requires std::is_constructible_v<Value, V&&>
  SyntaxObject(V&& v) : value_(std::forward<V>(v)) {}  // NOLINT: every payload is an object

  Kind kind() const { return static_cast<Kind>(value_.index()); }
  bool is_null() const { return kind() == Kind::Null; }
  const Value& value() const { return value_; }
  template <class V>
  const V* get_if() const {
    return std::get_if<V>(&value_);
  }

  SyntaxObject clone() const { return *this; }
  bool equals(const SyntaxObject& other) const;

 private:
  Value value_;
};

inline SyntaxArrayIter SyntaxArray::iter() const { return SyntaxArrayIter(context_, bytes_); }

}  // namespace sarnitex::maldrin_syntax
