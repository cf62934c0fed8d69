// pdfprobe --reader corvane FILE [--password PW] [--workers N]: loads the
// file through the secondary object reader and prints
// {"objects": N, "version": "...", "warnings": [...]} with what its log
// sink captured; a failed load prints {"error": "...", "warnings": [...]}
// and exits with status 1.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "corvane/reader.hpp"
#include "probe.hpp"
#include "support/log.hpp"
#include "support/utf8.hpp"

namespace sarnitex::probe {
namespace {

std::string json_string(std::string_view raw) {
  const std::string text = support::utf8_lossy(raw);
  std::string out = "\"";
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += ch;
    }
  }
  return out + "\"";
}

std::string warnings_json(const support::CapturingSink& sink) {
  std::string out = "[";
  bool first = true;
  for (const auto& record : sink.records()) {
    if (!first) out += ", ";
    first = false;
    out += json_string(record.message);
  }
  return out + "]";
}

}  // namespace

int probe_corvane(const std::string& path, const std::vector<std::string>& args) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "pdfprobe: cannot read %s\n", path.c_str());
    return 2;
  }
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  corvane::CorvaneReadOptions options;
  options.decode_limit = corvane::kDocumentDecodeLimit;
  if (const std::string* password = option_value(args, "--password")) options.password = *password;
  if (const std::string* workers = option_value(args, "--workers")) options.workers = static_cast<unsigned>(std::stoul(*workers));

  support::ScopedCapture capture;
  auto doc = corvane::corvane_read_document(support::as_bytes(bytes), options);
  if (!doc) {
    std::printf("{\"error\": %s, \"warnings\": %s}\n", json_string(doc.error().message()).c_str(),
                warnings_json(capture.sink()).c_str());
    return 1;
  }
  std::printf("{\"objects\": %zu, \"version\": %s, \"warnings\": %s}\n", doc->objects.size(),
              json_string(doc->version).c_str(), warnings_json(capture.sink()).c_str());
  return 0;
}

}  // namespace sarnitex::probe
