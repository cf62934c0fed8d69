#pragma once
// The secondary reader's object model: one PDF value (`CorvaneObject`), the
// insertion-ordered dictionary, the stream, the cross-reference table and
// the whole document, with the typed accessors and the page lookups that
// follow references under fixed limits.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "corvane/error.hpp"
#include "support/bytes.hpp"

namespace sarnitex::corvane {

using support::Bytes;
using support::ByteView;

class CorvaneObject;

// A map from name keys (bytes, without the slash) to values that keeps
// insertion order; large dictionaries get a hash index for lookups, keyed
// per process so that no file can choose keys that collide.
class CorvaneDictionary {
 public:
  using Entry = std::pair<std::string, CorvaneObject>;

  CorvaneDictionary();
  CorvaneDictionary(const CorvaneDictionary& other);
  CorvaneDictionary(CorvaneDictionary&& other) noexcept;
  CorvaneDictionary& operator=(const CorvaneDictionary& other);
  CorvaneDictionary& operator=(CorvaneDictionary&& other) noexcept;
  ~CorvaneDictionary();

  // A new key is appended; an existing key keeps its place and its old
  // value is handed back.
  std::optional<CorvaneObject> set(std::string key, CorvaneObject value);
  // The value under the key, exactly as stored, or nullptr.
  const CorvaneObject* find(std::string_view key) const;
  CorvaneObject* find(std::string_view key);
  bool contains(std::string_view key) const { return find(key) != nullptr; }
  // Takes the entry out and moves the last entry into its place.
  std::optional<CorvaneObject> remove(std::string_view key);

  std::size_t size() const;
  bool empty() const;
  const std::vector<Entry>& entries() const { return entries_; }
  std::vector<Entry>::const_iterator begin() const;
  std::vector<Entry>::const_iterator end() const;
  // Values may be changed in place (keys may not).
  CorvaneObject& value_at(std::size_t i);

  bool operator==(const CorvaneDictionary& other) const;

  // The most slots a lookup of a present key visits (the entry count when
  // the dictionary is searched linearly).
  std::size_t longest_probe() const;

 private:
  std::optional<std::size_t> index_of(std::string_view key) const;
  void rebuild_index();

  std::vector<Entry> entries_;
  // Open-addressing table of entry positions + 1 (0 = empty); present only
  // for dictionaries above a few entries.
  std::unique_ptr<std::vector<std::uint32_t>> index_;
};

enum class CorvaneStringFormat : std::uint8_t { Literal, Hexadecimal };

struct CorvaneName {
  std::string bytes;
  bool operator==(const CorvaneName&) const = default;
};

struct CorvaneString {
  std::string bytes;
  CorvaneStringFormat format = CorvaneStringFormat::Literal;
  bool operator==(const CorvaneString&) const = default;
};

struct CorvaneStream {
  CorvaneDictionary dict;
  // The stored bytes: still filtered, and still encrypted in an encrypted
  // file until the loader decrypts them.
  Bytes content;
  // Where the data starts when no usable length was found while parsing:
  // relative to the parsed text first, made absolute by the loaders.
  std::optional<std::size_t> start_position;

  bool operator==(const CorvaneStream&) const = default;
};

using CorvaneArray = std::vector<CorvaneObject>;

// A deep-copying owner of a stream, so a value stays small.
class CorvaneStreamBox {
 public:
  explicit CorvaneStreamBox(CorvaneStream s) : p_(std::make_unique<CorvaneStream>(std::move(s))) {}
  CorvaneStreamBox(const CorvaneStreamBox& o) : p_(std::make_unique<CorvaneStream>(*o.p_)) {}
  CorvaneStreamBox(CorvaneStreamBox&&) noexcept = default;
  CorvaneStreamBox& operator=(const CorvaneStreamBox& o) {
    if (this != &o) p_ = std::make_unique<CorvaneStream>(*o.p_);
    return *this;
  }
  CorvaneStreamBox& operator=(CorvaneStreamBox&&) noexcept = default;
  CorvaneStream& operator*() { return *p_; }
  const CorvaneStream& operator*() const { return *p_; }
  CorvaneStream* operator->() { return p_.get(); }
  const CorvaneStream* operator->() const { return p_.get(); }
  bool operator==(const CorvaneStreamBox& o) const { return *p_ == *o.p_; }

 private:
  std::unique_ptr<CorvaneStream> p_;
};

// One PDF value.
class CorvaneObject {
 public:
  enum class Type : std::uint8_t { Null, Boolean, Integer, Real, Name, String, Array, Dictionary, Stream, Reference };

  CorvaneObject() = default;  // Null
  static CorvaneObject null() { return {}; }
  static CorvaneObject boolean(bool b) { return CorvaneObject(Value(std::in_place_index<1>, b)); }
  static CorvaneObject integer(std::int64_t i) { return CorvaneObject(Value(std::in_place_index<2>, i)); }
  static CorvaneObject real(float f) { return CorvaneObject(Value(std::in_place_index<3>, f)); }
  static CorvaneObject name(std::string bytes) {
    return CorvaneObject(Value(std::in_place_index<4>, CorvaneName{std::move(bytes)}));
  }
  static CorvaneObject string(std::string bytes, CorvaneStringFormat format = CorvaneStringFormat::Literal) {
    return CorvaneObject(Value(std::in_place_index<5>, CorvaneString{std::move(bytes), format}));
  }
  static CorvaneObject array(CorvaneArray items) { return CorvaneObject(Value(std::in_place_index<6>, std::move(items))); }
  static CorvaneObject dictionary(CorvaneDictionary d) {
    return CorvaneObject(Value(std::in_place_index<7>, std::move(d)));
  }
  static CorvaneObject stream(CorvaneStream s) {
    return CorvaneObject(Value(std::in_place_index<8>, CorvaneStreamBox(std::move(s))));
  }
  static CorvaneObject reference(CorvaneObjectId id) { return CorvaneObject(Value(std::in_place_index<9>, id)); }

  Type type() const { return static_cast<Type>(value_.index()); }
  // "Null", "Boolean", ... as the accessors report them.
  std::string_view type_name() const;

  bool is_null() const { return type() == Type::Null; }
  // Payloads, or nullptr for another kind.
  const bool* as_bool() const { return std::get_if<1>(&value_); }
  const std::int64_t* as_integer() const { return std::get_if<2>(&value_); }
  const float* as_real() const { return std::get_if<3>(&value_); }
  const CorvaneName* as_name() const { return std::get_if<4>(&value_); }
  const CorvaneString* as_string() const { return std::get_if<5>(&value_); }
  CorvaneString* as_string() { return std::get_if<5>(&value_); }
  const CorvaneArray* as_array() const { return std::get_if<6>(&value_); }
  CorvaneArray* as_array() { return std::get_if<6>(&value_); }
  const CorvaneDictionary* as_dict() const { return std::get_if<7>(&value_); }
  CorvaneDictionary* as_dict() { return std::get_if<7>(&value_); }
  const CorvaneStream* as_stream() const {
    auto* b = std::get_if<8>(&value_);
    return b ? &**b : nullptr;
  }
  CorvaneStream* as_stream() {
    auto* b = std::get_if<8>(&value_);
    return b ? &**b : nullptr;
  }
  const CorvaneObjectId* as_reference() const { return std::get_if<9>(&value_); }

  bool operator==(const CorvaneObject&) const = default;

 private:
  using Value = std::variant<std::monostate, bool, std::int64_t, float, CorvaneName, CorvaneString, CorvaneArray,
                             CorvaneDictionary, CorvaneStreamBox, CorvaneObjectId>;
  explicit CorvaneObject(Value v) : value_(std::move(v)) {}
  Value value_;
};

std::string_view corvane_type_name(CorvaneObject::Type type);

// ---- Cross-reference table -----------------------------------------------

struct CorvaneXrefEntry {
  enum class Kind : std::uint8_t { Free, UnusableFree, InFile, Compressed };
  Kind kind = Kind::Free;
  // InFile: byte offset; Compressed: the object stream's number.
  std::uint32_t first = 0;
  // InFile: generation; Compressed: index in the object stream.
  std::uint16_t second = 0;

  static CorvaneXrefEntry in_file(std::uint32_t offset, std::uint16_t generation) {
    return {Kind::InFile, offset, generation};
  }
  static CorvaneXrefEntry compressed(std::uint32_t container, std::uint16_t index) {
    return {Kind::Compressed, container, index};
  }
  bool operator==(const CorvaneXrefEntry&) const = default;
};

struct CorvaneXrefTable {
  std::map<std::uint32_t, CorvaneXrefEntry> entries;
  std::uint32_t size = 0;
  bool operator==(const CorvaneXrefTable&) const = default;
};

// ---- Document -------------------------------------------------------------

struct CorvaneEncryptionState;

struct CorvaneDocument {
  std::string version = "1.4";
  std::string header_marker = "\xBB\xAD\xC0\xDE";
  CorvaneDictionary trailer;
  CorvaneXrefTable xref;
  std::map<CorvaneObjectId, CorvaneObject> objects;
  std::uint32_t max_id = 0;
  std::size_t xref_start = 0;
  // Set when the document was read from an encrypted file.
  std::shared_ptr<const CorvaneEncryptionState> encryption_state;
};

CorvaneDocument corvane_document_new();

// ---- Typed views -----------------------------------------------------------

std::expected<std::string_view, CorvaneError> corvane_object_as_string(const CorvaneObject& o);
std::expected<std::int64_t, CorvaneError> corvane_object_into_integer(CorvaneObject o);
std::expected<std::string_view, CorvaneError> corvane_object_as_name(const CorvaneObject& o);
std::expected<const CorvaneDictionary*, CorvaneError> corvane_object_as_dict(const CorvaneObject& o);
std::expected<const CorvaneStream*, CorvaneError> corvane_object_as_stream(const CorvaneObject& o);
std::expected<CorvaneObjectId, CorvaneError> corvane_object_as_reference(const CorvaneObject& o);

// ---- Dictionary lookups ------------------------------------------------------

std::expected<const CorvaneObject*, CorvaneError> corvane_dict_get(const CorvaneDictionary& d, std::string_view key);
std::expected<std::string_view, CorvaneError> corvane_dict_type_name(const CorvaneDictionary& d);
bool corvane_dict_has_type(const CorvaneDictionary& d, std::string_view name);
inline std::optional<CorvaneObject> corvane_dict_remove(CorvaneDictionary& d, std::string_view key) {
  return d.remove(key);
}

// A stream owning both parts, with Length set to the content's length.
CorvaneStream corvane_stream_new(CorvaneDictionary dict, Bytes content);

// ---- Document lookups ----------------------------------------------------------

inline constexpr std::size_t kMaxDereferenceHops = 128;
inline constexpr std::size_t kMaxParentWalk = 100;

struct CorvaneDereferenced {
  std::optional<CorvaneObjectId> id;  // the last reference followed
  const CorvaneObject* object = nullptr;
};

std::expected<CorvaneDereferenced, CorvaneError> corvane_dereference(const CorvaneDocument& doc,
                                                                     const CorvaneObject& value);
std::expected<const CorvaneDictionary*, CorvaneError> corvane_get_object(const CorvaneDocument& doc,
                                                                         CorvaneObjectId id);
// The trailer's Encrypt dictionary: given directly, or by a reference to a
// dictionary among the objects.
std::expected<const CorvaneDictionary*, CorvaneError> corvane_encrypt_dict(const CorvaneDocument& doc);

struct CorvanePageResources {
  const CorvaneDictionary* own = nullptr;
  std::vector<CorvaneObjectId> ids;
};

std::expected<CorvanePageResources, CorvaneError> corvane_page_resources(const CorvaneDocument& doc,
                                                                         CorvaneObjectId page);
std::expected<void, CorvaneError> corvane_collect_page_resource_ids(const CorvaneDocument& doc,
                                                                    const CorvaneDictionary& page,
                                                                    std::vector<CorvaneObjectId>& ids);

// Font resource name to font dictionary, ordered by the name's bytes.
using CorvaneFontMap = std::map<std::string, const CorvaneDictionary*>;
std::expected<CorvaneFontMap, CorvaneError> corvane_page_fonts(const CorvaneDocument& doc, CorvaneObjectId page);
void corvane_collect_font_dicts(const CorvaneDictionary& resources, CorvaneFontMap& fonts, const CorvaneDocument& doc);

// ---- Inline definitions that need the complete value type ----------------------

inline CorvaneObject& CorvaneDictionary::value_at(std::size_t i) { return entries_.at(i).second; }
inline std::size_t CorvaneDictionary::size() const { return entries_.size(); }
inline bool CorvaneDictionary::empty() const { return entries_.empty(); }
inline std::vector<CorvaneDictionary::Entry>::const_iterator CorvaneDictionary::begin() const {
  return entries_.begin();
}
inline std::vector<CorvaneDictionary::Entry>::const_iterator CorvaneDictionary::end() const { return entries_.end(); }

}  // namespace sarnitex::corvane
