#include "render/object_layer_source.hpp"

#include <algorithm>
#include <unordered_set>

#include "render/convert_object.hpp"

namespace sarnitex::render {

namespace {

std::uint64_t id_key(CorvaneObjectId id) { return (std::uint64_t{id.number} << 16) | id.generation; }

// The object layer marks that rebuild with this warning.
constexpr std::string_view kMissingPrevRebuild = "the file's last update has no /Prev link to its earlier revisions";

bool rebuilt_for_missing_prev(const std::vector<std::string>& warnings) {
  for (const std::string& w : warnings)
    if (w.starts_with(kMissingPrevRebuild)) return true;
  return false;
}

// What a converted value holds in memory, roughly: the value itself, the
// heap parts of its text, and its elements, entries and stream bytes.
std::uint64_t estimated_bytes(const CorvaneObject& value) {
  constexpr std::size_t kInlineText = 15;
  auto text = [&](const std::string& s) -> std::uint64_t { return s.capacity() > kInlineText ? s.capacity() : 0; };
  std::uint64_t total = sizeof(CorvaneObject);
  if (const corvane::CorvaneName* n = value.as_name()) return total + text(n->bytes);
  if (const corvane::CorvaneString* s = value.as_string()) return total + text(s->bytes);
  auto dictionary = [&](const CorvaneDictionary& d) {
    std::uint64_t sum = d.entries().capacity() * sizeof(CorvaneDictionary::Entry);
    for (const auto& [key, item] : d) sum += text(key) + estimated_bytes(item) - sizeof(CorvaneObject);
    return sum;
  };
  if (const CorvaneArray* a = value.as_array()) {
    total += a->capacity() * sizeof(CorvaneObject);
    for (const CorvaneObject& item : *a) total += estimated_bytes(item) - sizeof(CorvaneObject);
    return total;
  }
  if (const CorvaneDictionary* d = value.as_dict()) return total + dictionary(*d);
  if (const corvane::CorvaneStream* s = value.as_stream())
    return total + sizeof(corvane::CorvaneStream) + dictionary(s->dict) + s->content.capacity();
  return total;
}

}  // namespace

std::expected<std::unique_ptr<ObjectLayerSource>, std::string> ObjectLayerSource::open(
    std::shared_ptr<const support::Bytes> bytes, std::optional<std::string_view> password) {
  std::optional<std::string> pw;
  if (password) pw.emplace(*password);
  auto opened = cos::Document::open(std::move(bytes), std::move(pw), kObjectLayerDecodeLimit);
  if (!opened) return std::unexpected(opened.error().message());
  // A file the object layer could read only by repairing it may disagree
  // with the other readers about what it holds: the caller falls back to
  // the secondary reader. The one repair both agree on is the rebuild of a
  // file whose last update lost its /Prev link.
  if (opened->warnings && !opened->warnings->empty() && !rebuilt_for_missing_prev(*opened->warnings))
    return std::unexpected(std::string("the structure requires compatibility repair"));
  auto trailer = convert_dictionary(opened->trailer);
  if (!trailer) return std::unexpected(trailer.error().message());
  std::vector<std::uint32_t> numbers = opened->object_numbers();
  std::sort(numbers.begin(), numbers.end());
  numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
  return std::unique_ptr<ObjectLayerSource>(
      new ObjectLayerSource(std::move(*opened), std::move(*trailer), std::move(numbers)));
}

ObjectLayerSource::ObjectLayerSource(cos::Document document, CorvaneDictionary trailer,
                                     std::vector<std::uint32_t> numbers)
    : document_(std::move(document)), trailer_(std::move(trailer)), numbers_(std::move(numbers)),
      slots_(numbers_.size()) {}

bool ObjectLayerSource::incomplete() const {
  std::lock_guard lock(fill_lock_);
  return incomplete_;
}

bool ObjectLayerSource::has_id(std::uint32_t number, std::uint16_t generation) const {
  if (const cos::Edit* edit = document_.find_edit(number)) return edit->generation == generation;
  const std::optional<cos::XrefEntry> entry = document_.xref_entry(number);
  if (!entry) return false;
  const std::uint16_t stored = entry->is_compressed() ? 0 : entry->generation;
  return stored == generation;
}

std::expected<const CorvaneObject*, CorvaneError> ObjectLayerSource::object(std::uint32_t number,
                                                                           std::uint16_t generation) const {
  const CorvaneObjectId id{number, generation};
  auto at = std::lower_bound(numbers_.begin(), numbers_.end(), number);
  if (at == numbers_.end() || *at != number || !has_id(number, generation))
    return std::unexpected(CorvaneError::object_not_found(id));
  Slot& slot = slots_[static_cast<std::size_t>(at - numbers_.begin())];
  std::lock_guard lock(fill_lock_);
  if (slot.state == Slot::State::Empty) {
    // Filled once: a failure to load or convert is remembered as missing.
    // An exception leaves the slot empty and reaches the caller's guard.
    auto loaded = document_.load_object(number);
    std::optional<CorvaneObject> converted;
    if (loaded && *loaded) {
      if (auto c = convert_object(**loaded)) converted = std::move(*c);
    }
    if (converted) {
      slot.value = std::make_unique<const CorvaneObject>(std::move(*converted));
      slot.state = Slot::State::Filled;
      const std::uint64_t before = filled_.empty() ? 0 : filled_.back().bytes_through;
      filled_.push_back({static_cast<std::size_t>(at - numbers_.begin()), before + estimated_bytes(*slot.value)});
      held_peak_ = std::max(held_peak_, filled_.back().bytes_through);
    } else {
      slot.state = Slot::State::Unavailable;
      incomplete_ = true;
    }
  }
  if (slot.state == Slot::State::Unavailable) return std::unexpected(CorvaneError::object_not_found(id));
  return slot.value.get();
}

std::size_t ObjectLayerSource::retention_mark() const {
  std::lock_guard lock(fill_lock_);
  return filled_.size();
}

void ObjectLayerSource::release_to(std::size_t mark, std::uint64_t keep_bytes) const {
  std::lock_guard lock(fill_lock_);
  if (mark >= filled_.size()) return;
  const std::uint64_t before = mark == 0 ? 0 : filled_[mark - 1].bytes_through;
  if (filled_.back().bytes_through - before <= keep_bytes) return;
  for (std::size_t i = mark; i < filled_.size(); ++i) {
    Slot& slot = slots_[filled_[i].slot];
    slot.value.reset();
    slot.state = Slot::State::Empty;
  }
  filled_.resize(mark);
}

std::size_t ObjectLayerSource::held_objects() const {
  std::lock_guard lock(fill_lock_);
  return filled_.size();
}

std::uint64_t ObjectLayerSource::held_bytes() const {
  std::lock_guard lock(fill_lock_);
  return filled_.empty() ? 0 : filled_.back().bytes_through;
}

std::uint64_t ObjectLayerSource::held_bytes_peak() const {
  std::lock_guard lock(fill_lock_);
  return held_peak_;
}

bool ObjectLayerSource::is_encrypted() const { return document_.security != nullptr || trailer_.contains("Encrypt"); }

std::expected<SourceDereferenced, CorvaneError> ObjectLayerSource::dereference(const CorvaneObject& value) const {
  SourceDereferenced out;
  out.object = &value;
  std::uint32_t lookups = 0;
  while (const CorvaneObjectId* id = out.object->as_reference()) {
    const CorvaneObjectId next = *id;
    auto found = object(next.number, next.generation);
    if (!found) return std::unexpected(CorvaneError::object_not_found(next));
    if (++lookups >= kMaxSourceLookups) return std::unexpected(CorvaneError(CorvaneError::Kind::ReferenceLimit));
    out.object = *found;
    out.was_reference = true;
    out.id = next;
  }
  return out;
}

std::expected<const CorvaneDictionary*, CorvaneError> ObjectLayerSource::dictionary(std::uint32_t number,
                                                                                   std::uint16_t generation) const {
  auto found = object(number, generation);
  if (!found) return std::unexpected(std::move(found.error()));
  auto target = dereference(**found);
  if (!target) return std::unexpected(std::move(target.error()));
  if (const CorvaneDictionary* dict = target->object->as_dict()) return dict;
  return std::unexpected(CorvaneError::object_type("Dictionary", target->object->type_name()));
}

std::expected<CorvaneFontMap, CorvaneError> ObjectLayerSource::page_fonts(std::uint32_t number,
                                                                         std::uint16_t generation) const {
  // Walk up from the page, collecting resource dictionaries: by reference
  // on every node, inline only on the page itself.
  std::vector<const CorvaneDictionary*> resources;
  std::unordered_set<std::uint64_t> visited;
  CorvaneObjectId node{number, generation};
  for (bool is_page = true;; is_page = false) {
    if (!visited.insert(id_key(node)).second) return std::unexpected(CorvaneError::reference_cycle(node));
    if (visited.size() > kMaxParentNodes) return std::unexpected(CorvaneError(CorvaneError::Kind::RecursionLimit));
    auto dict = dictionary(node.number, node.generation);
    if (!dict) return std::unexpected(std::move(dict.error()));
    if (const CorvaneObject* res = (*dict)->find("Resources")) {
      if (const CorvaneObjectId* ref = res->as_reference()) {
        if (auto r = dictionary(ref->number, ref->generation)) resources.push_back(*r);
      } else if (const CorvaneDictionary* inline_res = res->as_dict(); inline_res && is_page) {
        resources.push_back(inline_res);
      }
    }
    const CorvaneObject* parent = (*dict)->find("Parent");
    const CorvaneObjectId* parent_id = parent ? parent->as_reference() : nullptr;
    if (!parent_id) break;
    node = *parent_id;
  }

  CorvaneFontMap fonts;
  for (const CorvaneDictionary* res : resources) {
    const CorvaneObject* font_entry = res->find("Font");
    if (!font_entry) continue;
    auto font_value = dereference(*font_entry);
    if (!font_value) continue;
    const CorvaneDictionary* font_dict = font_value->object->as_dict();
    if (!font_dict) continue;
    for (const auto& [name, value] : *font_dict) {
      auto font = dereference(value);
      if (!font) continue;
      const CorvaneDictionary* d = font->object->as_dict();
      if (!d) continue;
      fonts.emplace(name, d);
    }
  }
  return fonts;
}

}  // namespace sarnitex::render
