#include "maldrin_interpret/cache.hpp"

#include "maldrin_interpret/font/font.hpp"
#include "maldrin_interpret/image_cache.hpp"

#include <bit>
#include <cstring>

namespace sarnitex::maldrin_interpret {

namespace {

inline void sip_round(std::uint64_t& v0, std::uint64_t& v1, std::uint64_t& v2, std::uint64_t& v3) {
  v0 += v1;
  v1 = std::rotl(v1, 13);
  v1 ^= v0;
  v0 = std::rotl(v0, 32);
  v2 += v3;
  v3 = std::rotl(v3, 16);
  v3 ^= v2;
  v0 += v3;
  v3 = std::rotl(v3, 21);
  v3 ^= v0;
  v2 += v1;
  v1 = std::rotl(v1, 17);
  v1 ^= v2;
  v2 = std::rotl(v2, 32);
}

}  // namespace

SipHasher13::SipHasher13()
    : v0_(0x736f6d6570736575ull),
      v1_(0x646f72616e646f6dull ^ 0xee),
      v2_(0x6c7967656e657261ull),
      v3_(0x7465646279746573ull) {}

void SipHasher13::compress(std::uint64_t m) {
  v3_ ^= m;
  sip_round(v0_, v1_, v2_, v3_);
  v0_ ^= m;
}

void SipHasher13::write(support::ByteView bytes) {
  length_ += bytes.size();
  std::size_t i = 0;
  while (ntail_ != 0 && i < bytes.size()) {
    tail_ |= std::uint64_t{bytes[i++]} << (8 * ntail_);
    if (++ntail_ == 8) {
      compress(tail_);
      tail_ = 0;
      ntail_ = 0;
    }
  }
  for (; i + 8 <= bytes.size(); i += 8) {
    std::uint64_t m = 0;
    for (int b = 7; b >= 0; --b) m = (m << 8) | bytes[i + b];
    compress(m);
  }
  for (; i < bytes.size(); ++i) tail_ |= std::uint64_t{bytes[i]} << (8 * ntail_++);
}

void SipHasher13::write_u64(std::uint64_t v) {
  std::uint8_t b[8];
  for (int i = 0; i < 8; ++i) b[i] = static_cast<std::uint8_t>(v >> (8 * i));
  write(support::ByteView(b, 8));
}

void SipHasher13::write_counted(support::ByteView bytes) {
  write_u64(bytes.size());
  write(bytes);
}

CacheKey SipHasher13::finish() const {
  std::uint64_t v0 = v0_, v1 = v1_, v2 = v2_, v3 = v3_;
  const std::uint64_t b = (length_ << 56) | tail_;
  v3 ^= b;
  sip_round(v0, v1, v2, v3);
  v0 ^= b;
  v2 ^= 0xee;
  for (int i = 0; i < 3; ++i) sip_round(v0, v1, v2, v3);
  CacheKey key;
  key.lo = v0 ^ v1 ^ v2 ^ v3;
  v1 ^= 0xdd;
  for (int i = 0; i < 3; ++i) sip_round(v0, v1, v2, v3);
  key.hi = v0 ^ v1 ^ v2 ^ v3;
  return key;
}

CacheKey cache_key_of_bytes(support::ByteView bytes) {
  SipHasher13 h;
  h.write_counted(bytes);
  return h.finish();
}

CacheKey cache_key(const ms::SyntaxObject& object) {
  SipHasher13 h;
  switch (object.kind()) {
    case ms::SyntaxObject::Kind::Null: break;
    case ms::SyntaxObject::Kind::Boolean: {
      const std::uint8_t b = *object.get_if<bool>() ? 1 : 0;
      h.write(support::ByteView(&b, 1));
      break;
    }
    case ms::SyntaxObject::Kind::Number: h.write_u64(std::bit_cast<std::uint64_t>(object.get_if<ms::SyntaxNumber>()->as_f64())); break;
    case ms::SyntaxObject::Kind::String: h.write_counted(object.get_if<ms::SyntaxString>()->bytes()); break;
    case ms::SyntaxObject::Kind::Name: h.write_counted(object.get_if<ms::SyntaxName>()->bytes()); break;
    case ms::SyntaxObject::Kind::Array: h.write_counted(object.get_if<ms::SyntaxArray>()->bytes()); break;
    case ms::SyntaxObject::Kind::Dictionary: h.write_counted(object.get_if<ms::SyntaxDict>()->bytes()); break;
    case ms::SyntaxObject::Kind::Stream: h.write_counted(object.get_if<ms::SyntaxStream>()->dict().bytes()); break;
  }
  return h.finish();
}

InterpreterCache new_interpreter_cache() {
  InterpreterCache cache;
  cache.shared_ = std::make_shared<InterpreterCache::Shared>();
  cache.shared_->images = std::make_shared<ImageCache>();
  cache.fonts_ = std::make_shared<FontCache>();
  cache.cell_ = std::make_shared<std::pair<std::uint64_t, std::uint64_t>>(0, 0);
  return cache;
}

}  // namespace sarnitex::maldrin_interpret
