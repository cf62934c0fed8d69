#pragma once
// Bytes that hold a password, a key or an intermediate digest. The whole
// capacity is overwritten with zeros before the memory is given back, also
// when the buffer grows or is moved from.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace sarnitex::support {

// Zeroes memory in a way the optimiser may not remove.
void secure_wipe(void* data, std::size_t size);

class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(std::span<const std::uint8_t> bytes);
  explicit SecretBytes(std::string_view text);
  SecretBytes(const SecretBytes& other);
  SecretBytes(SecretBytes&& other) noexcept;
  SecretBytes& operator=(const SecretBytes& other);
  SecretBytes& operator=(SecretBytes&& other) noexcept;
  ~SecretBytes();

  const std::uint8_t* data() const { return bytes_.data(); }
  std::uint8_t* data() { return bytes_.data(); }
  std::size_t size() const { return bytes_.size(); }
  bool empty() const { return bytes_.empty(); }
  std::span<const std::uint8_t> view() const { return bytes_; }
  std::span<std::uint8_t> mutable_view() { return bytes_; }

  // Appends; when the storage must grow, the old storage is wiped first.
  void append(std::span<const std::uint8_t> bytes);
  void resize(std::size_t size);
  void clear();  // wipes and empties

  bool operator==(const SecretBytes& other) const;

 private:
  void reserve_wiping(std::size_t capacity);
  std::vector<std::uint8_t> bytes_;
};

}  // namespace sarnitex::support
