// Navigation structures over whatever opens: page labels read, set and
// read back; the outline listed and recounted; name trees and named
// destinations resolved; attachments written back; and page 1 deleted with
// every reference to it, the result saved and opened again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "cos/document.hpp"
#include "cos/save.hpp"
#include "organize/delete_pages.hpp"
#include "organize/destinations.hpp"
#include "organize/name_tree.hpp"
#include "organize/outline.hpp"
#include "organize/page_labels.hpp"

using namespace sarnitex;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto buffer = std::make_shared<const support::Bytes>(data, data + size);
  auto opened = cos::Document::open(buffer, std::nullopt, cos::Document::kMaxDecodeLimit);
  if (!opened) return 0;
  cos::Document doc = std::move(*opened);
  auto count = organize::page_count(doc);
  if (!count || *count > 256) return 0;

  // Labels: what reads must label every page, and a range set reads back.
  if (auto ranges = organize::read_page_labels(doc)) {
    for (std::size_t p = 0; p < *count; ++p) (void)organize::label_text_at(organize::range_for_page(*ranges, p), p);
    if (*count > 0) {
      cos::Document labelled = doc.snapshot();
      if (organize::set_page_labels(labelled, 0, 0, organize::LabelStyle::LowerRoman, "x", 3)) {
        auto again = organize::read_page_labels(labelled);
        if (!again) std::abort();
        auto text = organize::label_text_at(organize::range_for_page(*again, 0), 0);
        if (!text || *text != "xiii") std::abort();
      }
    }
  }

  // The outline, then recounted: the walk must list the same items.
  const auto listing = organize::outline_tree(doc, 32, 0, UINT64_MAX);
  for (const auto& item : listing.items)
    if (item.page && *item.page >= *count) std::abort();
  {
    cos::Document recounted = doc.snapshot();
    if (organize::recount_outline(recounted)) {
      if (organize::outline_tree(recounted, 32, 0, UINT64_MAX).items.size() != listing.items.size()) std::abort();
    }
  }

  // Name trees and named destinations.
  organize::DestinationResolver resolver = organize::DestinationResolver::with_pages(doc);
  for (const auto& [name, value] : organize::destination_name_table(doc))
    if (auto dest = organize::resolve_destination(resolver, doc, cos::Object::string(name))) {
      (void)organize::destination_page_index(resolver, *dest);
      (void)organize::destination_view(*dest);
    }
  auto files = organize::embedded_files(doc);
  if (!files.empty() && files.size() < 10'000) {
    cos::Document written = doc.snapshot();
    if (organize::write_embedded_files(written, files, true) && organize::embedded_files(written).size() != files.size())
      std::abort();
  }

  // Delete the first page.
  if (*count >= 2) {
    const std::vector<std::size_t> first{0};
    if (organize::delete_pages(doc, first)) {
      if (organize::page_count(doc) != *count - 1) std::abort();
      for (const auto& item : organize::outline_tree(doc, 32, 0, UINT64_MAX).items)
        if (item.page && *item.page >= *count - 1) std::abort();
      if (auto saved = doc.save(cos::SaveOptions{})) {
        auto again = cos::Document::open(std::make_shared<const support::Bytes>(std::move(*saved)), std::nullopt,
                                         cos::Document::kMaxDecodeLimit);
        if (!again) std::abort();
      }
    }
  }
  return 0;
}
