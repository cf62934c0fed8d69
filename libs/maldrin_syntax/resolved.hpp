#pragma once
// The three outcomes of resolving an object or reading an entry as written:
// a value of the requested kind, a reference still to follow, or nothing.
#include <optional>
#include <utility>

#include "maldrin_syntax/context.hpp"

namespace sarnitex::maldrin_syntax {

template <class T>
class Resolved {
 public:
  Resolved() = default;
  static Resolved of_value(T v) {
    Resolved r;
    r.value_ = std::move(v);
    return r;
  }
  static Resolved of_reference(SyntaxObjRef ref) {
    Resolved r;
    r.reference_ = ref;
    return r;
  }

  bool is_value() const { return value_.has_value(); }
  bool is_reference() const { return reference_.has_value(); }
  bool is_nothing() const { return !value_ && !reference_; }
  // Throws std::bad_optional_access unless is_value().
  const T& value() const { return value_.value(); }
  T& value() { return value_.value(); }
  std::optional<T>& value_opt() { return value_; }
  SyntaxObjRef reference() const { return *reference_; }

 private:
  std::optional<T> value_;
  std::optional<SyntaxObjRef> reference_;
};

}  // namespace sarnitex::maldrin_syntax
