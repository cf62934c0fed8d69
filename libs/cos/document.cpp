// Opening a document: header, cross-reference chain, repairs, decryption
// set-up, catalog checks, generation notes and the next object number.
#include "cos/document.hpp"

#include "support/pdf_chars.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "cos/caches.hpp"
#include "cos/generation.hpp"
#include "cos/parser.hpp"
#include "cos/work.hpp"
#include "support/numeric.hpp"
#include "support/secret.hpp"
#include "support/utf8.hpp"

namespace sarnitex::cos {

namespace {

bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Decodes one UTF-8 character of valid text at i; returns its length.
std::size_t utf8_char(std::string_view s, std::size_t i, char32_t& cp) {
  const auto b = static_cast<std::uint8_t>(s[i]);
  std::size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
  cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
  for (std::size_t k = 1; k < len && i + k < s.size(); ++k) cp = (cp << 6) | (static_cast<std::uint8_t>(s[i + k]) & 0x3F);
  return len;
}

std::string trim_unicode(std::string s) {
  std::vector<std::pair<std::size_t, std::size_t>> chars;  // start, length
  std::vector<bool> white;
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp;
    const std::size_t len = utf8_char(s, i, cp);
    chars.emplace_back(i, len);
    white.push_back(is_unicode_white_space(cp));
    i += len;
  }
  std::size_t a = 0, b = chars.size();
  while (a < b && white[a]) ++a;
  while (b > a && white[b - 1]) --b;
  if (a == b) return {};
  return s.substr(chars[a].first, chars[b - 1].first + chars[b - 1].second - chars[a].first);
}

// Wipes a password's storage when open returns.
struct PasswordWipe {
  std::optional<std::string>& password;
  ~PasswordWipe() {
    if (password) support::secure_wipe(password->data(), password->capacity());
  }
};

}  // namespace

struct DocumentAccess {
  static Document make() { return Document(); }
};

Document detail::make_handle(std::shared_ptr<const Bytes> source) {
  Document d = DocumentAccess::make();
  d.source = source ? std::move(source) : std::make_shared<const Bytes>();
  d.source_indexes = std::make_shared<detail::SourceIndexes>();
  d.work = std::make_shared<WorkLedger>(d.source->size());
  d.xref = std::make_shared<const XrefIndex>(XrefIndex::new_map());
  d.xref_sections = std::make_shared<const std::vector<XrefSectionRecord>>();
  d.xref_suspects = std::make_shared<const std::vector<XrefSuspect>>();
  d.scanned_headers = std::make_shared<const ScannedHeaderIndex>();
  d.warnings = std::make_shared<const std::vector<std::string>>();
  d.object_cache = std::make_shared<detail::ObjectCache>();
  d.object_stream_cache = std::make_shared<detail::ObjectStreamCache>();
  d.load_failure_log = std::make_shared<detail::LoadFailureLog>();
  d.search_misses = std::make_shared<detail::SearchMissSet>();
  d.jbig2_globals_cache = std::make_shared<detail::Jbig2GlobalsCache>();
  d.identity = std::make_shared<const IdentityToken>();
  d.edits = std::make_shared<const EditsMap>();
  d.plain_objects = std::make_shared<const std::vector<std::uint32_t>>();
  return d;
}

EndstreamIndex* Document::endstream_index() const { return source_indexes ? &source_indexes->endstream : nullptr; }

void Document::push_warning(std::string message) {
  auto copy = std::make_shared<std::vector<std::string>>(*warnings);
  copy->push_back(std::move(message));
  warnings = std::move(copy);
}

std::expected<XrefChain, Error> Document::read_xref_chain(std::vector<std::string>& out) const {
  return cos::read_xref_chain(XrefContext{source_view(), header_offset, decode_limit, endstream_index(), work.get()}, out);
}

std::optional<XrefEntry> Document::xref_entry(std::uint32_t number) const { return xref->entry(number, source_view()); }

std::optional<ObjectId> trailer_root(const Dictionary& trailer) { return trailer.get_reference("Root"); }

std::optional<std::pair<std::uint64_t, std::uint16_t>> ScannedHeaderIndex::find(std::uint32_t number) const {
  auto it = std::lower_bound(numbers.begin(), numbers.end(), number);
  if (it == numbers.end() || *it != number) return std::nullopt;
  return headers[static_cast<std::size_t>(it - numbers.begin())];
}

void Document::reset_caches() {
  object_cache = std::make_shared<detail::ObjectCache>();
  object_stream_cache = std::make_shared<detail::ObjectStreamCache>();
  load_failure_log = std::make_shared<detail::LoadFailureLog>();
}

// ---------------------------------------------------------------- open

std::expected<Document, Error> Document::open(std::shared_ptr<const Bytes> src, std::optional<std::string> password,
                                              std::uint64_t limit) {
  PasswordWipe wipe{password};
  if (!src) src = std::make_shared<const Bytes>();
  const ByteView s = *src;
  std::vector<std::string> warnings;

  // 1. Header.
  std::uint64_t header = 0;
  std::string version = "1.4";
  if (auto h = find_bytes(s, "%PDF-", 0, 1024)) {
    header = *h;
    const std::size_t from = *h + 5;
    std::size_t to = std::min<std::size_t>(from + 3, s.size());
    // The version ends with the header line: "%PDF-2" then a line break and
    // a comment is version 2, not "2\n%".
    for (std::size_t i = from; i < to; ++i) {
      if (support::is_pdf_whitespace(s[i])) {
        to = i;
        break;
      }
    }
    version = trim_unicode(support::utf8_lossy(support::as_chars(s.subspan(from, to - from))));
  } else {
    if (!find_bytes(s, " obj", 0, 4096)) return std::unexpected(Error::not_pdf());
    warnings.push_back("the %PDF- header is missing; reading the file as PDF 1.4");
  }

  // 2. Handle.
  Document doc = detail::make_handle(src);
  doc.header_offset = header;
  doc.version = std::move(version);
  doc.decode_limit = std::min(limit, kMaxDecodeLimit);
  doc.next_number = 1;

  // Set-up of decryption reads and writes the document's warnings.
  auto setup = [&](const Object& encrypt) -> std::expected<void, Error> {
    doc.warnings = std::make_shared<const std::vector<std::string>>(std::move(warnings));
    std::optional<std::string> pw = password;
    PasswordWipe wipe_copy{pw};
    auto r = doc.setup_decryption(encrypt.clone(), std::move(pw));
    warnings = *doc.warnings;
    return r;
  };

  bool rebuild = false;
  bool decryption_set = false;
  // 3. Chain.
  auto chain = doc.read_xref_chain(warnings);
  if (!chain) {
    warnings.push_back(
        fmt::format("cross-reference data unreadable ({}); rebuilding from object headers", chain.error().message()));
    rebuild = true;
  } else {
    doc.trailer = std::move(chain->trailer);
    doc.xref = std::make_shared<const XrefIndex>(std::move(chain->index));
    doc.xref_sections = std::make_shared<const std::vector<XrefSectionRecord>>(std::move(chain->sections));
    doc.xref_suspects = std::make_shared<const std::vector<XrefSuspect>>(std::move(chain->suspects));

    // 4. Missing objects.
    bool repair = false;
    if (auto e0 = doc.xref_entry(0); e0 && e0->is_in_use()) repair = true;
    for (const auto& sus : *doc.xref_suspects) {
      if (repair) break;
      if (!doc.xref_entry(sus.number)) repair = true;
    }
    if (repair) doc.missing_object_repair(warnings);

    // 5. Decryption, first chance.
    if (const Object* enc = doc.trailer.get("Encrypt")) {
      if (auto r = setup(*enc); !r) return std::unexpected(std::move(r.error()));
      decryption_set = true;
    }

    // 6. Catalog.
    bool catalog_ok = false;
    if (auto root = trailer_root(doc.trailer)) {
      if (auto obj = doc.object(root->number, root->generation)) {
        if (const Dictionary* d = (*obj)->as_dictionary())
          catalog_ok = d->get_name("Type") == std::optional<std::string_view>("Catalog") || d->get("Pages");
      }
    }
    if (!catalog_ok) {
      if (doc.xref->lists_objects())
        warnings.push_back("cross-reference data does not lead to a valid catalog; rebuilding from object headers");
      rebuild = true;
    } else if (doc.xref_sections->size() == 1) {
      // 7. Lost earlier revisions.
      const auto root = *trailer_root(doc.trailer);
      SharedObject catalog = doc.object_or_null(root.number, root.generation);
      if (const Dictionary* d = catalog->as_dictionary()) {
        const Object* pages = d->get("Pages");
        const bool pages_ok = pages && doc.resolve(*pages)->as_dictionary();
        if (!pages_ok) {
          if (auto first = find_bytes(s, "startxref", 0)) {
            if (find_bytes(s, "startxref", *first + 9)) {
              warnings.push_back(
                  "the file's last update has no /Prev link to its earlier revisions, so their objects (the page tree "
                  "among them) are unreachable through the cross-reference chain; rebuilding from object headers");
              rebuild = true;
            }
          }
        }
      }
    }
  }

  // 8. Rebuild.
  if (rebuild) {
    if (auto r = doc.rebuild_from_headers(warnings); !r) return std::unexpected(std::move(r.error()));
    decryption_set = false;
  }

  // 9. Generation notes.
  if (const XrefIndex::Map* m = doc.xref->map()) {
    for (const auto& note : *m->notes) warnings.push_back(note);
  } else if (const XrefIndex::Sections* secs = doc.xref->sections()) {
    GenerationNotes state;
    std::vector<std::uint32_t> numbers;
    bool go = true;
    for (const auto& pair : secs->pairs) {
      for (const XrefSection* section : {&pair.primary, pair.secondary ? &*pair.secondary : nullptr}) {
        if (!section || !go) continue;
        numbers.clear();
        section->object_numbers(numbers);
        for (std::uint32_t n : numbers) {
          auto e = section->entry(n, s);
          if (!e) continue;
          if (!check_header_generation(s, doc.header_offset, n, *e, state)) {
            go = false;
            break;
          }
        }
      }
    }
    for (auto& note : state.notes) warnings.push_back(std::move(note));
  }
  doc.warnings = std::make_shared<const std::vector<std::string>>(std::move(warnings));

  // 10. Decryption, second chance.
  if (!decryption_set) {
    if (const Object* enc = doc.trailer.get("Encrypt")) {
      const Object copy = enc->clone();
      std::optional<std::string> pw = password;
      PasswordWipe wipe_copy{pw};
      if (auto r = doc.setup_decryption(copy, std::move(pw)); !r) return std::unexpected(std::move(r.error()));
    }
  }

  // 11. Exhausted number.
  if (const XrefIndex::Map* m = doc.xref->map()) {
    if (m->entries->find(0xFFFFFFFFu)) {
      XrefMap copy = *m->entries;
      copy.numbers.pop_back();
      copy.entries.pop_back();
      doc.xref = std::make_shared<const XrefIndex>(XrefIndex(XrefIndex::Map{
          std::make_shared<const XrefMap>(std::move(copy)), m->notes}));
      doc.push_warning("skipped exhausted xref object number 4294967295");
    }
  }

  // 12. Next number.
  const std::uint32_t largest = doc.xref->largest_number();
  const std::uint32_t a = largest == 0xFFFFFFFFu ? 0xFFFFFFFFu : largest + 1;
  std::int64_t size = doc.trailer.get_integer("Size").value_or(0);
  if (size < 0) size = 0;
  if (size >= 0xFFFFFFFFll) {
    doc.push_warning("exhausted trailer /Size; new objects use unused object numbers");
    size = 0xFFFFFFFFll;
  }
  doc.next_number = std::max<std::uint32_t>(a, static_cast<std::uint32_t>(size));
  return doc;
}

// ---------------------------------------------------------------- generations

std::uint16_t Document::generation_of(std::uint32_t n) const {
  if (const Edit* e = find_edit(n)) return e->generation;
  auto entry = xref_entry(n);
  if (entry && !entry->is_compressed()) return entry->generation;
  return 0;
}

std::vector<std::uint16_t> Document::known_generations(std::uint32_t n) const {
  std::vector<std::uint16_t> out;
  if (const Edit* e = find_edit(n)) {
    switch (e->kind) {
      case Edit::Kind::Object: out = {e->generation}; break;
      case Edit::Kind::Aliased: out = {e->generation, e->second_generation}; break;
      case Edit::Kind::Deleted: break;
    }
  } else if (auto entry = xref_entry(n)) {
    if (entry->is_in_use()) {
      out = {entry->generation};
      if (auto h = header_generation(source_view(), header_offset, n, *entry)) out.push_back(*h);
    } else if (entry->is_compressed()) {
      out = {0};
    }
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::optional<std::uint16_t> Document::generation_disagreement(std::uint32_t n, std::uint16_t g) const {
  if (const Edit* e = find_edit(n)) {
    if (e->kind != Edit::Kind::Aliased) return std::nullopt;
    return g == e->generation ? e->second_generation : e->generation;
  }
  auto entry = xref_entry(n);
  if (!entry || !entry->is_in_use()) return std::nullopt;
  auto h = header_generation(source_view(), header_offset, n, *entry);
  if (!h || *h == entry->generation) return std::nullopt;
  return g == entry->generation ? *h : entry->generation;
}

bool Document::entry_matches_object(std::uint32_t n) const {
  auto entry = xref_entry(n);
  if (!entry || entry->is_free()) return true;
  if (entry->is_in_use()) {
    auto matches = [&](std::uint64_t at) {
      auto r = read_indirect_object(source_view(), source, at, no_length_resolver, endstream_index());
      return r && r->number == n && r->generation == entry->generation;
    };
    if (matches(entry->offset)) return true;
    if (header_offset == 0) return false;
    return matches(support::saturating_add(entry->offset, header_offset));
  }
  auto index = load_object_stream(entry->stream);
  if (!index) return false;
  const auto& members = (*index)->members;
  const std::uint32_t i = entry->index();
  return i < members.size() && members[i].valid && members[i].number == n;
}

}  // namespace sarnitex::cos
