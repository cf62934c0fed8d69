#include "testsupport/hostile.hpp"

#include <fmt/format.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "testsupport/pdf_builder.hpp"

namespace sarnitex::testsupport::hostile {

namespace {

// Runs deflate over `feed` (called with the stream until it returns false,
// having set next_in/avail_in each time) and returns everything written.
template <typename Feed>
std::string deflate_all(Feed&& feed) {
  z_stream z{};
  if (deflateInit(&z, Z_BEST_COMPRESSION) != Z_OK) throw std::runtime_error("deflateInit failed");
  std::string out;
  std::array<unsigned char, 1 << 16> chunk;
  bool more = true;
  while (true) {
    if (more && z.avail_in == 0) more = feed(z);
    const int flush = more ? Z_NO_FLUSH : Z_FINISH;
    z.next_out = chunk.data();
    z.avail_out = chunk.size();
    const int rc = deflate(&z, flush);
    if (rc == Z_STREAM_ERROR) {
      deflateEnd(&z);
      throw std::runtime_error("deflate failed");
    }
    out.append(reinterpret_cast<const char*>(chunk.data()), chunk.size() - z.avail_out);
    if (rc == Z_STREAM_END) break;
  }
  deflateEnd(&z);
  return out;
}

std::string deflate_bytes(std::string_view data) {
  bool given = false;
  return deflate_all([&](z_stream& z) {
    if (given) return false;
    given = true;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    return true;
  });
}

// `count` zero bytes deflated three times over, fed from a small buffer so
// the zeros are never held.
std::string zeros_deflated_thrice(std::uint64_t count) {
  static const std::array<unsigned char, 1 << 16> kZeros{};
  std::uint64_t left = count;
  std::string once = deflate_all([&](z_stream& z) {
    if (left == 0) return false;
    const auto n = static_cast<uInt>(std::min<std::uint64_t>(left, kZeros.size()));
    z.next_in = const_cast<unsigned char*>(kZeros.data());
    z.avail_in = n;
    left -= n;
    return true;
  });
  return deflate_bytes(deflate_bytes(once));
}

const std::string& zeros_201m() {
  static const std::string bytes = zeros_deflated_thrice(201'000'000);
  return bytes;
}

const std::string& zeros_250m() {
  static const std::string bytes = zeros_deflated_thrice(250'000'000);
  return bytes;
}

constexpr std::string_view kThriceFlate = "/Filter [/FlateDecode /FlateDecode /FlateDecode]";

// Five-letter names whose std::hash<std::string_view> falls in the first
// kCollisionWindow slots of a table of kCollisionTable slots. An
// open-addressing table of that size with linear probing (the size a
// dictionary of 100,000 keys gets when it keeps its load at most one half)
// then holds them as one run, and so does every smaller power of two it
// passes through while growing: each insertion and lookup walks the run.
constexpr std::size_t kCollisionTable = std::size_t{1} << 18;
constexpr std::size_t kCollisionWindow = 1024;
constexpr std::size_t kCollidingKeys = 100'000;

const std::vector<std::string>& colliding_keys() {
  static const std::vector<std::string> keys = [] {
    static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::vector<std::string> found;
    found.reserve(kCollidingKeys);
    char key[5];
    for (std::uint64_t i = 0; found.size() < kCollidingKeys; ++i) {
      std::uint64_t v = i;
      for (char& c : key) {
        c = kAlphabet[v % kAlphabet.size()];
        v /= kAlphabet.size();
      }
      const std::string_view k(key, sizeof key);
      if ((std::hash<std::string_view>{}(k) & (kCollisionTable - 1)) < kCollisionWindow) found.emplace_back(k);
    }
    return found;
  }();
  return keys;
}

// Catalog 1 with an empty page tree 2.
void empty_catalog(PdfBuilder& b) {
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
}

}  // namespace

std::string unterminated_headers(int count, bool xref_dicts) {
  PdfBuilder b;
  const std::string_view after_header = xref_dicts ? "\n<</XRef\\(\n" : " (\n";
  for (int n = 1; n <= count; ++n) b.raw(fmt::format("{} 0 obj{}", n, after_header));
  return b.str();
}

std::string long_classic_chain_over_stream() {
  constexpr std::uint64_t kRows = 1'990'000;
  constexpr int kTables = 9'990;
  PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>");
  b.stream(4, "", "0 0 m 100 100 l S\n");
  // Rows of /W [1 4 1]: the real objects in use, every other row free
  // (all zero bytes).
  std::string rows(kRows * 6, '\0');
  const auto put_in_use = [&](std::uint64_t n, std::uint64_t offset) {
    rows[n * 6] = 1;
    for (int i = 0; i < 4; ++i) rows[n * 6 + 1 + i] = static_cast<char>(offset >> (8 * (3 - i)));
  };
  rows[4] = static_cast<char>(0xFF);  // the free head's generation 65535
  rows[5] = static_cast<char>(0xFF);
  for (std::uint64_t n = 1; n <= 4; ++n) put_in_use(n, b.entry(n)->field2);
  const std::uint64_t stream_at = b.offset();
  put_in_use(5, stream_at);
  b.stream(5,
           fmt::format("/Type /XRef /Size {} /W [1 4 1] /Index [0 {}] /Root 1 0 R /Filter /FlateDecode", kRows,
                       kRows),
           deflate_bytes(rows));
  // Newer sections of one entry each: the real objects listed again in turn.
  for (int i = 0; i < kTables; ++i) {
    XrefTableOptions table;
    table.entries = std::vector<XrefEntry>{*b.entry(1 + i % 4)};
    table.finish = i + 1 == kTables;
    // The first table's /Prev names the stream; the builder links the rest.
    const std::string prev = i == 0 ? fmt::format(" /Prev {}", stream_at) : "";
    b.xref_table(fmt::format("/Size {} /Root 1 0 R{}", kRows, prev), table);
  }
  return b.str();
}

std::string zero_bomb_xref_chain(int sections) {
  PdfBuilder b;
  empty_catalog(b);
  const std::string& data = zeros_201m();
  std::optional<std::uint64_t> previous;
  for (int i = 0; i < sections; ++i) {
    const std::string prev = previous ? fmt::format(" /Prev {}", *previous) : "";
    previous = b.stream(3 + i,
                        fmt::format("/Type /XRef /Size {} /W [1 4 1] /Index []{} /Root 1 0 R {}", 3 + sections,
                                    prev, kThriceFlate),
                        data);
  }
  if (previous) b.startxref(*previous);
  b.eof();
  return b.str();
}

std::string object_stream_bombs() {
  PdfBuilder b;
  const std::string& data = zeros_250m();
  for (int n = 1; n <= 3; ++n) b.stream(n, fmt::format("/Type /ObjStm /N 1 /First 4 {}", kThriceFlate), data);
  // A trailer whose /Root names the first of them, so that a repair that
  // keeps a trailer only when its /Root is an object of the file goes on.
  b.raw("trailer\n<< /Size 4 /Root 1 0 R >>\n");
  b.eof();
  return b.str();
}

std::string open_bracket_content(int count) {
  PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>");
  b.flate_stream(4, "", std::string(static_cast<std::size_t>(std::max(count, 0)), '['));
  b.xref_table("/Root 1 0 R");
  return b.str();
}

std::string endstream_flood() {
  constexpr int kStreams = 9'990;
  constexpr int kFalseEnds = 900'000;
  PdfBuilder b;
  std::optional<std::uint64_t> previous;
  for (int i = 0; i < kStreams; ++i) {
    const std::string prev = previous ? fmt::format("/Prev {}", *previous) : "";
    previous = b.raw(fmt::format("1 0 obj <</Type/XRef/W[1 1 1]/Size 1/Index[]{}/Length 0>>stream\n", prev));
  }
  std::string& data = b.data();
  data.reserve(data.size() + kFalseEnds * 10 + 64);
  for (int i = 0; i < kFalseEnds; ++i) data += "endstreamx";
  b.raw("\n");
  b.startxref(*previous);
  b.eof();
  return b.str();
}

std::string alternating_object_streams() {
  constexpr std::uint64_t kFirst = 10;
  constexpr std::uint64_t kMembers = 1'500;
  constexpr std::size_t kPadding = 5 * 1024 * 1024;
  PdfBuilder b;
  std::string refs;
  std::vector<std::pair<std::uint64_t, std::string>> even, odd;
  for (std::uint64_t n = kFirst; n < kFirst + kMembers; ++n) {
    refs += fmt::format("{}{} 0 R", refs.empty() ? "" : " ", n);
    (n % 2 ? odd : even).emplace_back(n, fmt::format("<< /N {} >>", n));
  }
  // The padding follows the last member's body, so each stream decodes to
  // more than 5 MB.
  even.back().second += std::string(kPadding, ' ');
  odd.back().second += std::string(kPadding, ' ');
  b.object_stream(3, {{1, "<< /Type /Catalog /Pages 2 0 R /Extra [" + refs + "] >>"},
                      {2, "<< /Type /Pages /Kids [] /Count 0 >>"}});
  b.object_stream(4, even);
  b.object_stream(5, odd);
  b.xref_stream(6, "/Root 1 0 R");
  return b.str();
}

std::string rows_at_one_offset() {
  constexpr std::uint64_t kRows = 20'000;
  constexpr std::size_t kStreamBytes = 1024 * 1024;
  PdfBuilder b;
  std::string data;
  data.reserve(kStreamBytes);
  while (data.size() < kStreamBytes) data += "0123456789abcdef";
  const std::uint64_t at = b.stream(1, "", data);
  std::vector<XrefEntry> rows;
  rows.reserve(kRows + 1);
  for (std::uint64_t n = 0; n < kRows; ++n) rows.push_back(XrefEntry::in_use(n, at));
  rows.push_back(XrefEntry::in_use(kRows, b.offset()));
  XrefStreamOptions stream;
  stream.entries = std::move(rows);
  b.xref_stream(kRows, "/Root 1 0 R", stream);
  return b.str();
}

std::string colliding_dictionary_keys() {
  const std::vector<std::string>& keys = colliding_keys();
  std::string body;
  body.reserve(keys.size() * 9 + 8);
  body += "<<";
  for (const std::string& k : keys) {
    body += " /";
    body += k;
    body += " 1";
  }
  body += " >>";
  PdfBuilder b;
  empty_catalog(b);
  for (std::uint64_t n = 3; n < 8; ++n) b.object(n, body);
  b.xref_table("/Root 1 0 R");
  return b.str();
}

std::vector<HostileFile> all_files() {
  return {
      {"1a-unterminated-strings", unterminated_headers()},
      {"1b-unterminated-xref-dicts", unterminated_headers(20000, true)},
      {"2-long-classic-chain", long_classic_chain_over_stream()},
      {"3a-zero-bomb-xref-chain", zero_bomb_xref_chain()},
      {"3b-object-stream-bombs", object_stream_bombs()},
      {"4-open-brackets", open_bracket_content()},
      {"5-endstream-flood", endstream_flood()},
      {"6-alternating-object-streams", alternating_object_streams()},
      {"7-rows-at-one-offset", rows_at_one_offset()},
      {"8-colliding-dictionary-keys", colliding_dictionary_keys()},
  };
}

}  // namespace sarnitex::testsupport::hostile
