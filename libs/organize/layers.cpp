// Declaring copied optional-content groups in the target with the
// visibility they had in the source's default configuration.
#include <algorithm>

#include "organize/import.hpp"

namespace sarnitex::organize {
namespace {

cos::Array array_of(const cos::Document& document, const cos::Dictionary& d, std::string_view key) {
  if (const cos::Object* v = d.get(key)) {
    cos::SharedObject resolved = document.resolve(*v);
    if (const cos::Array* a = resolved->as_array()) return *a;
  }
  return {};
}

bool holds(const cos::Array& array, const cos::Object& value) {
  return std::any_of(array.begin(), array.end(), [&](const cos::Object& o) { return o.eq(value); });
}

}  // namespace

Result<void> merge_copied_layers(cos::Document& target, const cos::Document& source,
                                 const std::vector<std::pair<cos::ObjectId, cos::ObjectId>>& copied_layers) {
  if (copied_layers.empty()) return {};

  // The source's default state; a damaged declaration reads as all on.
  cos::Array source_on, source_off;
  bool base_off = false;
  if (auto root = cos::trailer_root(source.trailer)) {
    if (auto catalog = source.resolve_dictionary(cos::Object(*root))) {
      if (const cos::Object* oc = catalog->get("OCProperties")) {
        if (auto props = source.resolve_dictionary(*oc)) {
          if (const cos::Object* dv = props->get("D")) {
            if (auto d = source.resolve_dictionary(*dv)) {
              source_on = array_of(source, *d, "ON");
              source_off = array_of(source, *d, "OFF");
              if (const cos::Object* base = d->get("BaseState")) base_off = source.resolve(*base)->is_name("OFF");
            }
          }
        }
      }
    }
  }

  // The target's declaration, read in full before anything is written.
  const auto catalog_id = cos::trailer_root(target.trailer);
  if (!catalog_id) return std::unexpected(OrganizeError::no_page_tree());
  cos::SharedObject catalog = target.object_or_null(catalog_id->number, catalog_id->generation);
  const cos::Dictionary* c = catalog->dictionary_or_stream_dictionary();
  if (!c) return std::unexpected(OrganizeError::no_page_tree());
  cos::Dictionary props;
  std::optional<cos::ObjectId> props_ref;
  if (const cos::Object* value = c->get("OCProperties")) {
    if (auto ref = value->as_reference()) {
      props_ref = ref;
      cos::SharedObject o = target.object_or_null(ref->number, ref->generation);
      if (const cos::Dictionary* d = o->dictionary_or_stream_dictionary()) props = *d;
    } else if (const cos::Dictionary* d = value->as_dictionary()) {
      props = *d;
    }
  }
  cos::Array ocgs = array_of(target, props, "OCGs");
  cos::Dictionary config;
  if (const cos::Object* dv = props.get("D"))
    if (auto d = target.resolve_dictionary(*dv)) config = std::move(*d);
  cos::Array on = array_of(target, config, "ON");
  cos::Array off = array_of(target, config, "OFF");
  cos::Array order = array_of(target, config, "Order");

  for (const auto& [source_id, target_id] : copied_layers) {
    const cos::Object t(target_id);
    const cos::Object s(source_id);
    if (holds(ocgs, t)) continue;
    ocgs.push_back(t);
    order.push_back(t);
    if (holds(source_off, s) || (base_off && !holds(source_on, s))) off.push_back(t);
    else on.push_back(t);
  }

  props.set("OCGs", std::move(ocgs));
  config.set("ON", std::move(on));
  config.set("OFF", std::move(off));
  config.set("Order", std::move(order));
  props.set("D", std::move(config));
  if (props_ref) {
    target.store_object(props_ref->number, props_ref->generation, cos::Object(std::move(props)));
    return {};
  }
  auto changed = editable_copy(target, *catalog_id);
  if (!changed) return std::unexpected(changed.error());
  dictionary_of(*changed)->set("OCProperties", std::move(props));
  return replace_object(target, *catalog_id, std::move(*changed));
}

}  // namespace sarnitex::organize
