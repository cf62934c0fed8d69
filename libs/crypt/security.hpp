#pragma once
// The PDF standard security handler, revisions 2 to 6: password checks and
// file keys, per-object encryption with RC4 and AES, crypt filters,
// permissions and new encryptions.
//
// The library works on bytes and plain records only. The object layer
// parses the encryption dictionary into a SecurityParams and hands it over
// with the first element of the trailer's /ID.
//
// Passwords, keys and intermediate digests live in SecretBytes (or wiped
// local buffers) and are overwritten over their whole capacity before
// their memory is released. They never appear in an error text.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "crypt/cipher.hpp"
#include "crypt/error.hpp"
#include "support/bytes.hpp"
#include "support/secret.hpp"

namespace sarnitex::crypt {

using support::Bytes;
using support::ByteView;
using support::SecretBytes;

// The method of a crypt filter.
enum class CryptMethod : std::uint8_t {
  None = 0,
  V2 = 1,     // RC4
  AESV2 = 2,  // AES-128
  AESV3 = 3,  // AES-256
};

// The standard encryption dictionary as the object layer parsed it. Names
// are held without their slash.
struct SecurityParams {
  std::string filter;  // /Filter; empty when the dictionary has none
  Bytes o;
  Bytes u;
  Bytes oe;
  Bytes ue;
  Bytes perms;
  // One item per /CF entry, in the order of /CF.
  std::vector<std::pair<std::string, CryptMethod>> crypt_filters;
  std::string stm_f = "Identity";
  std::string str_f = "Identity";
  std::string eff;  // empty when absent
  std::int64_t v = 0;
  std::int64_t r = 0;
  std::int64_t length = 40;  // key length in bits
  std::int32_t p = -1;
  bool encrypt_metadata = true;

  bool operator==(const SecurityParams&) const = default;
};

// Crypt filter name -> method; for a name listed twice the first counts.
using CryptFilterMap = std::unordered_map<std::string, CryptMethod>;

struct CryptFilters {
  CryptFilterMap map;
  CryptMethod string_method = CryptMethod::None;         // the filter named by /StrF
  CryptMethod stream_method = CryptMethod::None;         // the filter named by /StmF
  CryptMethod embedded_file_method = CryptMethod::None;  // /EFF, else /StmF
};

// A new encryption's method.
enum class EncryptionMethod : std::uint8_t { Rc4_40 = 0, Rc4_128 = 1, Aes128 = 2, Aes256 = 3 };

inline constexpr std::size_t kSeedSize = 32;

// The 32 bytes from which a new encryption derives everything that ISO
// 32000 leaves random (the AES-256 file key and salts, the /Perms filler, a
// new file identifier). Wiped when released.
class Seed {
 public:
  // Fresh bytes from the operating system's random source (getrandom).
  // Throws std::system_error when the kernel cannot supply them.
  static Seed random();
  // Test hook: a fixed seed makes a new encryption reproducible. Never use
  // it for a document a user will keep.
  static Seed fixed_for_testing(std::span<const std::uint8_t, kSeedSize> bytes);

  Seed(const Seed& other) : bytes_(other.bytes_) {}
  Seed& operator=(const Seed& other) {
    bytes_ = other.bytes_;
    return *this;
  }
  ~Seed();

  std::span<const std::uint8_t, kSeedSize> bytes() const { return bytes_; }

 private:
  Seed() = default;
  std::array<std::uint8_t, kSeedSize> bytes_{};
};

// The settings of a new encryption.
struct NewSecurity {
  Seed seed = Seed::random();
  SecretBytes user_password;   // UTF-8 text, may be empty
  SecretBytes owner_password;  // UTF-8 text
  std::int32_t permissions = 0;  // requested /P bits
  EncryptionMethod method = EncryptionMethod::Aes256;
  bool encrypt_metadata = true;
};

// What effective_permissions reports.
struct Permissions {
  std::int64_t revision = 0;
  std::int32_t flags = 0;  // the bits of /P as ISO 32000 numbers them
  bool owner = false;      // owner rights were granted

  bool operator==(const Permissions&) const = default;
};

class SecurityHandler;
using SecurityHandlerPtr = std::shared_ptr<const SecurityHandler>;

// One document's security: the parsed dictionary, the file key, the crypt
// filters and the rights granted. Immutable once made; shared by reference
// count and safe to read from several threads.
class SecurityHandler {
 public:
  // Turns the dictionary, the first file identifier and a password (absent:
  // the empty password) into a keyed handler, or IncorrectPassword,
  // Unsupported or Malformed. The params are consumed: a caller that needs
  // them after a failure passes a copy.
  //
  // Owner rights win: every password candidate is tried as the owner
  // password before any is tried as the user password.
  static std::expected<SecurityHandlerPtr, Error> authenticate(SecurityParams params, ByteView first_file_id,
                                                               std::optional<std::string_view> password);

  // The handler without a key for a document whose encryption covers only
  // its embedded files: none when V is 3 or less, or when strings or
  // streams are encrypted.
  static std::optional<SecurityHandlerPtr> new_attachments_only(SecurityParams params);

  // A new encryption. Fails only with PasswordNotEncodable, for RC4 and
  // AES-128 passwords that PDFDocEncoding cannot hold whole.
  static std::expected<SecurityHandlerPtr, Error> create(const NewSecurity& settings, ByteView first_file_id);

  const SecurityParams& params() const { return params_; }
  // 5 to 16 bytes for revisions 2 to 4, 32 for 5 and 6; empty only in the
  // attachments-only handler.
  const SecretBytes& file_key() const { return file_key_; }
  // Revisions 2 to 4 only: the user password recovered from /O when the
  // owner password opened the document, or the user password (in
  // PDFDocEncoding) of a new encryption.
  const std::optional<SecretBytes>& user_password() const { return user_password_; }
  const CryptFilterMap& crypt_filter_map() const { return filters_.map; }
  CryptMethod string_method() const { return filters_.string_method; }
  CryptMethod stream_method() const { return filters_.stream_method; }
  CryptMethod embedded_file_method() const { return filters_.embedded_file_method; }
  // True for user rights (the user password, or the attachments-only
  // handler); false for the owner password and for a new encryption.
  bool user_only() const { return user_only_; }
  // The password bytes that authenticated, in the form that matched (the
  // PDFDocEncoding or SASLprep form, or the UTF-8 bytes as given); none when
  // the document was opened without a password. Never printed or logged.
  const std::optional<SecretBytes>& accepted_password() const { return accepted_password_; }

  // Use the factories above; public only for std::make_shared.
  SecurityHandler(SecurityParams params, SecretBytes file_key, std::optional<SecretBytes> user_password,
                  bool user_only, std::optional<SecretBytes> accepted_password = std::nullopt);

 private:
  SecurityParams params_;
  SecretBytes file_key_;
  std::optional<SecretBytes> user_password_;
  CryptFilters filters_;
  bool user_only_;
  std::optional<SecretBytes> accepted_password_;
};

// ---- Revisions 2 to 4 --------------------------------------------------

// ISO 32000 Algorithm 2: the file key (n bytes) from a password.
SecretBytes compute_file_key(const SecurityParams& params, ByteView first_file_id, ByteView password);
// Algorithms 4 (R 2) and 5 (R 3 and more): the 32-byte U value.
Bytes compute_u_value(std::int64_t r, ByteView first_file_id, ByteView key);
// Algorithm 6: the file key when the password is the user password.
std::optional<SecretBytes> check_user_password(const SecurityParams& params, ByteView first_file_id,
                                               ByteView password);
// As check_user_password; for R 4 and more with EncryptMetadata false it
// retries as if EncryptMetadata were true (files whose key left out the
// FF FF FF FF still open).
std::optional<SecretBytes> check_user_password_tolerant(const SecurityParams& params, ByteView first_file_id,
                                                        ByteView password);
// Algorithm 3 steps a to d: the RC4 key that encrypts /O.
SecretBytes owner_key(std::int64_t r, std::int64_t length_bits, ByteView owner_password);
// A code point's byte in PDFDocEncoding, if it has one.
std::optional<std::uint8_t> pdfdoc_byte(char32_t code_point);
// A UTF-8 password in PDFDocEncoding: characters without a byte are
// skipped, at most 32 bytes.
SecretBytes pdfdoc_password(std::string_view text);

// ---- Revisions 5 and 6 -------------------------------------------------

// SASLprep (RFC 4013), or the UTF-8 bytes when SASLprep refuses the text;
// at most 127 bytes.
SecretBytes saslprep_password(std::string_view text);
// ISO 32000 Algorithm 2.B (R 6) or one SHA-256 (R 5): 32 bytes.
SecretBytes hash_r6(std::int64_t r, ByteView password, ByteView salt, ByteView extra);
// The owner or user check of revisions 5 and 6: the file key, nothing when
// the password does not match, or Malformed.
std::expected<std::optional<SecretBytes>, Error> check_password_r6(const SecurityParams& params, ByteView password,
                                                                   bool owner);
// SHA-256 over the seed, the label and four zero bytes, cut to `length`
// (at most 32) bytes. Labels in use: "file key", "salts", "perms", "id".
SecretBytes derive_labeled_bytes(std::span<const std::uint8_t, kSeedSize> seed, std::string_view label,
                                 std::size_t length);

// ---- Object encryption -------------------------------------------------

CryptFilters build_crypt_filter_map(const SecurityParams& params);
// None for an empty name, for "Identity" (even when /CF defines it), and
// for a name the map lacks.
CryptMethod crypt_filter_method(const CryptFilterMap& map, std::string_view name);
// ISO 32000 Algorithm 1 (V2 and AESV2) or the file key (AESV3); empty for
// None.
SecretBytes object_key(const SecurityHandler& handler, CryptMethod method, std::uint32_t number,
                       std::uint16_t generation);
// Encrypts or decrypts one string's or stream's bytes. Never fails; the
// attachments-only handler and the method None copy the bytes. AES output
// is deterministic: its IV comes from SHA-256 over the object key, number,
// generation and plaintext.
Bytes crypt_object_data(const SecurityHandler& handler, CryptMethod method, std::uint32_t number,
                        std::uint16_t generation, ByteView data, bool encrypt);

// ---- Permissions and new encryptions ------------------------------------

Permissions effective_permissions(const SecurityHandler& handler);
// A password as a new encryption would use it: SASLprep for Aes256 (at
// most 127 bytes), else PDFDocEncoding padded to 32 bytes.
SecretBytes prepare_password(EncryptionMethod method, std::string_view text);

}  // namespace sarnitex::crypt
