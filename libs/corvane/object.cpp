#include "corvane/object.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <random>
#include <set>

#include "support/utf8.hpp"

namespace sarnitex::corvane {
namespace {

// Dictionaries up to this size are searched linearly.
constexpr std::size_t kIndexThreshold = 16;

// The key of the index hash, drawn once per process, so that a file cannot
// be written to make its keys collide.
const std::array<std::uint64_t, 2>& hash_seed() {
  static const std::array<std::uint64_t, 2> seed = [] {
    std::random_device device;
    std::array<std::uint64_t, 2> s{};
    for (auto& half : s) half = (std::uint64_t{device()} << 32) ^ device();
    return s;
  }();
  return seed;
}

// SipHash-1-3 of the key's bytes under the process seed.
std::size_t hash_key(std::string_view key) {
  const auto& k = hash_seed();
  std::uint64_t v0 = k[0] ^ 0x736f6d6570736575ULL, v1 = k[1] ^ 0x646f72616e646f6dULL;
  std::uint64_t v2 = k[0] ^ 0x6c7967656e657261ULL, v3 = k[1] ^ 0x7465646279746573ULL;
  const auto round = [&] {
    v0 += v1; v1 = std::rotl(v1, 13); v1 ^= v0; v0 = std::rotl(v0, 32);
    v2 += v3; v3 = std::rotl(v3, 16); v3 ^= v2;
    v0 += v3; v3 = std::rotl(v3, 21); v3 ^= v0;
    v2 += v1; v1 = std::rotl(v1, 17); v1 ^= v2; v2 = std::rotl(v2, 32);
  };
  const std::size_t n = key.size();
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t m;
    std::memcpy(&m, key.data() + i, 8);
    v3 ^= m;
    round();
    v0 ^= m;
  }
  std::uint64_t last = static_cast<std::uint64_t>(n) << 56;
  for (std::size_t j = 0; i + j < n; ++j) last |= std::uint64_t{static_cast<std::uint8_t>(key[i + j])} << (8 * j);
  v3 ^= last;
  round();
  v0 ^= last;
  v2 ^= 0xff;
  round();
  round();
  round();
  return static_cast<std::size_t>(v0 ^ v1 ^ v2 ^ v3);
}

}  // namespace

// ---- CorvaneDictionary -------------------------------------------------------

CorvaneDictionary::CorvaneDictionary() = default;
CorvaneDictionary::CorvaneDictionary(const CorvaneDictionary& other) : entries_(other.entries_) {
  if (other.index_) rebuild_index();
}
CorvaneDictionary::CorvaneDictionary(CorvaneDictionary&& other) noexcept = default;
CorvaneDictionary& CorvaneDictionary::operator=(const CorvaneDictionary& other) {
  if (this != &other) {
    entries_ = other.entries_;
    index_.reset();
    if (other.index_) rebuild_index();
  }
  return *this;
}
CorvaneDictionary& CorvaneDictionary::operator=(CorvaneDictionary&& other) noexcept = default;
CorvaneDictionary::~CorvaneDictionary() = default;

bool CorvaneDictionary::operator==(const CorvaneDictionary& other) const { return entries_ == other.entries_; }

void CorvaneDictionary::rebuild_index() {
  if (entries_.size() <= kIndexThreshold) {
    index_.reset();
    return;
  }
  std::size_t capacity = 32;
  while (capacity < entries_.size() * 2) capacity *= 2;
  auto table = std::make_unique<std::vector<std::uint32_t>>(capacity, 0);
  const std::size_t mask = capacity - 1;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    std::size_t slot = hash_key(entries_[i].first) & mask;
    while ((*table)[slot] != 0) slot = (slot + 1) & mask;
    (*table)[slot] = static_cast<std::uint32_t>(i + 1);
  }
  index_ = std::move(table);
}

std::optional<std::size_t> CorvaneDictionary::index_of(std::string_view key) const {
  if (!index_) {
    for (std::size_t i = 0; i < entries_.size(); ++i)
      if (entries_[i].first == key) return i;
    return std::nullopt;
  }
  const auto& table = *index_;
  const std::size_t mask = table.size() - 1;
  std::size_t slot = hash_key(key) & mask;
  while (table[slot] != 0) {
    const std::size_t i = table[slot] - 1;
    if (entries_[i].first == key) return i;
    slot = (slot + 1) & mask;
  }
  return std::nullopt;
}

std::size_t CorvaneDictionary::longest_probe() const {
  if (!index_) return entries_.size();
  const auto& table = *index_;
  const std::size_t mask = table.size() - 1;
  std::size_t longest = 0;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    std::size_t probes = 1;
    for (std::size_t slot = hash_key(entries_[i].first) & mask; table[slot] != i + 1; slot = (slot + 1) & mask) ++probes;
    longest = std::max(longest, probes);
  }
  return longest;
}

std::optional<CorvaneObject> CorvaneDictionary::set(std::string key, CorvaneObject value) {
  if (auto i = index_of(key)) return std::exchange(entries_[*i].second, std::move(value));
  entries_.emplace_back(std::move(key), std::move(value));
  if (entries_.size() > kIndexThreshold) {
    if (!index_ || entries_.size() * 2 > index_->size()) {
      rebuild_index();
    } else {
      auto& table = *index_;
      const std::size_t mask = table.size() - 1;
      std::size_t slot = hash_key(entries_.back().first) & mask;
      while (table[slot] != 0) slot = (slot + 1) & mask;
      table[slot] = static_cast<std::uint32_t>(entries_.size());
    }
  }
  return std::nullopt;
}

const CorvaneObject* CorvaneDictionary::find(std::string_view key) const {
  auto i = index_of(key);
  return i ? &entries_[*i].second : nullptr;
}

CorvaneObject* CorvaneDictionary::find(std::string_view key) {
  auto i = index_of(key);
  return i ? &entries_[*i].second : nullptr;
}

std::optional<CorvaneObject> CorvaneDictionary::remove(std::string_view key) {
  auto i = index_of(key);
  if (!i) return std::nullopt;
  CorvaneObject value = std::move(entries_[*i].second);
  if (*i + 1 != entries_.size()) entries_[*i] = std::move(entries_.back());
  entries_.pop_back();
  if (index_) rebuild_index();
  return value;
}

// ---- Values -------------------------------------------------------------------

std::string_view corvane_type_name(CorvaneObject::Type type) {
  switch (type) {
    case CorvaneObject::Type::Null: return "Null";
    case CorvaneObject::Type::Boolean: return "Boolean";
    case CorvaneObject::Type::Integer: return "Integer";
    case CorvaneObject::Type::Real: return "Real";
    case CorvaneObject::Type::Name: return "Name";
    case CorvaneObject::Type::String: return "String";
    case CorvaneObject::Type::Array: return "Array";
    case CorvaneObject::Type::Dictionary: return "Dictionary";
    case CorvaneObject::Type::Stream: return "Stream";
    case CorvaneObject::Type::Reference: return "Reference";
  }
  return "Null";
}

std::string_view CorvaneObject::type_name() const { return corvane_type_name(type()); }

CorvaneDocument corvane_document_new() { return CorvaneDocument{}; }

std::expected<std::string_view, CorvaneError> corvane_object_as_string(const CorvaneObject& o) {
  if (auto* s = o.as_string()) return s->bytes;
  return std::unexpected(CorvaneError::object_type("String", o.type_name()));
}

std::expected<std::int64_t, CorvaneError> corvane_object_into_integer(CorvaneObject o) {
  if (auto* i = o.as_integer()) return *i;
  return std::unexpected(CorvaneError::object_type("Integer", o.type_name()));
}

std::expected<std::string_view, CorvaneError> corvane_object_as_name(const CorvaneObject& o) {
  if (auto* n = o.as_name()) return n->bytes;
  return std::unexpected(CorvaneError::object_type("Name", o.type_name()));
}

std::expected<const CorvaneDictionary*, CorvaneError> corvane_object_as_dict(const CorvaneObject& o) {
  if (auto* d = o.as_dict()) return d;
  return std::unexpected(CorvaneError::object_type("Dictionary", o.type_name()));
}

std::expected<const CorvaneStream*, CorvaneError> corvane_object_as_stream(const CorvaneObject& o) {
  if (auto* s = o.as_stream()) return s;
  return std::unexpected(CorvaneError::object_type("Stream", o.type_name()));
}

std::expected<CorvaneObjectId, CorvaneError> corvane_object_as_reference(const CorvaneObject& o) {
  if (auto* r = o.as_reference()) return *r;
  return std::unexpected(CorvaneError::object_type("Reference", o.type_name()));
}

// ---- Dictionary lookups ----------------------------------------------------------

std::expected<const CorvaneObject*, CorvaneError> corvane_dict_get(const CorvaneDictionary& d, std::string_view key) {
  if (auto* v = d.find(key)) return v;
  return std::unexpected(CorvaneError::dict_key(support::utf8_lossy(key)));
}

std::expected<std::string_view, CorvaneError> corvane_dict_type_name(const CorvaneDictionary& d) {
  if (auto* t = d.find("Type"))
    if (auto* n = t->as_name()) return n->bytes;
  if (d.contains("Linearized")) return std::string_view("Linearized");
  return std::unexpected(CorvaneError::dict_key("Linearized"));
}

bool corvane_dict_has_type(const CorvaneDictionary& d, std::string_view name) {
  auto* t = d.find("Type");
  if (!t) return false;
  auto* n = t->as_name();
  return n && n->bytes == name;
}

CorvaneStream corvane_stream_new(CorvaneDictionary dict, Bytes content) {
  dict.set("Length", CorvaneObject::integer(static_cast<std::int64_t>(content.size())));
  return CorvaneStream{std::move(dict), std::move(content), std::nullopt};
}

// ---- Document lookups --------------------------------------------------------------

std::expected<CorvaneDereferenced, CorvaneError> corvane_dereference(const CorvaneDocument& doc,
                                                                     const CorvaneObject& value) {
  CorvaneDereferenced out;
  out.object = &value;
  std::size_t hops = 0;
  while (auto* ref = out.object->as_reference()) {
    if (hops == kMaxDereferenceHops) return std::unexpected(CorvaneError(CorvaneError::Kind::ReferenceLimit));
    auto it = doc.objects.find(*ref);
    if (it == doc.objects.end()) return std::unexpected(CorvaneError::object_not_found(*ref));
    out.id = *ref;
    out.object = &it->second;
    ++hops;
  }
  return out;
}

std::expected<const CorvaneDictionary*, CorvaneError> corvane_get_object(const CorvaneDocument& doc,
                                                                         CorvaneObjectId id) {
  auto it = doc.objects.find(id);
  if (it == doc.objects.end()) return std::unexpected(CorvaneError::object_not_found(id));
  auto target = corvane_dereference(doc, it->second);
  if (!target) return std::unexpected(target.error());
  return corvane_object_as_dict(*target->object);
}

std::expected<const CorvaneDictionary*, CorvaneError> corvane_encrypt_dict(const CorvaneDocument& doc) {
  auto entry = corvane_dict_get(doc.trailer, "Encrypt");
  if (!entry) return std::unexpected(entry.error());
  // Written directly in the trailer, or as a reference to an object.
  if (auto* direct = (*entry)->as_dict()) return direct;
  auto id = corvane_object_as_reference(**entry);
  if (!id) return std::unexpected(id.error());
  return corvane_get_object(doc, *id);
}

std::expected<void, CorvaneError> corvane_collect_page_resource_ids(const CorvaneDocument& doc,
                                                                    const CorvaneDictionary& page,
                                                                    std::vector<CorvaneObjectId>& ids) {
  std::set<CorvaneObjectId> visited;
  const CorvaneDictionary* node = &page;
  for (;;) {
    if (auto* res = node->find("Resources"))
      if (auto* r = res->as_reference()) ids.push_back(*r);
    auto* parent = node->find("Parent");
    auto* parent_id = parent ? parent->as_reference() : nullptr;
    if (!parent_id) return {};
    if (visited.contains(*parent_id)) return std::unexpected(CorvaneError::reference_cycle(*parent_id));
    if (visited.size() >= kMaxParentWalk) return std::unexpected(CorvaneError(CorvaneError::Kind::RecursionLimit));
    visited.insert(*parent_id);
    auto next = corvane_get_object(doc, *parent_id);
    if (!next) return std::unexpected(next.error());
    node = *next;
  }
}

std::expected<CorvanePageResources, CorvaneError> corvane_page_resources(const CorvaneDocument& doc,
                                                                         CorvaneObjectId page) {
  CorvanePageResources out;
  auto page_dict = corvane_get_object(doc, page);
  if (!page_dict) return out;
  if (auto* res = (*page_dict)->find("Resources")) out.own = res->as_dict();
  auto walked = corvane_collect_page_resource_ids(doc, **page_dict, out.ids);
  if (!walked) return std::unexpected(walked.error());
  return out;
}

void corvane_collect_font_dicts(const CorvaneDictionary& resources, CorvaneFontMap& fonts, const CorvaneDocument& doc) {
  auto* font_entry = resources.find("Font");
  if (!font_entry) return;
  const CorvaneDictionary* font_dict = nullptr;
  if (auto* ref = font_entry->as_reference()) {
    auto it = doc.objects.find(*ref);
    if (it == doc.objects.end()) return;
    auto target = corvane_dereference(doc, it->second);
    if (!target) return;
    font_dict = target->object->as_dict();
  } else {
    font_dict = font_entry->as_dict();
  }
  if (!font_dict) return;
  for (const auto& [name, value] : *font_dict) {
    const CorvaneDictionary* font = nullptr;
    if (auto* ref = value.as_reference()) {
      auto got = corvane_get_object(doc, *ref);
      if (!got) continue;
      font = *got;
    } else {
      font = value.as_dict();
    }
    if (font) fonts.emplace(name, font);
  }
}

std::expected<CorvaneFontMap, CorvaneError> corvane_page_fonts(const CorvaneDocument& doc, CorvaneObjectId page) {
  auto resources = corvane_page_resources(doc, page);
  if (!resources) return std::unexpected(resources.error());
  CorvaneFontMap fonts;
  if (resources->own) corvane_collect_font_dicts(*resources->own, fonts, doc);
  for (CorvaneObjectId id : resources->ids) {
    auto dict = corvane_get_object(doc, id);
    if (!dict) continue;
    corvane_collect_font_dicts(**dict, fonts, doc);
  }
  return fonts;
}

}  // namespace sarnitex::corvane
