// pdfprobe FILE --engine [--password PW] [--revision N]: loads the file into
// an engine session as the commands do and prints one JSON line:
//   {"doc_id", "pages", "encrypted", "editable", "not_editable", "copy",
//    "print", "repairs", "warnings", "notes", "signatures", "revisions",
//    "workers"}
// and with --revision N a second line {"doc_id", "name", "pages"} for that
// revision opened as a document of its own. An open failure prints
// "pdfprobe: <sentence>" on standard error and exits 1.
#include <charconv>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "engine/engine.hpp"
#include "engine/load.hpp"
#include "engine/session.hpp"
#include "probe.hpp"
#include "probe_json.hpp"

namespace sarnitex::probe {
namespace {

std::string json_strings(const std::vector<std::string>& texts) {
  std::string out = "[";
  for (std::size_t i = 0; i < texts.size(); ++i) out += (i ? ", " : "") + json_string(texts[i]);
  return out + "]";
}

const char* json_bool(bool b) { return b ? "true" : "false"; }

}  // namespace

int probe_engine(const std::string& path, const std::vector<std::string>& args) {
  // The whole file in one buffer of its exact size, shared by every reader.
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  const std::streamoff size = in ? static_cast<std::streamoff>(in.tellg()) : -1;
  if (size < 0) {
    std::fprintf(stderr, "pdfprobe: cannot read %s\n", path.c_str());
    return 2;
  }
  support::Bytes data(static_cast<std::size_t>(size));
  in.seekg(0);
  if (!in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(data.size()))) {
    std::fprintf(stderr, "pdfprobe: cannot read %s\n", path.c_str());
    return 2;
  }
  support::SharedBytes bytes(std::move(data));
  std::optional<std::string_view> password;
  if (const std::string* pw = option_value(args, "--password")) password = *pw;
  std::optional<std::uint64_t> revision;
  if (const std::string* r = option_value(args, "--revision")) {
    std::uint64_t n = 0;
    const auto [end, ec] = std::from_chars(r->data(), r->data() + r->size(), n);
    if (ec != std::errc() || end != r->data() + r->size()) {
      std::fprintf(stderr, "pdfprobe: --revision needs a number\n");
      return 2;
    }
    revision = n;
  }

  engine::Engine engine;
  const std::string name = path.substr(path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/') + 1);
  auto id = engine.open_bytes_guarded(name, path, std::move(bytes), password);
  if (!id) {
    std::fprintf(stderr, "pdfprobe: %s\n", id.error().message().c_str());
    return 1;
  }
  const engine::DocumentSession& s = *engine.find_session(*id);
  std::vector<std::string> repairs;
  if (s.document && s.document->warnings) repairs = *s.document->warnings;
  std::string signatures = "[";
  for (std::size_t i = 0; i < s.signature_fields->size(); ++i) {
    const auto& sig = (*s.signature_fields)[i];
    signatures += fmt::format("{}{{\"field\": {}, \"signed\": {}}}", i ? ", " : "", json_string(sig.field_name),
                              json_bool(sig.is_signed));
  }
  signatures += "]";
  const std::size_t revisions = s.document ? s.document->revision_ends().size() : 0;
  std::string out = fmt::format(
      "{{\"doc_id\": {}, \"pages\": {}, \"encrypted\": {}, \"editable\": {}, \"not_editable\": {}, \"copy\": {}, "
      "\"print\": {}, \"repairs\": {}, \"warnings\": {}, \"notes\": {}, \"signatures\": {}, \"revisions\": {}, "
      "\"workers\": {}}}\n",
      *id, s.report.pages.size(), json_bool(s.encrypted), json_bool(s.document.has_value()),
      s.cannot_edit_reason ? json_string(*s.cannot_edit_reason) : std::string("null"),
      json_bool(engine::session_copy_allowed(s)), json_bool(engine::session_print_allowed(s)), json_strings(repairs),
      json_strings(s.report.warnings), json_strings(s.opening_notes), signatures, revisions, s.worker_count);
  std::fputs(out.c_str(), stdout);

  if (revision) {
    auto opened = engine.open_revision(*id, *revision);
    if (!opened) {
      std::fprintf(stderr, "pdfprobe: %s\n", opened.error().c_str());
      return 1;
    }
    const engine::DocumentSession& r = *engine.find_session(*opened);
    std::fputs(fmt::format("{{\"doc_id\": {}, \"name\": {}, \"pages\": {}}}\n", *opened, json_string(r.name),
                           r.report.pages.size())
                   .c_str(),
               stdout);
  }
  return 0;
}

}  // namespace sarnitex::probe
