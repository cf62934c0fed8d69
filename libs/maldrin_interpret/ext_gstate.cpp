#include "maldrin_interpret/ext_gstate.hpp"

#include <array>
#include <cmath>
#include <vector>

#include "maldrin_interpret/interpret.hpp"
#include "maldrin_syntax/resolve.hpp"

namespace sarnitex::maldrin_interpret {

namespace ms = maldrin_syntax;

namespace {

constexpr std::array<std::string_view, 16> kBlendModes = {
    "Normal",    "Multiply",  "Screen",     "Overlay", "Darken", "Lighten",    "ColorDodge", "ColorBurn",
    "HardLight", "SoftLight", "Difference", "Exclusion", "Hue",  "Saturation", "Color",      "Luminosity"};

std::optional<float> number_f32(const ms::SyntaxDict& dict, std::string_view key) {
  const std::optional<SyntaxNumber> n = dict.get<SyntaxNumber>(key);
  if (!n) return std::nullopt;
  return static_cast<float>(n->as_f64());
}

std::vector<float> leading_numbers(const ms::SyntaxArray& array) {
  std::vector<float> out;
  ms::SyntaxArrayIter it = array.iter();
  while (std::optional<ms::SyntaxObject> element = array_next_object(it)) {
    const SyntaxNumber* n = element->get_if<SyntaxNumber>();
    if (!n) break;
    out.push_back(static_cast<float>(n->as_f64()));
  }
  return out;
}

void apply_dash(const ms::SyntaxDict& dict, GraphicsState& s) {
  const std::optional<ms::SyntaxArray> value = dict.get<ms::SyntaxArray>("D");
  if (!value) return;
  ms::SyntaxArrayIter it = value->iter();
  const std::optional<ms::SyntaxObject> first = array_next_object(it);
  const std::optional<ms::SyntaxObject> second = first ? array_next_object(it) : std::nullopt;
  const ms::SyntaxArray* dashes = first ? first->get_if<ms::SyntaxArray>() : nullptr;
  const SyntaxNumber* phase = second ? second->get_if<SyntaxNumber>() : nullptr;
  if (!dashes || !phase) return;
  s.dash_phase = static_cast<float>(phase->as_f64());
  s.dash_array = normalize_dash_array(leading_numbers(*dashes));
}

void apply_blend(const ms::SyntaxDict& dict, GraphicsState& s) {
  const std::optional<ms::SyntaxObject> value = dict.get<ms::SyntaxObject>("BM");
  if (!value) return;
  s.blend_mode = 0;
  if (const ms::SyntaxName* name = value->get_if<ms::SyntaxName>()) {
    s.blend_mode = blend_mode_from_name(name->str()).value_or(0);
  } else if (const ms::SyntaxArray* names = value->get_if<ms::SyntaxArray>()) {
    ms::SyntaxArrayIter it = names->iter();
    while (std::optional<ms::SyntaxObject> element = array_next_object(it)) {
      const ms::SyntaxName* n = element->get_if<ms::SyntaxName>();
      if (!n) break;
      if (std::optional<BlendMode> mode = blend_mode_from_name(n->str())) {
        s.blend_mode = *mode;
        break;
      }
    }
  }
}

void apply_transfer(const ms::SyntaxDict& dict, GraphicsState& s) {
  // TR2 wins whenever it is there.
  const bool has_tr2 = !dict.get_unresolved<ms::SyntaxObject>("TR2").is_nothing();
  const std::optional<ms::SyntaxObject> value = dict.get<ms::SyntaxObject>(has_tr2 ? "TR2" : "TR");
  if (!value) return;
  if (value->get_if<ms::SyntaxName>()) {
    s.transfer_function.reset();
    return;
  }
  if (const ms::SyntaxArray* array = value->get_if<ms::SyntaxArray>()) {
    TransferFunction::PerComponent per;
    ms::SyntaxArrayIter it = array->iter();
    for (Function& f : per.functions) {
      const std::optional<ms::SyntaxObject> element = array_next_object(it);
      std::optional<Function> parsed = element ? Function::create(*element) : std::nullopt;
      if (!parsed) return;
      f = std::move(*parsed);
    }
    s.transfer_function = TransferFunction{std::move(per)};
    return;
  }
  if (std::optional<Function> f = Function::create(*value)) s.transfer_function = TransferFunction{TransferFunction::Single{std::move(*f)}};
}

}  // namespace

std::optional<BlendMode> blend_mode_from_name(std::string_view name) {
  for (std::size_t i = 0; i < kBlendModes.size(); ++i)
    if (kBlendModes[i] == name) return static_cast<BlendMode>(i);
  return std::nullopt;
}

DashArray normalize_dash_array(std::span<const float> values) {
  bool any_nonzero = false;
  for (const float v : values) {
    if (!std::isfinite(v) || v < 0) return {};
    any_nonzero = any_nonzero || v != 0;
  }
  if (!any_nonzero) return {};
  DashArray out;
  for (const float v : values) out.push_back(v == 0 ? 0.01f : v);
  return out;
}

void apply_soft_mask_entry(const ms::SyntaxObject& value, InterpreterContext& context,
                           const ms::SharedResources& resources) {
  GraphicsState& s = context.state();
  if (const ms::SyntaxName* name = value.get_if<ms::SyntaxName>()) {
    if (name->str() == "None") s.soft_mask = nullptr;
    return;
  }
  const ms::SyntaxDict* dict = value.get_if<ms::SyntaxDict>();
  if (!dict) {
    s.soft_mask = nullptr;
    return;
  }
  const bezier::Rect clip = context.clip_boxes.empty() ? bezier::Rect{0, 0, 1, 1} : context.clip_boxes.back();
  const CacheKey id = soft_mask_id(clip, hash_dict_bytes(dict), hash_transform(s.ctm),
                                   hash_resources_identity(resources.get()), context.form_depth + 1);
  auto& known = interpreter_thread_state().soft_masks;
  if (const auto it = known.find(id); it != known.end()) {
    if (SharedSoftMask mask = it->second.lock()) {
      s.soft_mask = std::move(mask);
      return;
    }
  }
  std::optional<SoftMask> mask = SoftMask::from_dict(*dict, context, resources);
  if (!mask) {
    s.soft_mask = nullptr;
    return;
  }
  SharedSoftMask shared = std::make_shared<const SoftMask>(std::move(*mask));
  if (known.size() >= 1024) std::erase_if(known, [](const auto& entry) { return entry.second.expired(); });
  if (known.size() < 1024) known.insert_or_assign(id, shared);
  context.state().soft_mask = std::move(shared);
}

void apply_ext_gstate(const ms::SyntaxDict& dict, InterpreterContext& context, const ms::SharedResources& resources) {
  GraphicsState& s = context.state();
  if (const std::optional<float> w = number_f32(dict, "LW")) s.line_width = std::isfinite(*w) && *w > 0 ? *w : 0;
  if (const std::optional<SyntaxNumber> n = dict.get<SyntaxNumber>("LC")) s.line_cap = line_cap_from_operand(operand_integer(*n));
  if (const std::optional<SyntaxNumber> n = dict.get<SyntaxNumber>("LJ")) s.line_join = line_join_from_operand(operand_integer(*n));
  if (const std::optional<float> ml = number_f32(dict, "ML")) s.miter_limit = *ml;
  if (const std::optional<float> a = number_f32(dict, "CA")) s.stroke_alpha = *a;
  if (const std::optional<float> a = number_f32(dict, "ca")) s.fill_alpha = *a;
  apply_dash(dict, s);
  apply_blend(dict, s);
  apply_transfer(dict, s);
  // "Font": a font dictionary and a size, loaded as Tf loads its font.
  if (const std::optional<ms::SyntaxArray> font = dict.get<ms::SyntaxArray>("Font")) {
    ms::SyntaxArrayIter it = font->iter();
    const std::optional<ms::SyntaxObject> first = array_next_object(it);
    const std::optional<ms::SyntaxObject> second = first ? array_next_object(it) : std::nullopt;
    if (first && first->get_if<ms::SyntaxDict>() && second && second->get_if<SyntaxNumber>()) {
      s.font_size = static_cast<float>(second->get_if<SyntaxNumber>()->as_f64());
      select_font_dict(context, *first->get_if<ms::SyntaxDict>());
    }
  }
  if (const std::optional<ms::SyntaxObject> smask = dict.get<ms::SyntaxObject>("SMask"))
    apply_soft_mask_entry(*smask, context, resources);
}

}  // namespace sarnitex::maldrin_interpret
