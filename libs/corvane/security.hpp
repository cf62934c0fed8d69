#pragma once
// The standard security handler, revisions 2 to 6: the encryption
// dictionary's values, the owner and user password checks and the file
// encryption key.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "corvane/object.hpp"
#include "support/secret.hpp"

namespace sarnitex::corvane {

using support::SecretBytes;

struct CorvaneSecurityParams {
  std::optional<std::uint64_t> key_length;  // bits
  Bytes owner_value;
  Bytes owner_encrypted_key;
  Bytes user_value;
  Bytes user_encrypted_key;
  Bytes permissions_block;
  std::int64_t version = 0;
  std::int64_t revision = 0;
  std::int64_t permissions = 0;
  bool encrypt_metadata = true;

  bool operator==(const CorvaneSecurityParams&) const = default;
};

std::expected<CorvaneSecurityParams, CorvaneError> corvane_read_encryption_dict(const CorvaneDocument& doc);
std::expected<void, CorvaneError> corvane_authenticate_password(const CorvaneDocument& doc, std::string_view password);
std::expected<SecretBytes, CorvaneDecryptionError> corvane_derive_file_key(const CorvaneSecurityParams& params,
                                                                           const CorvaneDocument& doc,
                                                                           std::string_view password);
// Revisions 2 to 4, from a prepared password.
std::expected<SecretBytes, CorvaneDecryptionError> corvane_file_key_r2_r4(const CorvaneSecurityParams& params,
                                                                          const CorvaneDocument& doc,
                                                                          ByteView password);
std::expected<void, CorvaneDecryptionError> corvane_check_user_password(const CorvaneSecurityParams& params,
                                                                        const CorvaneDocument& doc, ByteView password);
// Revision 5 (one SHA-256) or 6 (ISO 32000-2 Algorithm 2.B); 32 bytes.
SecretBytes corvane_r6_hash(std::int64_t revision, ByteView password, ByteView salt,
                            std::optional<ByteView> user_value);
std::expected<void, CorvaneDecryptionError> corvane_validate_perms(const CorvaneSecurityParams& params,
                                                                   ByteView file_key);

// A password as revisions 2 to 4 use it: its characters in PDFDocEncoding,
// those without a byte dropped.
SecretBytes corvane_pdfdoc_password(std::string_view text);
// A password as revisions 5 and 6 use it: SASLprep, at most 127 bytes.
std::expected<SecretBytes, CorvaneDecryptionError> corvane_saslprep_password(std::string_view text);

// The RC4 stream cipher (the same call encrypts and decrypts).
Bytes corvane_rc4(ByteView key, ByteView data);

}  // namespace sarnitex::corvane
