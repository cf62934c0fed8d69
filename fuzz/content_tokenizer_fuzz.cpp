// Tokenizes arbitrary bytes as joined page content; reads every inline
// image with the reader's own rules as well; writes the operations back and
// checks that content without inline images (or an operator R) reads back
// the same way.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "content/content.hpp"
#include "content/inline_image.hpp"
#include "cos/parser.hpp"

using namespace sarnitex;

namespace {
std::optional<content::LexedInlineImage> no_renderer(support::ByteView) { return std::nullopt; }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const support::ByteView view(data, size);
  // Stream ends at every line feed, as if each line were a stream.
  std::vector<std::size_t> ends;
  for (std::size_t i = 0; i < size; ++i)
    if (data[i] == '\n') ends.push_back(i + 1);

  const content::ParsedContent parsed = content::parse_content(view, ends);
  if (parsed.stream_flags.size() != ends.size()) __builtin_trap();
  bool not_comparable = false;
  for (const auto& op : parsed.operations) {
    if (op.start > op.end || op.end > size) __builtin_trap();
    // An operator R after two integers reads back as a reference.
    not_comparable = not_comparable || op.inline_image.has_value() || op.operator_ == "R";
  }

  for (std::size_t at = 0; at + 1 < size; ++at) {
    if (data[at] != 'B' || data[at + 1] != 'I') continue;
    const auto r = content::detail::read_inline_image_with(view, at, at + 2, &no_renderer);
    if (r.end < at + 2 && r.end != size) __builtin_trap();
    if (r.end > size) __builtin_trap();
  }
  for (std::string_view marker : {"", ">", "~>"}) {
    const auto r = content::find_inline_image_end(view, 0, marker);
    if (r && (r->data_end > r->end || r->end > size)) __builtin_trap();
  }

  const support::Bytes written = content::encode_operations(parsed.operations);
  const content::ParsedContent again = content::parse_content(written);
  if (!not_comparable && (again.skipped != 0 || again.operations.size() != parsed.operations.size())) __builtin_trap();
  return 0;
}
