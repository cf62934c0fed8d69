#include "forms/fields.hpp"

#include <fmt/format.h>

#include <functional>
#include <set>

namespace sarnitex::forms {
namespace {

constexpr int kMaxDepth = 32;
constexpr std::size_t kMaxFields = 100'000;

struct Walker {
  const cos::Document& document;
  std::vector<FormField> fields;
  std::set<std::pair<std::uint32_t, std::uint16_t>> seen;

  cos::SharedObject resolve(const cos::Object& o) const { return document.resolve(o); }

  // Whether a kid is a field (it has a partial name) rather than a widget.
  bool is_field(const cos::Dictionary& d) const { return d.get("T") != nullptr; }

  void walk(const cos::Object& node_ref, const std::string& parent_name, const std::string& parent_type,
            std::int64_t parent_flags, int depth) {
    if (depth > kMaxDepth || fields.size() >= kMaxFields) return;
    std::optional<cos::ObjectId> id = node_ref.as_reference();
    if (id && !seen.insert({id->number, id->generation}).second) return;
    const cos::SharedObject node = resolve(node_ref);
    if (!node) return;
    const cos::Dictionary* d = node->as_dictionary();
    if (!d) return;
    std::string name = parent_name;
    if (const cos::Object* t = d->get("T")) {
      if (const cos::SharedObject tv = resolve(*t); tv && tv->as_string()) {
        const std::string part = cos::decode_text_string(tv->as_string()->bytes);
        name = name.empty() ? part : name + "." + part;
      }
    }
    std::string type = parent_type;
    if (auto ft = d->get_name("FT")) type = std::string(*ft);
    std::int64_t flags = parent_flags;
    if (const cos::Object* ff = d->get("Ff")) {
      if (const cos::SharedObject fv = resolve(*ff); fv && fv->as_integer()) flags = *fv->as_integer();
    }
    std::vector<cos::Object> field_kids;
    FormField field{name, id, type, flags, {}};
    if (d->get_name("Subtype") == std::optional<std::string_view>("Widget") && id) field.widgets.push_back(*id);
    if (const cos::Object* kids_ref = d->get("Kids")) {
      if (const cos::SharedObject kids = resolve(*kids_ref); kids && kids->as_array()) {
        for (const cos::Object& kid : *kids->as_array()) {
          const cos::SharedObject k = resolve(kid);
          if (!k || !k->as_dictionary()) continue;
          if (is_field(*k->as_dictionary())) field_kids.push_back(kid);
          else if (auto kid_id = kid.as_reference()) field.widgets.push_back(*kid_id);
        }
      }
    }
    if (field_kids.empty()) {
      fields.push_back(std::move(field));
      return;
    }
    for (const cos::Object& kid : field_kids) walk(kid, name, type, flags, depth + 1);
  }
};

const cos::Dictionary* acroform_of(const cos::Document& document, cos::SharedObject& holder) {
  const cos::Object* root = document.trailer.get("Root");
  if (!root) return nullptr;
  const cos::SharedObject catalog = document.resolve(*root);
  if (!catalog || !catalog->as_dictionary()) return nullptr;
  const cos::Object* form = catalog->as_dictionary()->get("AcroForm");
  if (!form) return nullptr;
  holder = document.resolve(*form);
  return holder ? holder->as_dictionary() : nullptr;
}

// Changes one dictionary object (or a stream's dictionary) in place.
std::expected<void, FormError> change_dictionary(cos::Document& document, cos::ObjectId id,
                                                 const std::function<void(cos::Dictionary&)>& change) {
  auto object = document.object(id.number, id.generation);
  if (!object) return std::unexpected(FormError::cos(object.error()));
  cos::Object copy = (*object)->clone();
  cos::Dictionary* d = copy.as_dictionary();
  if (!d && copy.as_stream()) d = &copy.as_stream()->dictionary;
  if (!d) return std::unexpected(FormError::text(fmt::format("object {} is not a dictionary", id.number)));
  change(*d);
  if (auto r = document.replace_object(id, std::move(copy)); !r) return std::unexpected(FormError::cos(r.error()));
  return {};
}

}  // namespace

std::string FormError::message() const {
  switch (kind_) {
    case Kind::NoFields: return "the document has no form fields";
    case Kind::NoSuchField: return fmt::format("there is no field named {}", text_);
    case Kind::ReadOnly: return fmt::format("{} is read-only", text_);
    case Kind::Message:
    case Kind::Cos: return text_;
  }
  return text_;
}

std::vector<FormField> read_form_widgets(const cos::Document& document) {
  cos::SharedObject holder;
  const cos::Dictionary* form = acroform_of(document, holder);
  if (!form) return {};
  const cos::Object* fields_ref = form->get("Fields");
  if (!fields_ref) return {};
  const cos::SharedObject fields = document.resolve(*fields_ref);
  if (!fields || !fields->as_array()) return {};
  Walker walker{document, {}, {}};
  for (const cos::Object& f : *fields->as_array()) walker.walk(f, "", "", 0, 0);
  return std::move(walker.fields);
}

std::expected<void, FormError> clear_password_field_values(cos::Document& document) {
  for (const FormField& field : read_form_widgets(document)) {
    if (field.field_type != "Tx" || (field.flags & kPasswordFlag) == 0) continue;
    if (!field.id)
      return std::unexpected(FormError::text(fmt::format("the password field {} could not be emptied", field.name)));
    // A field without a typed value has nothing to empty.
    const cos::SharedObject object = document.object_or_null(field.id->number, field.id->generation);
    const cos::Dictionary* own = object ? object->dictionary_or_stream_dictionary() : nullptr;
    const cos::Object* value = own ? own->get("V") : nullptr;
    if (!value) continue;
    if (const cos::SharedObject v = document.resolve(*value); v && v->as_string() && v->as_string()->bytes.empty())
      continue;
    auto cleared = change_dictionary(document, *field.id, [](cos::Dictionary& d) {
      d.set("V", cos::Object::string(""));
    });
    if (!cleared) return cleared;
    for (const cos::ObjectId widget : field.widgets) {
      // An empty form XObject as the widget's normal appearance.
      cos::Dictionary form;
      form.set("Type", cos::Object::name("XObject"));
      form.set("Subtype", cos::Object::name("Form"));
      form.set("BBox", cos::Object(cos::Array{0, 0, 0, 0}));
      form.set("Length", 0);
      const std::uint32_t empty = document.add_object(cos::Object(cos::Stream::make(std::move(form), {})));
      auto redrawn = change_dictionary(document, widget, [&](cos::Dictionary& d) {
        if (!d.get("AP")) return;
        cos::Dictionary ap;
        ap.set("N", cos::Object::reference(empty, 0));
        d.set("AP", cos::Object(std::move(ap)));
      });
      if (!redrawn) return redrawn;
    }
  }
  return {};
}

FieldValues read_field_values(const cos::Document& document) {
  FieldValues values;
  for (const FormField& field : read_form_widgets(document)) {
    if (!field.id) continue;
    const cos::SharedObject object = document.object_or_null(field.id->number, field.id->generation);
    const cos::Dictionary* d = object ? object->dictionary_or_stream_dictionary() : nullptr;
    if (!d) continue;
    if (const cos::Object* v = d->get("V")) values.emplace_back(field.name, v->clone());
  }
  return values;
}

std::expected<void, FormError> restore_field_values(cos::Document& document, const FieldValues& values) {
  const std::vector<FormField> fields = read_form_widgets(document);
  for (const auto& [name, value] : values) {
    for (const FormField& field : fields) {
      if (field.name != name || !field.id) continue;
      const cos::SharedObject object = document.object_or_null(field.id->number, field.id->generation);
      const cos::Dictionary* d = object ? object->dictionary_or_stream_dictionary() : nullptr;
      if (!d) continue;
      if (const cos::Object* v = d->get("V"); v && v->eq(value)) continue;
      auto r = change_dictionary(document, *field.id, [&](cos::Dictionary& dict) { dict.set("V", value.clone()); });
      if (!r) return r;
    }
  }
  return {};
}

}  // namespace sarnitex::forms
