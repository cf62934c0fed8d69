#include "check_edit_pass.hpp"

#include <algorithm>
#include <memory>
#include <optional>

#include "cos/budget.hpp"
#include "cos/document.hpp"
#include "cos/save.hpp"

namespace sarnitex::cli {
namespace {

constexpr std::uint64_t kOpenLimit = 1'073'741'824;   // 1 GiB
constexpr std::uint64_t kDecodeTotal = 268'435'456;   // 256 MiB, as page content is read for editing
constexpr std::uint64_t kDecodeAllowance = 50'000;    // streams decoded at most
constexpr std::size_t kMaxObjectsWalked = 20'000;

std::optional<cos::Document> open(std::shared_ptr<const support::Bytes> bytes) {
  auto opened = cos::Document::open(std::move(bytes), std::nullopt, kOpenLimit);
  if (!opened) return std::nullopt;
  return std::move(*opened);
}

// The bytes as one whole shared buffer (copied only when they are a slice).
std::shared_ptr<const support::Bytes> whole_buffer(const support::SharedBytes& bytes) {
  const auto& owner = bytes.owner();
  if (owner && bytes.data() == owner->data() && bytes.size() == owner->size()) return owner;
  return std::make_shared<const support::Bytes>(bytes.to_vector());
}

void decode_objects(const cos::Document& document) {
  cos::DecodeBudget budget = cos::DecodeBudget::of(kDecodeTotal);
  std::uint64_t allowance = kDecodeAllowance;
  const auto numbers = document.object_numbers();
  const std::size_t count = std::min(numbers.size(), kMaxObjectsWalked);
  for (std::size_t i = 0; i < count; ++i) {
    if (budget.remaining == 0 || allowance == 0) return;
    const auto object = document.load_object(numbers[i]);
    if (!object || !*object) continue;
    if (const cos::Stream* stream = (*object)->as_stream()) {
      --allowance;
      static_cast<void>(document.decode_stream(budget, *stream, std::min(budget.remaining, kOpenLimit)));
    }
  }
}

void mark_catalog(cos::Document& document) {
  const auto root = cos::trailer_root(document.trailer);
  if (!root) return;
  const auto catalog = document.object(root->number, root->generation);
  if (!catalog || !*catalog) return;
  cos::Object copy = (*catalog)->clone();
  cos::Dictionary* dictionary = copy.as_dictionary();
  if (!dictionary)
    if (cos::Stream* stream = copy.as_stream()) dictionary = &stream->dictionary;
  if (!dictionary) return;
  dictionary->set("SarnitexFuzz", cos::Object(true));
  if (document.contains(root->number, root->generation))
    document.store_object(root->number, root->generation, std::move(copy));
}

void reopen(std::expected<support::Bytes, cos::Error> written) {
  if (!written) return;
  auto document = open(std::make_shared<const support::Bytes>(std::move(*written)));
  if (!document) return;
  if (const auto root = cos::trailer_root(document->trailer))
    static_cast<void>(document->object(root->number, root->generation));
}

}  // namespace

void check_one_edit_pass(const support::SharedBytes& bytes) {
  auto document = open(whole_buffer(bytes));
  if (!document) return;
  decode_objects(*document);
  mark_catalog(*document);

  cos::SaveOptions version_15;
  version_15.use_object_streams = true;
  const cos::SaveOptions plain;
  reopen(cos::write_objects_and_xref(*document, version_15));
  reopen(document->save(version_15));
  reopen(document->save(plain));
}

}  // namespace sarnitex::cli
