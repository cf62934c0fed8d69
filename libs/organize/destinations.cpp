#include "organize/destinations.hpp"

#include <cmath>

namespace sarnitex::organize {

DestinationResolver DestinationResolver::with_pages(const cos::Document& document) {
  DestinationResolver r;
  if (auto pages = page_tree_entries(document)) {
    r.page_map.reserve(pages->size());
    for (std::size_t i = 0; i < pages->size(); ++i) r.page_map.insert_or_assign((*pages)[i].id, i);
  }
  return r;
}

std::optional<cos::Array> resolve_destination(DestinationResolver& resolver, const cos::Document& document,
                                              const cos::Object& value, std::uint32_t depth) {
  if (depth >= kMaxDestinationDepth) return std::nullopt;
  cos::SharedObject v = document.resolve(value);
  if (const cos::String* s = v->as_string()) {
    auto found = named_destination(resolver, document, s->bytes);
    return found ? resolve_destination(resolver, document, *found, depth + 1) : std::nullopt;
  }
  if (const cos::Name* n = v->as_name()) {
    auto found = named_destination(resolver, document, n->bytes);
    return found ? resolve_destination(resolver, document, *found, depth + 1) : std::nullopt;
  }
  if (const cos::Array* a = v->as_array()) return *a;
  if (const cos::Dictionary* d = v->as_dictionary()) {
    const cos::Object* dest = d->get("D");
    return dest ? resolve_destination(resolver, document, *dest, depth + 1) : std::nullopt;
  }
  return std::nullopt;
}

std::optional<cos::Object> named_destination(DestinationResolver& resolver, const cos::Document& document,
                                             std::string_view name) {
  if (!resolver.names) resolver.names = destination_name_table(document);
  if (auto it = resolver.names->find(cos::ByteString(name)); it != resolver.names->end()) return it->second.clone();
  const std::optional<cos::ObjectId> root = cos::trailer_root(document.trailer);
  if (!root) return std::nullopt;
  cos::SharedObject catalog = document.object_or_null(root->number, root->generation);
  const cos::Dictionary* c = catalog->dictionary_or_stream_dictionary();
  if (!c) return std::nullopt;
  const cos::Object* dests = c->get("Dests");
  if (!dests) return std::nullopt;
  cos::SharedObject resolved = document.resolve(*dests);
  const cos::Dictionary* d = resolved->dictionary_or_stream_dictionary();
  if (!d) return std::nullopt;
  const cos::Object* found = d->get(name);
  if (!found) return std::nullopt;
  return found->clone();
}

std::optional<std::size_t> destination_page_index(const DestinationResolver& resolver, const cos::Array& elements) {
  if (elements.empty()) return std::nullopt;
  const cos::Object& first = elements.front();
  if (const auto n = first.as_integer()) {
    if (*n >= 0 && static_cast<std::uint64_t>(*n) < resolver.page_map.size()) return static_cast<std::size_t>(*n);
    return std::nullopt;
  }
  if (const auto id = first.as_reference()) {
    if (auto it = resolver.page_map.find(*id); it != resolver.page_map.end()) return it->second;
  }
  return std::nullopt;
}

std::optional<std::size_t> view_operand_count(std::string_view kind) {
  if (kind == "XYZ") return 3;
  if (kind == "Fit" || kind == "FitB") return 0;
  if (kind == "FitH" || kind == "FitV" || kind == "FitBH" || kind == "FitBV") return 1;
  if (kind == "FitR") return 4;
  return std::nullopt;
}

std::optional<DestinationView> destination_view(const cos::Array& elements) {
  if (elements.size() < 2) return std::nullopt;
  const cos::Name* kind = elements[1].as_name();
  if (!kind) return std::nullopt;
  DestinationView view;
  view.kind = kind->bytes;
  for (std::size_t i = 2; i < elements.size() && view.count < 4; ++i) {
    std::optional<double> v;
    if (const auto n = elements[i].as_integer()) v = static_cast<double>(*n);
    else if (const auto* r = std::get_if<double>(&elements[i].value()); r && std::isfinite(*r)) v = *r;
    view.values[view.count++] = v;
  }
  return view;
}

cos::Array xyz_destination(cos::ObjectId page, std::optional<double> left, std::optional<double> top) {
  auto number = [](std::optional<double> v) { return v ? cos::Object(*v) : cos::Object::null(); };
  return cos::Array{cos::Object(page), cos::Object::name("XYZ"), number(left), number(top), cos::Object::null()};
}

}  // namespace sarnitex::organize
