#include "maldrin_syntax/build.hpp"

#include "maldrin_syntax/object.hpp"
#include "maldrin_syntax/resolve.hpp"

namespace sarnitex::maldrin_syntax {

using support::ByteView;
using support::Bytes;

PdfVersion maldrin_catalog_version(ByteView name) {
  if (name.size() < 3) return PdfVersion::Unknown;
  if (name[0] == '1' && name[1] == '.' && name[2] >= '0' && name[2] <= '7')
    return static_cast<PdfVersion>(name[2] - '0');
  if (name[0] == '2' && name[1] == '.' && name[2] == '0') return PdfVersion::Pdf20;
  return PdfVersion::Unknown;
}

std::optional<std::uint32_t> maldrin_date_field(ByteView bytes, std::size_t& pos, std::size_t digits,
                                                std::uint32_t min, std::uint32_t max) {
  if (pos < bytes.size() && (bytes[pos] == '+' || bytes[pos] == '-' || bytes[pos] == 'Z')) return std::nullopt;
  if (pos > bytes.size() || bytes.size() - pos < digits) return std::nullopt;
  const ByteView field = bytes.subspan(pos, digits);
  pos += digits;
  std::uint32_t value = 0;
  for (const std::uint8_t b : field) {
    if (!is_digit(b)) return std::nullopt;
    value = value * 10 + (b - '0');
  }
  if (value < min || value > max) return std::nullopt;
  return value;
}

std::optional<PdfDate> maldrin_parse_pdf_date(ByteView bytes) {
  if (bytes.size() < 2 || bytes[0] != 'D' || bytes[1] != ':') return std::nullopt;
  std::size_t pos = 2;
  PdfDate d;
  auto year = maldrin_date_field(bytes, pos, 4, 0, 9999);
  if (!year) return std::nullopt;
  d.year = static_cast<std::uint16_t>(*year);
  d.month = static_cast<std::uint8_t>(maldrin_date_field(bytes, pos, 2, 1, 12).value_or(1));
  d.day = static_cast<std::uint8_t>(maldrin_date_field(bytes, pos, 2, 1, 31).value_or(1));
  d.hour = static_cast<std::uint8_t>(maldrin_date_field(bytes, pos, 2, 0, 23).value_or(0));
  d.minute = static_cast<std::uint8_t>(maldrin_date_field(bytes, pos, 2, 0, 59).value_or(0));
  d.second = static_cast<std::uint8_t>(maldrin_date_field(bytes, pos, 2, 0, 59).value_or(0));
  if (pos < bytes.size()) {
    const std::uint8_t sign = bytes[pos++];
    const auto hours = static_cast<std::int8_t>(maldrin_date_field(bytes, pos, 2, 0, 23).value_or(0));
    d.utc_offset_hours = sign == '-' ? static_cast<std::int8_t>(-hours) : hours;
    if (pos < bytes.size() && bytes[pos] == '\'') ++pos;
    d.utc_offset_minutes = static_cast<std::uint8_t>(maldrin_date_field(bytes, pos, 2, 0, 59).value_or(0));
  }
  return d;
}

namespace {

std::optional<SyntaxDict> parse_trailer(ByteView bytes, const SyntaxContext& context) {
  SyntaxReader reader(bytes);
  return reader.parse_dict(context, kDictOpen, kDictClose);
}

// The first string of the trailer's ID, written directly or by reference.
Bytes first_id_string(const SyntaxDict& trailer) {
  auto ids = trailer.get<SyntaxArray>("ID");
  if (!ids) return {};
  SyntaxArrayIter it = ids->iter();
  auto first = it.next_or_ref();
  if (!first) return {};
  if (const auto* ref = std::get_if<SyntaxObjRef>(&*first)) {
    auto s = resolve_chain<SyntaxString>(ids->context(), *ref);
    if (!s) return {};
    return Bytes(s->bytes().begin(), s->bytes().end());
  }
  if (const auto* s = std::get<SyntaxObject>(*first).get_if<SyntaxString>())
    return Bytes(s->bytes().begin(), s->bytes().end());
  return {};
}

std::optional<Bytes> string_bytes(const SyntaxDict& dict, const char* key) {
  auto s = dict.get<SyntaxString>(key);
  if (!s) return std::nullopt;
  return Bytes(s->bytes().begin(), s->bytes().end());
}

std::optional<PdfDate> date(const SyntaxDict& dict, const char* key) {
  auto s = dict.get<SyntaxString>(key);
  if (!s) return std::nullopt;
  return maldrin_parse_pdf_date(s->bytes());
}

}  // namespace

std::expected<SyntaxDocument, SyntaxLoadFailure> maldrin_build_document(support::SharedBytes file,
                                                                       SyntaxXrefMap entries,
                                                                       const SyntaxTrailerSource& source,
                                                                       bool rebuilt, ByteView password,
                                                                       SharedFileState state) {
  const SyntaxLoadFailure plain;
  auto services = std::make_shared<MaldrinDocumentServices>(password);
  SyntaxDocument document =
      SyntaxDocument::from_table(std::move(file), std::move(entries), rebuilt, services, std::move(state));

  if (const auto* catalog_id = std::get_if<SyntaxObjRef>(&source)) {
    auto catalog = resolve_chain<SyntaxDict>(document.context(), *catalog_id);
    if (!catalog) return std::unexpected(plain);
    Resolved<SyntaxDict> pages = catalog->get_unresolved<SyntaxDict>("Pages");
    if (!pages.is_reference()) return std::unexpected(plain);
    SyntaxDocumentFields& fields = maldrin_document_make_private(document);
    fields.page_tree_root = pages.reference();
    fields.catalog = *catalog_id;
    return document;
  }

  const ByteView trailer_bytes = std::get<ByteView>(source);
  {
    auto trailer = parse_trailer(trailer_bytes, document.context());
    if (!trailer) return std::unexpected(plain);
    // The encryption dictionary and the ID are read before a decryptor
    // exists, so nothing in them is decrypted.
    if (auto encrypt = trailer->get<SyntaxDict>("Encrypt")) {
      const Bytes id = first_id_string(*trailer);
      auto decryptor = maldrin_open_security_handler(*encrypt, id, password);
      if (!decryptor) return std::unexpected(SyntaxLoadFailure{decryptor.error()});
      maldrin_document_make_private(document);
      services->set_decryptor(std::make_shared<const SyntaxDecryptor>(std::move(*decryptor)));
    }
  }

  // Everything read from here on is decrypted.
  auto trailer = parse_trailer(trailer_bytes, document.context());
  if (!trailer) return std::unexpected(plain);
  Resolved<SyntaxDict> root = trailer->get_unresolved<SyntaxDict>("Root");
  if (!root.is_reference()) return std::unexpected(plain);
  auto catalog = trailer->get<SyntaxDict>("Root");
  if (!catalog) return std::unexpected(plain);
  auto info = std::make_shared<SyntaxDocumentInfo>();
  if (auto dict = trailer->get<SyntaxDict>("Info")) {
    info->creation_date = date(*dict, "CreationDate");
    info->modification_date = date(*dict, "ModDate");
    info->title = string_bytes(*dict, "Title");
    info->author = string_bytes(*dict, "Author");
    info->subject = string_bytes(*dict, "Subject");
    info->keywords = string_bytes(*dict, "Keywords");
    info->creator = string_bytes(*dict, "Creator");
    info->producer = string_bytes(*dict, "Producer");
  }
  Resolved<SyntaxDict> pages = catalog->get_unresolved<SyntaxDict>("Pages");
  if (!pages.is_reference()) return std::unexpected(plain);
  const bool optional_content = catalog->get<SyntaxDict>("OCProperties").has_value();
  PdfVersion version = PdfVersion::Unknown;
  if (auto name = catalog->get<SyntaxName>("Version")) version = maldrin_catalog_version(name->bytes());

  SyntaxDocumentFields& fields = maldrin_document_make_private(document);
  fields.page_tree_root = pages.reference();
  fields.catalog = root.reference();
  fields.catalog_version = version;
  fields.info = std::move(info);
  fields.optional_content = optional_content;
  return document;
}

}  // namespace sarnitex::maldrin_syntax
