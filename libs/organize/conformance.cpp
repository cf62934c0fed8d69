#include "organize/conformance.hpp"

#include <fmt/format.h>

#include "organize/info.hpp"
#include "organize/xmp.hpp"
#include "support/utf8.hpp"

namespace sarnitex::organize {
namespace {

// Removes every element and attribute of the names; true when anything went.
bool remove_properties(std::string& packet, std::initializer_list<std::string_view> names,
                       std::string_view namespace_name) {
  bool removed = false;
  for (const std::string_view name : names) {
    while (auto changed = set_xmp_property(packet, name, namespace_name, XmpPropertyKind::Simple, "")) {
      if (*changed == packet) break;
      packet = std::move(*changed);
      removed = true;
    }
  }
  return removed;
}

std::string stream_text(const cos::Stream& stream, bool& ok) {
  auto decoded = stream.decoded(kConformanceDecodeLimit);
  ok = decoded.has_value();
  if (!decoded) return {};
  return std::string(decoded->begin(), decoded->end());
}

bool trapped_word(std::string_view s) { return s == "True" || s == "False" || s == "Unknown"; }

Result<void> set_catalog_entry(cos::Document& target, cos::ObjectId root, std::string_view key, cos::Object value) {
  auto catalog = target.object(root.number, root.generation);
  cos::SharedObject object = catalog ? *catalog : cos::null_on_error(catalog.error());
  if (!object->dictionary_or_stream_dictionary()) return std::unexpected(OrganizeError::not_a_dictionary(root));
  cos::Object copy = object->clone();
  dictionary_of(copy)->set(key, std::move(value));
  return replace_object(target, root, std::move(copy));
}

}  // namespace

const char* conformance_standard_name(ConformanceStandard standard) {
  return standard == ConformanceStandard::PdfA ? "PDF/A" : "PDF/X";
}

Result<void> remove_conformance_identification(cos::Document& document, ConformanceStandard standard) {
  const auto refuse = [&] {
    return std::unexpected(
        OrganizeError::invalid(fmt::format("the document doesn't declare {}", conformance_standard_name(standard))));
  };
  bool removed = false;
  if (auto packet = load_xmp_packet(document)) {
    std::string text = packet->text;
    if (standard == ConformanceStandard::PdfA)
      removed = remove_properties(text, {"pdfaid:part", "pdfaid:conformance", "pdfaid:amd", "pdfaid:rev"}, kNsPdfaId);
    else
      removed = remove_properties(text, {"pdfxid:GTS_PDFXVersion", "pdfxid:GTS_PDFXConformance"}, kNsPdfxId);
    if (removed) store_xmp_packet(document, *packet, std::move(text));
  }
  if (standard == ConformanceStandard::PdfA) {
    if (!removed) return refuse();
    return {};
  }
  for (const std::string_view key : {"GTS_PDFXVersion", "GTS_PDFXConformance"}) {
    if (!document_info(document, key)) continue;
    if (auto r = set_info_entry(document, key, std::nullopt); !r) return r;
    removed = true;
  }
  if (!removed) return refuse();
  if (auto packet = load_xmp_packet(document); packet && !pdfx_prefix_taken(packet->text)) {
    std::string text = packet->text;
    if (remove_properties(text, {"pdfx:GTS_PDFXVersion", "pdfx:GTS_PDFXConformance"}, kNsPdfx))
      store_xmp_packet(document, *packet, std::move(text));
  }
  return {};
}

std::optional<std::string> info_or_xmp_text(const cos::Document& document, const std::optional<std::string>& packet,
                                            std::string_view key, std::string_view property) {
  if (auto text = document_info(document, key)) {
    std::string trimmed(trim_white_space(*text));
    if (!trimmed.empty()) return trimmed;
  }
  if (packet) return xmp_simple_value(*packet, property);
  return std::nullopt;
}

ConformanceState read_conformance_state(const cos::Document& document) {
  ConformanceState state;
  cos::Dictionary catalog;
  if (const auto root = cos::trailer_root(document.trailer)) {
    auto loaded = document.object(root->number, root->generation);
    cos::SharedObject object = loaded ? *loaded : cos::null_on_error(loaded.error());
    if (const cos::Dictionary* d = object->dictionary_or_stream_dictionary()) catalog = *d;
  }
  if (const cos::Object* intents = catalog.get("OutputIntents")) {
    state.output_intents_value = intents->clone();
    cos::SharedObject resolved = document.resolve(*intents);
    if (const cos::Array* a = resolved->as_array()) {
      for (const cos::Object& element : *a) {
        OutputIntentSummary summary;
        cos::SharedObject e = document.resolve(element);
        if (const cos::Dictionary* d = e->dictionary_or_stream_dictionary()) {
          if (const cos::Object* s = d->get("S"); s && s->as_name()) summary.subtype = s->as_name()->bytes;
          if (const cos::Object* c = d->get("OutputConditionIdentifier")) {
            cos::SharedObject v = document.resolve(*c);
            if (const cos::String* str = v->as_string()) summary.condition = str->bytes;
          }
          if (const cos::Object* p = d->get("DestOutputProfile")) {
            cos::SharedObject v = document.resolve(*p);
            if (const cos::Stream* stream = v->as_stream()) {
              bool ok = false;
              summary.profile = stream_text(*stream, ok);
              if (!ok) {
                const support::ByteView raw = stream->data();
                summary.profile.assign(raw.begin(), raw.end());
              }
            }
          }
        }
        state.output_intents.push_back(std::move(summary));
      }
    }
  }
  std::optional<std::string> packet;
  if (const cos::Object* m = catalog.get("Metadata")) {
    cos::SharedObject v = document.resolve(*m);
    if (const cos::Stream* stream = v->as_stream()) {
      bool ok = false;
      std::string text = stream_text(*stream, ok);
      if (ok) packet = support::utf8_lossy(text);
    }
  }
  state.has_packet = packet.has_value();
  if (const cos::Object* info = document.trailer.get("Info")) {
    cos::SharedObject resolved = document.resolve(*info);
    if (const cos::Dictionary* d = resolved->dictionary_or_stream_dictionary()) {
      if (const cos::Object* t = d->get("Trapped")) {
        cos::SharedObject v = document.resolve(*t);
        const std::string* bytes = nullptr;
        if (const cos::Name* n = v->as_name()) bytes = &n->bytes;
        else if (const cos::String* s = v->as_string()) bytes = &s->bytes;
        if (bytes && trapped_word(*bytes)) state.trapped = *bytes;
      }
    }
  }
  if (!state.trapped && packet)
    if (auto v = xmp_simple_value(*packet, "pdf:Trapped"); v && trapped_word(*v)) state.trapped = std::move(*v);
  state.pdfx_version = info_or_xmp_text(document, packet, "GTS_PDFXVersion", "pdfxid:GTS_PDFXVersion");
  state.pdfx_conformance = info_or_xmp_text(document, packet, "GTS_PDFXConformance", "pdfxid:GTS_PDFXConformance");
  return state;
}

bool conformance_states_equal(const ConformanceState& a, const ConformanceState& b) {
  return a.output_intents == b.output_intents && a.pdfx_version == b.pdfx_version &&
         a.pdfx_conformance == b.pdfx_conformance && a.trapped == b.trapped;
}

Result<void> apply_conformance_state(cos::Document& target, const cos::Document* source,
                                     const ConformanceState& state, IdMap copied) {
  const std::optional<cos::ObjectId> root = cos::trailer_root(target.trailer);
  if (!root) return std::unexpected(OrganizeError::no_page_tree());
  if (state.output_intents_value) {
    if (!source) return std::unexpected(OrganizeError::invalid("the output intents' source document was not kept"));
    ObjectCopier copier(*source);
    copier.copied = std::move(copied);
    auto value = copy_object(copier, target, *state.output_intents_value);
    if (!value) return std::unexpected(value.error());
    if (auto r = set_catalog_entry(target, *root, "OutputIntents", std::move(*value)); !r) return r;
  }
  if (!state.pdfx_version) return {};
  if (auto r = set_info_entry(target, "GTS_PDFXVersion", cos::Object::text_string(*state.pdfx_version)); !r) return r;
  if (state.pdfx_conformance)
    if (auto r = set_info_entry(target, "GTS_PDFXConformance", cos::Object::text_string(*state.pdfx_conformance)); !r)
      return r;
  if (state.trapped)
    if (auto r = set_info_entry(target, "Trapped", cos::Object::name(*state.trapped)); !r) return r;
  if (state.has_packet) {
    cos::Dictionary d;
    d.set("Type", cos::Object::name("Metadata"));
    d.set("Subtype", cos::Object::name("XML"));
    const std::string text = conformance_packet(target, state, *state.pdfx_version);
    const std::uint32_t n =
        target.add_object(cos::Object(cos::Stream::make(std::move(d), support::Bytes(text.begin(), text.end()))));
    if (auto r = set_catalog_entry(target, *root, "Metadata", cos::Object(cos::ObjectId{n, 0})); !r) return r;
  }
  return {};
}

std::string conformance_packet(const cos::Document& target, const ConformanceState& state,
                               std::string_view version) {
  std::string out;
  out += "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n";
  out += fmt::format("<x:xmpmeta xmlns:x=\"{}\">\n", kNsXmpMeta);
  out += fmt::format("<rdf:RDF xmlns:rdf=\"{}\">\n", kNsRdf);
  out += "<rdf:Description rdf:about=\"\"\n";
  out += fmt::format("xmlns:dc=\"{}\"\n", kNsDc);
  out += fmt::format("xmlns:pdf=\"{}\"\n", kNsPdf);
  out += fmt::format("xmlns:pdfxid=\"{}\">\n", kNsPdfxId);
  if (auto title = document_info(target, "Title"); title && !trim_white_space(*title).empty())
    out += fmt::format("   <dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">{}</rdf:li></rdf:Alt></dc:title>\n",
                       xml_escape(*title));
  if (state.trapped) out += fmt::format("   <pdf:Trapped>{}</pdf:Trapped>\n", *state.trapped);
  out += fmt::format("   <pdfxid:GTS_PDFXVersion>{}</pdfxid:GTS_PDFXVersion>\n", xml_escape(version));
  if (state.pdfx_conformance)
    out += fmt::format("   <pdfxid:GTS_PDFXConformance>{}</pdfxid:GTS_PDFXConformance>\n",
                       xml_escape(*state.pdfx_conformance));
  out += "  </rdf:Description>\n</rdf:RDF>\n</x:xmpmeta>\n<?xpacket end=\"w\"?>";
  return out;
}

}  // namespace sarnitex::organize
