#include "engine/apply_edit.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <vector>

#include "engine/page_source.hpp"
#include "organize/combine.hpp"
#include "organize/conformance.hpp"
#include "organize/delete_pages.hpp"
#include "organize/info.hpp"
#include "organize/page_labels.hpp"
#include "organize/pages.hpp"

namespace sarnitex::engine {
namespace {

using Result = std::expected<void, EngineError>;

// The kinds this build carries out; every other kind is refused.
constexpr std::array kAvailableKinds = {
    EditKind::RotatePages,     EditKind::DeletePages,         EditKind::MovePages,
    EditKind::ReversePages,    EditKind::InsertBlankPage,     EditKind::DuplicatePages,
    EditKind::ReplacePages,    EditKind::SetDocumentInfo,     EditKind::InsertPagesFromFile,
    EditKind::NumberPages,     EditKind::RemoveIdentification, EditKind::EditGroup,
};

constexpr bool available(EditKind kind) {
  return std::find(kAvailableKinds.begin(), kAvailableKinds.end(), kind) != kAvailableKinds.end();
}

constexpr const char* kCopyAfterRedaction =
    "a batch that applies redactions can't also copy pages: the copies can't be checked against the marks; the "
    "document was not changed";
constexpr const char* kFormScriptInGroup = "a form script event can't be part of a batch of edits";

std::vector<std::size_t> indices(const std::vector<std::uint32_t>& pages) {
  return std::vector<std::size_t>(pages.begin(), pages.end());
}

template <class T>
Result organize_result(const organize::Result<T>& r) {
  if (!r) return std::unexpected(EngineError::organize(r.error()));
  return {};
}

Result source_failure(std::string_view name, const SourceOpenError& error) {
  return std::unexpected(EngineError::source_unusable(name, error.message()));
}

// Empties what the script worker remembers of the form, so the next script
// run reads the changed form.
void reset_form_cache(EditContext& context) {
  if (!context.script_worker) return;
  context.script_worker->calculated_fields.clear();
  context.script_worker->field_state.clear();
  context.script_worker->field_snapshot.reset();
}

bool is_script_item(const Edit& edit) {
  switch (edit.kind()) {
    case EditKind::SetDocumentScript:
    case EditKind::SetFieldScript:
    case EditKind::RunJavaScript:
    case EditKind::RunFormScript:
      return true;
    default:
      return false;
  }
}

// One overload per kind this build carries out; the rest meet the refusal.
// A kind that is neither listed as available nor handled fails to compile.
struct Dispatch {
  cos::Document& document;
  EditContext& context;
  const Edit& edit;

  Result operator()(const Edit::RotatePages& e) const {
    return organize_result(organize::rotate_pages(document, indices(e.pages), e.degrees));
  }
  Result operator()(const Edit::DeletePages& e) const {
    return organize_result(organize::delete_pages(document, indices(e.pages)));
  }
  Result operator()(const Edit::MovePages& e) const {
    return organize_result(organize::move_pages(document, indices(e.pages), e.to));
  }
  Result operator()(const Edit::ReversePages& e) const {
    return organize_result(organize::reverse_pages(document, indices(e.pages)));
  }
  Result operator()(const Edit::InsertBlankPage& e) const {
    return organize_result(organize::insert_blank_page(document, e.at, e.width, e.height));
  }
  Result operator()(const Edit::DuplicatePages& e) const {
    if (!context.redaction.marks.empty()) return std::unexpected(EngineError::refused(kCopyAfterRedaction));
    std::optional<std::size_t> position;
    if (e.mode == Edit::DuplicatePlacement::At) position = static_cast<std::size_t>(e.value);
    return organize_result(organize::duplicate_pages(document, indices(e.pages), position));
  }
  Result operator()(const Edit::ReplacePages& e) const {
    auto source = open_page_source(e.source_name, e.source, document);
    if (!source) return source_failure(e.source_name, source.error());
    return organize_result(organize::replace_pages(document, indices(e.pages), *source, indices(e.source_pages)));
  }
  Result operator()(const Edit::SetDocumentInfo& e) const {
    return organize_result(organize::set_document_info(document, e.key, e.value));
  }
  Result operator()(const Edit::InsertPagesFromFile& e) const {
    auto source = open_page_source(e.name, e.source, document);
    if (!source) return source_failure(e.name, source.error());
    std::vector<std::size_t> selection;
    if (e.source_pages) {
      selection = indices(*e.source_pages);
    } else {
      auto all = all_page_indices(*source);
      if (!all) return std::unexpected(EngineError::organize(all.error()));
      selection = std::move(*all);
    }
    auto imported =
        organize::insert_pages_from_document(document, *source, file_stem(e.name), selection, e.at, e.option != 0);
    if (!imported) return std::unexpected(EngineError::organize(imported.error()));
    context.page_import_renames = std::move(imported->renamed_fields);
    reset_form_cache(context);
    return {};
  }
  Result operator()(const Edit::NumberPages& e) const {
    const auto style = organize::label_style_from_code(e.style);
    if (!style)
      return std::unexpected(EngineError::organize(organize::OrganizeError::invalid(
          fmt::format("Page labels could not be processed: there is no numbering style {}", e.style))));
    if (e.pages.empty())
      return std::unexpected(EngineError::organize(
          organize::OrganizeError::invalid("Page labels could not be processed: no pages were chosen")));
    const auto [first, last] = std::minmax_element(e.pages.begin(), e.pages.end());
    return organize_result(
        organize::set_page_labels(document, *first, *last, *style, e.prefix.value_or(std::string()), e.first));
  }
  Result operator()(const Edit::RemoveIdentification& e) const {
    const auto standard = e.pdfx ? organize::ConformanceStandard::PdfX : organize::ConformanceStandard::PdfA;
    return organize_result(organize::remove_conformance_identification(document, standard));
  }
  Result operator()(const Edit::EditGroup& e) const { return apply_edit_group(document, e.edits, context); }

  template <class K>
  requires(!available(K::kKind)) Result operator()(const K&) const {
    return std::unexpected(
        EngineError::refused(fmt::format("{}: not available in this build", edit.history_label().text)));
  }
};

}  // namespace

bool edit_kind_available(EditKind kind) { return available(kind); }

std::expected<void, EngineError> apply_edit(cos::Document& document, const Edit& edit, EditContext& context) {
  return std::visit(Dispatch{document, context, edit}, edit.value);
}

bool suppresses_field_scripts(std::span<const Edit> edits, std::size_t index) {
  if (index >= edits.size() || edits[index].kind() != EditKind::ClearForm) return false;
  return std::any_of(edits.begin() + static_cast<std::ptrdiff_t>(index) + 1, edits.end(), is_script_item);
}

std::expected<void, EngineError> apply_edit_group(cos::Document& document, std::span<const Edit> edits,
                                                  EditContext& context) {
  if (std::any_of(edits.begin(), edits.end(), [](const Edit& e) { return e.kind() == EditKind::RunFormScript; }))
    return std::unexpected(EngineError::refused(kFormScriptInGroup));
  for (std::size_t i = 0; i < edits.size(); ++i) {
    context.suppress_field_scripts = suppresses_field_scripts(edits, i);
    auto applied = apply_edit(document, edits[i], context);
    context.suppress_field_scripts = false;
    if (!applied) return applied;
  }
  return {};
}

}  // namespace sarnitex::engine
