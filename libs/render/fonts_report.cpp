#include "render/fonts_report.hpp"

#include <algorithm>
#include <array>
#include <set>
#include <tuple>

#include "fonts/standard14.hpp"
#include "render/entry_readers.hpp"
#include "support/utf8.hpp"

namespace sarnitex::render {

namespace {

// The texts people read; callers compare them as fixed strings, so they
// stay byte for byte as they are (the run of spaces in code 2 included).
constexpr std::array<std::string_view, 7> kReasonTexts = {
    "",
    "names one of the standard 14 fonts, or a well-known alias of one, whose metrics are exact",
    "not embedded and not a known family, but its name hints at one (Serif, Roman or Mono),                  so "
    "the nearest standard-14 face was chosen from that hint",
    "this exact family is available, so no other family was chosen",
    "substituted by a face for the script the font declares",
    "no licensed face is available for the script this font declares, so nothing is drawn for it rather than the "
    "wrong glyphs",
    "not embedded and not a known family, so the nearest standard-14 face was chosen by its descriptor flags",
};

const CorvaneObject* resolved(const DocSource& source, const CorvaneDictionary& dict, std::string_view key) {
  const CorvaneObject* value = dict.find(key);
  if (!value) return nullptr;
  auto target = source.dereference(*value);
  return target ? target->object : nullptr;
}

const CorvaneDictionary* dict_value(const CorvaneObject* value) {
  if (!value) return nullptr;
  if (const CorvaneDictionary* d = value->as_dict()) return d;
  if (const corvane::CorvaneStream* s = value->as_stream()) return &s->dict;
  return nullptr;
}

bool is_subset_tag(std::string_view name) {
  if (name.size() < 8 || name[6] != '+') return false;
  return std::all_of(name.begin(), name.begin() + 6, [](char c) { return c >= 'A' && c <= 'Z'; });
}

}  // namespace

std::optional<std::string_view> font_substitution_text(std::uint8_t reason) {
  if (reason == 0 || reason >= kReasonTexts.size()) return std::nullopt;
  return kReasonTexts[reason];
}

FontEntry describe_font(const DocSource& source, const CorvaneDictionary& font) {
  FontEntry out;
  const CorvaneObject* base = font.find("BaseFont");
  const corvane::CorvaneName* base_name = base ? base->as_name() : nullptr;
  out.name = base_name ? support::utf8_lossy(base_name->bytes) : std::string("(unnamed)");
  if (is_subset_tag(out.name)) {
    out.subset = true;
    out.name.erase(0, 7);
  }
  out.kind = read_name_entry(source, font, "Subtype").value_or(std::string());

  if (const CorvaneObject* encoding = resolved(source, font, "Encoding")) {
    if (const corvane::CorvaneName* n = encoding->as_name()) out.encoding = support::utf8_lossy(n->bytes);
    else if (encoding->as_stream()) out.encoding = "Embedded CMap";
    else if (encoding->as_dict()) out.encoding = "Custom";
  }

  const CorvaneDictionary* descendant = nullptr;
  if (const CorvaneObject* list = resolved(source, font, "DescendantFonts")) {
    if (const CorvaneArray* array = list->as_array(); array && !array->empty()) {
      auto first = source.dereference(array->front());
      if (first) descendant = dict_value(first->object);
    }
  }
  const CorvaneDictionary* descriptor = nullptr;
  if (font.contains("FontDescriptor")) descriptor = dict_value(resolved(source, font, "FontDescriptor"));
  else if (descendant) descriptor = dict_value(resolved(source, *descendant, "FontDescriptor"));

  if (out.kind == "Type3") out.embedded = true;
  else if (descriptor)
    out.embedded = descriptor->contains("FontFile") || descriptor->contains("FontFile2") ||
                   descriptor->contains("FontFile3");

  std::uint32_t flags = 0;
  if (descriptor) {
    if (const CorvaneObject* f = resolved(source, *descriptor, "Flags")) {
      if (const std::int64_t* v = f->as_integer(); v && *v >= 0 && *v <= 4294967295ll)
        flags = static_cast<std::uint32_t>(*v);
    }
  }
  std::optional<std::string> ordering;
  if (descendant) {
    if (const CorvaneDictionary* info = dict_value(resolved(source, *descendant, "CIDSystemInfo")))
      ordering = read_text_entry(source, *info, "Ordering");
  }

  const fonts::FontSubstitute sub = fonts::standard14_name_for_font(
      out.name, flags, out.embedded, ordering ? std::optional<std::string_view>(*ordering) : std::nullopt);
  switch (sub.kind) {
    case fonts::SubstituteKind::Standard14: out.substitute = std::string(fonts::standard14_face_name(sub.font)); break;
    case fonts::SubstituteKind::System: out.substitute = sub.family + " " + sub.style; break;
    case fonts::SubstituteKind::None:
    case fonts::SubstituteKind::NothingDrawn: break;
  }
  if (auto text = font_substitution_text(sub.reason)) out.substitution = std::string(*text);
  return out;
}

void list_fonts(const InspectionContext& context, std::vector<FontEntry>& fonts) {
  const DocSource& source = context.source();
  std::set<std::tuple<std::string, std::string, bool>> listed;
  const TransientObjects pages(source, kTransientKeepBytes);
  for (const CorvaneObjectId& page : context.page_refs) {
    pages.trim();
    auto map = source.page_fonts(page.number, page.generation);
    if (!map) continue;
    for (const auto& [resource_name, dict] : *map) {
      FontEntry entry = describe_font(source, *dict);
      if (!listed.emplace(entry.name, entry.kind, entry.embedded).second) continue;
      fonts.push_back(std::move(entry));
    }
  }
  std::stable_sort(fonts.begin(), fonts.end(),
                   [](const FontEntry& a, const FontEntry& b) { return a.name < b.name; });
}

}  // namespace sarnitex::render
