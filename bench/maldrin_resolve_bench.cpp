// The renderer syntax layer. Resolving every object of a large file:
// a generated file of 100,000 objects (pages, content streams, number
// arrays, font-like dictionaries with width arrays, strings), once with
// every object in the file and once with the non-stream objects in flate
// object streams of 100 members. Each iteration starts from a fresh
// document (empty caches, object streams not yet decoded) and resolves
// every object as SyntaxObject, looking one key up in each dictionary.
//
// The object layer (cos) opening the same files and loading every object
// is measured next to it (BM_CosResolveEveryObject).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "cos/document.hpp"
#include "filters/flate.hpp"
#include "maldrin_syntax/resolve.hpp"
#include "maldrin_syntax/content.hpp"
#include "maldrin_syntax/lexer.hpp"

namespace ms = sarnitex::maldrin_syntax;
using sarnitex::support::Bytes;
using sarnitex::support::SharedBytes;

namespace {

constexpr std::uint32_t kObjects = 100000;
constexpr std::uint32_t kPerObjectStream = 100;

std::string body_of(std::uint32_t n) {
  switch (n % 5) {
    case 0:
      return "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 " +
             std::to_string(n + 3) + " 0 R >> >> /Contents " + std::to_string(n + 1) + " 0 R >>";
    case 1: {
      std::string content;
      for (int i = 0; i < 12; ++i) content += "BT /F1 12 Tf 72 " + std::to_string(700 - i * 14) + " Td (Line) Tj ET\n";
      return "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream";
    }
    case 2: {
      std::string a = "[";
      for (int i = 0; i < 20; ++i) a += std::to_string(n % 97 + i) + "." + std::to_string(i % 10) + " ";
      return a + "]";
    }
    case 3: {
      std::string w = "<< /Type /Font /Subtype /TrueType /BaseFont /Font" + std::to_string(n) +
                      " /FirstChar 32 /LastChar 81 /Widths [";
      for (int i = 0; i < 50; ++i) w += std::to_string(250 + (i * 37) % 500) + " ";
      return w + "] /Encoding /WinAnsiEncoding >>";
    }
    default:
      return "(A string of object " + std::to_string(n) + ")";
  }
}

struct Generated {
  SharedBytes bytes;
  ms::SyntaxXrefMap table;
};

Generated generate(bool object_streams) {
  std::string out = "%PDF-1.7\n";
  ms::SyntaxXrefMap table;
  std::vector<std::pair<std::uint32_t, std::string>> pending;
  std::uint32_t next_stream = kObjects + 1;
  auto flush = [&] {
    if (pending.empty()) return;
    std::string header, members;
    for (std::size_t i = 0; i < pending.size(); ++i) {
      header += std::to_string(pending[i].first) + " " + std::to_string(members.size()) + " ";
      members += pending[i].second + "\n";
      table[{pending[i].first, 0}] = ms::SyntaxXrefEntry::in_object_stream(next_stream, i);
    }
    const std::string plain = header + members;
    const Bytes packed = sarnitex::filters::flate_encode(sarnitex::support::as_bytes(plain));
    table[{next_stream, 0}] = ms::SyntaxXrefEntry::in_file(out.size());
    out += std::to_string(next_stream) + " 0 obj\n<< /Type /ObjStm /N " + std::to_string(pending.size()) +
           " /First " + std::to_string(header.size()) + " /Filter /FlateDecode /Length " +
           std::to_string(packed.size()) + " >>\nstream\n";
    out.append(packed.begin(), packed.end());
    out += "\nendstream\nendobj\n";
    ++next_stream;
    pending.clear();
  };
  for (std::uint32_t n = 1; n <= kObjects; ++n) {
    std::string body = body_of(n);
    if (object_streams && n % 5 != 1) {
      pending.emplace_back(n, std::move(body));
      if (pending.size() == kPerObjectStream) flush();
      continue;
    }
    table[{n, 0}] = ms::SyntaxXrefEntry::in_file(out.size());
    out += std::to_string(n) + " 0 obj\n" + body + "\nendobj\n";
  }
  flush();
  return {SharedBytes(sarnitex::support::to_bytes(out)), std::move(table)};
}

const Generated& file(bool object_streams) {
  static const Generated plain = generate(false);
  static const Generated packed = generate(true);
  return object_streams ? packed : plain;
}

void BM_MaldrinResolveEveryObject(benchmark::State& state) {
  const Generated& g = file(state.range(0) != 0);
  std::vector<ms::SyntaxObjRef> ids;
  for (const auto& [id, entry] : g.table) ids.push_back(id);
  std::size_t resolved = 0;
  for (auto _ : state) {
    ms::SyntaxDocument doc = ms::SyntaxDocument::from_table(g.bytes, g.table, false,
                                                            std::make_shared<ms::SyntaxDocumentServices>());
    const ms::SyntaxContext ctx = doc.context();
    resolved = 0;
    for (const ms::SyntaxObjRef& id : ids) {
      auto o = ms::resolve_chain<ms::SyntaxObject>(ctx, id);
      if (!o) continue;
      ++resolved;
      if (const auto* d = o->get_if<ms::SyntaxDict>()) benchmark::DoNotOptimize(d->get<ms::SyntaxName>("Type"));
      benchmark::DoNotOptimize(o);
    }
  }
  if (resolved != ids.size()) state.SkipWithError("an object did not resolve");
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * ids.size()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * g.bytes.size()));
  state.counters["objects"] = static_cast<double>(ids.size());
}
BENCHMARK(BM_MaldrinResolveEveryObject)->ArgName("object_streams")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Lexing page content in 64 KiB windows: 8 MiB of typical operators with a
// few inline images, held as one flate stream read through the page
// content reader.
void BM_MaldrinLexPageContent(benchmark::State& state) {
  std::string content;
  for (int i = 0; content.size() < (8u << 20); ++i) {
    content += "q 1 0 0 1 " + std::to_string(i % 500) + " 700 cm BT /F1 12 Tf (Line of text " + std::to_string(i) +
               ") Tj ET 0 0 m 100 100 l 50 0 l h f Q\n";
    if (i % 97 == 0) content += "BI /W 4 /H 4 /CS /G /BPC 8 ID 0123456789abcdef EI\n";
  }
  const Bytes packed = sarnitex::filters::flate_encode(sarnitex::support::as_bytes(content));
  std::string file = "%PDF-1.7\n1 0 obj\n<< /Contents 2 0 R >>\nendobj\n";
  ms::SyntaxXrefMap table;
  table[{1, 0}] = ms::SyntaxXrefEntry::in_file(9);
  table[{2, 0}] = ms::SyntaxXrefEntry::in_file(file.size());
  file += "2 0 obj\n<< /Filter /FlateDecode /Length " + std::to_string(packed.size()) + " >>\nstream\n";
  file.append(packed.begin(), packed.end());
  file += "\nendstream\nendobj\n";
  ms::SyntaxDocument doc = ms::SyntaxDocument::from_table(SharedBytes(sarnitex::support::to_bytes(file)), table, false);
  const auto page = ms::resolve_object<ms::SyntaxDict>(doc.context(), {1, 0}).value();
  std::size_t operations = 0;
  for (auto _ : state) {
    ms::PageContentReader reader = ms::maldrin_page_content_data(page);
    operations = 0;
    ms::maldrin_for_each_content_operation(reader, [&](const ms::ContentLexer&) {
      ++operations;
      return true;
    });
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * content.size()));
  state.counters["operations"] = static_cast<double>(operations);
}
BENCHMARK(BM_MaldrinLexPageContent)->Unit(benchmark::kMillisecond);

// The object layer (cos) on the same two files. The generated bytes carry
// no cross-reference section of their own (the renderer is handed its
// table), so the cos copy gets a catalog, an empty page tree and a
// cross-reference stream describing exactly the same entries appended.
struct CosFile {
  std::shared_ptr<const Bytes> bytes;
  std::size_t entries = 0;
};

CosFile with_xref_stream(const Generated& g) {
  std::string out(reinterpret_cast<const char*>(g.bytes.data()), g.bytes.size());
  std::uint32_t max = 0;
  for (const auto& [id, entry] : g.table) max = std::max(max, id.number);
  const std::uint32_t catalog = max + 1, pages = max + 2, xref = max + 3;
  std::vector<std::array<std::uint64_t, 3>> rows(xref + 1, {0, 0, 0});
  rows[0] = {0, 0, 0xFFFF};
  for (const auto& [id, entry] : g.table)
    rows[id.number] = entry.compressed() ? std::array<std::uint64_t, 3>{2, entry.stream, entry.index & 0xFFFFFFFF}
                                      : std::array<std::uint64_t, 3>{1, entry.offset, 0};
  rows[catalog] = {1, out.size(), 0};
  out += std::to_string(catalog) + " 0 obj\n<< /Type /Catalog /Pages " + std::to_string(pages) + " 0 R >>\nendobj\n";
  rows[pages] = {1, out.size(), 0};
  out += std::to_string(pages) + " 0 obj\n<< /Type /Pages /Kids [] /Count 0 >>\nendobj\n";
  const std::uint64_t xref_offset = out.size();
  rows[xref] = {1, xref_offset, 0};
  std::string data;
  for (const auto& r : rows) {
    data.push_back(static_cast<char>(r[0]));
    for (int shift = 24; shift >= 0; shift -= 8) data.push_back(static_cast<char>(r[1] >> shift));
    data.push_back(static_cast<char>(r[2] >> 8));
    data.push_back(static_cast<char>(r[2]));
  }
  out += std::to_string(xref) + " 0 obj\n<< /Type /XRef /W [1 4 2] /Size " + std::to_string(rows.size()) +
         " /Root " + std::to_string(catalog) + " 0 R /Length " + std::to_string(data.size()) + " >>\nstream\n" +
         data + "\nendstream\nendobj\nstartxref\n" + std::to_string(xref_offset) + "\n%%EOF\n";
  return {std::make_shared<const Bytes>(sarnitex::support::to_bytes(out)), g.table.size()};
}

const CosFile& cos_file(bool object_streams) {
  static const CosFile plain = with_xref_stream(file(false));
  static const CosFile packed = with_xref_stream(file(true));
  return object_streams ? packed : plain;
}

// Opens the file with the object layer and loads every object its index
// lists, looking one key up in each dictionary, as the renderer side does.
void BM_CosResolveEveryObject(benchmark::State& state) {
  const CosFile& f = cos_file(state.range(0) != 0);
  std::size_t loaded = 0, listed = 0;
  for (auto _ : state) {
    auto doc = sarnitex::cos::Document::open(f.bytes, std::nullopt, 1u << 30);
    if (!doc) {
      state.SkipWithError(doc.error().message().c_str());
      return;
    }
    const std::vector<std::uint32_t> numbers = doc->object_numbers();
    listed = numbers.size();
    loaded = 0;
    for (std::uint32_t n : numbers) {
      auto o = doc->load_object(n);
      if (!o || !*o) continue;
      ++loaded;
      if (const auto* d = (*o)->as_dictionary()) benchmark::DoNotOptimize(d->get("Type"));
      benchmark::DoNotOptimize(o);
    }
  }
  if (loaded + 8 < listed) state.SkipWithError("objects did not load");
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * listed));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.bytes->size()));
  state.counters["objects"] = static_cast<double>(listed);
}
BENCHMARK(BM_CosResolveEveryObject)->ArgName("object_streams")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
