#pragma once
// The PDF object model: objects with their ten variants, the ordered
// dictionary with its lookup index, streams whose data is a range of a
// shared buffer, PDF text strings, and structural equality.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "cos/error.hpp"
#include "filters/filter.hpp"
#include "support/bytes.hpp"

namespace sarnitex::cos {

using support::Bytes;
using support::ByteView;

// Raw bytes of names, strings and dictionary keys (no encoding attached).
using ByteString = std::string;

class Object;
struct DictEntry;

struct String {
  ByteString bytes;
  bool hex = false;
};

struct Name {
  ByteString bytes;
};

using Array = std::vector<Object>;

// Hashing for the dictionary index (looked up by view, no copy).
struct KeyHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};
struct KeyEqual {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const noexcept { return a == b; }
};

// Key/value pairs in insertion order with unique keys. A hash index is
// built when a new key joins a dictionary that already holds more than 30
// entries, and kept exact from then on.
class Dictionary {
 public:
  static constexpr std::size_t kIndexThreshold = 30;

  Dictionary() = default;
  Dictionary(const Dictionary& other);
  Dictionary(Dictionary&&) noexcept;
  Dictionary& operator=(const Dictionary& other);
  Dictionary& operator=(Dictionary&&) noexcept;
  ~Dictionary();

  std::optional<std::size_t> find(std::string_view key) const;
  const Object* get(std::string_view key) const;
  Object* get_mut(std::string_view key);
  void set(std::string_view key, Object value);
  void set(ByteString&& key, Object value);
  void set(const char* key, Object value);
  std::optional<Object> remove(std::string_view key);

  // Typed getters: one lookup each, references are not followed.
  std::optional<std::int64_t> get_integer(std::string_view key) const;
  std::optional<std::string_view> get_name(std::string_view key) const;
  std::optional<ObjectId> get_reference(std::string_view key) const;

  std::size_t size() const;
  bool empty() const;
  const std::vector<DictEntry>& entries() const { return entries_; }
  // Values may be changed in place; keys only through set/remove.
  Object& value_at(std::size_t i);
  const DictEntry& at(std::size_t i) const;
  bool has_index() const { return index_ != nullptr; }
  void reserve(std::size_t n);

  // Structural equality: same pairs in the same order.
  bool eq(const Dictionary& other) const;

 private:
  using Index = std::unordered_map<ByteString, std::size_t, KeyHash, KeyEqual>;
  void append(ByteString key, Object value);

  std::vector<DictEntry> entries_;
  std::unique_ptr<Index> index_;
};

// The buffer every stream's data lies in.
using Buffer = std::shared_ptr<const Bytes>;

struct DecodeBudget;
struct ImageBudget;

// A stream: its dictionary and the range [start, end) of a shared buffer.
// /Length in the dictionary is informational; readers use the range.
class Stream {
 public:
  Dictionary dictionary;
  Buffer buffer;
  std::uint64_t start = 0;
  std::uint64_t end = 0;

  Stream() = default;
  Stream(Dictionary dict, Buffer buf, std::uint64_t s, std::uint64_t e)
      : dictionary(std::move(dict)), buffer(std::move(buf)), start(s), end(e) {}
  // A stream owning a new buffer that holds the bytes.
  static Stream make(Dictionary dictionary, Bytes bytes);

  // Empty when the range is reversed or runs past the buffer.
  ByteView data() const;
  bool range_valid() const;

  // Filter lists and plain decoding.
  std::expected<std::vector<filters::FilterStep>, Error> filter_chain() const;
  std::expected<Bytes, Error> decoded(std::uint64_t limit) const;
  std::expected<Bytes, Error> decoded_image_data(std::uint64_t limit) const;
  std::expected<Bytes, Error> decoded_with_limit(std::uint64_t limit) const;
  std::expected<Bytes, Error> decoded_under_budget(std::uint64_t limit, ImageBudget& budget) const;
  bool has_decodable_filters() const;
  Stream set_flate_data(ByteView bytes) &&;
};

class Object {
 public:
  enum class Type : std::uint8_t { Null, Boolean, Integer, Real, String, Name, Array, Dictionary, Stream, Reference };
  using Value = std::variant<std::monostate, bool, std::int64_t, double, cos::String, cos::Name, cos::Array,
                             cos::Dictionary, cos::Stream, ObjectId>;

  Object() = default;
  Object(bool b) : v_(b) {}  // NOLINT
  Object(std::int64_t i) : v_(i) {}  // NOLINT
  Object(int i) : v_(static_cast<std::int64_t>(i)) {}  // NOLINT
  Object(double d) : v_(d) {}  // NOLINT
  Object(cos::String s) : v_(std::move(s)) {}  // NOLINT
  Object(cos::Name n) : v_(std::move(n)) {}  // NOLINT
  Object(cos::Array a) : v_(std::move(a)) {}  // NOLINT
  Object(cos::Dictionary d) : v_(std::move(d)) {}  // NOLINT
  Object(cos::Stream s) : v_(std::move(s)) {}  // NOLINT
  Object(ObjectId r) : v_(r) {}  // NOLINT

  static Object null() { return Object(); }
  static Object name(std::string_view bytes) { return Object(cos::Name{ByteString(bytes)}); }
  static Object string(std::string_view bytes, bool hex = false) { return Object(cos::String{ByteString(bytes), hex}); }
  static Object reference(std::uint32_t n, std::uint16_t g) { return Object(ObjectId{n, g}); }
  // A String holding the text as PDF readers expect it: plain bytes when
  // every character is printable ASCII, tab, CR or LF, else FE FF and UTF-16BE.
  static Object text_string(std::string_view utf8);

  Type type() const { return static_cast<Type>(v_.index()); }
  const Value& value() const { return v_; }
  Value& value() { return v_; }

  bool is_null() const { return type() == Type::Null; }
  std::optional<bool> as_bool() const;
  std::optional<std::int64_t> as_integer() const;
  std::optional<double> as_real() const;
  // An Integer, or a finite Real without fraction (saturating).
  std::optional<std::int64_t> as_integral() const;
  const cos::String* as_string() const { return std::get_if<cos::String>(&v_); }
  const cos::Name* as_name() const { return std::get_if<cos::Name>(&v_); }
  bool is_name(std::string_view bytes) const;
  const cos::Array* as_array() const { return std::get_if<cos::Array>(&v_); }
  cos::Array* as_array() { return std::get_if<cos::Array>(&v_); }
  const cos::Dictionary* as_dictionary() const { return std::get_if<cos::Dictionary>(&v_); }
  cos::Dictionary* as_dictionary() { return std::get_if<cos::Dictionary>(&v_); }
  const cos::Stream* as_stream() const { return std::get_if<cos::Stream>(&v_); }
  cos::Stream* as_stream() { return std::get_if<cos::Stream>(&v_); }
  std::optional<ObjectId> as_reference() const;
  // A Dictionary, or a Stream's dictionary.
  const cos::Dictionary* dictionary_or_stream_dictionary() const;

  // Structural equality (an Integer never equals a Real; NaN equals nothing).
  bool eq(const Object& other) const;
  // A deep copy; stream buffers are shared.
  Object clone() const { return *this; }

 private:
  Value v_;
};

struct DictEntry {
  ByteString key;
  Object value;
};

inline void Dictionary::set(const char* key, Object value) { set(std::string_view(key), std::move(value)); }
inline Dictionary::Dictionary(Dictionary&&) noexcept = default;
inline Dictionary& Dictionary::operator=(Dictionary&&) noexcept = default;
inline std::size_t Dictionary::size() const { return entries_.size(); }
inline bool Dictionary::empty() const { return entries_.empty(); }
inline void Dictionary::reserve(std::size_t n) { entries_.reserve(n); }

// An object as the document hands it out: shared and immutable.
using SharedObject = std::shared_ptr<const Object>;
SharedObject make_shared_object(Object o);
SharedObject shared_null();

// Text strings.
std::string decode_text_string(ByteView bytes);
bool text_string_equals(ByteView bytes, std::string_view utf8);
inline std::string decode_text_string(std::string_view bytes) { return decode_text_string(support::as_bytes(bytes)); }

// The estimated memory footprint of an object; stream data lying in
// `source` costs nothing. Deeper than 256 levels gives the largest value.
std::uint64_t estimated_size(const Object& object, const Bytes* source, std::uint32_t depth = 0);

// An Integer, or a finite Real without fraction converted with saturation.
std::optional<std::int64_t> integral_value(const Object& o);

}  // namespace sarnitex::cos
