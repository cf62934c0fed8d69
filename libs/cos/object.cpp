#include "cos/object.hpp"

#include <fmt/format.h>

#include <cmath>

#include "support/numeric.hpp"
#include "support/pdfdoc.hpp"
#include "support/utf8.hpp"

namespace sarnitex::cos {

using support::saturating_add;

std::string ObjectId::to_string() const { return fmt::format("{} {} R", number, generation); }

std::string Error::message() const {
  switch (kind_) {
    case Kind::NotPdf: return "not a PDF file (no %PDF- header)";
    case Kind::Syntax: return fmt::format("syntax error at byte {}: {}", offset_, text_);
    case Kind::MissingObject: return fmt::format("object {} is missing", id_.number);
    case Kind::NotADictionary: return fmt::format("object {} is not a dictionary", id_.to_string());
    case Kind::Decode: return fmt::format("stream data could not be decoded: {}", text_);
    case Kind::PasswordRequired: return "the document is protected by a password";
    case Kind::WrongPassword: return "the password is incorrect";
    case Kind::UnsupportedSecurity: return fmt::format("unsupported security: {}", text_);
    case Kind::LockPoisoned: return "internal lock poisoned";
    case Kind::ReadOnlyDecodeLimit: return "this document was opened read-only with a decode limit and cannot be saved";
    case Kind::PasswordNotEncodable: return text_;
  }
  return {};
}

// ---------------------------------------------------------------- Dictionary

Dictionary::Dictionary(const Dictionary& other)
    : entries_(other.entries_), index_(other.index_ ? std::make_unique<Index>(*other.index_) : nullptr) {}

Dictionary& Dictionary::operator=(const Dictionary& other) {
  if (this != &other) {
    entries_ = other.entries_;
    index_ = other.index_ ? std::make_unique<Index>(*other.index_) : nullptr;
  }
  return *this;
}

Dictionary::~Dictionary() = default;

std::optional<std::size_t> Dictionary::find(std::string_view key) const {
  if (index_) {
    auto it = index_->find(key);
    if (it == index_->end()) return std::nullopt;
    return it->second;
  }
  for (std::size_t i = 0; i < entries_.size(); ++i)
    if (entries_[i].key == key) return i;
  return std::nullopt;
}

const Object* Dictionary::get(std::string_view key) const {
  auto at = find(key);
  return at ? &entries_[*at].value : nullptr;
}

Object* Dictionary::get_mut(std::string_view key) {
  auto at = find(key);
  return at ? &entries_[*at].value : nullptr;
}

Object& Dictionary::value_at(std::size_t i) { return entries_.at(i).value; }
const DictEntry& Dictionary::at(std::size_t i) const { return entries_.at(i); }

void Dictionary::set(std::string_view key, Object value) {
  if (auto at = find(key)) {
    entries_[*at].value = std::move(value);
    return;
  }
  append(ByteString(key), std::move(value));
}

void Dictionary::set(ByteString&& key, Object value) {
  if (auto at = find(key)) {
    entries_[*at].value = std::move(value);
    return;
  }
  append(std::move(key), std::move(value));
}

void Dictionary::append(ByteString key, Object value) {
  if (index_) {
    index_->emplace(key, entries_.size());
  } else if (entries_.size() > kIndexThreshold) {
    auto index = std::make_unique<Index>();
    index->reserve(entries_.size() + 1);
    for (std::size_t i = 0; i < entries_.size(); ++i) index->emplace(entries_[i].key, i);
    index->emplace(key, entries_.size());
    index_ = std::move(index);
  }
  entries_.push_back(DictEntry{std::move(key), std::move(value)});
}

std::optional<Object> Dictionary::remove(std::string_view key) {
  auto at = find(key);
  if (!at) return std::nullopt;
  const std::size_t pos = *at;
  if (index_) {
    index_->erase(index_->find(key));
    for (auto& [k, p] : *index_)
      if (p > pos) --p;
  }
  Object removed = std::move(entries_[pos].value);
  entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(pos));
  return removed;
}

std::optional<std::int64_t> Dictionary::get_integer(std::string_view key) const {
  const Object* o = get(key);
  return o ? integral_value(*o) : std::nullopt;
}

std::optional<std::string_view> Dictionary::get_name(std::string_view key) const {
  const Object* o = get(key);
  if (!o) return std::nullopt;
  if (const Name* n = o->as_name()) return std::string_view(n->bytes);
  return std::nullopt;
}

std::optional<ObjectId> Dictionary::get_reference(std::string_view key) const {
  const Object* o = get(key);
  return o ? o->as_reference() : std::nullopt;
}

bool Dictionary::eq(const Dictionary& other) const {
  if (entries_.size() != other.entries_.size()) return false;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (entries_[i].key != other.entries_[i].key) return false;
    if (!entries_[i].value.eq(other.entries_[i].value)) return false;
  }
  return true;
}

// ---------------------------------------------------------------- Stream

Stream Stream::make(Dictionary dictionary, Bytes bytes) {
  const std::uint64_t n = bytes.size();
  return Stream(std::move(dictionary), std::make_shared<const Bytes>(std::move(bytes)), 0, n);
}

bool Stream::range_valid() const {
  const std::uint64_t size = buffer ? buffer->size() : 0;
  return start <= end && end <= size;
}

ByteView Stream::data() const {
  if (!range_valid() || !buffer) return {};
  return ByteView(buffer->data() + start, static_cast<std::size_t>(end - start));
}

// ---------------------------------------------------------------- Object

std::optional<bool> Object::as_bool() const {
  if (auto* b = std::get_if<bool>(&v_)) return *b;
  return std::nullopt;
}
std::optional<std::int64_t> Object::as_integer() const {
  if (auto* i = std::get_if<std::int64_t>(&v_)) return *i;
  return std::nullopt;
}
std::optional<double> Object::as_real() const {
  if (auto* d = std::get_if<double>(&v_)) return *d;
  return std::nullopt;
}
std::optional<std::int64_t> Object::as_integral() const { return integral_value(*this); }
std::optional<ObjectId> Object::as_reference() const {
  if (auto* r = std::get_if<ObjectId>(&v_)) return *r;
  return std::nullopt;
}
bool Object::is_name(std::string_view bytes) const {
  const cos::Name* n = as_name();
  return n && n->bytes == bytes;
}
const Dictionary* Object::dictionary_or_stream_dictionary() const {
  if (auto* d = as_dictionary()) return d;
  if (auto* s = as_stream()) return &s->dictionary;
  return nullptr;
}

std::optional<std::int64_t> integral_value(const Object& o) {
  if (auto i = o.as_integer()) return i;
  if (auto d = o.as_real()) {
    if (std::isfinite(*d) && std::trunc(*d) == *d) return support::saturating_cast<std::int64_t>(*d);
  }
  return std::nullopt;
}

bool Object::eq(const Object& other) const {
  if (v_.index() != other.v_.index()) return false;
  switch (type()) {
    case Type::Null: return true;
    case Type::Boolean: return std::get<bool>(v_) == std::get<bool>(other.v_);
    case Type::Integer: return std::get<std::int64_t>(v_) == std::get<std::int64_t>(other.v_);
    case Type::Real: return std::get<double>(v_) == std::get<double>(other.v_);
    case Type::String: {
      const auto& a = std::get<cos::String>(v_);
      const auto& b = std::get<cos::String>(other.v_);
      return a.hex == b.hex && a.bytes == b.bytes;
    }
    case Type::Name: return std::get<cos::Name>(v_).bytes == std::get<cos::Name>(other.v_).bytes;
    case Type::Array: {
      const auto& a = std::get<cos::Array>(v_);
      const auto& b = std::get<cos::Array>(other.v_);
      if (a.size() != b.size()) return false;
      for (std::size_t i = 0; i < a.size(); ++i)
        if (!a[i].eq(b[i])) return false;
      return true;
    }
    case Type::Dictionary: return std::get<cos::Dictionary>(v_).eq(std::get<cos::Dictionary>(other.v_));
    case Type::Stream: {
      const auto& a = std::get<cos::Stream>(v_);
      const auto& b = std::get<cos::Stream>(other.v_);
      if (!a.dictionary.eq(b.dictionary)) return false;
      if (a.buffer == b.buffer && a.start == b.start && a.end == b.end) return true;
      const ByteView da = a.data(), db = b.data();
      return da.size() == db.size() && std::equal(da.begin(), da.end(), db.begin());
    }
    case Type::Reference: return std::get<ObjectId>(v_) == std::get<ObjectId>(other.v_);
  }
  return false;
}

SharedObject make_shared_object(Object o) { return std::make_shared<const Object>(std::move(o)); }
SharedObject shared_null() { return std::make_shared<const Object>(); }

// ---------------------------------------------------------------- text strings

namespace {

// Decodes UTF-8 that is known to be valid into code points.
std::vector<char32_t> code_points_of(std::string_view utf8) {
  std::vector<char32_t> out;
  out.reserve(utf8.size());
  const std::string valid = support::is_valid_utf8(utf8) ? std::string(utf8) : support::utf8_lossy(utf8);
  for (std::size_t i = 0; i < valid.size();) {
    const auto b = static_cast<std::uint8_t>(valid[i]);
    char32_t cp;
    std::size_t len;
    if (b < 0x80) { cp = b; len = 1; }
    else if (b < 0xE0) { cp = b & 0x1F; len = 2; }
    else if (b < 0xF0) { cp = b & 0x0F; len = 3; }
    else { cp = b & 0x07; len = 4; }
    for (std::size_t k = 1; k < len && i + k < valid.size(); ++k)
      cp = (cp << 6) | (static_cast<std::uint8_t>(valid[i + k]) & 0x3F);
    out.push_back(cp);
    i += len;
  }
  return out;
}

using support::append_utf8;

char32_t pdfdoc_char(std::uint8_t b) { return support::pdfdoc_code_point(b); }

// The characters of a PDF text string, leading U+FEFF characters dropped.
std::vector<char32_t> text_chars(ByteView bytes) {
  std::vector<char32_t> out;
  if (bytes.size() >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF) {
    const std::size_t units = (bytes.size() - 2) / 2;
    out.reserve(units);
    auto unit = [&](std::size_t i) -> char32_t {
      return static_cast<char32_t>((bytes[2 + 2 * i] << 8) | bytes[3 + 2 * i]);
    };
    for (std::size_t i = 0; i < units;) {
      const char32_t u = unit(i);
      if (u >= 0xD800 && u <= 0xDBFF) {
        if (i + 1 < units) {
          const char32_t low = unit(i + 1);
          if (low >= 0xDC00 && low <= 0xDFFF) {
            out.push_back(0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
            i += 2;
            continue;
          }
        }
        out.push_back(0xFFFD);
        ++i;
      } else if (u >= 0xDC00 && u <= 0xDFFF) {
        out.push_back(0xFFFD);
        ++i;
      } else {
        out.push_back(u);
        ++i;
      }
    }
  } else if (bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
    out = code_points_of(support::as_chars(bytes.subspan(3)));
  } else {
    bool high = false;
    for (auto b : bytes)
      if (b >= 0x80) { high = true; break; }
    const std::string_view chars = support::as_chars(bytes);
    if (high && support::is_valid_utf8(chars)) {
      out = code_points_of(chars);
    } else {
      out.reserve(bytes.size());
      for (auto b : bytes) out.push_back(pdfdoc_char(b));
    }
  }
  std::size_t lead = 0;
  while (lead < out.size() && out[lead] == 0xFEFF) ++lead;
  if (lead) out.erase(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(lead));
  return out;
}

}  // namespace

Object Object::text_string(std::string_view utf8) {
  bool plain = true;
  for (char c : utf8) {
    const auto b = static_cast<std::uint8_t>(c);
    if (!((b >= 0x20 && b <= 0x7E) || b == 0x09 || b == 0x0A || b == 0x0D)) {
      plain = false;
      break;
    }
  }
  if (plain) return Object(cos::String{ByteString(utf8), false});
  ByteString out = "\xFE\xFF";
  for (char32_t cp : code_points_of(utf8)) {
    auto put = [&](char32_t u) {
      out += static_cast<char>((u >> 8) & 0xFF);
      out += static_cast<char>(u & 0xFF);
    };
    if (cp >= 0x10000) {
      const char32_t v = cp - 0x10000;
      put(0xD800 + (v >> 10));
      put(0xDC00 + (v & 0x3FF));
    } else {
      put(cp);
    }
  }
  return Object(cos::String{std::move(out), false});
}

std::string decode_text_string(ByteView bytes) {
  // The common case: plain ASCII, no byte-order mark.
  bool ascii = true;
  for (auto b : bytes)
    if (b >= 0x80 || (b >= 0x18 && b <= 0x1F)) { ascii = false; break; }
  if (ascii && !(bytes.size() >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF))
    return std::string(support::as_chars(bytes));
  std::string out;
  for (char32_t cp : text_chars(bytes)) append_utf8(out, cp);
  return out;
}

bool text_string_equals(ByteView bytes, std::string_view utf8) {
  return text_chars(bytes) == code_points_of(utf8);
}

// ---------------------------------------------------------------- estimates

std::uint64_t estimated_size(const Object& object, const Bytes* source, std::uint32_t depth) {
  constexpr std::uint64_t kMax = ~std::uint64_t{0};
  if (depth > 256) return kMax;
  auto dict_size = [&](const Dictionary& d) {
    std::uint64_t total = 0;
    for (const auto& e : d.entries()) {
      total = saturating_add<std::uint64_t>(total, 96 + e.key.size());
      total = saturating_add(total, estimated_size(e.value, source, depth + 1));
    }
    return total;
  };
  switch (object.type()) {
    case Object::Type::String: return saturating_add<std::uint64_t>(56, object.as_string()->bytes.size());
    case Object::Type::Name: return saturating_add<std::uint64_t>(56, object.as_name()->bytes.size());
    case Object::Type::Array: {
      std::uint64_t total = 56;
      for (const auto& e : *object.as_array()) total = saturating_add(total, estimated_size(e, source, depth + 1));
      return total;
    }
    case Object::Type::Dictionary: return saturating_add<std::uint64_t>(56, dict_size(*object.as_dictionary()));
    case Object::Type::Stream: {
      const Stream& s = *object.as_stream();
      std::uint64_t total = 56;
      if (s.buffer.get() != source && s.range_valid()) total = saturating_add(total, s.end - s.start);
      return saturating_add(total, dict_size(s.dictionary));
    }
    default: return 56;
  }
}

}  // namespace sarnitex::cos
