// De-duplication of shared objects: identical fonts, images and other
// resources are merged into the earliest equal object. Equality is decided
// by comparison; a keyed 64-bit fingerprint only picks the bucket, so
// crafted files can't crowd one bucket. Stream data is hashed once per call
// and never decoded.
#include <algorithm>
#include <array>
#include <cstring>
#include <random>
#include <set>
#include <tuple>

#include "organize/import.hpp"
#include "support/file_write.hpp"

namespace sarnitex::organize {
namespace {

using ReplacementMap = IdMap;
using T = cos::Object::Type;

constexpr unsigned kMaxPasses = 16;
constexpr std::array<std::string_view, 7> kShareableTypes = {"Font",     "CMap",      "Pattern",       "Encoding",
                                                            "Halftone", "ExtGState", "FontDescriptor"};
constexpr std::array<std::string_view, 8> kColourFamilies = {"Lab",     "CalRGB",   "Indexed",   "DeviceN",
                                                             "CalGray", "Pattern", "ICCBased", "Separation"};

template <std::size_t N>
bool among(const std::array<std::string_view, N>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

cos::ObjectId chain_end(const ReplacementMap& map, cos::ObjectId id) {
  for (auto it = map.find(id); it != map.end(); it = map.find(id)) id = it->second;
  return id;
}

bool is_scalar(const cos::Object& o) {
  switch (o.type()) {
    case T::Boolean:
    case T::Integer:
    case T::Real:
    case T::String:
    case T::Name:
      return true;
    default:
      return false;
  }
}

bool owned_by_structure(const cos::Document& document, const cos::Dictionary& d) {
  if (const cos::Object* type = d.get("Type")) {
    cos::SharedObject resolved = document.resolve(*type);
    if (const cos::Name* n = resolved->as_name(); n && !among(kShareableTypes, n->bytes)) return true;
  }
  for (const char* key : {"Rect", "Popup", "IRT", "FT", "Parent"})
    if (d.find(key)) return true;
  return false;
}

bool colour_space_array(const cos::Object& o, bool device_names_too) {
  if (const cos::Array* a = o.as_array(); a && !a->empty()) {
    const cos::Name* n = (*a)[0].as_name();
    return n && among(kColourFamilies, n->bytes);
  }
  if (!device_names_too) return false;
  const cos::Name* n = o.as_name();
  return n && (n->bytes == "Pattern" || n->bytes == "DeviceRGB" || n->bytes == "DeviceCMYK" || n->bytes == "DeviceGray");
}

bool acceptable_resource(const cos::Document& document, std::string_view category, const cos::Object& value) {
  const cos::Dictionary* d = value.as_dictionary();
  const cos::Stream* s = value.as_stream();
  if (category == "Font" || category == "ExtGState") return d && !owned_by_structure(document, *d);
  if (category == "Pattern" || category == "Shading") {
    const cos::Dictionary* any = value.dictionary_or_stream_dictionary();
    return any && !owned_by_structure(document, *any);
  }
  if (category == "XObject") return s && !owned_by_structure(document, s->dictionary);
  if (category == "ColorSpace") return colour_space_array(value, true);
  return false;
}

void collect_resource_ids(const cos::Document& document, const cos::Object& object, IdSet& ids, unsigned depth = 0) {
  if (depth > 64) return;
  if (const cos::Array* a = object.as_array()) {
    for (const cos::Object& e : *a)
      if (e.as_array() || e.as_dictionary()) collect_resource_ids(document, e, ids, depth + 1);
    return;
  }
  const cos::Dictionary* d = object.dictionary_or_stream_dictionary();
  if (!d) return;
  for (const cos::DictEntry& entry : d->entries()) {
    if (entry.key != "Resources") {
      if (entry.value.as_array() || entry.value.as_dictionary()) collect_resource_ids(document, entry.value, ids, depth + 1);
      continue;
    }
    if (auto ref = entry.value.as_reference()) ids.insert(*ref);
    cos::SharedObject resources = document.resolve(entry.value);
    const cos::Dictionary* r = resources->dictionary_or_stream_dictionary();
    if (!r) continue;
    for (const std::string_view category : {"ExtGState", "ColorSpace", "Pattern", "Shading", "XObject", "Font"}) {
      const cos::Object* value = r->get(category);
      if (!value) continue;
      cos::SharedObject resolved = document.resolve(*value);
      const cos::Dictionary* cd = resolved->dictionary_or_stream_dictionary();
      if (!cd || owned_by_structure(document, *cd)) continue;
      bool qualifies = true;
      for (const cos::DictEntry& item : cd->entries()) {
        if (!acceptable_resource(document, category, *document.resolve(item.value))) {
          qualifies = false;
          break;
        }
      }
      if (!qualifies) continue;
      if (auto ref = value->as_reference()) ids.insert(*ref);
      for (const cos::DictEntry& item : cd->entries())
        if (auto ref = item.value.as_reference()) ids.insert(*ref);
    }
  }
}

bool shareable(const cos::Object& o, cos::ObjectId id, const IdSet& resource_ids) {
  if (const cos::Stream* s = o.as_stream()) {
    const cos::Object* type = s->dictionary.get("Type");
    return !(type && (type->is_name("ObjStm") || type->is_name("XRef")));
  }
  if (const cos::Dictionary* d = o.as_dictionary()) {
    if (const cos::Name* n = d->get("Type") ? d->get("Type")->as_name() : nullptr; n && among(kShareableTypes, n->bytes))
      return true;
    if (d->find("ShadingType") || d->find("FunctionType")) return true;
  }
  if (colour_space_array(o, false)) return true;
  return !o.is_null() && resource_ids.contains(id);
}

bool refers_to_replaced(const cos::Object& o, const ReplacementMap& map) {
  switch (o.type()) {
    case T::Reference:
      return map.contains(*o.as_reference());
    case T::Array:
      return std::any_of(o.as_array()->begin(), o.as_array()->end(),
                         [&](const cos::Object& e) { return refers_to_replaced(e, map); });
    case T::Dictionary:
    case T::Stream: {
      const cos::Dictionary& d = *o.dictionary_or_stream_dictionary();
      return std::any_of(d.entries().begin(), d.entries().end(),
                         [&](const cos::DictEntry& e) { return refers_to_replaced(e.value, map); });
    }
    default:
      return false;
  }
}

cos::Object rewrite_references(const cos::Object& o, const ReplacementMap& map) {
  switch (o.type()) {
    case T::Reference:
      return cos::Object(chain_end(map, *o.as_reference()));
    case T::Array: {
      cos::Array out;
      out.reserve(o.as_array()->size());
      for (const cos::Object& e : *o.as_array()) out.push_back(rewrite_references(e, map));
      return cos::Object(std::move(out));
    }
    case T::Dictionary:
    case T::Stream: {
      cos::Object copy = o;
      cos::Dictionary& d = *dictionary_of(copy);
      for (std::size_t i = 0; i < d.size(); ++i) d.value_at(i) = rewrite_references(d.at(i).value, map);
      return copy;
    }
    default:
      return o;
  }
}

// The fingerprint of one call: SipHash-1-3 under a key drawn for the call.
struct Fingerprinter {
  const cos::Document& document;
  const ReplacementMap& map;
  std::uint64_t k0, k1;

  std::uint64_t hash(const std::string& bytes) const {
    return support::siphash13(k0, k1, {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
  }
  static void put(std::string& out, std::uint64_t v) {
    char b[8];
    std::memcpy(b, &v, 8);
    out.append(b, 8);
  }

  // The value a reference stands for in comparisons: a scalar it names, or
  // the end of its replacement chain.
  cos::Object through(const cos::Object& o) const {
    const auto ref = o.as_reference();
    if (!ref) return o;
    const cos::ObjectId end = chain_end(map, *ref);
    cos::SharedObject target = document.object_or_null(end.number, end.generation);
    if (is_scalar(*target)) return *target;
    return cos::Object(end);
  }

  void feed(std::string& out, const cos::Object& raw, std::uint64_t data_digest = 0, unsigned depth = 0) const {
    const cos::Object o = through(raw);
    out.push_back(static_cast<char>(o.type()));
    if (depth > 256) return;
    switch (o.type()) {
      case T::Null:
        break;
      case T::Boolean:
        out.push_back(*o.as_bool() ? 1 : 0);
        break;
      case T::Integer:
        put(out, static_cast<std::uint64_t>(*o.as_integer()));
        break;
      case T::Real: {
        std::uint64_t bits;
        const double v = *o.as_real();
        std::memcpy(&bits, &v, 8);
        put(out, bits);
        break;
      }
      case T::String:
      case T::Name: {
        const std::string& b = o.as_string() ? o.as_string()->bytes : o.as_name()->bytes;
        put(out, b.size());
        out += b;
        break;
      }
      case T::Array:
        put(out, o.as_array()->size());
        for (const cos::Object& e : *o.as_array()) {
          std::string inner;
          feed(inner, e, 0, depth + 1);
          put(out, hash(inner));
        }
        break;
      case T::Dictionary:
      case T::Stream: {
        const cos::Dictionary& d = *o.dictionary_or_stream_dictionary();
        if (o.as_stream()) out.push_back(static_cast<char>(T::Dictionary));
        put(out, d.size());
        std::uint64_t sum = 0;
        for (const cos::DictEntry& e : d.entries()) {
          std::string entry;
          put(entry, e.key.size());
          entry += e.key;
          feed(entry, e.value, 0, depth + 1);
          sum += hash(entry);
        }
        put(out, sum);
        if (o.as_stream()) {
          put(out, o.as_stream()->data().size());
          put(out, data_digest);
        }
        break;
      }
      case T::Reference:
        put(out, o.as_reference()->number);
        put(out, o.as_reference()->generation);
        break;
    }
  }
};

bool dedupe_equal(const cos::Object& a_raw, const cos::Object& b_raw, const Fingerprinter& f, unsigned depth = 0) {
  const cos::Object a = f.through(a_raw);
  const cos::Object b = f.through(b_raw);
  if (a.type() != b.type() || depth > 256) return false;
  switch (a.type()) {
    case T::Real: {
      std::uint64_t x, y;
      const double va = *a.as_real(), vb = *b.as_real();
      std::memcpy(&x, &va, 8);
      std::memcpy(&y, &vb, 8);
      return x == y;
    }
    case T::String:
      return a.as_string()->bytes == b.as_string()->bytes;
    case T::Array: {
      const cos::Array &x = *a.as_array(), &y = *b.as_array();
      if (x.size() != y.size()) return false;
      for (std::size_t i = 0; i < x.size(); ++i)
        if (!dedupe_equal(x[i], y[i], f, depth + 1)) return false;
      return true;
    }
    case T::Dictionary:
    case T::Stream: {
      if (a.as_stream()) {
        const cos::Stream &x = *a.as_stream(), &y = *b.as_stream();
        const bool same_range = x.buffer == y.buffer && x.start == y.start && x.end == y.end;
        if (!same_range) {
          const support::ByteView dx = x.data(), dy = y.data();
          if (dx.size() != dy.size() || !std::equal(dx.begin(), dx.end(), dy.begin())) return false;
        }
      }
      const cos::Dictionary &x = *a.dictionary_or_stream_dictionary(), &y = *b.dictionary_or_stream_dictionary();
      if (x.size() != y.size()) return false;
      for (const cos::DictEntry& e : x.entries()) {
        const cos::Object* other = y.get(e.key);
        if (!other || !dedupe_equal(e.value, *other, f, depth + 1)) return false;
      }
      return true;
    }
    default:
      return a.eq(b);
  }
}

struct Candidate {
  cos::ObjectId id;
  cos::SharedObject object;
  bool listed = false;
  std::optional<std::uint64_t> fingerprint;
  std::uint64_t data_digest = 0;
};

// Kind, Type and stream length: objects of different classes never compare equal.
using ObjectClass = std::tuple<int, std::string, std::uint64_t>;
ObjectClass class_of(const cos::Object& o) {
  std::string type;
  std::uint64_t length = 0;
  if (const cos::Dictionary* d = o.dictionary_or_stream_dictionary())
    if (const cos::Object* t = d->get("Type"); t && t->as_name()) type = t->as_name()->bytes;
  if (const cos::Stream* s = o.as_stream()) length = s->data().size();
  return {static_cast<int>(o.type()), type, length};
}

}  // namespace

std::size_t dedupe_resources(cos::Document& document, std::span<const cos::ObjectId> listed_ids, bool include_existing) {
  std::vector<cos::ObjectId> listed(listed_ids.begin(), listed_ids.end());
  std::sort(listed.begin(), listed.end());
  listed.erase(std::unique(listed.begin(), listed.end()), listed.end());
  if (listed.empty()) return 0;
  const IdSet listed_set(listed.begin(), listed.end());

  std::vector<Candidate> all;
  if (include_existing) {
    for (const std::uint32_t n : document.object_numbers()) {
      const cos::ObjectId id{n, document.generation_of(n)};
      if (listed_set.contains(id)) continue;
      all.push_back(Candidate{id, document.object_or_null(id.number, id.generation), false, {}, 0});
    }
  }
  for (const cos::ObjectId id : listed)
    all.push_back(Candidate{id, document.object_or_null(id.number, id.generation), true, {}, 0});

  IdSet resource_ids;
  for (const Candidate& c : all) collect_resource_ids(document, *c.object, resource_ids);

  std::set<ObjectClass> listed_classes;
  for (const Candidate& c : all)
    if (c.listed) listed_classes.insert(class_of(*c.object));
  std::vector<Candidate> candidates;
  for (Candidate& c : all) {
    if (!shareable(*c.object, c.id, resource_ids)) continue;
    if (!c.listed && !listed_classes.contains(class_of(*c.object))) continue;
    candidates.push_back(std::move(c));
  }
  all.clear();

  std::random_device random;
  const std::uint64_t k0 = (std::uint64_t{random()} << 32) | random(), k1 = (std::uint64_t{random()} << 32) | random();
  ReplacementMap map;
  const Fingerprinter f{document, map, k0, k1};
  for (Candidate& c : candidates) {
    if (const cos::Stream* s = c.object->as_stream()) {
      const support::ByteView data = s->data();
      c.data_digest = support::siphash13(k0, k1, data);
    }
  }

  for (unsigned pass = 0; pass < kMaxPasses; ++pass) {
    std::unordered_map<std::uint64_t, std::vector<std::size_t>> table;
    std::size_t merged = 0;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
      Candidate& c = candidates[i];
      if (map.contains(c.id)) continue;
      if (!c.fingerprint || refers_to_replaced(*c.object, map)) {
        std::string bytes;
        f.feed(bytes, *c.object, c.data_digest);
        c.fingerprint = f.hash(bytes);
      }
      std::vector<std::size_t>& bucket = table[*c.fingerprint];
      bool replaced = false;
      for (const std::size_t earlier : bucket) {
        if (!dedupe_equal(*candidates[earlier].object, *c.object, f)) continue;
        if (c.listed) {
          map.emplace(c.id, candidates[earlier].id);
          ++merged;
          replaced = true;
        }
        break;
      }
      if (!replaced) bucket.push_back(i);
    }
    if (merged == 0) break;
  }
  if (map.empty()) return 0;

  for (const cos::ObjectId id : listed) {
    if (map.contains(id)) continue;
    cos::SharedObject object = document.object_or_null(id.number, id.generation);
    if (refers_to_replaced(*object, map))
      document.store_object_sharing(id.number, id.generation, rewrite_references(*object, map));
  }
  for (const auto& [id, _] : map) document.delete_object(id.number, id.generation);
  return map.size();
}

}  // namespace sarnitex::organize
