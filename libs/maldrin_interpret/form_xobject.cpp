#include "maldrin_interpret/form_xobject.hpp"

#include <algorithm>

#include "maldrin_interpret/thread_state.hpp"
#include "maldrin_syntax/kinds.hpp"
#include "maldrin_syntax/resolve.hpp"

namespace sarnitex::maldrin_interpret {

namespace ms = maldrin_syntax;

namespace {

void give_back_budget(std::uint64_t charge) {
  if (charge == 0) return;
  std::uint64_t& budget = interpreter_thread_state().content_budget;
  budget = charge > kDecodedContentBudget - std::min(budget, kDecodedContentBudget) ? kDecodedContentBudget
                                                                                     : budget + charge;
}

std::optional<ms::SyntaxDict> group_dict(const ms::SyntaxDict& form) { return form.get<ms::SyntaxDict>("Group"); }

}  // namespace

FormXObject& FormXObject::operator=(FormXObject&& other) noexcept {
  if (this == &other) return *this;
  release();
  resources_present = other.resources_present;
  resources = std::move(other.resources);
  content = std::move(other.content);
  budget_charge = std::exchange(other.budget_charge, 0);
  matrix = other.matrix;
  std::copy(std::begin(other.bbox), std::end(other.bbox), bbox);
  dict = std::move(other.dict);
  has_group = other.has_group;
  isolated = other.isolated;
  knockout = other.knockout;
  other.content = ms::SyntaxStreamData();
  return *this;
}

void FormXObject::release() {
  give_back_budget(std::exchange(budget_charge, 0));
  content = ms::SyntaxStreamData();
}

std::optional<FormXObject> load_form_xobject(const ms::SyntaxStream& stream) {
  InterpreterThreadState& thread = interpreter_thread_state();
  if (thread.content_budget == 0) {
    thread.limit_reached = true;
    return std::nullopt;
  }
  const ms::SyntaxDict& dict = stream.dict();
  // A form that cannot draw is refused before its content is decoded.
  const std::optional<ms::FixedArray<float, 4>> bbox = dict.get<ms::FixedArray<float, 4>>("BBox");
  if (!bbox) return std::nullopt;

  // Content known to pass the filter layer's cap is not decoded again.
  const std::pair<const std::uint8_t*, std::size_t> data_key{stream.data().data(), stream.data().size()};
  if (std::find(thread.oversized_content.begin(), thread.oversized_content.end(), data_key) !=
      thread.oversized_content.end()) {
    thread.limit_reached = true;
    return std::nullopt;
  }
  // One byte more than the budget allows tells content that passes it from
  // content that fills it exactly.
  const std::uint64_t limit =
      thread.content_budget < ms::kFilterOutputLimit ? thread.content_budget + 1 : ms::kNoDecodeLimit;
  std::expected<ms::DecodedStream, ms::SyntaxFilterFailure> decoded =
      ms::maldrin_decode_stream(stream, ms::maldrin_stream_raw_data(stream), ms::ImageDecodeParams{}, limit);
  if (!decoded) return std::nullopt;

  FormXObject form;
  form.content = std::move(decoded->bytes);
  if (!form.content.is_borrowed()) {
    const std::uint64_t size = form.content.size();
    if (size >= ms::kFilterOutputLimit) {
      // Cut off by the filter layer: the content is not whole, and never
      // will be on this page.
      if (thread.oversized_content.size() < 4096) thread.oversized_content.push_back(data_key);
      thread.limit_reached = true;
      return std::nullopt;
    }
    if (size > thread.content_budget) {
      // Held at once with what is already loaded it would pass the budget.
      thread.limit_reached = true;
      return std::nullopt;
    }
    form.budget_charge = size;
    thread.content_budget -= size;
  }
  form.resources_present = dict.contains_key("Resources");
  if (form.resources_present) form.resources = dict.get<ms::SyntaxDict>("Resources");
  if (const auto m = dict.get<ms::FixedArray<double, 6>>("Matrix"))
    form.matrix = bezier::Affine{(*m)[0], (*m)[1], (*m)[2], (*m)[3], (*m)[4], (*m)[5]};
  for (int i = 0; i < 4; ++i) form.bbox[i] = (*bbox)[i];
  form.dict = dict;
  if (const std::optional<ms::SyntaxDict> group = group_dict(dict)) {
    form.has_group = true;
    form.isolated = group->get<bool>("I").value_or(false);
    form.knockout = group->get<bool>("K").value_or(false);
  }
  return form;
}

bool group_has_color_space(const ms::SyntaxDict& form) {
  const std::optional<ms::SyntaxDict> group = group_dict(form);
  return group && group->contains_key("CS");
}

bool group_is_cmyk(const ms::SyntaxDict& form) {
  const std::optional<ms::SyntaxDict> group = group_dict(form);
  if (!group) return false;
  const std::optional<ms::SyntaxName> name = group->get<ms::SyntaxName>("CS");
  return name && (name->str() == "CMYK" || name->str() == "DeviceCMYK");
}

}  // namespace sarnitex::maldrin_interpret
