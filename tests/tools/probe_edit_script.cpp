// pdfprobe's side of the engine's edit history and saving:
//   pdfprobe FILE --edit-script STEPS.json [--password PW] --out OUT [--full] [--now UNIX_SECONDS]
//   pdfprobe --edit-kinds
// STEPS is a JSON list of steps: an edit {"kind":"RotatePages","pages":[0],"degrees":90}
// (engine kind names, 0-based pages), a group {"batch":"LABEL","edits":[...]},
// "undo", "redo", "save", or {"repeat":N,"steps":[...]}. Arguments by kind:
//   RotatePages {pages, degrees}; DeletePages, ReversePages {pages};
//   MovePages {pages, to}; InsertBlankPage {at, width, height};
//   DuplicatePages {pages, mode (0 after the last listed page, 1 at value), value};
//   ReplacePages {pages, source, source_pages}; InsertPagesFromFile {source,
//   source_pages?, at, option}; NumberPages {pages, style 0-5, prefix?, first};
//   SetDocumentInfo {key, value}; RemoveIdentification {standard: "PDF/A"|"PDF/X"};
// other kinds take none. `source` is a file path, read once per run.
// Each step prints one JSON line; a run without a save ends with one. Saves
// go to OUT through a temporary file; --full asks for full rewrites. Exit 1
// when a step or the open failed, 2 on a bad script.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "cos/document.hpp"
#include "engine/apply_edit.hpp"
#include "engine/batch.hpp"
#include "engine/engine.hpp"
#include "engine/history.hpp"
#include "engine/save.hpp"
#include "probe.hpp"
#include "render/open_document.hpp"
#include "support/file_write.hpp"

namespace sarnitex::probe {
namespace {

using nlohmann::json;

struct BadScript {
  std::string text;
};

constexpr std::array<std::string_view, engine::kEditKindCount> kKindNames = {"RotatePages", "DeletePages", "MovePages", "ReversePages", "InsertBlankPage", "DuplicatePages", "ReplacePages", "SetPageBoxes", "SetPageTransitions", "SetDocumentInfo", "InsertPagesFromFile", "AddBookmark", "RenameBookmark", "DeleteBookmark", "MoveBookmark", "SetBookmarkDestination", "SetBookmarkColour", "SetBookmarkStyle", "ImportBookmarks", "BookmarksFromStructure", "BookmarksFromTextStyles", "NumberPages", "AddMeasurement", "SetMeasurementScale", "AddComment", "AddStamp", "Add3DModel", "DeleteComment", "EditComment", "ReplyToComment", "SetCommentStatus", "EraseDrawing", "ReplaceTextComment", "SetCheckmark", "LockComment", "MoveComment", "ReshapeComment", "SetCommentPopup", "ResizeComment", "SetCommentStyle", "SetCommentFillColour", "SetCommentTextStyle", "SetCommentFontSize", "SetCommentBorderColour", "SetCommentBorderShape", "SetCommentIcon", "FillField", "ClearForm", "AddField", "ChangeFieldProperties", "SetFieldImage", "SetFieldImageAt", "DuplicateField", "DeleteField", "DeleteFieldWidget", "SetPageTabOrder", "SetInitialView", "AddPrinterMarks", "FixHairlines", "AttachFile", "DeleteAttachment", "ConvertColours", "EditAttachmentDescription", "AutoTagText", "SetAltText", "TagFormFields", "ChangeTagProperties", "MoveTag", "MarkFigureDecorative", "MarkContentArtifact", "ChangeTagRole", "SetDocumentScript", "SetFieldScript", "SaveAsPdfA", "RemoveIdentification", "RunJavaScript", "RunFormScript", "RecognizeText", "EnhanceScan", "EditText", "EditImage", "MoveObjects", "DeleteContent", "ReplaceTextRuns", "PrepareGroupedText", "LoadDocumentFont", "SetWidgetTabOrder", "SetCalculationOrder", "SetHeaderFooter", "SetWatermark", "SetBackground", "RemovePageMarks", "AddText", "AddImage", "EditAddedItem", "RemoveAddedItem", "ReplaceAddedImage", "PasteItem", "PasteObjects", "ApplyRedactions", "RemoveRedactionMarks", "AddLink", "ChangeLink", "DeleteLink", "RemoveAllLinks", "CreateWebLinks", "ImportData", "PasteComments", "RemoveHiddenInformation", "SanitizeDocument", "ConvertToStaticForm", "Flatten", "FlattenFillAndSign", "ProtectWithPassword", "RemoveSecurity", "EditGroup"};

std::int64_t g_now = 0;
std::int64_t fixed_now() { return g_now; }

// A default edit of the kind at the index.
template <std::size_t... I>
engine::Edit edit_of_index(std::size_t index, std::index_sequence<I...>) {
  using Value = engine::Edit::Value;
  static constexpr std::array<Value (*)(), sizeof...(I)> makers = {
      +[]() -> Value { return Value(std::variant_alternative_t<I, Value>{}); }...};
  engine::Edit edit(engine::Edit::RotatePages{});
  edit.value = makers[index]();
  return edit;
}

std::vector<std::uint32_t> page_list(const json& step, const char* key = "pages") {
  std::vector<std::uint32_t> pages;
  if (!step.contains(key)) return pages;
  if (!step[key].is_array()) throw BadScript{fmt::format("\"{}\" is not a list", key)};
  for (const json& p : step[key]) {
    if (!p.is_number_unsigned() || p.get<std::uint64_t>() > 0xFFFF'FFFFull) throw BadScript{"bad page " + p.dump()};
    pages.push_back(p.get<std::uint32_t>());
  }
  return pages;
}

template <class T>
T number(const json& step, const char* key, T fallback) {
  if (!step.contains(key)) return fallback;
  const json& v = step[key];
  if constexpr (std::is_floating_point_v<T>) {
    if (!v.is_number()) throw BadScript{fmt::format("bad {}", key)};
    return v.get<T>();
  } else {
    if (!v.is_number_integer()) throw BadScript{fmt::format("bad {}", key)};
    if constexpr (std::is_signed_v<T>) {
      if (v.is_number_unsigned() && v.get<std::uint64_t>() > std::uint64_t(std::numeric_limits<T>::max()))
        throw BadScript{fmt::format("bad {}", key)};
      const auto n = v.get<std::int64_t>();
      if (n < std::numeric_limits<T>::min() || n > std::numeric_limits<T>::max())
        throw BadScript{fmt::format("bad {}", key)};
      return static_cast<T>(n);
    } else {
      if (!v.is_number_unsigned() || v.get<std::uint64_t>() > std::numeric_limits<T>::max())
        throw BadScript{fmt::format("bad {}", key)};
      return static_cast<T>(v.get<std::uint64_t>());
    }
  }
}

std::string text(const json& step, const char* key) {
  if (!step.contains(key) || !step[key].is_string()) throw BadScript{fmt::format("\"{}\" must be a text", key)};
  return step[key].get<std::string>();
}

// A source file named by its path, read once per script run.
support::SharedBytes source_bytes(const std::string& path) {
  static std::map<std::string, support::SharedBytes> read;
  if (auto it = read.find(path); it != read.end()) return it->second;
  auto data = support::read_file(path);
  if (!data) throw BadScript{path + ": " + data.error()};
  return read[path] = support::SharedBytes(std::move(*data));
}

engine::Edit parse_edit(const json& step) {
  if (step.contains("batch")) {
    if (!step["batch"].is_string() || !step.contains("edits") || !step["edits"].is_array())
      throw BadScript{"a group needs a \"batch\" label and an \"edits\" list"};
    engine::Edit::EditGroup group{step["batch"].get<std::string>(), {}};
    for (const json& member : step["edits"]) group.edits.push_back(parse_edit(member));
    return group;
  }
  if (!step.is_object() || !step.contains("kind") || !step["kind"].is_string()) throw BadScript{"bad step " + step.dump()};
  const std::string kind = step["kind"].get<std::string>();
  const auto it = std::find(kKindNames.begin(), kKindNames.end(), kind);
  if (it == kKindNames.end()) throw BadScript{"unknown edit kind " + kind};
  engine::Edit edit = edit_of_index(static_cast<std::size_t>(it - kKindNames.begin()),
                                    std::make_index_sequence<engine::kEditKindCount>{});
  using E = engine::Edit;
  if (auto* e = std::get_if<E::RotatePages>(&edit.value)) {
    e->pages = page_list(step);
    e->degrees = number<std::int64_t>(step, "degrees", e->degrees);
  } else if (auto* e = std::get_if<E::DeletePages>(&edit.value)) {
    e->pages = page_list(step);
  } else if (auto* e = std::get_if<E::ReversePages>(&edit.value)) {
    e->pages = page_list(step);
  } else if (auto* e = std::get_if<E::MovePages>(&edit.value)) {
    e->pages = page_list(step);
    e->to = number<std::uint32_t>(step, "to", 0);
  } else if (auto* e = std::get_if<E::InsertBlankPage>(&edit.value)) {
    e->at = number<std::uint32_t>(step, "at", 0);
    e->width = number<double>(step, "width", 0);
    e->height = number<double>(step, "height", 0);
  } else if (auto* e = std::get_if<E::DuplicatePages>(&edit.value)) {
    e->pages = page_list(step);
    const auto mode = number<std::uint8_t>(step, "mode", 0);
    if (mode > 1) throw BadScript{"\"mode\" is 0 (after the last listed page) or 1 (at \"value\")"};
    e->mode = static_cast<E::DuplicatePlacement>(mode);
    e->value = number<std::uint64_t>(step, "value", 0);
  } else if (auto* e = std::get_if<E::ReplacePages>(&edit.value)) {
    e->pages = page_list(step);
    const std::string path = text(step, "source");
    e->source_name = std::filesystem::path(path).filename().string();
    e->source = source_bytes(path);
    e->source_pages = page_list(step, "source_pages");
  } else if (auto* e = std::get_if<E::InsertPagesFromFile>(&edit.value)) {
    const std::string path = text(step, "source");
    e->name = std::filesystem::path(path).filename().string();
    e->source = source_bytes(path);
    if (step.contains("source_pages")) e->source_pages = page_list(step, "source_pages");
    e->at = number<std::uint32_t>(step, "at", 0);
    e->option = number<std::uint8_t>(step, "option", 0);
  } else if (auto* e = std::get_if<E::NumberPages>(&edit.value)) {
    e->pages = page_list(step);
    e->style = number<std::uint32_t>(step, "style", 0);
    if (step.contains("prefix")) e->prefix = text(step, "prefix");
    e->first = number<std::uint32_t>(step, "first", 1);
  } else if (auto* e = std::get_if<E::SetDocumentInfo>(&edit.value)) {
    if (!step.value("key", json()).is_string() || !step.value("value", json()).is_string())
      throw BadScript{"SetDocumentInfo needs a \"key\" and a \"value\""};
    e->key = step["key"].get<std::string>();
    e->value = step["value"].get<std::string>();
  } else if (auto* e = std::get_if<E::RemoveIdentification>(&edit.value)) {
    const std::string standard = text(step, "standard");
    if (standard != "PDF/A" && standard != "PDF/X") throw BadScript{"\"standard\" is \"PDF/A\" or \"PDF/X\""};
    e->pdfx = standard == "PDF/X";
  }
  return edit;
}

class Runner {
 public:
  Runner(engine::Engine& engine, engine::DocId id, std::string out, bool full)
      : engine_(engine), id_(id), out_(std::move(out)), full_(full) {}

  bool failed = false;
  bool saved = false;

  void run(const json& steps) {
    if (!steps.is_array()) throw BadScript{"the script is not a list"};
    for (const json& step : steps) run_step(step);
  }

  void save() {
    const std::size_t i = ++count_;
    saved = true;
    const engine::DocumentSession& s = *engine_.find_session(id_);
    const engine::SharedBytes before = s.document ? s.saved_bytes : s.opened_bytes;
    auto bytes = full_ ? engine::rewrite_bytes(engine_, id_) : engine::current_bytes(engine_, id_);
    if (!bytes) return error(i, bytes.error().message());
    if (auto ok = engine::check_reopens(engine_, id_, *bytes); !ok) return error(i, ok.error().message());
    const support::Bytes& b = **bytes;
    const char* shape = "full";
    if (*bytes == before || (before && b == *before)) shape = "unchanged";
    else if (before && b.size() > before->size() && std::equal(before->begin(), before->end(), b.begin()))
      shape = "incremental";
    if (auto written = support::write_file_atomic(out_, b); !written) return error(i, written.error());
    if (auto adopted = engine::adopt_saved_bytes(engine_, id_, *bytes); !adopted)
      return error(i, adopted.error().message());
    print({{"step", i}, {"saved", shape}, {"bytes", b.size()}});
  }

 private:
  void run_step(const json& step) {
    if (step.is_string()) {
      const std::string word = step.get<std::string>();
      if (word == "save") return save();
      if (word != "undo" && word != "redo") throw BadScript{"unknown step " + word};
      const std::size_t i = ++count_;
      auto label = word == "undo" ? engine::undo(engine_, id_) : engine::redo(engine_, id_);
      if (!label) return error(i, label.error().message());
      json line = state(i);
      line[word == "undo" ? "undone" : "redone"] = label->text;
      return print(line);
    }
    if (step.is_object() && step.contains("repeat")) {
      if (!step["repeat"].is_number_unsigned() || !step.contains("steps")) throw BadScript{"bad repeat " + step.dump()};
      const auto n = step["repeat"].get<std::uint64_t>();
      if (n > 1'000'000) throw BadScript{"too many repeats"};
      for (std::uint64_t k = 0; k < n; ++k) run(step["steps"]);
      return;
    }
    engine::Edit edit = parse_edit(step);
    const std::size_t i = ++count_;
    const std::string label = edit.history_label().text;
    auto applied = engine::apply_edit_batch(engine_, id_, std::move(edit));
    if (!applied) return error(i, applied.error().message());
    json line = state(i);
    line["label"] = label;
    print(line);
  }

  json state(std::size_t i) const {
    const engine::DocumentSession& s = *engine_.find_session(id_);
    return {{"step", i}, {"undo", s.undo.size()}, {"redo", s.redo.size()}, {"pages", s.page_count},
            {"unsaved", s.unsaved}};
  }

  void error(std::size_t i, const std::string& text) {
    failed = true;
    print({{"step", i}, {"error", text}});
  }

  static void print(const json& line) {
    std::fputs((line.dump(-1, ' ', false, json::error_handler_t::replace) + "\n").c_str(), stdout);
  }

  engine::Engine& engine_;
  engine::DocId id_;
  std::string out_;
  bool full_;
  std::size_t count_ = 0;
};

}  // namespace

int probe_edit_kinds() {
  for (std::size_t i = 0; i < kKindNames.size(); ++i) {
    const bool available = engine::edit_kind_available(static_cast<engine::EditKind>(i));
    std::printf("%s\n", json({{"kind", i}, {"name", kKindNames[i]}, {"available", available}}).dump().c_str());
  }
  return 0;
}

int probe_edit_script(const std::string& path, const std::vector<std::string>& args) {
  const std::string* script_path = option_value(args, "--edit-script");
  const std::string* out = option_value(args, "--out");
  if (!script_path || !out) {
    std::fputs("pdfprobe: --edit-script needs STEPS.json and --out OUT\n", stderr);
    return 2;
  }
  json steps;
  try {
    auto text = support::read_file(*script_path);
    if (!text) throw BadScript{text.error()};
    steps = json::parse(text->begin(), text->end());
  } catch (const BadScript& e) {
    std::fprintf(stderr, "pdfprobe: bad script: %s\n", e.text.c_str());
    return 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "pdfprobe: bad script: %s\n", e.what());
    return 2;
  }
  engine::Engine engine;
  if (const std::string* now = option_value(args, "--now")) {
    auto [p, ec] = std::from_chars(now->data(), now->data() + now->size(), g_now);
    if (ec != std::errc() || p != now->data() + now->size()) {
      std::fprintf(stderr, "pdfprobe: bad --now %s\n", now->c_str());
      return 2;
    }
    engine.now_hook = &fixed_now;
  }
  std::optional<std::string_view> password;
  if (const std::string* pw = option_value(args, "--password")) password = *pw;

  auto data = support::read_file(path);
  if (!data) {
    std::printf("%s\n", json({{"error", data.error()}}).dump().c_str());
    return 1;
  }
  auto bytes = std::make_shared<const support::Bytes>(std::move(*data));
  // The engine's loader: only the reading side decides whether the file
  // opens, and the session it makes is ready for edits and saving.
  auto opened = engine.open_bytes_guarded(std::filesystem::path(path).filename().string(), path,
                                          support::SharedBytes(bytes), password);
  if (!opened) {
    std::printf("%s\n", json({{"error", opened.error().message()}}).dump().c_str());
    return 1;
  }
  const engine::DocId id = *opened;

  Runner runner(engine, id, *out, has_flag(args, "--full"));
  try {
    runner.run(steps);
  } catch (const BadScript& e) {
    std::fprintf(stderr, "pdfprobe: bad script: %s\n", e.text.c_str());
    return 2;
  } catch (const json::exception& e) {
    std::fprintf(stderr, "pdfprobe: bad script: %s\n", e.what());
    return 2;
  }
  if (!runner.saved) runner.save();
  return runner.failed ? 1 : 0;
}

}  // namespace sarnitex::probe
