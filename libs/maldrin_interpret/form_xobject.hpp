#pragma once
// Form XObjects: a stream of content with its own resources, matrix and
// bounding box, possibly a transparency group. Decoded content is charged
// against the thread's content budget for as long as the form is held.
#include <cstdint>
#include <optional>
#include <string_view>

#include "bezier/path.hpp"
#include "maldrin_syntax/dict.hpp"
#include "maldrin_syntax/filter.hpp"
#include "maldrin_syntax/object.hpp"

namespace sarnitex::maldrin_interpret {

// One loaded form. Move-only: dropping it gives its budget charge back to
// the thread that loaded it.
class FormXObject {
 public:
  FormXObject() = default;
  FormXObject(FormXObject&& other) noexcept { *this = std::move(other); }
  FormXObject& operator=(FormXObject&& other) noexcept;
  FormXObject(const FormXObject&) = delete;
  FormXObject& operator=(const FormXObject&) = delete;
  ~FormXObject() { release(); }

  // The form dictionary has a "Resources" key, whatever its value.
  bool resources_present = false;
  // "Resources" when it is a dictionary.
  std::optional<maldrin_syntax::SyntaxDict> resources;
  // The decoded content: owned when filters produced it, else a view of the
  // file.
  maldrin_syntax::SyntaxStreamData content;
  // What `content` costs the thread's content budget (0 for a view).
  std::uint64_t budget_charge = 0;
  bezier::Affine matrix = bezier::Affine::identity();
  // "BBox" as written (not normalised).
  float bbox[4] = {0, 0, 0, 0};
  maldrin_syntax::SyntaxDict dict;
  bool has_group = false;
  bool isolated = false;
  bool knockout = false;

 private:
  void release();
};

// Reads a form XObject stream: nothing when the thread's budget is spent
// (the limit flag is set), when its filters fail or pass the remaining
// budget, or when it has no usable "BBox".
std::optional<FormXObject> load_form_xobject(const maldrin_syntax::SyntaxStream& stream);

// The form's "Group" is a dictionary with a "CS" key.
bool group_has_color_space(const maldrin_syntax::SyntaxDict& form);
// The form's "Group" names "CMYK" or "DeviceCMYK" as its "CS".
bool group_is_cmyk(const maldrin_syntax::SyntaxDict& form);

}  // namespace sarnitex::maldrin_interpret
