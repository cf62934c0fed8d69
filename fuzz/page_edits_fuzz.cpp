// Page edits on two fixed files: each input byte pair is one step (rotate,
// delete, move, reverse, insert a blank page, duplicate, insert or replace
// pages from a second file, number pages, undo, redo, an incremental or a
// full save). A model follows the page count through successes, refusals,
// undo and redo; after every save the written bytes must open again with
// that page count.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "cos/document.hpp"
#include "engine/batch.hpp"
#include "engine/history.hpp"
#include "engine/refresh.hpp"
#include "engine/save.hpp"
#include "organize/pages.hpp"

using namespace sarnitex;

namespace {

std::int64_t fixed_now() { return 1'700'000'000; }

// n pages in a two-level tree; the second node carries Rotate 90.
std::string fixture(int n) {
  std::string out = "%PDF-1.7\n";
  std::vector<std::size_t> offsets;
  auto object = [&](const std::string& body) {
    offsets.push_back(out.size());
    out += std::to_string(offsets.size()) + " 0 obj\n" + body + "\nendobj\n";
  };
  object("<< /Type /Catalog /Pages 2 0 R >>");
  std::string kids;
  for (int i = 0; i < n; ++i) kids += std::to_string(4 + 2 * i) + " 0 R ";
  object("<< /Type /Pages /Kids [3 0 R] /Count " + std::to_string(n) + " /MediaBox [0 0 200 200] >>");
  object("<< /Type /Pages /Parent 2 0 R /Kids [" + kids + "] /Count " + std::to_string(n) + " /Rotate 90 >>");
  for (int i = 0; i < n; ++i) {
    object("<< /Type /Page /Parent 3 0 R /Contents " + std::to_string(5 + 2 * i) + " 0 R >>");
    const std::string content = "0 0 " + std::to_string(10 + i) + " 10 re f";
    object("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream");
  }
  const std::size_t xref = out.size();
  out += "xref\n0 " + std::to_string(offsets.size() + 1) + "\n0000000000 65535 f \n";
  for (std::size_t at : offsets) {
    char line[21];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", at);
    out += line;
  }
  out += "trailer\n<< /Size " + std::to_string(offsets.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return out;
}

std::shared_ptr<const support::Bytes> bytes_of(const std::string& s) {
  return std::make_shared<const support::Bytes>(s.begin(), s.end());
}

void fail(const char* what) {
  std::fputs(what, stderr);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto target = bytes_of(fixture(4));
  static const support::SharedBytes source(bytes_of(fixture(2)));
  if (size > 128) return 0;

  engine::Engine engine;
  engine.now_hook = &fixed_now;
  auto session = std::make_unique<engine::DocumentSession>();
  auto document = cos::Document::open(target, std::nullopt, cos::Document::kMaxDecodeLimit);
  if (!document) fail("the fixture does not open\n");
  session->document = std::move(*document);
  if (!engine::prepare_edit_state(*session, target, std::nullopt)) fail("no edit state\n");
  const engine::DocId id = engine.add_session(std::move(session));
  engine::DocumentSession& s = *engine.find_session(id);

  std::vector<std::size_t> undo_counts;
  std::vector<std::size_t> redo_counts;
  std::size_t count = 4;

  for (std::size_t i = 0; i + 1 < size; i += 2) {
    const std::uint8_t op = data[i] % 13;
    const std::uint8_t arg = data[i + 1];
    const std::uint32_t a = arg % 8;        // sometimes past the end
    const std::uint32_t b = (arg >> 3) % 8;
    std::optional<engine::Edit> edit;
    std::size_t expected = count;
    std::set<std::uint32_t> distinct{a, b};
    switch (op) {
      case 0: edit = engine::Edit::RotatePages{.pages = {a}, .degrees = std::int64_t(arg >> 6) * 90 - 90}; break;
      case 1:
        edit = engine::Edit::DeletePages{.pages = {a, b}};
        expected = count - distinct.size();
        break;
      case 2: edit = engine::Edit::MovePages{.pages = {a, b}, .to = std::uint32_t(arg >> 6)}; break;
      case 3: edit = engine::Edit::ReversePages{.pages = {a, b}}; break;
      case 4:
        edit = engine::Edit::InsertBlankPage{.at = a, .width = 100, .height = double(arg)};
        expected = count + 1;
        break;
      case 5:
        edit = engine::Edit::DuplicatePages{.pages = {a, b}};
        expected = count + distinct.size();
        break;
      case 6:
        edit = engine::Edit::InsertPagesFromFile{
            .name = "b.pdf", .source = source, .source_pages = {{a % 3, b % 3}}, .at = a};
        expected = count + 2;
        break;
      case 7:
        edit = engine::Edit::ReplacePages{.pages = {a}, .source_name = "b.pdf", .source = source, .source_pages = {b % 3}};
        break;
      case 8: edit = engine::Edit::NumberPages{.pages = {a, b}, .style = arg % 7u, .first = b}; break;
      case 9:
        if (engine::undo(engine, id)) {
          redo_counts.push_back(count);
          count = undo_counts.back();
          undo_counts.pop_back();
        }
        break;
      case 10:
        if (engine::redo(engine, id)) {
          undo_counts.push_back(count);
          count = redo_counts.back();
          redo_counts.pop_back();
        }
        break;
      default: {
        auto written = op == 11 ? engine::current_bytes(engine, id) : engine::rewrite_bytes(engine, id);
        if (!written) fail("a save failed\n");
        if (!engine::check_reopens(engine, id, *written)) fail("the saved bytes do not open again\n");
        auto reopened = cos::Document::open(*written, std::nullopt, cos::Document::kMaxDecodeLimit);
        if (!reopened || organize::page_count(*reopened).value_or(0) != count) fail("the saved page count is off\n");
        if (!engine::adopt_saved_bytes(engine, id, *written)) fail("the saved bytes were not adopted\n");
        break;
      }
    }
    if (!edit) continue;
    const auto edits_before = s.document->edits;
    const std::size_t undo_before = s.undo.size();
    if (engine::apply_edit_batch(engine, id, std::move(*edit))) {
      // At most 64 steps: the undo limit is never reached.
      undo_counts.push_back(count);
      count = expected;
      redo_counts.clear();
    } else if (s.undo.size() != undo_before || s.document->edits != edits_before) {
      fail("a refused edit changed the session\n");
    }
    if (s.page_count != count) fail("the session's page count is off\n");
  }
  return 0;
}
