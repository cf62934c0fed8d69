#include "render/attachments.hpp"

#include "cos/object.hpp"
#include "render/entry_readers.hpp"
#include "render/form_fields.hpp"

namespace sarnitex::render {

namespace {

const CorvaneDictionary* resolved_dictionary_entry(const DocSource& source, const CorvaneDictionary& dict,
                                                   std::string_view key) {
  const CorvaneObject* value = resolved_entry(source, dict, key);
  return value ? dictionary_of(*value) : nullptr;
}

// The key as the name when the budget still holds it, else "attachment".
std::string key_or_default(const std::string& key, std::uint64_t& budget) {
  if (key.size() <= budget) {
    budget -= key.size();
    return key;
  }
  return "attachment";
}

}  // namespace

std::string_view portfolio_view_name(PortfolioView view) {
  switch (view) {
    case PortfolioView::Tile: return "tile";
    case PortfolioView::Hidden: return "hidden";
    case PortfolioView::Custom: return "custom";
    case PortfolioView::Details: break;
  }
  return "details";
}

std::optional<std::uint64_t> embedded_file_size(const InspectionContext& context, const CorvaneDictionary& filespec,
                                                bool resolve_size) {
  const DocSource& source = context.source();
  const CorvaneDictionary* ef = resolved_dictionary_entry(source, filespec, "EF");
  if (!ef) return std::nullopt;
  const CorvaneObject* file = ef->contains("F") ? resolved_entry(source, *ef, "F") : resolved_entry(source, *ef, "UF");
  const corvane::CorvaneStream* stream = file ? file->as_stream() : nullptr;
  if (!stream) return std::nullopt;
  if (const CorvaneDictionary* params = resolved_dictionary_entry(source, stream->dict, "Params"))
    if (const CorvaneObject* size = resolve_size ? resolved_entry(source, *params, "Size") : params->find("Size"))
      // A negative size is no size: the stored length is used instead.
      if (const std::int64_t* n = size->as_integer(); n && *n >= 0) return static_cast<std::uint64_t>(*n);
  return stream->content.size();
}

void list_embedded_files(const InspectionContext& context, const CorvaneDictionary& catalog,
                         std::vector<AttachmentEntry>& attachments, bool& has_javascript, std::uint64_t& budget) {
  const DocSource& source = context.source();
  const CorvaneDictionary* names = resolved_dictionary_entry(source, catalog, "Names");
  if (!names) return;
  if (const CorvaneObject* tree = resolved_entry(source, *names, "EmbeddedFiles"); tree && dictionary_of(*tree)) {
    NameTreeVisited visited;
    for (auto& [key, value] : list_name_tree(context, *tree, visited, 0, budget)) {
      AttachmentEntry entry;
      entry.key = key;
      const CorvaneDictionary* spec = dictionary_of(resolve_or_keep(source, *value));
      if (spec) {
        entry.size = embedded_file_size(context, *spec, false);
        BudgetedText name = read_budgeted_text_entry(context, *spec, "UF", budget);
        if (name.status != BudgetedText::Status::Text) name = read_budgeted_text_entry(context, *spec, "F", budget);
        entry.name = name.status == BudgetedText::Status::Text ? std::move(name.text) : key_or_default(key, budget);
        BudgetedText desc = read_budgeted_text_entry(context, *spec, "Desc", budget);
        if (desc.status == BudgetedText::Status::Text) entry.description = std::move(desc.text);
        entry.has_desc_entry = spec->contains("Desc");
      } else {
        entry.name = key_or_default(key, budget);
      }
      attachments.push_back(std::move(entry));
    }
  }
  if (names->contains("JavaScript")) has_javascript = true;
}

std::optional<Portfolio> read_portfolio(const InspectionContext& context, const CorvaneDictionary& catalog,
                                        const std::vector<AttachmentEntry>& attachments) {
  const DocSource& source = context.source();
  const CorvaneDictionary* collection = resolved_dictionary_entry(source, catalog, "Collection");
  if (!collection) return std::nullopt;
  Portfolio portfolio;
  if (std::optional<std::string> view = read_name_entry(source, *collection, "View"); view && view->size() == 1) {
    switch ((*view)[0]) {
      case 'T': portfolio.view = PortfolioView::Tile; break;
      case 'H': portfolio.view = PortfolioView::Hidden; break;
      case 'C': portfolio.view = PortfolioView::Custom; break;
      default: break;
    }
  }
  if (const CorvaneObject* d = resolved_entry(source, *collection, "D")) {
    if (const corvane::CorvaneString* string = d->as_string()) {
      const std::string initial = cos::decode_text_string(std::string_view(string->bytes));
      for (std::size_t i = 0; i < attachments.size(); ++i) {
        const std::string* key = std::get_if<std::string>(&attachments[i].key);
        if (key && *key == initial) {
          portfolio.initial = i;
          break;
        }
      }
    }
  }
  return portfolio;
}

}  // namespace sarnitex::render
