#pragma once
// Byte buffers. `Bytes` is an owned, growable buffer; `SharedBytes` is a
// read-only view into a buffer shared by reference count, so stream data
// can be handed around and cut into sub-ranges without copying.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sarnitex::support {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

inline ByteView as_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}
inline std::string_view as_chars(ByteView b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}
inline Bytes to_bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

class SharedBytes {
 public:
  SharedBytes() = default;
  explicit SharedBytes(Bytes bytes)
      : owner_(std::make_shared<const Bytes>(std::move(bytes))), offset_(0), length_(owner_->size()) {}
  explicit SharedBytes(std::shared_ptr<const Bytes> owner)
      : owner_(std::move(owner)), offset_(0), length_(owner_ ? owner_->size() : 0) {}

  const std::uint8_t* data() const { return owner_ ? owner_->data() + offset_ : nullptr; }
  std::size_t size() const { return length_; }
  bool empty() const { return length_ == 0; }
  ByteView view() const { return {data(), length_}; }
  operator ByteView() const { return view(); }
  std::uint8_t operator[](std::size_t i) const { return data()[i]; }

  // A sub-range sharing the same buffer; offset and length are clamped to
  // this range, so an out-of-range request gives a shorter (or empty) view.
  SharedBytes slice(std::size_t offset, std::size_t length) const {
    SharedBytes s;
    s.owner_ = owner_;
    s.offset_ = offset_ + (offset < length_ ? offset : length_);
    std::size_t avail = length_ - (s.offset_ - offset_);
    s.length_ = length < avail ? length : avail;
    return s;
  }
  SharedBytes slice(std::size_t offset) const { return slice(offset, length_); }

  Bytes to_vector() const { return Bytes(data(), data() + length_); }
  const std::shared_ptr<const Bytes>& owner() const { return owner_; }

 private:
  std::shared_ptr<const Bytes> owner_;
  std::size_t offset_ = 0;
  std::size_t length_ = 0;
};

}  // namespace sarnitex::support
