#include "support/secret.hpp"

#include <algorithm>
#include <cstring>
#include <string.h>

namespace sarnitex::support {

void secure_wipe(void* data, std::size_t size) {
  if (data != nullptr && size != 0) explicit_bzero(data, size);
}

namespace {
void wipe_all(std::vector<std::uint8_t>& v) { secure_wipe(v.data(), v.capacity()); }
}  // namespace

SecretBytes::SecretBytes(std::span<const std::uint8_t> bytes) : bytes_(bytes.begin(), bytes.end()) {}
SecretBytes::SecretBytes(std::string_view text)
    : bytes_(reinterpret_cast<const std::uint8_t*>(text.data()),
             reinterpret_cast<const std::uint8_t*>(text.data()) + text.size()) {}
SecretBytes::SecretBytes(const SecretBytes& other) : bytes_(other.bytes_) {}
SecretBytes::SecretBytes(SecretBytes&& other) noexcept : bytes_(std::move(other.bytes_)) { other.bytes_.clear(); }

SecretBytes& SecretBytes::operator=(const SecretBytes& other) {
  if (this != &other) {
    clear();
    append(other.view());
  }
  return *this;
}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
  if (this != &other) {
    wipe_all(bytes_);
    bytes_ = std::move(other.bytes_);
    other.bytes_.clear();
  }
  return *this;
}

SecretBytes::~SecretBytes() { wipe_all(bytes_); }

void SecretBytes::reserve_wiping(std::size_t capacity) {
  if (capacity <= bytes_.capacity()) return;
  std::vector<std::uint8_t> grown;
  grown.reserve(capacity);
  grown.assign(bytes_.begin(), bytes_.end());
  wipe_all(bytes_);
  bytes_.swap(grown);
}

void SecretBytes::append(std::span<const std::uint8_t> bytes) {
  const std::size_t need = bytes_.size() + bytes.size();
  if (need <= bytes_.capacity()) {
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return;
  }
  // The input may lie inside the old storage: copy it before wiping that.
  std::vector<std::uint8_t> grown;
  grown.reserve(std::max(need, bytes_.capacity() * 2));
  grown.assign(bytes_.begin(), bytes_.end());
  grown.insert(grown.end(), bytes.begin(), bytes.end());
  wipe_all(bytes_);
  bytes_.swap(grown);
}

void SecretBytes::resize(std::size_t size) {
  if (size < bytes_.size()) secure_wipe(bytes_.data() + size, bytes_.size() - size);
  reserve_wiping(size);
  bytes_.resize(size);
}

void SecretBytes::clear() {
  wipe_all(bytes_);
  bytes_.clear();
}

bool SecretBytes::operator==(const SecretBytes& other) const {
  if (bytes_.size() != other.bytes_.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < bytes_.size(); ++i) diff |= bytes_[i] ^ other.bytes_[i];
  return diff == 0;
}

}  // namespace sarnitex::support
