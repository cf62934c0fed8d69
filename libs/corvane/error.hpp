#pragma once
// The secondary object reader's error: 35 kinds, each with one fixed
// message, plus the detail types some of them carry and a diagnostic form
// for log messages.
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

namespace sarnitex::corvane {

// An object number and generation. Ordered by number, then generation.
struct CorvaneObjectId {
  std::uint32_t number = 0;
  std::uint16_t generation = 0;

  bool operator==(const CorvaneObjectId&) const = default;
  auto operator<=>(const CorvaneObjectId&) const = default;
};

enum class CorvaneParseError : std::uint8_t { EndOfInput, InvalidContentStream, InvalidFileHeader, InvalidTrailer, InvalidXref };

enum class CorvaneXrefError : std::uint8_t { Start, PrevStart, StreamStart };

struct CorvaneDecompressError {
  enum class Kind : std::uint8_t { Ascii85, AsciiHex, Predictor, MemoryLimitExceeded };
  Kind kind = Kind::MemoryLimitExceeded;
  std::string_view text;    // Ascii85, AsciiHex, Predictor: a fixed text
  std::uint64_t limit = 0;  // MemoryLimitExceeded

  bool operator==(const CorvaneDecompressError&) const = default;
};

struct CorvaneCMapError {
  enum class Kind : std::uint8_t { Parse, InvalidCodeRange };
  enum class ParseKind : std::uint8_t { Incomplete, Error };
  Kind kind = Kind::InvalidCodeRange;
  ParseKind parse = ParseKind::Error;

  bool operator==(const CorvaneCMapError&) const = default;
};

// An input/output error: its kind and text.
struct CorvaneIoError {
  enum class Kind : std::uint8_t { InvalidData, UnexpectedEof, Other };
  Kind kind = Kind::Other;
  std::string text;

  bool operator==(const CorvaneIoError&) const = default;
};

// Why SASLprep refused a password.
struct CorvaneStringPrepError {
  enum class Kind : std::uint8_t { ProhibitedCharacter, ProhibitedBidirectionalText, StartsWithCombiningCharacter, EmptyString };
  Kind kind = Kind::EmptyString;
  char32_t character = 0;  // ProhibitedCharacter

  bool operator==(const CorvaneStringPrepError&) const = default;
};

// The security handler's error.
struct CorvaneDecryptionError {
  enum class Kind : std::uint8_t {
    MissingEncryptDictionary,
    MissingVersion,
    MissingRevision,
    MissingOwnerPassword,
    MissingUserPassword,
    MissingPermissions,
    MissingFileID,
    InvalidHashLength,
    InvalidKeyLength,
    InvalidCipherTextLength,
    InvalidPermissionLength,
    InvalidVersion,
    InvalidRevision,
    InvalidType,
    NotDecryptable,
    IncorrectPassword,
    UnsupportedEncryption,
    UnsupportedVersion,
    UnsupportedRevision,
    StringPrep,
    Padding,
  };
  Kind kind = Kind::IncorrectPassword;
  CorvaneStringPrepError prep;  // StringPrep

  CorvaneDecryptionError() = default;
  CorvaneDecryptionError(Kind k) : kind(k) {}  // NOLINT: a kind is an error
  static CorvaneDecryptionError string_prep(CorvaneStringPrepError e) {
    CorvaneDecryptionError d(Kind::StringPrep);
    d.prep = e;
    return d;
  }
  bool operator==(const CorvaneDecryptionError&) const = default;
};

// The diagnostic form of the handler's error ("IncorrectPassword",
// "StringPrep(EmptyString)").
std::string corvane_decryption_error_debug(const CorvaneDecryptionError& e);

class CorvaneError {
 public:
  enum class Kind : std::uint8_t {
    Unimplemented,
    ObjectType,
    DictType,
    AlreadyEncrypted,
    CharacterEncoding,
    Decompress,
    Parse,
    Decryption,
    DictKey,
    InvalidInlineImage,
    InvalidOutline,
    InvalidStream,
    InvalidObjectStream,
    InvalidOffset,
    IO,
    NoOutline,
    NotEncrypted,
    InvalidPassword,
    MissingXrefEntry,
    ObjectNotFound,
    ReferenceCycle,
    PageNumberNotFound,
    NumericCast,
    ReferenceLimit,
    RecursionLimit,
    TextStringDecode,
    Xref,
    IndirectObject,
    ObjectIdMismatch,
    Syntax,
    ToUnicodeCMap,
    TryFromInt,
    UnsupportedSecurityHandler,
    InvalidEncodingDifferenceCode,
    InvalidEncodingDifferenceGlyph,
  };
  static constexpr std::size_t kKindCount = 35;

  // Kinds without data.
  CorvaneError(Kind kind) : kind_(kind) {}  // NOLINT: a kind is an error

  static CorvaneError unimplemented(std::string_view feature);
  static CorvaneError object_type(std::string_view expected, std::string_view found);
  static CorvaneError dict_type(std::string_view expected, std::string found);
  static CorvaneError decompress(CorvaneDecompressError e);
  static CorvaneError memory_limit(std::uint64_t limit) {
    return decompress({CorvaneDecompressError::Kind::MemoryLimitExceeded, {}, limit});
  }
  static CorvaneError parse(CorvaneParseError e);
  static CorvaneError decryption(CorvaneDecryptionError e);
  static CorvaneError dict_key(std::string key);
  static CorvaneError invalid_inline_image(std::string text);
  static CorvaneError invalid_outline(std::string text);
  static CorvaneError invalid_stream(std::string text);
  static CorvaneError invalid_object_stream(std::string text);
  static CorvaneError invalid_offset(std::uint64_t offset);
  static CorvaneError io(CorvaneIoError e);
  static CorvaneError object_not_found(CorvaneObjectId id);
  static CorvaneError reference_cycle(CorvaneObjectId id);
  static CorvaneError page_number_not_found(std::uint32_t page);
  static CorvaneError numeric_cast(std::string text);
  // The negative-number form: "number too small to fit in target type".
  static CorvaneError numeric_too_small();
  static CorvaneError xref(CorvaneXrefError e);
  static CorvaneError indirect_object(std::uint64_t offset);
  static CorvaneError syntax(std::string text);
  static CorvaneError to_unicode_cmap(CorvaneCMapError e);
  static CorvaneError try_from_int();
  static CorvaneError unsupported_security_handler(std::string name_bytes);
  static CorvaneError invalid_encoding_difference_code(std::int64_t code);
  static CorvaneError invalid_encoding_difference_glyph(std::string name);

  Kind kind() const { return kind_; }
  // The carried text: a feature, an expected type, a key, a message, the
  // handler's name bytes or a glyph name.
  const std::string& text() const { return text_; }
  // ObjectType and DictType: the type found.
  const std::string& found() const { return found_; }
  // InvalidOffset and IndirectObject: the offset; PageNumberNotFound: the
  // page; InvalidEncodingDifferenceCode: the code (as two's complement).
  std::uint64_t number() const { return number_; }
  CorvaneObjectId id() const { return id_; }
  const CorvaneDecompressError& decompress_error() const { return decompress_; }
  CorvaneParseError parse_error() const { return parse_; }
  CorvaneXrefError xref_error() const { return xref_; }
  const CorvaneDecryptionError& decryption_error() const { return decryption_; }
  const CorvaneIoError& io_error() const { return io_; }
  const CorvaneCMapError& cmap_error() const { return cmap_; }

  // The display text (corvane_error_display).
  std::string message() const;
  // The diagnostic form: the kind's name and its details.
  std::string debug() const;

  bool operator==(const CorvaneError&) const = default;

 private:
  Kind kind_;
  CorvaneParseError parse_ = CorvaneParseError::EndOfInput;
  CorvaneXrefError xref_ = CorvaneXrefError::Start;
  CorvaneObjectId id_{};
  std::uint64_t number_ = 0;
  std::string text_;
  std::string found_;
  CorvaneDecompressError decompress_{};
  CorvaneDecryptionError decryption_{};
  CorvaneIoError io_{};
  CorvaneCMapError cmap_{};
};

// The message of an error, as the callers show it.
std::string corvane_error_display(const CorvaneError& e);

// The name of a kind ("InvalidOffset").
std::string_view corvane_error_kind_name(CorvaneError::Kind kind);

// Where users report a feature they miss.
inline constexpr std::string_view kIssueTrackerAddress = "https://code.sarnitex.org/sarnitex/sarnitex-cli/issues";

// The object-stream header's UTF-8 failure, as the decoder describes it:
// "invalid utf-8 sequence of {} bytes from index {}" or "incomplete utf-8
// byte sequence from index {}". Empty when the bytes are valid UTF-8.
std::string corvane_utf8_error_description(std::string_view bytes);

// The diagnostic form of a text: between double quotes, special
// characters escaped.
std::string corvane_debug_text(std::string_view text);

}  // namespace sarnitex::corvane
