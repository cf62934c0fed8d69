#include "sign/signatures.hpp"

#include <unordered_set>
#include <utility>

namespace sarnitex::sign {
namespace {

std::uint64_t key_of(cos::ObjectId id) { return (std::uint64_t{id.number} << 16) | id.generation; }

struct FieldNode {
  cos::ObjectId id;
  std::string name;   // the fully qualified name so far
  bool inherited_sig; // an ancestor's /FT is /Sig
  std::uint32_t depth;
};

// The text of a /T entry, or none.
std::optional<std::string> partial_name(const cos::Dictionary& field) {
  const cos::Object* t = field.get("T");
  if (!t || !t->as_string()) return std::nullopt;
  const std::string& bytes = t->as_string()->bytes;
  return cos::decode_text_string(
      support::ByteView(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace

std::vector<SignatureListing> list_signatures(const cos::Document& document, support::ByteView /*bytes*/,
                                              const TrustStore& /*trust*/, SignatureValidationCache& /*cache*/) {
  std::vector<SignatureListing> out;
  const std::optional<cos::ObjectId> root = cos::trailer_root(document.trailer);
  if (!root) return out;
  const cos::SharedObject catalog = document.object_or_null(root->number, root->generation);
  const cos::Dictionary* catalog_dict = catalog->dictionary_or_stream_dictionary();
  if (!catalog_dict) return out;
  const cos::Object* acroform_entry = catalog_dict->get("AcroForm");
  if (!acroform_entry) return out;
  const cos::SharedObject acroform = document.resolve(*acroform_entry);
  const cos::Dictionary* form = acroform->dictionary_or_stream_dictionary();
  if (!form || !form->get("Fields")) return out;
  const cos::SharedObject fields = document.resolve(*form->get("Fields"));
  const cos::Array* top = fields->as_array();
  if (!top) return out;

  // Depth first in the order the form lists its fields; each node once.
  std::vector<FieldNode> stack;
  for (auto it = top->rbegin(); it != top->rend(); ++it)
    if (auto id = it->as_reference()) stack.push_back(FieldNode{*id, {}, false, 0});
  std::unordered_set<std::uint64_t> visited;
  while (!stack.empty() && visited.size() < kMaxFieldNodes) {
    FieldNode node = std::move(stack.back());
    stack.pop_back();
    if (!visited.insert(key_of(node.id)).second) continue;
    const cos::SharedObject object = document.object_or_null(node.id.number, node.id.generation);
    const cos::Dictionary* field = object->dictionary_or_stream_dictionary();
    if (!field) continue;
    std::string name = node.name;
    if (auto part = partial_name(*field)) name = name.empty() ? *part : name + "." + *part;
    const cos::Object* ft = field->get("FT");
    const bool is_sig = ft ? ft->is_name("Sig") : node.inherited_sig;

    // Kids that are fields (they carry /T) make this node a parent; kids
    // that are only widgets belong to this field.
    std::vector<cos::ObjectId> child_fields;
    if (const cos::Object* kids_entry = field->get("Kids"); kids_entry && node.depth + 1 < kMaxFieldDepth) {
      const cos::SharedObject kids = document.resolve(*kids_entry);
      if (const cos::Array* list = kids->as_array()) {
        for (const cos::Object& kid : *list) {
          const auto id = kid.as_reference();
          if (!id) continue;
          const cos::SharedObject kid_object = document.object_or_null(id->number, id->generation);
          const cos::Dictionary* kid_dict = kid_object->dictionary_or_stream_dictionary();
          if (kid_dict && (kid_dict->get("T") || kid_dict->get("FT") || kid_dict->get("Kids")))
            child_fields.push_back(*id);
        }
      }
    }
    if (!child_fields.empty()) {
      for (auto it = child_fields.rbegin(); it != child_fields.rend(); ++it)
        stack.push_back(FieldNode{*it, name, is_sig, node.depth + 1});
      continue;
    }
    if (!is_sig) continue;
    SignatureListing entry;
    entry.field_name = std::move(name);
    entry.number = node.id.number;
    entry.generation = node.id.generation;
    if (const cos::Object* v = field->get("V")) entry.is_signed = document.resolve(*v)->as_dictionary() != nullptr;
    out.push_back(std::move(entry));
  }
  return out;
}

std::vector<SignatureListing> list_signatures_with_defaults(const cos::Document& document, support::ByteView bytes,
                                                            const TrustStore& trust) {
  SignatureValidationCache cache;
  return list_signatures(document, bytes, trust, cache);
}

}  // namespace sarnitex::sign
