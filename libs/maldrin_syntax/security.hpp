#pragma once
// The standard security handler of the renderer syntax layer, revisions 2
// to 6: the password check, the file key, the crypt filters and the
// per-object decryption of strings and streams. The primitives (RC4, AES,
// the revision 5 and 6 hash, SASLprep) come from the crypt library; MD5
// from the platform. Passwords and keys live in wiped buffers and are never
// logged.
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "maldrin_syntax/dict.hpp"
#include "maldrin_syntax/document.hpp"
#include "support/bytes.hpp"
#include "support/secret.hpp"

namespace sarnitex::maldrin_syntax {

// The load errors the document build can end with (their numbers are the
// page renderer's). The handler never produces MissingIDEntry.
enum class PdfLoadError : std::uint8_t {
  MissingIDEntry = 0,
  PasswordProtected = 1,
  InvalidEncryption = 2,
  UnsupportedAlgorithm = 3,
};

enum class SyntaxCryptMethod : std::uint8_t { None, Rc4, Aes128, Aes256 };

struct SyntaxCryptFilter {
  std::uint16_t length = 0;  // recorded only
  SyntaxCryptMethod method = SyntaxCryptMethod::None;
};

// Crypt filter name (as text, "{non-ascii key}" for a name that is not
// UTF-8) to its filter.
using SyntaxCryptFilterMap = std::map<std::string, SyntaxCryptFilter, std::less<>>;

struct SyntaxCryptFilters {
  SyntaxCryptFilterMap map;
  SyntaxCryptMethod stream = SyntaxCryptMethod::None;
  SyntaxCryptMethod string = SyntaxCryptMethod::None;
};

// A document's decryption state: none, RC4 with the file key (V 1 and 2),
// or crypt filters with the file key (V 4 and 5).
struct SyntaxDecryptor {
  enum class Kind : std::uint8_t { None, Rc4, CryptFilters };
  Kind kind = Kind::None;
  SyntaxCryptFilters filters;
  support::SecretBytes file_key;
};

// Opens the handler: the Encrypt dictionary, the first string of the
// trailer's ID (empty when missing) and the password.
std::expected<SyntaxDecryptor, PdfLoadError> maldrin_open_security_handler(const SyntaxDict& encrypt,
                                                                          support::ByteView first_id,
                                                                          support::ByteView password);

// CF, StmF and StrF with the default key length in bits.
SyntaxCryptFilters maldrin_crypt_filters(const SyntaxDict& encrypt, std::uint32_t default_key_bits);

// One string's or stream's data decrypted for object (number, generation);
// `crypt_filter` names the filter for SyntaxDataKind::CryptFilter. Nothing
// when the data cannot be decrypted (a short AES block, a wrong key size).
std::optional<support::Bytes> maldrin_decrypt(const SyntaxDecryptor* decryptor, std::uint32_t number,
                                              std::uint32_t generation, support::ByteView data, SyntaxDataKind kind,
                                              std::string_view crypt_filter);

// Failure codes of the key checks: 1 no match, 2 malformed.
using SyntaxKeyResult = std::expected<support::SecretBytes, std::uint8_t>;

// ISO 32000-1 Algorithm 2 with a key of `key_bytes` bytes (1 to 16).
support::SecretBytes maldrin_file_key_r2_r4(support::ByteView password, std::int64_t revision,
                                            std::size_t key_bytes, support::ByteView o, std::uint32_t p,
                                            support::ByteView first_id, bool encrypt_metadata);
// Algorithms 4 and 5 against U.
SyntaxKeyResult maldrin_check_key_r2_r4(std::int64_t revision, support::ByteView first_id, support::ByteView u,
                                        support::SecretBytes key);
// ISO 32000-2 Algorithm 2.A: the owner test, then the user test.
SyntaxKeyResult maldrin_file_key_r5_r6(const SyntaxDict& encrypt, std::int64_t revision, support::ByteView password,
                                       support::ByteView o, support::ByteView u);
// SHA-256 of password, salt and user data (revision 5), or Algorithm 2.B.
support::SecretBytes maldrin_hash_r5_r6(support::ByteView password, support::ByteView salt,
                                        std::optional<support::ByteView> user_data, std::int64_t revision);

// The per-object ciphers.
std::optional<support::Bytes> maldrin_rc4_object(support::ByteView file_key, support::ByteView data,
                                                 std::uint32_t number, std::uint32_t generation);
std::optional<support::Bytes> maldrin_aes128_object(support::ByteView file_key, support::ByteView data,
                                                    std::uint32_t number, std::uint32_t generation);
std::optional<support::Bytes> maldrin_aes256_data(support::ByteView file_key, support::ByteView data);

// The document services that loading installs: the repair scan with the
// document's password, and decryption with its decryptor.
class MaldrinDocumentServices final : public SyntaxDocumentServices {
 public:
  explicit MaldrinDocumentServices(support::ByteView password) : password_(password) {}

  std::optional<SyntaxXrefMap> repair_xref(const SyntaxDocumentData& document) override;
  bool decrypts() const override;
  std::optional<support::Bytes> decrypt_data(SyntaxObjRef object, support::ByteView data, SyntaxDataKind kind,
                                             std::string_view crypt_filter) override;

  const support::SecretBytes& password() const { return password_; }
  // Set once by the document build, before the document is shared.
  void set_decryptor(std::shared_ptr<const SyntaxDecryptor> decryptor) { decryptor_ = std::move(decryptor); }
  const SyntaxDecryptor* decryptor() const { return decryptor_.get(); }

 private:
  support::SecretBytes password_;
  std::shared_ptr<const SyntaxDecryptor> decryptor_;
};

}  // namespace sarnitex::maldrin_syntax
