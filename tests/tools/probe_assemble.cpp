// pdfprobe's side of the operations that make new documents from pages:
//   pdfprobe --combine SRC[#LIST]... [--groups K,...] [--merge-fields] --out OUT
//   pdfprobe FILE [--password PW] --extract LIST --out OUT
//   pdfprobe FILE [--password PW] (--split-every N | --split-before LIST) [--out-dir DIR]
// Pages are 1-based, LIST is "1,3-5". Whole files without groups or merged
// fields go through the engine's combine_files; otherwise the sources are
// opened as combining opens them and combined in order or by group. Combine
// and extract print {"pages", "renamed_fields"}; split prints one written
// path per line. Failures print their sentence and write nothing.
#include <fmt/format.h>

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "cos/document.hpp"
#include "engine/assemble.hpp"
#include "engine/source.hpp"
#include "organize/combine.hpp"
#include "probe.hpp"
#include "support/file_write.hpp"
#include "support/utf8.hpp"

namespace sarnitex::probe {
namespace {

namespace fs = std::filesystem;

struct Failure {
  std::string text;
};

std::uint64_t number(std::string_view s, const std::string& what) {
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || p != s.data() + s.size()) throw Failure{"bad " + what + " " + std::string(s)};
  return v;
}

// "1,3-5" as 0-based indices.
std::vector<std::size_t> pages_of_list(const std::string& text) {
  std::vector<std::size_t> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = text.find(',', start);
    const std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    const std::size_t hyphen = item.find('-');
    const std::uint64_t a = number(item.substr(0, hyphen), "page number");
    const std::uint64_t b = hyphen == std::string::npos ? a : number(item.substr(hyphen + 1), "page number");
    if (a == 0 || b < a || b - a >= 1'000'000) throw Failure{"bad page range " + item};
    for (std::uint64_t p = a; p <= b; ++p) out.push_back(p - 1);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return out;
}

std::string json_string(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : support::utf8_lossy(text)) {
    if (c == '"' || c == '\\') out += '\\', out += static_cast<char>(c);
    else if (c < 0x20) out += fmt::format("\\u{:04x}", c);
    else out += static_cast<char>(c);
  }
  return out + "\"";
}

std::string fields_json(const std::vector<std::pair<std::string, std::string>>& renamed) {
  std::string out = "[";
  for (const auto& [a, b] : renamed) {
    if (out.size() > 1) out += ',';
    out += "[" + json_string(a) + "," + json_string(b) + "]";
  }
  return out + "]";
}

engine::SharedBytes read_bytes(const std::string& path) {
  auto data = support::read_file(path);
  if (!data) throw Failure{data.error()};
  return std::make_shared<const support::Bytes>(std::move(*data));
}

std::string stem_of(const std::string& path) {
  const fs::path p(path);
  const std::string name = p.filename().string();
  if (name.empty() || name == "..") return path;
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return name;
  return name.substr(0, dot);
}

std::size_t page_count_of(const engine::SharedBytes& bytes) {
  auto d = cos::Document::open(bytes, std::nullopt, engine::kReopenLimit);
  if (!d) throw Failure{d.error().message()};
  auto n = organize::page_count(*d);
  if (!n) throw Failure{n.error().message()};
  return *n;
}

void write_out(const std::string& path, const engine::SharedBytes& bytes) {
  if (auto w = support::save_atomically(path, *bytes); !w) throw Failure{path + ": " + w.error().text};
}

// The engine with the file open as a session.
engine::DocId open_session(engine::Engine& engine, const std::string& path, const std::vector<std::string>& args) {
  std::optional<std::string> password;
  if (const std::string* pw = option_value(args, "--password")) password = *pw;
  auto doc = cos::Document::open(read_bytes(path), password, cos::Document::kMaxDecodeLimit);
  if (!doc) throw Failure{doc.error().message()};
  auto session = std::make_unique<engine::DocumentSession>();
  session->name = path;
  session->path = path;
  session->encrypted = doc->security != nullptr;
  session->document = std::move(*doc);
  return engine.add_session(std::move(session));
}

template <typename T>
T check(std::expected<T, engine::EngineError> r) {
  if (!r) throw Failure{r.error().message()};
  return std::move(*r);
}

}  // namespace

int probe_combine(const std::vector<std::string>& args) {
  try {
    struct Source {
      std::string path;
      std::optional<std::vector<std::size_t>> pages;
    };
    std::vector<Source> sources;
    std::size_t i = 0;
    while (i < args.size() && args[i] != "--combine") ++i;
    for (++i; i < args.size() && !args[i].starts_with("--"); ++i) {
      Source s{args[i], std::nullopt};
      const std::size_t hash = args[i].rfind('#');
      if (hash != std::string::npos && !fs::exists(args[i])) {
        s.path = args[i].substr(0, hash);
        s.pages = pages_of_list(args[i].substr(hash + 1));
      }
      sources.push_back(std::move(s));
    }
    const std::string* out = option_value(args, "--out");
    if (!out) throw Failure{"--combine needs --out OUT"};
    const bool merge_fields = has_flag(args, "--merge-fields");
    std::vector<std::uint64_t> groups;
    if (const std::string* g = option_value(args, "--groups")) {
      std::size_t start = 0;
      for (;;) {
        const std::size_t comma = g->find(',', start);
        groups.push_back(number(g->substr(start, comma == std::string::npos ? std::string::npos : comma - start),
                                "group"));
        if (comma == std::string::npos) break;
        start = comma + 1;
      }
      if (groups.size() != sources.size()) throw Failure{"--groups needs one key per source"};
    }
    engine::Engine engine;
    const bool whole = std::all_of(sources.begin(), sources.end(), [](const Source& s) { return !s.pages; });
    if (whole && groups.empty() && !merge_fields) {
      std::vector<engine::NamedInput> inputs;
      for (const Source& s : sources) inputs.push_back(engine::NamedInput{stem_of(s.path), read_bytes(s.path)});
      const engine::SharedBytes bytes = check(engine::combine_files(engine, inputs));
      write_out(*out, bytes);
      std::printf("{\"pages\":%zu,\"renamed_fields\":[]}\n", page_count_of(bytes));
      return 0;
    }
    std::vector<cos::Document> opened;
    opened.reserve(sources.size());
    for (const Source& s : sources) {
      auto d = engine::open_source_document(read_bytes(s.path), std::nullopt);
      if (!d) throw Failure{engine::EngineError::source_unusable(stem_of(s.path), d.error().message()).message()};
      opened.push_back(std::move(*d));
    }
    std::vector<organize::CombineSource> entries;
    for (std::size_t k = 0; k < sources.size(); ++k)
      entries.push_back(organize::CombineSource{stem_of(sources[k].path), &opened[k], sources[k].pages,
                                                groups.empty() ? 0 : groups[k]});
    auto combined = groups.empty() ? organize::combine_sources(entries, merge_fields)
                                   : organize::combine_grouped_sources(entries, merge_fields);
    if (!combined) throw Failure{combined.error().message()};
    const engine::SharedBytes bytes = check(engine::open_built_document(engine, combined->document));
    write_out(*out, bytes);
    std::printf("{\"pages\":%zu,\"renamed_fields\":%s}\n", page_count_of(bytes),
                fields_json(combined->renamed_fields).c_str());
    return 0;
  } catch (const Failure& f) {
    std::fprintf(stderr, "%s\n", f.text.c_str());
    return 1;
  }
}

int probe_extract(const std::string& path, const std::vector<std::string>& args) {
  try {
    const std::string* list = option_value(args, "--extract");
    const std::string* out = option_value(args, "--out");
    if (!list || !out) throw Failure{"--extract LIST needs --out OUT"};
    const std::vector<std::size_t> pages = pages_of_list(*list);
    engine::Engine engine;
    const engine::DocId id = open_session(engine, path, args);
    const engine::SharedBytes bytes = check(engine::extract_pages(engine, id, pages));
    write_out(*out, bytes);
    std::printf("{\"pages\":%zu,\"renamed_fields\":[]}\n", page_count_of(bytes));
    return 0;
  } catch (const Failure& f) {
    std::fprintf(stderr, "%s\n", f.text.c_str());
    return 1;
  }
}

int probe_split(const std::string& path, const std::vector<std::string>& args) {
  try {
    organize::SplitRule rule;
    if (const std::string* every = option_value(args, "--split-every")) {
      rule = organize::SplitEvery{number(*every, "page count")};
    } else if (const std::string* before = option_value(args, "--split-before")) {
      rule = organize::SplitBefore{pages_of_list(*before)};
    } else {
      throw Failure{"--split-every N or --split-before LIST"};
    }
    const std::string* dir = option_value(args, "--out-dir");
    const fs::path folder = dir ? fs::path(*dir) : fs::path(".");
    engine::Engine engine;
    const engine::DocId id = open_session(engine, path, args);
    const std::vector<engine::SplitPart> parts = check(engine::split_document(engine, id, rule));
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) throw Failure{"split: --out-dir " + folder.string() + ": " + ec.message()};
    const std::string stem = stem_of(path);
    for (const engine::SplitPart& part : parts) {
      const std::string name = part.first_page == part.last_page
                                   ? fmt::format("{}-p{}.pdf", stem, part.first_page)
                                   : fmt::format("{}-p{}-{}.pdf", stem, part.first_page, part.last_page);
      const std::string target = (folder / name).string();
      write_out(target, part.bytes);
      std::printf("%s\n", target.c_str());
    }
    return 0;
  } catch (const Failure& f) {
    std::fprintf(stderr, "%s\n", f.text.c_str());
    return 1;
  }
}

}  // namespace sarnitex::probe
