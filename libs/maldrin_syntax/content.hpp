#pragma once
// A page's content (one stream or an array of streams) as one streaming
// byte source: plain Flate streams are inflated only as far as they are
// read, other filtered streams are decoded when the reader is built, and
// the total handed out is capped so a small stream cannot expand without
// bound.
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "maldrin_syntax/filter.hpp"
#include "maldrin_syntax/inflate.hpp"
#include "maldrin_syntax/object.hpp"
#include "support/bytes.hpp"

namespace sarnitex::maldrin_syntax {

class PageContentReader {
 public:
  // Appends up to `count` more bytes to `out`; returns how many. 0 means
  // the content is exhausted (or cut off).
  std::uint64_t read(support::Bytes& out, std::uint64_t count);

  bool cut_off() const { return cut_off_; }
  std::uint64_t eagerly_decoded() const { return eagerly_decoded_; }
  std::uint64_t output_limit() const { return limit_; }
  std::uint64_t handed_out() const { return handed_out_; }
  std::size_t parts() const { return parts_.size(); }

 private:
  friend PageContentReader maldrin_build_content_reader(const std::vector<SyntaxStream>& streams, bool separators);

  struct Part {
    enum class Kind : std::uint8_t { Stored, Decoded, Lazy, Separator };
    Kind kind = Kind::Stored;
    SyntaxStreamData bytes;
    std::uint64_t pos = 0;
    std::shared_ptr<MaldrinInflater> inflater;
  };

  std::deque<Part> parts_;
  std::uint64_t limit_ = 0;
  std::uint64_t handed_out_ = 0;
  std::uint64_t eagerly_decoded_ = 0;
  bool cut_off_ = false;
  // Keeps the file alive for parts that are views of it.
  std::vector<support::SharedBytes> keep_;
};

// The page dictionary's Contents: a stream, or an array of streams.
PageContentReader maldrin_page_content_data(const SyntaxDict& page);
PageContentReader maldrin_build_content_reader(const std::vector<SyntaxStream>& streams, bool separators);

class ContentLexer;

// Feeds content to the lexer a window at a time, the way the page renderer
// does: `read` appends up to the asked count (at least `window`, or the
// unconsumed tail's size when larger) and returns how many it appended, 0
// at the end; the tail the lexer could not finish is kept for the next
// window, and feeding stops when such a tail reaches 256 MiB. `each` gets
// every operation and returns false to stop. Returns whether the content
// was lexed to its end.
bool maldrin_for_each_content_operation(const std::function<std::uint64_t(support::Bytes&, std::uint64_t)>& read,
                                        std::uint64_t window, const std::function<bool(const ContentLexer&)>& each);
bool maldrin_for_each_content_operation(PageContentReader& reader, const std::function<bool(const ContentLexer&)>& each);

inline constexpr std::uint64_t kContentDecodeAllowance = std::uint64_t{1} << 28;  // 256 MiB
inline constexpr std::uint64_t kContentWindow = 64 * 1024;

}  // namespace sarnitex::maldrin_syntax
