#include "maldrin_syntax/content.hpp"

#include <algorithm>
#include <set>

#include "maldrin_syntax/document.hpp"
#include "maldrin_syntax/lexer.hpp"
#include "maldrin_syntax/pages.hpp"
#include "maldrin_syntax/resolve.hpp"
#include "support/numeric.hpp"

namespace sarnitex::maldrin_syntax {

using support::Bytes;

PageContentReader maldrin_page_content_data(const SyntaxDict& page) {
  std::vector<SyntaxStream> streams;
  auto contents = page.get<SyntaxObject>("Contents");
  if (!contents) return {};
  if (const auto* stream = contents->get_if<SyntaxStream>()) {
    streams.push_back(*stream);
    return maldrin_build_content_reader(streams, false);
  }
  const auto* array = contents->get_if<SyntaxArray>();
  if (!array) return {};
  SyntaxArrayIter it = array->iter();
  while (auto s = it.next<SyntaxStream>()) streams.push_back(std::move(*s));
  return maldrin_build_content_reader(streams, true);
}

PageContentReader maldrin_build_content_reader(const std::vector<SyntaxStream>& streams, bool separators) {
  PageContentReader reader;
  std::set<SyntaxObjRef, SyntaxObjRefLess> seen;
  std::uint64_t stored_total = 0;
  std::uint64_t running = 0;
  for (const SyntaxStream& stream : streams) {
    SyntaxStreamData stored = maldrin_stream_filters(stream);
    const std::optional<SyntaxObjRef> id = stream.dict().context().current_object();
    if (!id || seen.insert(*id).second) stored_total = support::saturating_add<std::uint64_t>(stored_total, stored.size());
    if (running >= kContentDecodeAllowance) continue;
    if (SyntaxDocumentData* document = stream.dict().context().document()) {
      if (reader.keep_.empty() || reader.keep_.back().data() != document->bytes().data())
        reader.keep_.push_back(document->bytes());
    }

    const SyntaxFilterList filters = maldrin_read_filter_list(stream.dict());
    PageContentReader::Part part;
    if (filters.empty()) {
      part.kind = PageContentReader::Part::Kind::Stored;
      part.bytes = std::move(stored);
    } else if (filters.size() == 1 && filters[0].kind == SyntaxFilter::Flate &&
               maldrin_read_predictor_params(filters[0].params).predictor == 1) {
      part.kind = PageContentReader::Part::Kind::Lazy;
      part.inflater = std::make_shared<MaldrinInflater>();
      if (maldrin_valid_zlib_header(stored.view())) part.inflater->start_at(2);
      part.bytes = std::move(stored);
    } else {
      auto decoded = maldrin_decode_stream(stream, std::move(stored), ImageDecodeParams{},
                                           kContentDecodeAllowance - running);
      if (!decoded) continue;
      part.kind = PageContentReader::Part::Kind::Decoded;
      part.bytes = SyntaxStreamData(std::move(decoded->bytes).take());
      running += part.bytes.size();
      reader.eagerly_decoded_ += part.bytes.size();
    }
    reader.parts_.push_back(std::move(part));
    if (separators) {
      PageContentReader::Part separator;
      separator.kind = PageContentReader::Part::Kind::Separator;
      reader.parts_.push_back(std::move(separator));
      running += 1;
    }
  }
  reader.limit_ = std::max(kContentDecodeAllowance, support::saturating_mul<std::uint64_t>(stored_total, 64));
  return reader;
}

std::uint64_t PageContentReader::read(Bytes& out, std::uint64_t count) {
  const std::size_t start = out.size();
  const std::uint64_t target = support::saturating_add<std::uint64_t>(out.size(), count);
  while (!parts_.empty() && out.size() < target) {
    const std::uint64_t before = out.size();
    const std::uint64_t left = limit_ > handed_out_ ? limit_ - handed_out_ : 0;
    const std::uint64_t cap = std::min(target, support::saturating_add<std::uint64_t>(out.size(), left));
    Part& part = parts_.front();
    switch (part.kind) {
      case Part::Kind::Stored:
      case Part::Kind::Decoded: {
        const support::ByteView data = part.bytes.view();
        const std::uint64_t n = std::min<std::uint64_t>(data.size() - part.pos, cap - out.size());
        out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(part.pos),
                   data.begin() + static_cast<std::ptrdiff_t>(part.pos + n));
        part.pos += n;
        if (part.pos >= data.size()) parts_.pop_front();
        break;
      }
      case Part::Kind::Lazy:
        part.inflater->inflate(part.bytes.view(), out, cap);
        if (part.inflater->finished()) parts_.pop_front();
        break;
      case Part::Kind::Separator:
        out.push_back(' ');
        parts_.pop_front();
        break;
    }
    handed_out_ += out.size() - before;
    if (handed_out_ >= limit_) {
      cut_off_ = true;
      parts_.clear();
      break;
    }
  }
  return out.size() - start;
}

bool maldrin_for_each_content_operation(const std::function<std::uint64_t(Bytes&, std::uint64_t)>& read,
                                        std::uint64_t window, const std::function<bool(const ContentLexer&)>& each) {
  Bytes buffer;
  bool final = read(buffer, window) == 0;
  ContentLexer lexer(buffer, final);
  for (;;) {
    if (maldrin_content_lexer(lexer)) {
      if (!each(lexer)) return false;
      continue;
    }
    if (!lexer.incomplete()) return lexer.ended();
    // Keep the unfinished tail and append the next window.
    buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(lexer.resume_point()));
    if (buffer.size() >= kContentDecodeAllowance) return false;
    if (read(buffer, std::max<std::uint64_t>(window, buffer.size())) == 0) final = true;
    lexer.reset(buffer, final);
  }
}

bool maldrin_for_each_content_operation(PageContentReader& reader, const std::function<bool(const ContentLexer&)>& each) {
  return maldrin_for_each_content_operation(
      [&](Bytes& out, std::uint64_t count) { return reader.read(out, count); }, kContentWindow, each);
}

}  // namespace sarnitex::maldrin_syntax
