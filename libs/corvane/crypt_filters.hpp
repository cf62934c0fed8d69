#pragma once
// Crypt filters: the per-object key and the decryption of one object's
// strings and stream data, with RC4, AES-128 or AES-256, or none.
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "corvane/object.hpp"
#include "support/secret.hpp"

namespace sarnitex::corvane {

class CryptFilter {
 public:
  virtual ~CryptFilter() = default;
  // The kind's name ("Rc4CryptFilter").
  virtual std::string_view debug_name() const = 0;
  // The CFM name ("V2").
  virtual std::string_view method() const = 0;
  virtual std::expected<support::SecretBytes, CorvaneDecryptionError> compute_key(ByteView file_key,
                                                                                  std::uint32_t number,
                                                                                  std::uint16_t generation) const = 0;
  virtual std::expected<Bytes, CorvaneDecryptionError> encrypt(ByteView key, ByteView plain) const = 0;
  virtual std::expected<Bytes, CorvaneDecryptionError> decrypt(ByteView key, ByteView data) const = 0;
};

using CryptFilterPtr = std::shared_ptr<const CryptFilter>;

CryptFilterPtr corvane_identity_crypt_filter();
CryptFilterPtr corvane_rc4_crypt_filter();
CryptFilterPtr corvane_aes128_crypt_filter();
CryptFilterPtr corvane_aes256_crypt_filter();

using CorvaneCryptFilterMap = std::map<std::string, CryptFilterPtr>;

// How an encrypted document was encrypted; kept with the document.
struct CorvaneEncryptionState {
  std::int64_t version = 0;
  std::int64_t revision = 0;
  std::int64_t permissions = 0;
  support::SecretBytes file_key;
  CorvaneCryptFilterMap crypt_filters;  // V 4 and 5 only
  std::string stream_filter;
  std::string string_filter;
  bool encrypt_metadata = true;
};

CorvaneCryptFilterMap corvane_crypt_filters(const CorvaneDocument& doc);
CryptFilterPtr corvane_stream_filter(const CorvaneEncryptionState& state);
CryptFilterPtr corvane_string_filter(const CorvaneEncryptionState& state);

// Decrypts the strings and stream data of one object in place.
std::expected<void, CorvaneDecryptionError> corvane_decrypt_object(const CorvaneEncryptionState& state,
                                                                   std::uint32_t number, std::uint16_t generation,
                                                                   CorvaneObject& object);

}  // namespace sarnitex::corvane
