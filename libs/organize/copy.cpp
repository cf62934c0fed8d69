// The object copier: indirect objects of a source document copied into a
// target with fresh numbers, each once, stream data shared and never
// decoded; annotations finished for their new pages afterwards.
#include <fmt/format.h>

#include "organize/import.hpp"

namespace sarnitex::organize {
namespace {

bool is_annotation(const cos::Dictionary& d) {
  const cos::Object* type = d.get("Type");
  if (type) return type->is_name("Annot");
  return d.find("Subtype") && d.find("Rect");
}

bool is_form_field(const cos::Dictionary& d) { return d.find("FT") || (d.find("T") && d.find("Kids")); }

bool is_form_action(const cos::Dictionary& d) {
  const cos::Object* s = d.get("S");
  return s && (s->is_name("Hide") || s->is_name("ResetForm") || s->is_name("SubmitForm"));
}

// The elements of a resolved value: an array's elements, else the entry itself.
std::vector<cos::Object> as_list(const cos::Document& source, const cos::Object& entry) {
  cos::SharedObject resolved = source.resolve(entry);
  if (const cos::Array* a = resolved->as_array()) return *a;
  return {entry};
}

cos::Array filter_by_scope(const std::vector<cos::Object>& items, const IdSet& scope) {
  cos::Array out;
  for (const cos::Object& item : items) {
    const auto ref = item.as_reference();
    if (!ref || scope.contains(*ref)) out.push_back(item);
  }
  return out;
}

// Depth bookkeeping that lowers the depth whatever way the copy ends.
struct DepthGuard {
  std::uint64_t& depth;
  ~DepthGuard() {
    if (depth > 0) --depth;
  }
};

Result<cos::Dictionary> copy_dictionary(ObjectCopier& copier, cos::Document& target, const cos::Dictionary& source,
                                        std::optional<cos::ObjectId> current) {
  const bool annotation = is_annotation(source);
  const bool field = is_form_field(source);
  const bool action = is_form_action(source);
  cos::Dictionary out;
  out.reserve(source.size());
  for (const cos::DictEntry& entry : source.entries()) {
    const std::string& key = entry.key;
    if (annotation && (key == "P" || key == "StructParent")) continue;
    if (annotation && (key == "A" || key == "Dest")) {
      out.set(key, entry.value);  // translated by the finishing pass
      continue;
    }
    if (field && copier.field_scope && key == "Kids") {
      cos::SharedObject kids = copier.source->resolve(entry.value);
      cos::Array filtered;
      if (const cos::Array* a = kids->as_array()) filtered = filter_by_scope(*a, *copier.field_scope);
      auto copied = copy_object(copier, target, cos::Object(std::move(filtered)));
      if (!copied) return std::unexpected(copied.error());
      out.set(key, std::move(*copied));
      continue;
    }
    if (action && copier.field_scope && (key == "T" || key == "Fields")) {
      cos::Array filtered = filter_by_scope(as_list(*copier.source, entry.value), *copier.field_scope);
      auto copied = copy_object(copier, target, cos::Object(std::move(filtered)));
      if (!copied) return std::unexpected(copied.error());
      out.set(key, std::move(*copied));
      continue;
    }
    auto copied = copy_object(copier, target, entry.value);
    if (!copied) return std::unexpected(copied.error());
    out.set(key, std::move(*copied));
  }
  if (current) {
    if (annotation) copier.pending_annotations.push_back(*current);
    if (field && !source.find("Parent")) copier.root_fields.push_back(*current);
  }
  return out;
}

}  // namespace

ObjectCopier ObjectCopier::for_repeated_page(const ObjectCopier& main) {
  ObjectCopier c(*main.source);
  c.page_map = main.page_map;
  c.field_scope = main.field_scope;
  return c;
}

Result<cos::Object> copy_object(ObjectCopier& copier, cos::Document& target, const cos::Object& value,
                                std::optional<cos::ObjectId> current) {
  using T = cos::Object::Type;
  switch (value.type()) {
    case T::Null:
    case T::Boolean:
    case T::Integer:
    case T::Real:
    case T::String:
    case T::Name:
      return value;
    default:
      break;
  }
  if (copier.field_scope && skips_form_action(copier, value)) return cos::Object();
  if (copier.depth >= kMaxCopyDepth)
    return std::unexpected(
        OrganizeError::invalid(fmt::format("the pages refer to objects nested more than {} levels deep", kMaxCopyDepth)));
  ++copier.depth;
  DepthGuard guard{copier.depth};

  switch (value.type()) {
    case T::Array: {
      cos::Array out;
      out.reserve(value.as_array()->size());
      for (const cos::Object& element : *value.as_array()) {
        auto copied = copy_object(copier, target, element);
        if (!copied) return std::unexpected(copied.error());
        out.push_back(std::move(*copied));
      }
      return cos::Object(std::move(out));
    }
    case T::Dictionary: {
      auto d = copy_dictionary(copier, target, *value.as_dictionary(), current);
      if (!d) return std::unexpected(d.error());
      return cos::Object(std::move(*d));
    }
    case T::Stream: {
      const cos::Stream& s = *value.as_stream();
      if (copier.source->stream_left_encrypted(s.dictionary))
        return std::unexpected(OrganizeError::invalid(
            "an attached file is encrypted and the document was opened without its password: open it with the "
            "password to copy it"));
      auto d = copy_dictionary(copier, target, s.dictionary, std::nullopt);
      if (!d) return std::unexpected(d.error());
      return cos::Object(cos::Stream(std::move(*d), s.buffer, s.start, s.end));
    }
    case T::Reference: {
      auto id = copy_reference(copier, target, *value.as_reference());
      if (!id) return std::unexpected(id.error());
      return cos::Object(*id);
    }
    default:
      return value;
  }
}

Result<cos::ObjectId> copy_reference(ObjectCopier& copier, cos::Document& target, cos::ObjectId id) {
  if (auto it = copier.copied.find(id); it != copier.copied.end()) return it->second;
  const cos::ObjectId reserved{target.add_object(cos::Object()), 0};
  copier.copied.emplace(id, reserved);
  cos::SharedObject object = copier.source->object_or_null(id.number, id.generation);
  if (const cos::Dictionary* d = object->dictionary_or_stream_dictionary()) {
    const cos::Object* type = d->get("Type");
    if (type && type->is_name("OCG")) copier.copied_layers.emplace_back(id, reserved);
  }
  auto copy = copy_object(copier, target, *object, reserved);
  if (!copy) return std::unexpected(copy.error());
  target.store_object_sharing(reserved.number, reserved.generation, std::move(*copy));
  return reserved;
}

bool skips_form_action(const ObjectCopier& copier, const cos::Object& value) {
  if (!copier.field_scope) return false;
  if (auto ref = value.as_reference(); ref && copier.copied.contains(*ref)) return false;
  cos::SharedObject resolved = copier.source->resolve(value);
  const cos::Dictionary* d = resolved->as_dictionary();
  if (!d) return false;
  const cos::Object* s = d->get("S");
  if (!s || !(s->is_name("SubmitForm") || s->is_name("ResetForm"))) return false;
  if (const cos::Object* flags = d->get("Flags")) {
    if (auto v = cos::integral_value(*flags); v && (*v & 1)) return false;
  }
  const cos::Object* fields = d->get("Fields");
  if (!fields) return false;
  const std::vector<cos::Object> list = as_list(*copier.source, *fields);
  if (list.empty()) return false;
  for (const cos::Object& item : list) {
    const auto ref = item.as_reference();
    if (!ref || copier.field_scope->contains(*ref)) return false;
  }
  return true;
}

namespace {

std::optional<cos::Object> find_in_name_tree(const cos::Document& source, const cos::Object& node,
                                             std::string_view name, unsigned level, IdSet& visited) {
  if (level > 32) return std::nullopt;
  if (auto ref = node.as_reference()) {
    if (!visited.insert(*ref).second) return std::nullopt;
  }
  cos::SharedObject resolved = source.resolve(node);
  const cos::Dictionary* d = resolved->dictionary_or_stream_dictionary();
  if (!d) return std::nullopt;
  if (const cos::Object* names = d->get("Names")) {
    cos::SharedObject array = source.resolve(*names);
    if (const cos::Array* a = array->as_array()) {
      for (std::size_t i = 0; i + 1 < a->size(); i += 2) {
        const cos::String* key = (*a)[i].as_string();
        if (key && key->bytes == name) return *source.resolve((*a)[i + 1]);
      }
    }
  }
  if (const cos::Object* kids = d->get("Kids")) {
    cos::SharedObject array = source.resolve(*kids);
    if (const cos::Array* a = array->as_array()) {
      for (const cos::Object& kid : *a)
        if (auto found = find_in_name_tree(source, kid, name, level + 1, visited)) return found;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<cos::Object> lookup_named_destination(const cos::Document& source, std::string_view name) {
  const auto root = cos::trailer_root(source.trailer);
  if (!root) return std::nullopt;
  cos::SharedObject catalog = source.object_or_null(root->number, root->generation);
  const cos::Dictionary* c = catalog->dictionary_or_stream_dictionary();
  if (!c) return std::nullopt;
  if (const cos::Object* dests = c->get("Dests")) {
    cos::SharedObject resolved = source.resolve(*dests);
    if (const cos::Dictionary* d = resolved->as_dictionary()) {
      if (const cos::Object* value = d->get(name)) return *source.resolve(*value);
    }
  }
  if (const cos::Object* names = c->get("Names")) {
    cos::SharedObject resolved = source.resolve(*names);
    if (const cos::Dictionary* n = resolved->dictionary_or_stream_dictionary()) {
      if (const cos::Object* tree = n->get("Dests")) {
        IdSet visited;
        return find_in_name_tree(source, *tree, name, 0, visited);
      }
    }
  }
  return std::nullopt;
}

std::optional<cos::Array> translate_destination(const ObjectCopier& copier, const cos::Object& destination,
                                                unsigned steps) {
  cos::Object value = destination;
  for (unsigned looked = steps; looked < 5; ++looked) {
    if (const cos::Dictionary* d = value.as_dictionary()) {
      const cos::Object* inner = d->get("D");
      if (!inner) return std::nullopt;
      value = *inner;
    } else if (value.as_name() || value.as_string()) {
      const std::string& bytes = value.as_name() ? value.as_name()->bytes : value.as_string()->bytes;
      auto found = lookup_named_destination(*copier.source, bytes);
      if (!found) return std::nullopt;
      value = std::move(*found);
    } else if (value.as_reference()) {
      value = *copier.source->resolve(value);
    } else if (const cos::Array* a = value.as_array()) {
      if (a->empty()) return std::nullopt;
      const auto page = (*a)[0].as_reference();
      if (!page) return std::nullopt;
      auto it = copier.page_map.find(*page);
      if (it == copier.page_map.end()) return std::nullopt;
      cos::Array out = *a;
      out[0] = cos::Object(it->second);
      return out;
    } else {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

Result<void> finish_copied_annotations(ObjectCopier& copier, cos::Document& target, const IdMap& annotation_pages) {
  // Annotations that a copied action brings along are finished in a further
  // round, so no link is left naming objects of the source.
  std::vector<cos::ObjectId> round = std::move(copier.pending_annotations);
  copier.pending_annotations.clear();
  while (!round.empty()) {
    std::vector<cos::ObjectId> next;
    for (const cos::ObjectId id : round) {
      cos::SharedObject object = target.object_or_null(id.number, id.generation);
      const cos::Dictionary* stored = object->dictionary_or_stream_dictionary();
      if (!stored) continue;
      cos::Dictionary d = *stored;
      if (auto it = annotation_pages.find(id); it != annotation_pages.end()) d.set("P", cos::Object(it->second));
      if (const cos::Object* dest = d.get("Dest")) {
        cos::SharedObject resolved = copier.source->resolve(*dest);
        if (auto translated = translate_destination(copier, *resolved)) d.set("Dest", std::move(*translated));
        else d.remove("Dest");
      }
      if (const cos::Object* a = d.get("A")) {
        cos::SharedObject resolved = copier.source->resolve(*a);
        const cos::Dictionary* action = resolved->dictionary_or_stream_dictionary();
        const cos::Object* s = action ? action->get("S") : nullptr;
        if (!action) {
          d.remove("A");
        } else if (s && s->is_name("GoTo")) {
          const cos::Object* inner = action->get("D");
          std::optional<cos::Array> translated = inner ? translate_destination(copier, *inner) : std::nullopt;
          if (translated) {
            cos::Dictionary go;
            go.set("S", cos::Object::name("GoTo"));
            go.set("D", std::move(*translated));
            d.set("A", std::move(go));
          } else {
            d.remove("A");
          }
        } else if (skips_form_action(copier, *resolved)) {
          d.remove("A");
        } else {
          ObjectCopier temporary(*copier.source);
          temporary.copied = std::move(copier.copied);
          temporary.field_scope = copier.field_scope;
          auto copied = copy_object(temporary, target, cos::Object(*action));
          copier.copied = std::move(temporary.copied);
          if (!copied) return std::unexpected(copied.error());
          d.set("A", std::move(*copied));
          next.insert(next.end(), temporary.pending_annotations.begin(), temporary.pending_annotations.end());
        }
      }
      const cos::Object original = *object;
      if (original.as_stream()) {
        cos::Stream s = *original.as_stream();
        s.dictionary = std::move(d);
        target.store_object_sharing(id.number, id.generation, cos::Object(std::move(s)));
      } else {
        target.store_object_sharing(id.number, id.generation, cos::Object(std::move(d)));
      }
    }
    round = std::move(next);
  }
  return {};
}

}  // namespace sarnitex::organize
