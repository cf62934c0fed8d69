#include "maldrin_interpret/fixed_paint.hpp"

#include "maldrin_interpret/operation.hpp"
#include "maldrin_syntax/lexer.hpp"

namespace sarnitex::maldrin_interpret {

std::array<bezier::PathEl, 5> rect_as_path(const bezier::Rect& r) {
  return {bezier::PathEl::move_to({r.x0, r.y0}), bezier::PathEl::line_to({r.x1, r.y0}),
          bezier::PathEl::line_to({r.x1, r.y1}), bezier::PathEl::line_to({r.x0, r.y1}), bezier::PathEl::close()};
}

bool glyph_procedure_is_coloured(support::ByteView procedure) {
  maldrin_syntax::ContentLexer lexer(procedure, true);
  // Every operation before the first d0 or d1 is read and dropped.
  while (const std::optional<TypedOperation> op = maldrin_interpret::read_typed_operation(lexer)) {
    if (op->name == "d0") return true;
    if (op->name == "d1") return false;
  }
  return false;
}

}  // namespace sarnitex::maldrin_interpret
