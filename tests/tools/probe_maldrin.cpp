// pdfprobe FILE --reader maldrin: resolves every object of the file's
// cross-reference table through the renderer syntax layer and prints
// {"objects": N, "unreadable": M}.
#include <cstdio>
#include <exception>
#include <fstream>
#include <iterator>

#include "maldrin_syntax/resolve.hpp"
#include "maldrin_syntax/testkit/stand_in.hpp"
#include "probe.hpp"

namespace sarnitex::probe {

int probe_maldrin(const std::vector<std::string>& args) {
  namespace ms = sarnitex::maldrin_syntax;
  const std::string& path = args.at(0);
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "pdfprobe: cannot read %s\n", path.c_str());
    return 2;
  }
  support::Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  try {
    ms::SyntaxDocument doc = ms::testkit::load(support::SharedBytes(std::move(bytes)));
    const ms::SyntaxContext context = doc.context();
    const std::vector<ms::SyntaxObjRef> ids = doc.data()->xref().ids();
    std::size_t unreadable = 0;
    for (const ms::SyntaxObjRef& id : ids) {
      ms::Resolved<ms::SyntaxObject> r = ms::resolve_object<ms::SyntaxObject>(context, id);
      bool readable = r.is_value();
      if (r.is_reference()) readable = ms::resolve_chain<ms::SyntaxObject>(context, r.reference()).has_value();
      if (!readable) ++unreadable;
    }
    std::printf("{\"objects\": %zu, \"unreadable\": %zu}\n", ids.size(), unreadable);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "pdfprobe: reading %s failed unexpectedly (%s)\n", path.c_str(), e.what());
    return 2;
  }
}

}  // namespace sarnitex::probe
