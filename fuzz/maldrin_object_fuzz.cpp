// The renderer syntax layer's object parser on arbitrary bytes: objects read
// in place in both syntaxes, lazy dictionaries and arrays looked into, and
// the input loaded as a document whose objects are all resolved as several
// kinds.
#include <cstddef>
#include <cstdint>

#include "maldrin_syntax/repair.hpp"
#include "maldrin_syntax/resolve.hpp"
#include "maldrin_syntax/xref.hpp"

namespace ms = sarnitex::maldrin_syntax;

namespace {

void look_into(const ms::SyntaxObject& o, int depth);

void look_into_dict(const ms::SyntaxDict& d, int depth) {
  for (const char* key : {"Length", "Type", "N", "First", "Filter", "A", "", "Kids"}) {
    (void)d.contains_key(key);
    (void)d.get<std::int32_t>(key);
    (void)d.get<ms::SyntaxName>(key);
    (void)d.get<ms::SyntaxRect>(key);
    (void)d.get<ms::FixedArray<double, 6>>(key);
    (void)d.get<ms::SmallList<ms::F32Pair>>(key);
    if (auto v = d.get<ms::SyntaxObject>(key)) look_into(*v, depth + 1);
  }
}

void look_into(const ms::SyntaxObject& o, int depth) {
  if (depth > 4) return;
  (void)o.equals(o.clone());
  if (const auto* d = o.get_if<ms::SyntaxDict>()) look_into_dict(*d, depth);
  if (const auto* s = o.get_if<ms::SyntaxStream>()) look_into_dict(s->dict(), depth);
  if (const auto* a = o.get_if<ms::SyntaxArray>()) {
    ms::SyntaxArrayIter it = a->iter();
    for (int i = 0; i < 64; ++i) {
      auto e = it.next_or_ref();
      if (!e) break;
      if (const auto* obj = std::get_if<ms::SyntaxObject>(&*e)) look_into(*obj, depth + 1);
    }
    ms::SyntaxArrayIter pairs = a->iter();
    (void)pairs.collect<ms::F32Pair>();
  }
}

void parse_all(ms::ByteView data, const ms::SyntaxContext& ctx) {
  ms::SyntaxReader r(data);
  for (int i = 0; i < 256 && !r.eof(); ++i) {
    r.skip_whitespace_and_comments();
    const std::uint64_t before = r.pos;
    if (auto o = r.parse_object(ctx)) look_into(*o, 0);
    if (r.pos == before) {
      ms::SyntaxReader skip = r;
      if (!skip.skip_object(ctx.plain_syntax()) || skip.pos <= before) ++r.pos;
      else r.pos = skip.pos;
    }
  }
  ms::SyntaxReader inline_image(data);
  (void)inline_image.parse_dict(ms::SyntaxContext(true), std::nullopt, ms::kInlineImageEnd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const ms::ByteView data(bytes, size);
  parse_all(data, ms::SyntaxContext(false));
  parse_all(data, ms::SyntaxContext(true));

  const sarnitex::support::SharedBytes file(ms::Bytes(data.begin(), data.end()));
  ms::SyntaxDocument doc;
  if (auto loaded = ms::maldrin_load_document(file, {}))
    doc = loaded->document;
  else if (auto repaired = ms::maldrin_load_by_repair(file, {}))
    doc = *repaired;
  else
    return 0;
  const ms::SyntaxContext ctx = doc.context();
  parse_all(doc.data()->view(), ctx);
  int budget = 512;
  for (const ms::SyntaxObjRef& id : doc.data()->xref().ids()) {
    if (--budget < 0) break;
    if (auto o = ms::resolve_chain<ms::SyntaxObject>(ctx, id)) look_into(*o, 0);
    (void)ms::resolve_object<ms::SyntaxStream>(ctx, id);
    (void)ms::resolve_object<ms::FixedArray<float, 4>>(ctx, id);
    (void)ms::resolve_object<std::uint64_t>(ctx, id);
  }
  return 0;
}
