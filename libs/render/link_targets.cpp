#include "render/link_targets.hpp"

#include <algorithm>

#include "cos/object.hpp"
#include "render/entry_readers.hpp"
#include "support/utf8.hpp"

namespace sarnitex::render {

namespace {

bool is_name(const CorvaneObject* value, std::string_view text) {
  const corvane::CorvaneName* name = value ? value->as_name() : nullptr;
  return name && name->bytes == text;
}

LinkTarget action(std::string name) { return {LinkTarget::Action{std::move(name)}}; }

// A string of at most 4,096 bytes decoded as a PDF text string.
std::optional<std::string> file_string(const CorvaneObject& value) {
  const corvane::CorvaneString* string = value.as_string();
  if (!string || string->bytes.size() > kMaxFileSpecificationBytes) return std::nullopt;
  return cos::decode_text_string(std::string_view(string->bytes));
}

bool fits_file_length(const std::string& text) { return !text.empty() && text.size() <= kMaxFileSpecificationBytes; }

// The file names a PDF: its last path part is longer than 4 bytes and ends
// in ".pdf" in any case (backslashes count as separators when there is no
// forward slash).
bool names_pdf_file(std::string text) {
  if (text.find('/') == std::string::npos) std::replace(text.begin(), text.end(), '\\', '/');
  const std::size_t slash = text.rfind('/');
  const std::string_view last = slash == std::string::npos ? std::string_view(text)
                                                           : std::string_view(text).substr(slash + 1);
  if (last.size() <= 4) return false;
  std::string tail(last.substr(last.size() - 4));
  for (char& c : tail)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return tail == ".pdf";
}

LinkTarget remote_go_to(const InspectionContext& context, const CorvaneDictionary& action_dict) {
  std::optional<std::string> file = read_file_specification(context, action_dict);
  if (!file) return action("GoToR");
  LinkTarget::RemoteGoTo target;
  target.file = std::move(*file);
  target.new_window = read_new_window(context, action_dict);
  if (const CorvaneObject* d = resolved_entry(context.source(), action_dict, "D")) {
    if (const CorvaneArray* array = d->as_array()) {
      if (array->empty()) return action("GoToR");
      const std::int64_t* page = resolve_or_keep(context.source(), array->front()).as_integer();
      if (!page || *page < 0) return action("GoToR");
      std::optional<std::string_view> view_name;
      if (array->size() > 1)
        if (const corvane::CorvaneName* n = resolve_or_keep(context.source(), (*array)[1]).as_name())
          view_name = n->bytes;
      const DestinationNumbers numbers = read_destination_numbers(*array, array->size(), context);
      target.destination = {RemoteDestination::Page{static_cast<std::uint64_t>(*page),
                                                    parse_destination_view(view_name, numbers, 4)}};
    } else {
      std::optional<std::string> name;
      if (const corvane::CorvaneName* n = d->as_name()) {
        if (n->bytes.size() <= kMaxRemoteNameBytes) name = support::utf8_lossy(n->bytes);
      } else if (const corvane::CorvaneString* s = d->as_string()) {
        if (s->bytes.size() <= kMaxRemoteNameBytes) name = cos::decode_text_string(std::string_view(s->bytes));
      }
      if (!name || name->empty() || name->size() > kMaxRemoteNameBytes) return action("GoToR");
      target.destination = {RemoteDestination::Named{std::move(*name)}};
    }
  }
  return {std::move(target)};
}

LinkTarget launch(const InspectionContext& context, const CorvaneDictionary& action_dict) {
  if (action_dict.contains("Win")) return action("Launch");
  std::optional<std::string> file = read_file_specification(context, action_dict);
  if (!file || !names_pdf_file(*file)) return action("Launch");
  LinkTarget::RemoteGoTo target;
  target.file = std::move(*file);
  target.new_window = read_new_window(context, action_dict);
  target.launched = true;
  return {std::move(target)};
}

LinkTarget set_ocg_state(const InspectionContext& context, const CorvaneDictionary& action_dict) {
  LinkTarget::SetOcgState target;
  if (const CorvaneObject* state = resolved_entry(context.source(), action_dict, "State")) {
    if (const CorvaneArray* array = state->as_array()) {
      std::optional<OcgStateChange::State> current;
      const std::size_t n = std::min(array->size(), kMaxOcgStateElements);
      for (std::size_t i = 0; i < n; ++i) {
        const CorvaneObject& element = (*array)[i];
        if (const corvane::CorvaneName* name = element.as_name()) {
          if (name->bytes == "ON") current = OcgStateChange::State::On;
          else if (name->bytes == "OFF") current = OcgStateChange::State::Off;
          else if (name->bytes == "Toggle") current = OcgStateChange::State::Toggle;
          else current.reset();
        } else if (const CorvaneObjectId* id = element.as_reference(); id && current) {
          target.changes.push_back({*current, id->number, id->generation});
        }
      }
    }
  }
  if (const CorvaneObject* preserve = resolved_entry(context.source(), action_dict, "PreserveRB"))
    if (const bool* b = preserve->as_bool()) target.preserve_rb = *b;
  return {std::move(target)};
}

}  // namespace

std::optional<std::string> budgeted_lossy_text(std::string_view bytes, std::uint64_t& budget) {
  if (bytes.size() > budget) return std::nullopt;
  std::string text = support::utf8_lossy(bytes);
  if (text.size() > budget) {
    charge_budget(budget, bytes.size());
    return std::nullopt;
  }
  charge_budget(budget, std::max<std::uint64_t>(bytes.size(), text.size()));
  return text;
}

std::optional<bool> read_new_window(const InspectionContext& context, const CorvaneDictionary& action_dict) {
  const CorvaneObject* value = resolved_entry(context.source(), action_dict, "NewWindow");
  const bool* b = value ? value->as_bool() : nullptr;
  if (!b) return std::nullopt;
  return *b;
}

std::optional<std::string> read_file_specification(const InspectionContext& context,
                                                   const CorvaneDictionary& action_dict) {
  if (is_name(action_dict.find("FS"), "URL")) return std::nullopt;
  const CorvaneObject* f = resolved_entry(context.source(), action_dict, "F");
  if (!f) return std::nullopt;
  if (f->as_string()) {
    std::optional<std::string> text = file_string(*f);
    if (!text || !fits_file_length(*text)) return std::nullopt;
    return text;
  }
  const CorvaneDictionary* spec = f->as_dict();
  if (!spec) return std::nullopt;
  if (is_name(resolved_entry(context.source(), *spec, "FS"), "URL")) return std::nullopt;
  for (const char* key : {"UF", "F"}) {
    const CorvaneObject* value = resolved_entry(context.source(), *spec, key);
    if (!value) continue;
    std::optional<std::string> text = file_string(*value);
    if (!text) continue;
    if (text->empty()) return std::nullopt;
    if (text->size() <= kMaxFileSpecificationBytes) return text;
  }
  return std::nullopt;
}

std::optional<LinkTarget> read_link_action(const InspectionContext& context, const CorvaneDictionary& action_dict,
                                           std::uint64_t& budget) {
  const DocSource& source = context.source();
  const CorvaneObject* s = resolved_entry(source, action_dict, "S");
  const corvane::CorvaneName* type = s ? s->as_name() : nullptr;
  if (!type) return std::nullopt;
  const std::string& name = type->bytes;
  if (name == "URI") {
    const CorvaneObject* uri = resolved_entry(source, action_dict, "URI");
    const corvane::CorvaneString* string = uri ? uri->as_string() : nullptr;
    if (!string) return std::nullopt;
    if (std::optional<std::string> text = budgeted_lossy_text(string->bytes, budget))
      return LinkTarget{LinkTarget::Uri{std::move(*text)}};
    return action("URI");
  }
  if (name == "GoTo") {
    const CorvaneObject* d = action_dict.find("D");
    if (!d) return std::nullopt;
    std::optional<Destination> destination = parse_destination(context, *d, 0);
    if (!destination) return std::nullopt;
    return LinkTarget{LinkTarget::GoTo{std::move(*destination)}};
  }
  if (name == "GoToR") return remote_go_to(context, action_dict);
  if (name == "Launch") return launch(context, action_dict);
  if (name == "SetOCGState") return set_ocg_state(context, action_dict);
  std::optional<std::string> text = budgeted_lossy_text(name, budget);
  return action(text ? std::move(*text) : std::string());
}

}  // namespace sarnitex::render
