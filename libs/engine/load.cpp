#include "engine/load.hpp"

#include <sched.h>

#include <algorithm>
#include <mutex>
#include <cmath>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "cos/writer.hpp"
#include "crypt/security.hpp"
#include "engine/refresh.hpp"
#include "maldrin_syntax/document.hpp"
#include "measure/pages.hpp"
#include "organize/pages.hpp"
#include "render/raster_pool.hpp"
#include "support/pdfdoc.hpp"
#include "support/utf8.hpp"

namespace sarnitex::engine {
namespace {

constexpr std::string_view kStructureCrashed = "the document structure could not be read for editing";

// The object layer's outcome: the document, its error, or a crash.
struct ObjectLayerCrash {};
using ObjectLayerOpen = std::variant<cos::Document, cos::Error, ObjectLayerCrash>;

ObjectLayerOpen open_object_layer(const std::shared_ptr<const support::Bytes>& bytes,
                                  std::optional<std::string_view> password) {
  try {
    std::optional<std::string> pw;
    if (password) pw.emplace(*password);
    auto opened = cos::Document::open(bytes, std::move(pw), kLoadByteLimit);
    if (!opened) return std::move(opened.error());
    return std::move(*opened);
  } catch (...) {
    return ObjectLayerCrash{};
  }
}

// The whole buffer behind the bytes (copied only when they are a slice).
std::shared_ptr<const support::Bytes> whole_buffer(const support::SharedBytes& bytes) {
  const auto& owner = bytes.owner();
  if (owner && bytes.data() == owner->data() && bytes.size() == owner->size()) return owner;
  return std::make_shared<const support::Bytes>(bytes.to_vector());
}

// Whether the renderer's parse of the file finds it encrypted (for
// documents the object layer could not open).
bool renderer_sees_encryption(const support::SharedBytes& bytes, std::optional<std::string_view> password) {
  try {
    const support::ByteView pw = password ? support::as_bytes(*password) : support::ByteView();
    auto opened = render::maldrin_open_document(bytes, pw);
    if (!opened || !opened->document) return false;
    const auto* data = opened->document->data();
    return data && data->services() && data->services()->decrypts();
  } catch (...) {
    return false;
  }
}

bool is_encrypted(const cos::Document& document) {
  return document.security != nullptr || document.encrypt_object.has_value();
}

// Same page count, sizes within 0.01 point and rotations.
bool same_pages(const render::DocumentReport& a, const render::DocumentReport& b) {
  if (a.pages.size() != b.pages.size()) return false;
  for (std::size_t i = 0; i < a.pages.size(); ++i) {
    const render::PageInfo& p = a.pages[i];
    const render::PageInfo& q = b.pages[i];
    if (!(std::fabs(p.width - q.width) < 0.01f) || !(std::fabs(p.height - q.height) < 0.01f)) return false;
    if (p.rotation != q.rotation) return false;
  }
  return true;
}

std::optional<std::uint64_t> available_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) != 0) return std::nullopt;
  const int n = CPU_COUNT(&set);
  if (n <= 0) return std::nullopt;
  return static_cast<std::uint64_t>(n);
}

// ---- optional content for viewing

std::uint64_t key_of(cos::ObjectId id) { return (std::uint64_t{id.number} << 16) | id.generation; }

const cos::Dictionary* resolved_dictionary(const cos::Document& document, const cos::Object* value,
                                           cos::SharedObject& holder) {
  if (!value) return nullptr;
  holder = document.resolve(*value);
  return holder->dictionary_or_stream_dictionary();
}

const cos::Array* resolved_array(const cos::Document& document, const cos::Object* value, cos::SharedObject& holder) {
  if (!value) return nullptr;
  holder = document.resolve(*value);
  return holder->as_array();
}

// Title, Author, Subject, Keywords, Creator and Producer from the Info
// dictionary, each where the report holds none.
void fill_info_entries(const cos::Document& document, render::DocumentReport& report) {
  const cos::Object* info_entry = document.trailer.get("Info");
  if (!info_entry) return;
  const cos::SharedObject info_object = document.resolve(*info_entry);
  const cos::Dictionary* info = info_object->dictionary_or_stream_dictionary();
  if (!info) return;
  const std::pair<const char*, std::optional<std::string>*> slots[] = {
      {"Title", &report.title},     {"Author", &report.author},   {"Subject", &report.subject},
      {"Keywords", &report.keywords}, {"Creator", &report.creator}, {"Producer", &report.producer}};
  for (const auto& [key, slot] : slots) {
    if (slot->has_value()) continue;
    const cos::Object* value = info->get(key);
    if (!value) continue;
    const cos::SharedObject resolved = document.resolve(*value);
    const cos::String* text = resolved->as_string();
    if (!text) continue;
    *slot = cos::decode_text_string(support::as_bytes(text->bytes));
  }
}

// Whether the page tree lists at least one page, by the page list's rules
// (a node whose Type is Page, or that has no Kids and is not Pages, is a
// page; kids must be references; each node once; at most as many nodes as
// the page list visits). Stops at the first page instead of listing all.
bool page_tree_lists_a_page(const cos::Document& document) {
  const std::optional<cos::ObjectId> root = measure::find_page_tree_root(document);
  if (!root) return false;
  std::vector<cos::ObjectId> stack{*root};
  std::unordered_set<std::uint64_t> visited;
  while (!stack.empty()) {
    const cos::ObjectId id = stack.back();
    stack.pop_back();
    if (visited.size() >= measure::kMaxPageTreeNodes) return false;
    if (!visited.insert(key_of(id)).second) continue;
    const cos::SharedObject node = document.object_or_null(id.number, id.generation);
    const cos::Dictionary* dict = node->dictionary_or_stream_dictionary();
    if (!dict) continue;
    const cos::Object* type = dict->get("Type");
    const bool is_pages = type && type->is_name("Pages");
    const cos::Object* kids = dict->get("Kids");
    if (!is_pages && (!kids || (type && type->is_name("Page")))) return true;
    if (!kids) continue;
    const cos::SharedObject list = document.resolve(*kids);
    const cos::Array* array = list->as_array();
    if (!array) continue;
    for (auto it = array->rbegin(); it != array->rend(); ++it)
      if (auto kid = it->as_reference()) stack.push_back(*kid);
  }
  return false;
}

}  // namespace

// ---------------------------------------------------------------- small services

std::optional<std::string> accepted_password_text(const cos::Document* document) {
  if (!document || !document->security) return std::nullopt;
  const auto& accepted = document->security->accepted_password();
  if (!accepted) return std::nullopt;
  support::SecretBytes copy = *accepted;
  std::string text;
  const std::string_view raw(reinterpret_cast<const char*>(copy.data()), copy.size());
  if (support::is_valid_utf8(raw)) {
    text.assign(raw);
  } else {
    for (const std::uint8_t b : copy.view()) support::append_utf8(text, support::pdfdoc_code_point(b));
  }
  copy.clear();
  return text;
}

void push_unique_strings(std::vector<std::string>& list, const std::vector<std::string>& texts, std::size_t limit) {
  for (const std::string& text : texts) {
    if (list.size() >= limit) return;
    if (std::find(list.begin(), list.end(), text) == list.end()) list.push_back(text);
  }
}

LayerStates view_layer_states(const cos::Document* document) {
  if (!document) return nullptr;
  try {
    const std::optional<cos::ObjectId> root = cos::trailer_root(document->trailer);
    if (!root) return nullptr;
    const cos::SharedObject catalog = document->object_or_null(root->number, root->generation);
    const cos::Dictionary* catalog_dict = catalog->dictionary_or_stream_dictionary();
    if (!catalog_dict) return nullptr;
    cos::SharedObject properties_holder, groups_holder, config_holder;
    const cos::Dictionary* properties = resolved_dictionary(*document, catalog_dict->get("OCProperties"),
                                                            properties_holder);
    if (!properties) return nullptr;
    const cos::Array* groups = resolved_array(*document, properties->get("OCGs"), groups_holder);
    if (!groups) return nullptr;

    std::vector<LayerState> states;
    std::unordered_map<std::uint64_t, std::size_t> index;
    for (const cos::Object& g : *groups) {
      const auto id = g.as_reference();
      if (!id || index.contains(key_of(*id))) continue;
      index.emplace(key_of(*id), states.size());
      states.push_back(LayerState{id->number, id->generation, 1});
    }
    auto set_listed = [&](const cos::Object* list_value, std::uint8_t on) {
      cos::SharedObject holder;
      const cos::Array* list = resolved_array(*document, list_value, holder);
      if (!list) return;
      for (const cos::Object& g : *list) {
        const auto id = g.as_reference();
        if (!id) continue;
        if (auto it = index.find(key_of(*id)); it != index.end()) states[it->second].on = on;
      }
    };

    const cos::Dictionary* config = resolved_dictionary(*document, properties->get("D"), config_holder);
    if (config) {
      const cos::Object* base = config->get("BaseState");
      if (base && base->is_name("OFF"))
        for (LayerState& s : states) s.on = 0;
      set_listed(config->get("ON"), 1);
      set_listed(config->get("OFF"), 0);

      // Auto-state rules for viewing: each group listed under a rule whose
      // Event is View takes the state its /Usage /View /ViewState asks for.
      cos::SharedObject rules_holder;
      if (const cos::Array* rules = resolved_array(*document, config->get("AS"), rules_holder)) {
        for (const cos::Object& rule_value : *rules) {
          cos::SharedObject rule_holder;
          const cos::Dictionary* rule = resolved_dictionary(*document, &rule_value, rule_holder);
          if (!rule) continue;
          const cos::Object* event = rule->get("Event");
          if (!event || !event->is_name("View")) continue;
          cos::SharedObject listed_holder;
          const cos::Array* listed = resolved_array(*document, rule->get("OCGs"), listed_holder);
          if (!listed) continue;
          for (const cos::Object& g : *listed) {
            const auto id = g.as_reference();
            if (!id) continue;
            const auto it = index.find(key_of(*id));
            if (it == index.end()) continue;
            const cos::SharedObject group = document->object_or_null(id->number, id->generation);
            const cos::Dictionary* group_dict = group->dictionary_or_stream_dictionary();
            if (!group_dict) continue;
            cos::SharedObject usage_holder, view_holder;
            const cos::Dictionary* usage = resolved_dictionary(*document, group_dict->get("Usage"), usage_holder);
            if (!usage) continue;
            const cos::Dictionary* view = resolved_dictionary(*document, usage->get("View"), view_holder);
            if (!view) continue;
            const cos::Object* state = view->get("ViewState");
            if (!state) continue;
            if (state->is_name("ON")) states[it->second].on = 1;
            else if (state->is_name("OFF")) states[it->second].on = 0;
          }
        }
      }
    }
    return std::make_shared<const std::vector<LayerState>>(std::move(states));
  } catch (const std::exception&) {
    return nullptr;
  }
}

std::shared_ptr<ScriptWorkerSlot> new_script_worker_slot() { return std::make_shared<ScriptWorkerSlot>(); }

std::uint64_t session_worker_count(std::optional<std::uint64_t> processors) {
  if (!processors) return 3;
  if (*processors <= 1) return 1;
  return std::min<std::uint64_t>(*processors, 8) - 1;
}

std::string page_tree_repair_warning(std::size_t pages) {
  return fmt::format("the page tree is missing; its {} pages were found by scanning the file", pages);
}

render::PdfLoadError layout_failure_error(std::string_view text) {
  return render::PdfLoadError::unsupported_encryption(fmt::format("laying it out failed unexpectedly ({})", text));
}

std::shared_ptr<render::RenderDocument> refresh_signature_fields(const cos::Document* /*document*/,
                                                                 std::shared_ptr<render::RenderDocument> base,
                                                                 std::vector<sign::SignatureListing>& listing,
                                                                 const StatusLabels& /*labels*/) {
  for (sign::SignatureListing& entry : listing) entry.verdict_shown = false;
  return base;
}

void xfa_click_marks(const cos::Document&, const std::vector<forms::FormField>&) {}

// ---------------------------------------------------------------- one open per buffer

namespace {

// The last report: the buffer it was made from (weakly held, so that a new
// buffer at the same address never matches), its range and password.
struct LastOpen {
  std::mutex mutex;
  std::weak_ptr<const support::Bytes> owner;
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  std::optional<support::SecretBytes> password;
  std::shared_ptr<const render::DocumentReport> report;
};
LastOpen& last_open() {
  static LastOpen last;
  return last;
}

bool same_password(const std::optional<support::SecretBytes>& kept, std::optional<std::string_view> given) {
  if (!kept || !given) return !kept && !given;
  return kept->size() == given->size() && std::equal(given->begin(), given->end(), kept->data(),
                                                      [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

}  // namespace

std::expected<render::DocumentReport, render::PdfLoadError> open_document_checked_once(
    const support::SharedBytes& bytes, std::optional<std::string_view> password) {
  LastOpen& last = last_open();
  {
    std::lock_guard lock(last.mutex);
    const auto owner = last.owner.lock();
    if (owner && owner == bytes.owner() && last.data == bytes.data() && last.size == bytes.size() &&
        same_password(last.password, password) && last.report)
      return *last.report;
  }
  auto report = render::open_document_checked(bytes, password);
  if (report && bytes.owner()) {
    auto kept = std::make_shared<const render::DocumentReport>(*report);
    std::lock_guard lock(last.mutex);
    last.owner = bytes.owner();
    last.data = bytes.data();
    last.size = bytes.size();
    if (password) last.password.emplace(*password);
    else last.password.reset();
    last.report = std::move(kept);
  }
  return report;
}

// ---------------------------------------------------------------- the command line's opens

std::optional<std::string> open_object_document(const std::shared_ptr<const support::Bytes>& bytes,
                                                std::optional<std::string_view> password) {
  if (!password) return std::nullopt;
  ObjectLayerOpen opened = open_object_layer(bytes, password);
  if (const cos::Document* document = std::get_if<cos::Document>(&opened)) {
    if (auto accepted = accepted_password_text(document)) return accepted;
  }
  return std::string(*password);
}

PreparedPageExport prepare_page_export(RenderSource source) {
  render::RenderDocumentSettings settings;
  if (source.password) settings.password = support::SharedBytes(support::to_bytes(*source.password));
  auto document = std::make_shared<render::RenderDocument>(source.bytes, std::move(settings));
  return PreparedPageExport{std::move(source), std::move(document)};
}

// ---------------------------------------------------------------- write and reopen

std::expected<RebuiltDocuments, std::string> rebuild_session_documents(const cos::SaveOptions& options,
                                                                       const cos::Document& document,
                                                                       std::optional<std::string_view> render_password,
                                                                       std::optional<std::string_view> object_password) {
  auto written = cos::write_objects_and_xref(document, options);
  if (!written) return std::unexpected(written.error().message());
  auto bytes = std::make_shared<const support::Bytes>(std::move(*written));

  auto report = render::open_document_checked(support::SharedBytes(bytes), render_password);
  if (!report) return std::unexpected(report.error().message());

  std::optional<std::string> pw;
  if (object_password) pw.emplace(*object_password);
  auto reopened = cos::Document::open(bytes, std::move(pw), cos::Document::kMaxDecodeLimit);
  if (!reopened) return std::unexpected(reopened.error().message());

  if (document.warnings) {
    for (const std::string& warning : *document.warnings) {
      const auto& now = reopened->warnings;
      if (!now || std::find(now->begin(), now->end(), warning) == now->end()) reopened->push_warning(warning);
    }
  }
  return RebuiltDocuments{std::move(*report), std::move(*reopened), std::move(bytes), {}};
}

std::expected<RebuiltDocuments, std::string> rebuild_loaded_document(const cos::SaveOptions& options,
                                                                     const cos::Document& document,
                                                                     std::optional<std::string_view> render_password,
                                                                     std::optional<std::string_view> object_password,
                                                                     std::vector<std::string> notes) {
  auto rebuilt = rebuild_session_documents(options, document, render_password, object_password);
  if (!rebuilt) return rebuilt;
  rebuilt->notes = std::move(notes);
  return rebuilt;
}

// ---------------------------------------------------------------- loading

std::expected<std::unique_ptr<DocumentSession>, render::PdfLoadError> DocumentSession::load(
    const SessionLoadContext& context, std::string name, std::optional<std::string> path, support::SharedBytes bytes,
    std::optional<std::string_view> password) {
  if (context.fault_hook) context.fault_hook();
  std::shared_ptr<const support::Bytes> buffer = whole_buffer(bytes);
  bytes = support::SharedBytes(buffer);

  // 1. The object layer; its failure only makes the document view-only.
  ObjectLayerOpen object_layer = open_object_layer(buffer, password);
  cos::Document* document = std::get_if<cos::Document>(&object_layer);

  // 2. The renderer decides whether the file opens at all.
  std::optional<std::string> accepted;
  auto report = open_document_checked_once(bytes, password);
  if (!report) {
    if (report.error().kind != render::PdfLoadError::Kind::WrongPassword || !document) {
      return std::unexpected(std::move(report.error()));
    }
    accepted = accepted_password_text(document);
    if (!accepted) return std::unexpected(std::move(report.error()));
    report = open_document_checked_once(bytes, std::string_view(*accepted));
    if (!report) return std::unexpected(std::move(report.error()));
  }

  auto session = std::make_unique<DocumentSession>();
  session->name = std::move(name);
  session->path = std::move(path);
  // 3. The password that opened it.
  if (accepted) session->password.emplace(std::string_view(*accepted));
  else if (password) session->password.emplace(*password);
  if (accepted) {
    // Wipe the text copy now that the session holds the bytes.
    support::secure_wipe(accepted->data(), accepted->size());
    accepted.reset();
  }
  const std::optional<std::string_view> pw = session->password_view();

  // 4. Updates written while loading carry the engine's date.
  cos::SaveOptions options;
  if (context.now) options.mod_date = cos::format_pdf_date(static_cast<std::int64_t>(
                       std::min<std::uint64_t>(*context.now, static_cast<std::uint64_t>(INT64_MAX))));

  // 6. A lost page tree is rebuilt from the page objects, unless a
  //    signature would be broken or the pages come out different.
  if (document && !report->pages.empty()) {
    try {
      if (!page_tree_lists_a_page(*document)) {
        cos::Document working = *document;
        auto found = organize::recover_page_tree(working);
        if (found && *found > 0) {
          const auto signatures = sign::list_signatures_with_defaults(*document, bytes.view(), *context.trust_store);
          const bool any_signed = std::any_of(signatures.begin(), signatures.end(),
                                              [](const sign::SignatureListing& s) { return s.is_signed; });
          if (!any_signed) {
            auto rebuilt = rebuild_loaded_document(options, working, pw, pw, {});
            if (rebuilt && same_pages(*report, rebuilt->report)) {
              object_layer = std::move(rebuilt->document);
              document = std::get_if<cos::Document>(&object_layer);
              report = std::move(rebuilt->report);
              buffer = std::move(rebuilt->bytes);
              bytes = support::SharedBytes(buffer);
              document->push_warning(page_tree_repair_warning(report->pages.size()));
            }
          }
        }
      }
    } catch (const std::exception&) {
      // A failed repair leaves the document as it was.
    }
  }

  // 7. The edit state, or why there is none.
  if (document) {
    session->encrypted = is_encrypted(*document);
    session->document = std::move(*document);
    document = &*session->document;
  } else {
    session->encrypted = report->encrypted || renderer_sees_encryption(bytes, pw);
    if (const cos::Error* error = std::get_if<cos::Error>(&object_layer)) {
      session->cannot_edit_reason = error->message();
    } else {
      session->cannot_edit_reason = std::string(kStructureCrashed);
    }
  }
  session->report = std::move(*report);
  // The edit history and saving start from the bytes as opened and the
  // password that opened them.
  start_edit_state(*session, buffer);
  session->page_count = session->report.pages.size();

  // 9. Document properties the report has not read.
  if (document) fill_info_entries(*document, session->report);

  // 8. Signatures, after every change made while opening.
  if (document) {
    *session->signature_fields =
        sign::list_signatures(*document, bytes.view(), *context.trust_store, *session->validation_cache);
  }

  // 10. Layers for viewing.
  session->layer_states = view_layer_states(document);

  // 11. The displayed copy.
  session->render_settings.password = session->password
                                          ? std::optional<support::SharedBytes>(support::SharedBytes(
                                                support::Bytes(session->password->data(),
                                                               session->password->data() + session->password->size())))
                                          : std::nullopt;
  refresh_signature_fields(document, nullptr, *session->signature_fields, *context.status_labels);

  // 12. The renderer copy: its workers start with the first page job
  //     (renderer_copy), so opening a document for its report alone costs
  //     no threads.
  session->worker_count = session_worker_count(available_processors());

  // 13. Form fields: the form field model's listing comes with the form
  //     work; until then the list is empty and no field is missed.
  if (document) xfa_click_marks(*document, *session->fields);

  // 16. Opening notes: only for XFA forms.
  if (session->report.xfa_layout != render::XfaLayout::None)
    push_unique_strings(session->opening_notes, session->report.warnings, kMaxOpeningNotes);

  // 14. Shared settings of the context.
  session->trust_store = context.trust_store;
  session->status_labels = context.status_labels;
  session->zoom = 100.0;
  session->id = 0;
  return session;
}

render::RasterPool& DocumentSession::renderer_copy() {
  if (!raster_pool) {
    const support::SharedBytes bytes = opened_bytes ? support::SharedBytes(opened_bytes) : support::SharedBytes();
    raster_pool = render::raster_pool(bytes, worker_count ? worker_count : session_worker_count(std::nullopt),
                                      render_settings, false);
  }
  return *raster_pool;
}

render::RenderDocument& DocumentSession::render_document() {
  if (!render_document_) {
    const support::SharedBytes bytes = opened_bytes ? support::SharedBytes(opened_bytes) : support::SharedBytes();
    render_document_ = std::make_shared<render::RenderDocument>(bytes, render_settings);
  }
  return *render_document_;
}

std::optional<std::string_view> DocumentSession::password_view() const {
  if (!password) return std::nullopt;
  return std::string_view(reinterpret_cast<const char*>(password->data()), password->size());
}

}  // namespace sarnitex::engine
