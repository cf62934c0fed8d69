// A page as a form XObject, and pruning XObject names nothing draws.
#include "organize/page_form.hpp"

#include <fmt/format.h>

#include <cmath>
#include <map>
#include <set>
#include <unordered_set>

#include "content/content.hpp"
#include "organize/import.hpp"

namespace sarnitex::organize {
namespace {

// Adding 0 turns a negative zero into a positive one.
cos::Object real(double v) { return cos::Object(v + 0.0); }

}  // namespace

std::expected<PageContent, cos::Error> read_page_content(const cos::Document& document, const cos::Object& contents) {
  ContentDecoder decoder;
  return read_page_content(document, contents, decoder);
}

std::expected<PageContent, cos::Error> read_page_content(const cos::Document& document, const cos::Object& contents,
                                                         ContentDecoder& decoder) {
  PageContent out;
  cos::SharedObject value = document.resolve(contents);
  std::vector<const cos::Stream*> streams;
  std::vector<cos::SharedObject> held;
  if (const cos::Stream* s = value->as_stream()) {
    streams.push_back(s);
  } else if (const cos::Array* a = value->as_array()) {
    for (const cos::Object& e : *a) {
      cos::SharedObject item = document.resolve(e);
      if (const cos::Stream* s = item->as_stream()) {
        streams.push_back(s);
        held.push_back(std::move(item));
      }
    }
  }
  for (const cos::Stream* s : streams) {
    if (decoder.decodes_left == 0) {
      // Past the limit on decodes: what the stream holds is not known.
      out.damaged = true;
      continue;
    }
    --decoder.decodes_left;
    auto decoded = document.decode_stream(decoder.budget, *s);
    if (!decoded) return std::unexpected(std::move(decoded.error()));
    out.bytes.insert(out.bytes.end(), decoded->first.begin(), decoded->first.end());
    out.bytes.push_back(' ');
    out.damaged = out.damaged || decoded->second;
  }
  return out;
}

std::optional<std::array<double, 4>> read_dict_box(const cos::Document& document, const cos::Dictionary& dictionary,
                                                   std::string_view key) {
  const cos::Object* value = dictionary.get(key);
  if (!value) return std::nullopt;
  cos::SharedObject resolved = document.resolve(*value);
  const cos::Array* a = resolved->as_array();
  if (!a) return std::nullopt;
  std::vector<double> numbers;
  for (const cos::Object& e : *a) {
    cos::SharedObject r = document.resolve(e);
    if (const auto i = r->as_integer()) numbers.push_back(static_cast<double>(*i));
    else if (const auto* d = std::get_if<double>(&r->value())) numbers.push_back(*d);
  }
  if (numbers.size() != 4) return std::nullopt;
  return std::array<double, 4>{std::min(numbers[0], numbers[2]), std::min(numbers[1], numbers[3]),
                               std::max(numbers[0], numbers[2]), std::max(numbers[1], numbers[3])};
}

Result<PageForm> page_as_form(cos::Document& target, const cos::Document& source, std::size_t index) {
  auto pages = page_tree_entries(source);
  if (!pages) return std::unexpected(pages.error());
  if (index >= pages->size()) return std::unexpected(OrganizeError::page_not_found(index));
  const PageEntry& entry = (*pages)[index];
  const cos::Dictionary& inherited = entry.inherited;
  cos::SharedObject page_object = source.object_or_null(entry.id.number, entry.id.generation);
  const cos::Dictionary* page = page_object->dictionary_or_stream_dictionary();

  std::array<double, 4> box{0, 0, 612, 792};
  if (auto b = read_dict_box(source, inherited, "CropBox")) box = *b;
  else if (auto m = read_dict_box(source, inherited, "MediaBox")) box = *m;
  const auto [x0, y0, x1, y1] = box;
  const std::int64_t rotation = normalized_rotation(source, inherited.get("Rotate"));

  PageContent content;
  if (const cos::Object* contents = page ? page->get("Contents") : nullptr) {
    auto read = read_page_content(source, *contents);
    if (!read)
      return std::unexpected(
          OrganizeError::invalid(fmt::format("page {} content: {}", index + 1, read.error().message())));
    content = std::move(*read);
  }

  ObjectCopier copier(source);
  cos::Object resources = cos::Dictionary{};
  if (const cos::Object* r = inherited.get("Resources")) {
    auto copied = copy_object(copier, target, *r);
    if (!copied) return std::unexpected(copied.error());
    resources = std::move(*copied);
  }
  if (auto r = merge_copied_layers(target, source, copier.copied_layers); !r) return std::unexpected(r.error());

  cos::Array matrix;
  switch (rotation) {
    case 90: matrix = {real(0), real(-1), real(1), real(0), real(-y0), real(x1)}; break;
    case 180: matrix = {real(-1), real(0), real(0), real(-1), real(x1), real(y1)}; break;
    case 270: matrix = {real(0), real(1), real(-1), real(0), real(y1), real(-x0)}; break;
    default: matrix = {real(1), real(0), real(0), real(1), real(-x0), real(-y0)}; break;
  }
  cos::Dictionary d;
  d.set("Type", cos::Object::name("XObject"));
  d.set("Subtype", cos::Object::name("Form"));
  d.set("BBox", cos::Array{real(x0), real(y0), real(x1), real(y1)});
  d.set("Matrix", std::move(matrix));
  d.set("Resources", std::move(resources));
  cos::Stream stream = cos::Stream::make(std::move(d), {}).set_flate_data(content.bytes);
  const cos::ObjectId id{target.add_object(cos::Object(std::move(stream))), 0};
  const bool turned = rotation == 90 || rotation == 270;
  const double w = x1 - x0, h = y1 - y0;
  return PageForm{id, turned ? h : w, turned ? w : h};
}

// ---------------------------------------------------------------- pruning

namespace {

enum class Where : std::uint8_t { Indirect, InIndirectResources, InDirectResources, DirectResources };

// A resources or XObject dictionary's place: Indirect (the object itself),
// held in an indirect resources object, held in the direct resources of a
// page or form, or (for resources) the direct resources of a page or form.
struct Location {
  Where where = Where::Indirect;
  cos::ObjectId id;
  auto operator<=>(const Location& o) const {
    if (auto c = where <=> o.where; c != 0) return c;
    if (auto c = id.number <=> o.id.number; c != 0) return c;
    return id.generation <=> o.id.generation;
  }
  bool operator==(const Location&) const = default;
};

constexpr std::uint32_t kMaxFormDepth = 9;
constexpr std::uint64_t kMarkBudget = 10'000;
constexpr std::size_t kMaxFontEntries = 10'000;

Location xobjects_in(const Location& resources) {
  return Location{resources.where == Where::Indirect ? Where::InIndirectResources : Where::InDirectResources,
                  resources.id};
}

struct XObjectUseScan {
  const cos::Document& document;
  std::map<Location, std::unordered_set<std::string>> used{};
  std::set<Location> protected_locations{};
  IdSet marked{};
  IdSet type3_fonts{};
  std::set<std::pair<Location, Location>> visited_forms{};  // (form, its resources)
  std::set<Location> visited_resources{};
  std::uint64_t budget = kMarkBudget;
  ContentDecoder decoder{};
  bool too_large = false;
  bool too_deep = false;

  std::optional<std::pair<cos::Dictionary, Location>> xobject_dict_of(const cos::Dictionary& resources,
                                                                      const Location& location) {
    const cos::Object* x = resources.get("XObject");
    if (!x) return std::nullopt;
    cos::SharedObject resolved = document.resolve(*x);
    const cos::Dictionary* d = resolved->dictionary_or_stream_dictionary();
    if (!d) return std::nullopt;
    if (const auto ref = x->as_reference()) return std::make_pair(*d, Location{Where::Indirect, *ref});
    return std::make_pair(*d, xobjects_in(location));
  }

  void protect_id(cos::ObjectId id) {
    protected_locations.insert(Location{Where::Indirect, id});
    protected_locations.insert(Location{Where::InIndirectResources, id});
    protected_locations.insert(Location{Where::InDirectResources, id});
  }

  void walk_marks(const cos::Object& start, std::vector<cos::ObjectId>& queue) {
    if (too_large) return;
    if (budget == 0) {
      too_large = true;
      return;
    }
    --budget;
    std::vector<const cos::Object*> stack{&start};
    while (!stack.empty()) {
      const cos::Object* o = stack.back();
      stack.pop_back();
      if (const cos::Array* a = o->as_array()) {
        if (budget < a->size()) {
          too_large = true;
          return;
        }
        budget -= a->size();
        for (const cos::Object& e : *a) stack.push_back(&e);
      } else if (const cos::Dictionary* d = o->dictionary_or_stream_dictionary()) {
        if (budget < d->size()) {
          too_large = true;
          return;
        }
        budget -= d->size();
        for (const cos::DictEntry& e : d->entries()) stack.push_back(&e.value);
      } else if (const auto ref = o->as_reference()) {
        protect_id(*ref);
        if (marked.insert(*ref).second) queue.push_back(*ref);
      }
    }
  }

  void mark_reachable(const cos::Object& object) {
    std::vector<cos::ObjectId> queue;
    walk_marks(object, queue);
    while (!too_large && !queue.empty()) {
      const cos::ObjectId id = queue.back();
      queue.pop_back();
      cos::SharedObject o = document.object_or_null(id.number, id.generation);
      walk_marks(*o, queue);
    }
  }

  void scan_type3_fonts(const cos::Dictionary& resources, const Location& location) {
    if (too_large) return;
    const cos::Object* f = resources.get("Font");
    if (!f) return;
    cos::SharedObject fonts_object = document.resolve(*f);
    const cos::Dictionary* fonts = fonts_object->dictionary_or_stream_dictionary();
    if (!fonts) return;
    if (fonts->size() > kMaxFontEntries) {
      too_large = true;
      return;
    }
    for (const cos::DictEntry& entry : fonts->entries()) {
      if (too_large) return;
      cos::SharedObject font_object = document.resolve(entry.value);
      const cos::Dictionary* font = font_object->dictionary_or_stream_dictionary();
      if (!font) continue;
      const cos::Object* subtype = font->get("Subtype");
      if (!subtype || !subtype->is_name("Type3")) continue;
      const cos::Object* own = font->get("Resources");
      if (!own) {
        // The glyphs draw with the enclosing resources.
        if (auto x = xobject_dict_of(resources, location)) protected_locations.insert(x->second);
        for (const cos::DictEntry& r : resources.entries()) {
          if (too_large) break;
          mark_reachable(r.value);
        }
        continue;
      }
      if (const auto ref = entry.value.as_reference()) {
        if (type3_fonts.insert(*ref).second) mark_reachable(*own);
      } else {
        mark_reachable(*own);
      }
    }
  }

  void walk_content_uses(support::ByteView content, const cos::Dictionary& resources, const Location& location,
                         std::uint32_t depth) {
    scan_type3_fonts(resources, location);
    auto x = xobject_dict_of(resources, location);
    if (!x) return;
    if (depth >= kMaxFormDepth) {
      too_deep = true;
      return;
    }
    content::TokenizerState state(content, {});
    while (auto op = content::next_operation(state)) {
      if (op->operator_ != "Do" || op->operands.empty()) continue;
      const cos::Name* name = op->operands[0].as_name();
      if (!name) continue;
      used[x->second].insert(name->bytes);
      visit_form_xobject(x->first, name->bytes, resources, location, depth);
    }
  }

  void walk_resources_without_content(const cos::Dictionary& resources, const Location& location,
                                      std::uint32_t depth) {
    scan_type3_fonts(resources, location);
    auto x = xobject_dict_of(resources, location);
    if (!x) return;
    protected_locations.insert(x->second);
    if (depth >= kMaxFormDepth) {
      too_deep = true;
      return;
    }
    if (!visited_resources.insert(location).second) return;
    for (const cos::DictEntry& e : x->first.entries()) visit_form_xobject(x->first, e.key, resources, location, depth);
  }

  void visit_form_xobject(const cos::Dictionary& xobjects, const std::string& name, const cos::Dictionary& resources,
                          const Location& location, std::uint32_t depth) {
    const cos::Object* value = xobjects.get(name);
    const auto form_id = value ? value->as_reference() : std::nullopt;
    if (!form_id) return;
    cos::SharedObject form_object = document.object_or_null(form_id->number, form_id->generation);
    const cos::Stream* form = form_object->as_stream();
    if (!form) return;
    const cos::Object* subtype = form->dictionary.get("Subtype");
    if (!subtype || !subtype->is_name("Form")) return;
    cos::Dictionary form_resources;
    Location form_location;
    if (const cos::Object* r = form->dictionary.get("Resources")) {
      if (const auto ref = r->as_reference()) {
        cos::SharedObject o = document.object_or_null(ref->number, ref->generation);
        const cos::Dictionary* d = o->dictionary_or_stream_dictionary();
        if (!d) return;
        form_resources = *d;
        form_location = Location{Where::Indirect, *ref};
      } else {
        cos::SharedObject o = document.resolve(*r);
        const cos::Dictionary* d = o->dictionary_or_stream_dictionary();
        if (!d) return;
        form_resources = *d;
        form_location = Location{Where::DirectResources, *form_id};
      }
    } else {
      form_resources = resources;
      form_location = location;
    }
    if (!visited_forms.emplace(Location{Where::Indirect, *form_id}, form_location).second) return;
    std::optional<support::Bytes> bytes;
    if (decoder.decodes_left > 0) {
      --decoder.decodes_left;
      auto decoded = document.decode_stream(decoder.budget, *form);
      if (decoded && !decoded->second) bytes = std::move(decoded->first);
    }
    if (!bytes) walk_resources_without_content(form_resources, form_location, depth + 1);
    else walk_content_uses(*bytes, form_resources, form_location, depth + 1);
  }
};

// Removes every key that is not in the set; gives how many went.
std::uint64_t retain_keys(cos::Dictionary& dictionary, const std::unordered_set<std::string>& keep) {
  cos::Dictionary out;
  out.reserve(dictionary.size());
  std::uint64_t removed = 0;
  for (const cos::DictEntry& e : dictionary.entries()) {
    if (keep.contains(e.key)) out.set(e.key, e.value);
    else ++removed;
  }
  if (removed) dictionary = std::move(out);
  return removed;
}

Result<void> set_page_resources(cos::Document& document, cos::ObjectId id, cos::Dictionary resources) {
  auto copy = editable_copy(document, id);
  if (!copy) return std::unexpected(copy.error());
  dictionary_of(*copy)->set("Resources", std::move(resources));
  return replace_object(document, id, std::move(*copy));
}

}  // namespace

Result<std::uint64_t> prune_xobject_names(cos::Document& document) {
  auto pages = page_tree_entries(document);
  if (!pages) return std::unexpected(pages.error());
  XObjectUseScan scan{document};
  for (const PageEntry& page : *pages) {
    const cos::Object* r = page.inherited.get("Resources");
    if (!r) continue;
    cos::Dictionary resources;
    Location location;
    if (const auto ref = r->as_reference()) {
      cos::SharedObject o = document.object_or_null(ref->number, ref->generation);
      const cos::Dictionary* d = o->dictionary_or_stream_dictionary();
      if (!d) continue;
      resources = *d;
      location = Location{Where::Indirect, *ref};
    } else if (const cos::Dictionary* d = r->as_dictionary()) {
      resources = *d;
      location = Location{Where::DirectResources, page.id};
    } else {
      continue;
    }
    cos::SharedObject page_object = document.object_or_null(page.id.number, page.id.generation);
    const cos::Dictionary* pd = page_object->dictionary_or_stream_dictionary();
    const cos::Object* contents = pd ? pd->get("Contents") : nullptr;
    if (!contents) continue;
    auto content = read_page_content(document, *contents);
    if (!content || content->damaged) scan.walk_resources_without_content(resources, location, 0);
    else scan.walk_content_uses(content->bytes, resources, location, 0);
  }
  if (scan.too_large || scan.too_deep) return 0;

  std::uint64_t total = 0;
  for (const auto& [location, names] : scan.used) {
    if (scan.protected_locations.contains(location)) continue;
    const cos::ObjectId id = location.id;
    switch (location.where) {
      case Where::Indirect: {
        auto copy = editable_copy(document, id);
        if (!copy) return std::unexpected(copy.error());
        total += retain_keys(*dictionary_of(*copy), names);
        if (auto r = replace_object(document, id, std::move(*copy)); !r) return std::unexpected(r.error());
        break;
      }
      case Where::InIndirectResources: {
        cos::SharedObject o = document.object_or_null(id.number, id.generation);
        const cos::Dictionary* d = o->dictionary_or_stream_dictionary();
        const cos::Object* x = d ? d->get("XObject") : nullptr;
        if (!x || x->as_reference()) break;
        cos::SharedObject xr = document.resolve(*x);
        const cos::Dictionary* xd = xr->as_dictionary();
        if (!xd) break;
        cos::Dictionary pruned = *xd;
        const std::uint64_t removed = retain_keys(pruned, names);
        if (!removed) break;
        auto copy = editable_copy(document, id);
        if (!copy) return std::unexpected(copy.error());
        dictionary_of(*copy)->set("XObject", std::move(pruned));
        if (auto r = replace_object(document, id, std::move(*copy)); !r) return std::unexpected(r.error());
        total += removed;
        break;
      }
      case Where::InDirectResources: {
        cos::SharedObject o = document.object_or_null(id.number, id.generation);
        const cos::Dictionary* d = o->dictionary_or_stream_dictionary();
        const cos::Object* r = d ? d->get("Resources") : nullptr;
        const cos::Dictionary* rd = r ? r->as_dictionary() : nullptr;
        const cos::Object* x = rd ? rd->get("XObject") : nullptr;
        const cos::Dictionary* xd = x ? x->as_dictionary() : nullptr;
        if (!xd) break;
        cos::Dictionary pruned = *xd;
        const std::uint64_t removed = retain_keys(pruned, names);
        if (!removed) break;
        cos::Dictionary resources = *rd;
        resources.set("XObject", std::move(pruned));
        if (auto w = set_page_resources(document, id, std::move(resources)); !w) return std::unexpected(w.error());
        total += removed;
        break;
      }
      case Where::DirectResources:
        break;
    }
  }
  return total;
}

}  // namespace sarnitex::organize
