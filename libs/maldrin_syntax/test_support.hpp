#pragma once
// Test helpers: readers over literal bytes, and small documents written
// object by object with a table the test controls.
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "maldrin_syntax/document.hpp"
#include "maldrin_syntax/object.hpp"
#include "support/bytes.hpp"

namespace sarnitex::maldrin_syntax::testing {

inline SyntaxReader reader_over(std::string_view s) { return SyntaxReader(support::as_bytes(s)); }
inline std::string str(ByteView b) { return std::string(support::as_chars(b)); }

// Services whose repair scan hands back a table the test chose, whose
// stream decoding hands back the raw data (object streams written plain),
// and whose decryption, when switched on, marks strings with "dec:" and
// the object's pair, failing for data shorter than 16 bytes like AES.
class TestServices : public SyntaxDocumentServices {
 public:
  std::optional<SyntaxXrefMap> repair_result;
  bool decrypting = false;
  std::atomic<int> repairs{0};
  std::atomic<int> decodes{0};

  std::optional<SyntaxXrefMap> repair_xref(const SyntaxDocumentData&) override {
    ++repairs;
    return repair_result;
  }
  bool decrypts() const override { return decrypting; }
  std::optional<support::Bytes> decrypt_data(SyntaxObjRef object, ByteView data, SyntaxDataKind,
                                             std::string_view) override {
    if (data.size() < 16) return std::nullopt;
    std::string out = "dec:" + std::to_string(object.number) + "," + std::to_string(object.generation) + ":";
    out.append(support::as_chars(data));
    return support::to_bytes(out);
  }
  std::optional<support::Bytes> stream_decoded_data(const SyntaxStream& stream) override {
    ++decodes;
    return support::Bytes(stream.data().begin(), stream.data().end());
  }
};

// Objects written one after another; each records an in-file entry.
class TestDoc {
 public:
  std::string bytes = "%PDF-1.7\n";
  SyntaxXrefMap entries;

  std::uint64_t object(std::uint32_t number, std::string_view body, std::uint32_t generation = 0) {
    const std::uint64_t at = bytes.size();
    bytes += std::to_string(number) + " " + std::to_string(generation) + " obj\n";
    bytes += body;
    bytes += "\nendobj\n";
    entries[{number, generation}] = SyntaxXrefEntry::in_file(at);
    return at;
  }
  // An uncompressed object stream holding the members in order.
  std::uint64_t object_stream(std::uint32_t number, const std::vector<std::pair<std::uint32_t, std::string>>& members,
                              std::string extra = {}) {
    std::string header, body;
    for (std::size_t i = 0; i < members.size(); ++i) {
      header += std::to_string(members[i].first) + " " + std::to_string(body.size()) + " ";
      body += members[i].second + "\n";
      entries[{members[i].first, 0}] = SyntaxXrefEntry::in_object_stream(number, i);
    }
    const std::string data = header + body;
    return object(number, "<< /Type /ObjStm /N " + std::to_string(members.size()) + " /First " +
                              std::to_string(header.size()) + " /Length " + std::to_string(data.size()) + extra +
                              " >>\nstream\n" + data + "\nendstream");
  }
  std::uint64_t raw(std::string_view s) {
    const std::uint64_t at = bytes.size();
    bytes += s;
    return at;
  }

  SyntaxDocument build(bool repaired = false, std::shared_ptr<TestServices> services = nullptr) {
    if (!services) services = std::make_shared<TestServices>();
    services_ = services;
    return SyntaxDocument::from_table(support::SharedBytes(support::to_bytes(bytes)), entries, repaired, services);
  }
  TestServices& services() { return *services_; }

 private:
  std::shared_ptr<TestServices> services_;
};

}  // namespace sarnitex::maldrin_syntax::testing
