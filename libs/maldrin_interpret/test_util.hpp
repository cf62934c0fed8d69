#pragma once
// Test helpers: small documents written object by object, read back
// through the syntax layer's resolver.
#include <optional>
#include <string>
#include <string_view>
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
