#pragma once
// Test helpers: small documents written object by object, read back
// through the syntax layer's resolver.
#include <optional>
#include <string>
#include <string_view>
#include <map>
#include <memory>
#include <vector>

#include "maldrin_syntax/resolve.hpp"
#include "maldrin_syntax/test_support.hpp"

namespace sarnitex::maldrin_interpret::testing {

namespace ms = sarnitex::maldrin_syntax;

// A stream object's text: the dictionary entries, the length, the data.
inline std::string stream_text(std::string_view entries, std::string_view data) {
  return "<< " + std::string(entries) + " /Length " + std::to_string(data.size()) + " >>\nstream\n" +
         std::string(data) + "\nendstream";
}

class Objects {
 public:
  ms::testing::TestDoc doc;

  void add(std::uint32_t number, std::string_view body) {
    doc.object(number, body);
    if (built_) kept_.push_back(std::move(*built_));
    built_.reset();
  }
  // Object `number`, resolved.
  ms::SyntaxObject get(std::uint32_t number) {
    build();
    auto r = ms::resolve_object<ms::SyntaxObject>(built_->context(), ms::SyntaxObjRef{number, 0});
    return r.is_value() ? r.value() : ms::SyntaxObject();
  }
  // A direct object parsed from text that lives as long as these objects.
  ms::SyntaxObject parse(std::string_view text) {
    build();
    texts_.push_back(std::make_unique<std::string>(text));
    ms::SyntaxReader reader(support::as_bytes(*texts_.back()));
    return reader.parse_object(built_->context()).value_or(ms::SyntaxObject());
  }
  const ms::SyntaxDocument& document() {
    build();
    return *built_;
  }

 private:
  void build() {
    if (!built_) built_ = doc.build();
  }
  std::optional<ms::SyntaxDocument> built_;
  std::vector<ms::SyntaxDocument> kept_;  // earlier builds that parsed objects still point into
  std::vector<std::unique_ptr<std::string>> texts_;
};

}  // namespace sarnitex::maldrin_interpret::testing

#include <zlib.h>

namespace sarnitex::maldrin_interpret::testing {

// `size` zero bytes behind a Flate stream of a few hundred kilobytes.
inline const std::string& flate_bomb(std::size_t size) {
  static std::map<std::size_t, std::string> made;
  auto& out = made[size];
  if (!out.empty()) return out;
  z_stream z{};
  deflateInit(&z, 1);
  std::string zeros(1 << 20, '\0');
  std::string chunk(1 << 16, '\0');
  std::size_t left = size;
  for (;;) {
    const std::size_t take = std::min(left, zeros.size());
    z.next_in = reinterpret_cast<Bytef*>(zeros.data());
    z.avail_in = static_cast<uInt>(take);
    left -= take;
    const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    int rc;
    do {
      z.next_out = reinterpret_cast<Bytef*>(chunk.data());
      z.avail_out = static_cast<uInt>(chunk.size());
      rc = deflate(&z, flush);
      out.append(chunk.data(), chunk.size() - z.avail_out);
    } while (z.avail_out == 0);
    if (flush == Z_FINISH && rc == Z_STREAM_END) break;
  }
  deflateEnd(&z);
  return out;
}

}  // namespace sarnitex::maldrin_interpret::testing
