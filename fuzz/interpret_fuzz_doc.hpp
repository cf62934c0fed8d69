#pragma once
// The fuzz input as object 1 of a small document, followed by a sampled
// function and a colour space that it may reference as 2 0 R and 3 0 R.
#include <cstddef>
#include <cstdint>
#include <string>

#include "maldrin_syntax/document.hpp"
#include "maldrin_syntax/resolve.hpp"

namespace fuzz_doc {

namespace ms = sarnitex::maldrin_syntax;

struct Doc {
  ms::SyntaxDocument document;
  ms::SyntaxObject object;
};

inline Doc make(const std::uint8_t* data, std::size_t size) {
  std::string bytes = "%PDF-1.7\n";
  ms::SyntaxXrefMap entries;
  auto add = [&](std::uint32_t n, const std::string& body) {
    entries[{n, 0}] = ms::SyntaxXrefEntry::in_file(bytes.size());
    bytes += std::to_string(n) + " 0 obj\n" + body + "\nendobj\n";
  };
  add(2, "<< /FunctionType 0 /Domain [0 1] /Range [0 1 0 1 0 1] /Size [4] /BitsPerSample 8 /Length 12 >>\n"
         "stream\n\x01\x40\x80\xff\x00\x10\x20\x30\x40\x50\x60\x70\nendstream");
  add(3, "[/ICCBased 4 0 R]");
  add(4, "<< /N 3 /Alternate /DeviceRGB /Length 4 >>\nstream\nabcd\nendstream");
  add(1, std::string(reinterpret_cast<const char*>(data), size));
  Doc doc;
  doc.document = ms::SyntaxDocument::from_table(sarnitex::support::SharedBytes(sarnitex::support::to_bytes(bytes)),
                                                entries, false);
  auto r = ms::resolve_object<ms::SyntaxObject>(doc.document.context(), ms::SyntaxObjRef{1, 0});
  if (r.is_value()) doc.object = r.value();
  return doc;
}

}  // namespace fuzz_doc
