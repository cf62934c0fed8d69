// Page organization over whatever opens: the page tree recovered when it
// lists no pages, every page imported twice into an empty document, the
// result de-duplicated, moved, reversed, turned and saved in full; the
// saved file must open again with the pages the operations left.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "cos/document.hpp"
#include "cos/save.hpp"
#include "organize/import.hpp"

using namespace sarnitex;

namespace {

// `exact`: the pages must all come back. A fuzzed tree may use objects the
// writer never writes as pages (an object stream read as a page), so its own
// tree only has to read again.
void check_saved(const cos::Document& doc, std::size_t pages, bool exact) {
  auto saved = doc.save(cos::SaveOptions{});
  if (!saved) return;  // a refusal (an unreadable object) is an answer
  auto again = cos::Document::open(std::make_shared<const support::Bytes>(std::move(*saved)), std::nullopt,
                                   cos::Document::kMaxDecodeLimit);
  if (!again) std::abort();
  auto count = organize::page_count(*again);
  if (!count || (exact && *count != pages)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto buffer = std::make_shared<const support::Bytes>(data, data + size);
  auto opened = cos::Document::open(buffer, std::nullopt, cos::Document::kMaxDecodeLimit);
  if (!opened) return 0;
  cos::Document source = std::move(*opened);
  (void)organize::recover_page_tree(source);
  auto count = organize::page_count(source);
  if (!count || *count == 0 || *count > 64) return 0;

  // Every page twice into an empty document.
  cos::Document target = cos::Document::new_empty();
  std::vector<std::size_t> selection;
  for (std::size_t i = 0; i < *count; ++i) selection.insert(selection.end(), {i, i});
  const auto before = target.save(cos::SaveOptions{});
  auto imported = organize::import_pages_with_rollback(target, source, selection, 0, false);
  if (!imported) {
    // A refused import leaves the target as it was.
    if (before && target.save(cos::SaveOptions{}) != before) std::abort();
    return 0;
  }
  const std::size_t pages = selection.size();
  if (organize::page_count(target) != pages) std::abort();

  std::vector<cos::ObjectId> all;
  for (const std::uint32_t n : target.object_numbers()) all.push_back({n, target.generation_of(n)});
  organize::dedupe_resources(target, all, false);
  const std::vector<std::size_t> first_and_last{0, pages - 1};
  (void)organize::move_pages(target, first_and_last, 1);
  (void)organize::reverse_pages(target, first_and_last);
  (void)organize::rotate_pages(target, first_and_last, 270);
  if (organize::page_count(target) != pages) std::abort();
  check_saved(target, pages, true);

  // The fuzzed document's own tree, changed in place.
  (void)organize::rotate_pages(source, std::vector<std::size_t>{0}, 90);
  if (organize::insert_blank_page(source, 1, 612, 792)) check_saved(source, *count + 1, false);
  return 0;
}
