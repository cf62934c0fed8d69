// Stream objects: the dictionary, "stream", an end of line, the raw data and
// "endstream". A wrong or missing Length is common in damaged files, so the
// data is delimited by up to four attempts, strictest first.
#include <algorithm>
#include <cstring>
#include <string.h>

#include "maldrin_syntax/document.hpp"
#include "maldrin_syntax/object.hpp"
#include "maldrin_syntax/resolve.hpp"

namespace sarnitex::maldrin_syntax {

namespace {

constexpr std::string_view kEndstream = "endstream";

// A keyword at the position followed by nothing or a byte that is not
// regular.
bool keyword_at(const SyntaxReader& r, std::string_view keyword) {
  if (!r.looking_at(keyword)) return false;
  const std::uint64_t after = r.pos + keyword.size();
  return after >= r.data.size() || !is_regular(r.data[after]);
}

bool skip_digits(SyntaxReader& r) {
  const std::uint64_t start = r.pos;
  while (!r.eof() && is_digit(r.data[r.pos])) ++r.pos;
  return r.pos > start;
}

// "xref", "trailer", "startxref", or the header of another object.
bool follower_at(SyntaxReader r) {
  if (keyword_at(r, "xref") || keyword_at(r, "trailer") || keyword_at(r, "startxref")) return true;
  if (!skip_digits(r)) return false;
  r.skip_whitespace_and_comments();
  if (!skip_digits(r)) return false;
  r.skip_whitespace_and_comments();
  return keyword_at(r, "obj");
}

// After "endobj" (or a lone "endstrea" and whitespace): nothing left, or a
// byte that is not regular and then nothing or a follower.
bool endobj_ending_at(SyntaxReader r) {
  if (!r.looking_at("endobj")) return false;
  r.pos += 6;
  if (r.eof()) return true;
  if (is_regular(r.data[r.pos])) return false;
  r.skip_whitespace_and_comments();
  return r.eof() || follower_at(r);
}

// The bytes after a stream's data look like the end of a stream.
bool looks_like_stream_end(SyntaxReader r) {
  r.skip_whitespace_and_comments();
  if (r.eof()) return true;
  if (keyword_at(r, kEndstream)) return true;
  if (r.remaining() == 8 && r.looking_at("endstrea")) return true;
  if (r.looking_at("endstrea") && r.remaining() > 8 && !is_regular(r.data[r.pos + 8])) {
    SyntaxReader after = r;
    after.pos += 8;
    after.skip_whitespace_and_comments();
    if (after.eof() || endobj_ending_at(after) || follower_at(after)) return true;
  }
  return endobj_ending_at(r);
}

}  // namespace

std::optional<std::uint64_t> SyntaxReader::next_endstream(const SyntaxDict& dict, std::uint64_t from) const {
  const SyntaxEndstreamIndex* index = endstreams;
  if (!index || !index->covers(data)) {
    index = nullptr;
    if (SyntaxDocumentData* document = dict.context().document())
      if (document->file_state().endstreams().covers(data)) index = &document->file_state().endstreams();
  }
  if (index) return index->next(from);
  // Other data (an object stream's, a test's) is searched directly.
  return maldrin_find_endstream(data, from);
}

bool SyntaxReader::read_stream_header() {
  skip_whitespace_and_comments();
  if (!match_literal("stream")) return false;
  while (!eof() && (data[pos] == ' ' || data[pos] == '\t')) ++pos;
  if (eof()) {
    at_end = true;
    return false;
  }
  if (data[pos] == '\n') {
    ++pos;
    return true;
  }
  if (data[pos] == '\r') {
    ++pos;
    if (!eof() && data[pos] == '\n') ++pos;
    return true;
  }
  return false;
}

std::optional<SyntaxStream> SyntaxReader::read_stream_body_with(const SyntaxDict& dict,
                                                                std::optional<std::uint32_t> length,
                                                                bool ending_test) {
  if (!length) return std::nullopt;
  if (!read_stream_header()) return std::nullopt;
  if (*length > remaining()) {
    at_end = true;
    return std::nullopt;
  }
  const ByteView body = data.subspan(pos, *length);
  pos += *length;
  if (!ending_test || eof()) return SyntaxStream(dict, body);
  if (!looks_like_stream_end(*this)) return std::nullopt;
  return SyntaxStream(dict, body);
}

std::optional<SyntaxStream> SyntaxReader::read_stream_body(const SyntaxDict& dict, bool ending_test) {
  return read_stream_body_with(dict, dict.get<std::uint32_t>("Length"), ending_test);
}

std::optional<SyntaxStream> SyntaxReader::parse_stream(const SyntaxContext& context) {
  const std::uint64_t start = pos;
  auto dict = parse_dict(context, kDictOpen, kDictClose);
  if (!dict) {
    pos = start;
    return std::nullopt;
  }
  return parse_stream_after_dict(*dict, start);
}

std::optional<SyntaxStream> SyntaxReader::parse_stream_after_dict(const SyntaxDict& dict, std::uint64_t) {
  const std::uint64_t d = pos;
  // 2. Data kept in an external file is never read.
  if (dict.contains_key("F")) return std::nullopt;
  const std::optional<std::uint32_t> length = dict.get<std::uint32_t>("Length");

  // 3. Strict: the declared length, then "endstream" after whitespace.
  if (length && read_stream_header()) {
    if (*length <= remaining()) {
      const ByteView body = data.subspan(pos, *length);
      pos += *length;
      skip_whitespace();
      if (keyword_at(*this, kEndstream)) {
        pos += kEndstream.size();
        return SyntaxStream(dict, body);
      }
    } else {
      at_end = true;
    }
  }

  // 4. Guarded: the declared length, and what follows looks like an end.
  pos = d;
  if (auto s = read_stream_body_with(dict, length, true)) return s;

  // 5. Search: the first proper "endstream" after the header, looked up in
  // the file's index of them when the data is a whole file.
  pos = d;
  bool no_end = false;
  if (read_stream_header()) {
    const std::uint64_t data_start = pos;
    if (auto found = next_endstream(dict, data_start)) {
      std::uint64_t end = *found;
      while (end > data_start && is_whitespace(data[end - 1])) --end;
      pos = *found + kEndstream.size();
      return SyntaxStream(dict, data.subspan(data_start, end - data_start));
    }
    no_end = true;
    at_end = true;
  }

  // 6. Unguarded: the declared length alone.
  pos = d;
  if (auto s = read_stream_body_with(dict, length, false)) return s;

  // 7. Cut short: no "endstream" anywhere after the header and a declared
  // length that runs past the end of the data, as in a file cut inside a
  // stream. The data runs to the end; decoding keeps what it can.
  if (no_end && length) {
    const std::uint64_t failed_at = pos;
    pos = d;
    if (read_stream_header() && *length > remaining()) {
      const ByteView body = data.subspan(pos);
      pos = data.size();
      at_end = true;
      return SyntaxStream(dict, body);
    }
    pos = failed_at;
  }
  return std::nullopt;
}

}  // namespace sarnitex::maldrin_syntax
