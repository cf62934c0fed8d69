#include "corvane/error.hpp"

#include "support/utf8.hpp"

#include <fmt/format.h>

#include <array>

namespace sarnitex::corvane {
namespace {

constexpr std::array<std::string_view, CorvaneError::kKindCount> kKindNames = {
    "Unimplemented",
    "ObjectType",
    "DictType",
    "AlreadyEncrypted",
    "CharacterEncoding",
    "Decompress",
    "Parse",
    "Decryption",
    "DictKey",
    "InvalidInlineImage",
    "InvalidOutline",
    "InvalidStream",
    "InvalidObjectStream",
    "InvalidOffset",
    "IO",
    "NoOutline",
    "NotEncrypted",
    "InvalidPassword",
    "MissingXrefEntry",
    "ObjectNotFound",
    "ReferenceCycle",
    "PageNumberNotFound",
    "NumericCast",
    "ReferenceLimit",
    "RecursionLimit",
    "TextStringDecode",
    "Xref",
    "IndirectObject",
    "ObjectIdMismatch",
    "Syntax",
    "ToUnicodeCMap",
    "TryFromInt",
    "UnsupportedSecurityHandler",
    "InvalidEncodingDifferenceCode",
    "InvalidEncodingDifferenceGlyph",
};

constexpr std::array<std::string_view, 21> kDecryptionNames = {
    "MissingEncryptDictionary",
    "MissingVersion",
    "MissingRevision",
    "MissingOwnerPassword",
    "MissingUserPassword",
    "MissingPermissions",
    "MissingFileID",
    "InvalidHashLength",
    "InvalidKeyLength",
    "InvalidCipherTextLength",
    "InvalidPermissionLength",
    "InvalidVersion",
    "InvalidRevision",
    "InvalidType",
    "NotDecryptable",
    "IncorrectPassword",
    "UnsupportedEncryption",
    "UnsupportedVersion",
    "UnsupportedRevision",
    "StringPrep",
    "Padding",
};

std::string_view parse_kind_name(CorvaneParseError e) {
  switch (e) {
    case CorvaneParseError::EndOfInput: return "EndOfInput";
    case CorvaneParseError::InvalidContentStream: return "InvalidContentStream";
    case CorvaneParseError::InvalidFileHeader: return "InvalidFileHeader";
    case CorvaneParseError::InvalidTrailer: return "InvalidTrailer";
    case CorvaneParseError::InvalidXref: return "InvalidXref";
  }
  return "EndOfInput";
}

std::string_view xref_kind_name(CorvaneXrefError e) {
  switch (e) {
    case CorvaneXrefError::Start: return "Start";
    case CorvaneXrefError::PrevStart: return "PrevStart";
    case CorvaneXrefError::StreamStart: return "StreamStart";
  }
  return "Start";
}

std::string debug_char(char32_t c) {
  std::string out = "'";
  switch (c) {
    case U'\'': out += "\\'"; break;
    case U'\\': out += "\\\\"; break;
    case U'\n': out += "\\n"; break;
    case U'\r': out += "\\r"; break;
    case U'\t': out += "\\t"; break;
    case 0: out += "\\0"; break;
    default:
      if (c < 0x20 || c == 0x7F || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
      } else {
        support::append_utf8(out, c);
      }
  }
  out += "'";
  return out;
}

std::string debug_string_prep(const CorvaneStringPrepError& e) {
  switch (e.kind) {
    case CorvaneStringPrepError::Kind::ProhibitedCharacter:
      return "ProhibitedCharacter(" + debug_char(e.character) + ")";
    case CorvaneStringPrepError::Kind::ProhibitedBidirectionalText: return "ProhibitedBidirectionalText";
    case CorvaneStringPrepError::Kind::StartsWithCombiningCharacter: return "StartsWithCombiningCharacter";
    case CorvaneStringPrepError::Kind::EmptyString: return "EmptyString";
  }
  return "EmptyString";
}

std::string debug_bytes(std::string_view bytes) {
  std::string out = "[";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i) out += ", ";
    out += std::to_string(static_cast<std::uint8_t>(bytes[i]));
  }
  out += "]";
  return out;
}

std::string debug_io(const CorvaneIoError& e) {
  std::string_view kind = "Other";
  if (e.kind == CorvaneIoError::Kind::InvalidData) kind = "InvalidData";
  if (e.kind == CorvaneIoError::Kind::UnexpectedEof) kind = "UnexpectedEof";
  return fmt::format("Custom {{ kind: {}, error: {} }}", kind, corvane_debug_text(e.text));
}

std::string debug_decompress(const CorvaneDecompressError& e) {
  switch (e.kind) {
    case CorvaneDecompressError::Kind::Ascii85: return "Ascii85(" + corvane_debug_text(e.text) + ")";
    case CorvaneDecompressError::Kind::AsciiHex: return "AsciiHex(" + corvane_debug_text(e.text) + ")";
    case CorvaneDecompressError::Kind::Predictor: return "Predictor(" + corvane_debug_text(e.text) + ")";
    case CorvaneDecompressError::Kind::MemoryLimitExceeded:
      return fmt::format("MemoryLimitExceeded {{ limit: {} }}", e.limit);
  }
  return {};
}

std::string debug_cmap(const CorvaneCMapError& e) {
  if (e.kind == CorvaneCMapError::Kind::InvalidCodeRange) return "InvalidCodeRange";
  return e.parse == CorvaneCMapError::ParseKind::Incomplete ? "Parse(Incomplete)" : "Parse(Error)";
}

std::string debug_id(CorvaneObjectId id) { return fmt::format("({}, {})", id.number, id.generation); }

}  // namespace

std::string corvane_decryption_error_debug(const CorvaneDecryptionError& e) {
  std::string out(kDecryptionNames[static_cast<std::size_t>(e.kind)]);
  if (e.kind == CorvaneDecryptionError::Kind::StringPrep) out += "(" + debug_string_prep(e.prep) + ")";
  return out;
}

std::string corvane_debug_text(std::string_view text) {
  std::string out = "\"";
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case 0: out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else {
          out += ch;
        }
    }
  }
  out += "\"";
  return out;
}

std::string_view corvane_error_kind_name(CorvaneError::Kind kind) { return kKindNames[static_cast<std::size_t>(kind)]; }

CorvaneError CorvaneError::unimplemented(std::string_view feature) {
  CorvaneError e(Kind::Unimplemented);
  e.text_ = feature;
  return e;
}
CorvaneError CorvaneError::object_type(std::string_view expected, std::string_view found) {
  CorvaneError e(Kind::ObjectType);
  e.text_ = expected;
  e.found_ = found;
  return e;
}
CorvaneError CorvaneError::dict_type(std::string_view expected, std::string found) {
  CorvaneError e(Kind::DictType);
  e.text_ = expected;
  e.found_ = std::move(found);
  return e;
}
CorvaneError CorvaneError::decompress(CorvaneDecompressError d) {
  CorvaneError e(Kind::Decompress);
  e.decompress_ = d;
  return e;
}
CorvaneError CorvaneError::parse(CorvaneParseError p) {
  CorvaneError e(Kind::Parse);
  e.parse_ = p;
  return e;
}
CorvaneError CorvaneError::decryption(CorvaneDecryptionError d) {
  CorvaneError e(Kind::Decryption);
  e.decryption_ = d;
  return e;
}
CorvaneError CorvaneError::dict_key(std::string key) {
  CorvaneError e(Kind::DictKey);
  e.text_ = std::move(key);
  return e;
}
CorvaneError CorvaneError::invalid_inline_image(std::string text) {
  CorvaneError e(Kind::InvalidInlineImage);
  e.text_ = std::move(text);
  return e;
}
CorvaneError CorvaneError::invalid_outline(std::string text) {
  CorvaneError e(Kind::InvalidOutline);
  e.text_ = std::move(text);
  return e;
}
CorvaneError CorvaneError::invalid_stream(std::string text) {
  CorvaneError e(Kind::InvalidStream);
  e.text_ = std::move(text);
  return e;
}
CorvaneError CorvaneError::invalid_object_stream(std::string text) {
  CorvaneError e(Kind::InvalidObjectStream);
  e.text_ = std::move(text);
  return e;
}
CorvaneError CorvaneError::invalid_offset(std::uint64_t offset) {
  CorvaneError e(Kind::InvalidOffset);
  e.number_ = offset;
  return e;
}
CorvaneError CorvaneError::io(CorvaneIoError i) {
  CorvaneError e(Kind::IO);
  e.io_ = std::move(i);
  return e;
}
CorvaneError CorvaneError::object_not_found(CorvaneObjectId id) {
  CorvaneError e(Kind::ObjectNotFound);
  e.id_ = id;
  return e;
}
CorvaneError CorvaneError::reference_cycle(CorvaneObjectId id) {
  CorvaneError e(Kind::ReferenceCycle);
  e.id_ = id;
  return e;
}
CorvaneError CorvaneError::page_number_not_found(std::uint32_t page) {
  CorvaneError e(Kind::PageNumberNotFound);
  e.number_ = page;
  return e;
}
CorvaneError CorvaneError::numeric_cast(std::string text) {
  CorvaneError e(Kind::NumericCast);
  e.text_ = std::move(text);
  return e;
}
CorvaneError CorvaneError::numeric_too_small() { return numeric_cast("number too small to fit in target type"); }
CorvaneError CorvaneError::xref(CorvaneXrefError x) {
  CorvaneError e(Kind::Xref);
  e.xref_ = x;
  return e;
}
CorvaneError CorvaneError::indirect_object(std::uint64_t offset) {
  CorvaneError e(Kind::IndirectObject);
  e.number_ = offset;
  return e;
}
CorvaneError CorvaneError::syntax(std::string text) {
  CorvaneError e(Kind::Syntax);
  e.text_ = std::move(text);
  return e;
}
CorvaneError CorvaneError::to_unicode_cmap(CorvaneCMapError c) {
  CorvaneError e(Kind::ToUnicodeCMap);
  e.cmap_ = c;
  return e;
}
CorvaneError CorvaneError::try_from_int() { return CorvaneError(Kind::TryFromInt); }
CorvaneError CorvaneError::unsupported_security_handler(std::string name_bytes) {
  CorvaneError e(Kind::UnsupportedSecurityHandler);
  e.text_ = std::move(name_bytes);
  return e;
}
CorvaneError CorvaneError::invalid_encoding_difference_code(std::int64_t code) {
  CorvaneError e(Kind::InvalidEncodingDifferenceCode);
  e.number_ = static_cast<std::uint64_t>(code);
  return e;
}
CorvaneError CorvaneError::invalid_encoding_difference_glyph(std::string name) {
  CorvaneError e(Kind::InvalidEncodingDifferenceGlyph);
  e.text_ = std::move(name);
  return e;
}

std::string CorvaneError::message() const {
  switch (kind_) {
    case Kind::Unimplemented:
      return fmt::format("missing feature of corvane: {}; please open an issue at {} to let the developers know of your usecase",
                         text_, kIssueTrackerAddress);
    case Kind::ObjectType:
      return fmt::format("object has wrong type; expected type {} but found type {}", text_, found_);
    case Kind::DictType: return fmt::format("dictionary has wrong type: expected {}, found {}", text_, found_);
    case Kind::AlreadyEncrypted: return "PDF document is already encrypted";
    case Kind::CharacterEncoding: return "invalid character encoding";
    case Kind::Decompress: return "couldn't decompress stream";
    case Kind::Parse: return "couldn't parse input";
    case Kind::Decryption: return "decryption error";
    case Kind::DictKey: return "missing required dictionary key \"" + text_ + "\"";
    case Kind::InvalidInlineImage: return "invalid inline image: " + text_;
    case Kind::InvalidOutline: return "invalid document outline: " + text_;
    case Kind::InvalidStream: return "invalid stream: " + text_;
    case Kind::InvalidObjectStream: return "invalid object stream: " + text_;
    case Kind::InvalidOffset: return "invalid byte offset";
    case Kind::IO: return "IO error";
    case Kind::NoOutline: return "PDF document does not have an outline";
    case Kind::NotEncrypted: return "PDF document is not encrypted";
    case Kind::InvalidPassword: return "invalid password for encrypted PDF";
    case Kind::MissingXrefEntry: return "missing xref entry";
    case Kind::ObjectNotFound: return fmt::format("object ID {} {} not found", id_.number, id_.generation);
    case Kind::ReferenceCycle: return fmt::format("reference cycle with object ID {} {}", id_.number, id_.generation);
    case Kind::PageNumberNotFound: return "page number not found";
    case Kind::NumericCast: return "numberic type cast failed: " + text_;
    case Kind::ReferenceLimit: return "dereferencing object reached limit, may indicate a reference cycle";
    case Kind::RecursionLimit:
      return "object graph traversal reached the nesting-depth limit, may indicate a reference cycle";
    case Kind::TextStringDecode: return "decoding text string failed";
    case Kind::Xref: return "failed parsing cross reference table";
    case Kind::IndirectObject: return fmt::format("invalid indirect object at byte offset {}", number_);
    case Kind::ObjectIdMismatch: return "found object ID does not match expected object ID";
    case Kind::Syntax: return "syntax error in content stream: " + text_;
    case Kind::ToUnicodeCMap: return "failed parsing ToUnicode CMap";
    case Kind::TryFromInt: return "converting integer";
    case Kind::UnsupportedSecurityHandler: return "unsupported security handler";
    case Kind::InvalidEncodingDifferenceCode:
      return fmt::format("invalid encoding difference code: {}", static_cast<std::int64_t>(number_));
    case Kind::InvalidEncodingDifferenceGlyph: return "invalid encoding difference glyph name: " + text_;
  }
  return {};
}

std::string CorvaneError::debug() const {
  const std::string name(corvane_error_kind_name(kind_));
  switch (kind_) {
    case Kind::Unimplemented:
    case Kind::DictKey:
    case Kind::InvalidInlineImage:
    case Kind::InvalidOutline:
    case Kind::InvalidStream:
    case Kind::InvalidObjectStream:
    case Kind::NumericCast:
    case Kind::Syntax: return name + "(" + corvane_debug_text(text_) + ")";
    case Kind::ObjectType:
    case Kind::DictType:
      return fmt::format("{} {{ expected: {}, found: {} }}", name, corvane_debug_text(text_), corvane_debug_text(found_));
    case Kind::Decompress: return name + "(" + debug_decompress(decompress_) + ")";
    case Kind::Parse: return name + "(" + std::string(parse_kind_name(parse_)) + ")";
    case Kind::Decryption: return name + "(" + corvane_decryption_error_debug(decryption_) + ")";
    case Kind::InvalidOffset:
    case Kind::PageNumberNotFound: return fmt::format("{}({})", name, number_);
    case Kind::IO: return name + "(" + debug_io(io_) + ")";
    case Kind::ObjectNotFound:
    case Kind::ReferenceCycle: return name + "(" + debug_id(id_) + ")";
    case Kind::Xref: return name + "(" + std::string(xref_kind_name(xref_)) + ")";
    case Kind::IndirectObject: return fmt::format("{} {{ offset: {} }}", name, number_);
    case Kind::ToUnicodeCMap: return name + "(" + debug_cmap(cmap_) + ")";
    case Kind::TryFromInt: return name + "(TryFromIntError(()))";
    case Kind::UnsupportedSecurityHandler: return name + "(" + debug_bytes(text_) + ")";
    case Kind::InvalidEncodingDifferenceCode:
      return fmt::format("{} {{ code: {} }}", name, static_cast<std::int64_t>(number_));
    case Kind::InvalidEncodingDifferenceGlyph: return name + " { name: " + corvane_debug_text(text_) + " }";
    default: return name;
  }
}

std::string corvane_error_display(const CorvaneError& e) { return e.message(); }

std::string corvane_utf8_error_description(std::string_view s) {
  const auto e = support::first_utf8_error(s);
  if (!e) return {};
  if (e->incomplete) return fmt::format("incomplete utf-8 byte sequence from index {}", e->index);
  return fmt::format("invalid utf-8 sequence of {} bytes from index {}", e->length, e->index);
}

}  // namespace sarnitex::corvane
