#pragma once
// GoogleTest printers for the reader's values (tests only).
#include <ostream>

#include "corvane/error.hpp"
#include "corvane/object.hpp"

namespace sarnitex::corvane {

inline void PrintTo(const CorvaneError& e, std::ostream* os) { *os << e.debug(); }
inline void PrintTo(const CorvaneObjectId& id, std::ostream* os) { *os << "(" << id.number << ", " << id.generation << ")"; }
inline void PrintTo(const CorvaneObject& o, std::ostream* os) {
  *os << o.type_name();
  if (auto* i = o.as_integer()) *os << " " << *i;
  if (auto* r = o.as_real()) *os << " " << *r;
  if (auto* n = o.as_name()) *os << " /" << n->bytes;
  if (auto* s = o.as_string()) *os << " (" << s->bytes << ")";
  if (auto* r = o.as_reference()) *os << " " << r->number << " " << r->generation << " R";
}

}  // namespace sarnitex::corvane
