#pragma once
// The object layer's side of the security handler: reading the encryption
// dictionary, the walk that decrypts loaded objects and encrypts objects
// for writing, the PDF rules on what stays plain (signature /Contents,
// cross-reference streams, unencrypted metadata, streams with their own
// crypt filter), and the encryption dictionary of a new encryption.
#include <optional>
#include <string>

#include "cos/document.hpp"
#include "crypt/security.hpp"

namespace sarnitex::cos {

enum class CryptMode : std::uint8_t { Decrypt = 0, EncryptCurrent = 1, EncryptNew = 2 };

// Transforms the strings and stream data of one object under the handler:
// decrypting (Decrypt) or encrypting (EncryptCurrent with the document's
// handler, EncryptNew with its new one). Never fails.
Object crypt_object(const Document& document, const crypt::SecurityHandler& handler, Object object,
                    std::uint32_t number, std::uint16_t generation, CryptMode mode);

// The strings inside an object (the whole object for non-streams).
Object crypt_strings(const crypt::SecurityHandler& handler, Object object, std::uint32_t number,
                     std::uint16_t generation, bool encrypt);

// A signature or document time-stamp dictionary, whose /Contents string is
// never encrypted. References are followed through the document when one
// is given.
bool is_signature_dictionary(const Document* document, const Dictionary& dictionary);

// The name of a stream's own crypt filter (the /Name of the Crypt step's
// decode parameters, "Identity" by default); none when the stream has no
// Crypt step or a reference on the way could not be followed.
std::optional<ByteString> own_crypt_filter_name(const Document& document, const Dictionary& stream_dictionary);

// Whether every encrypting crypt filter of the dictionary is used only for
// embedded files (/AuthEvent /EFOpen), and there is at least one.
bool attachments_only_encryption(const Document& document, const Dictionary& encryption_dictionary);

// The bytes of a string entry (references followed); empty when absent or
// not a string.
ByteString string_entry_bytes(const Document& document, const Dictionary& dictionary, std::string_view key);
// The bytes of a name entry (references followed); none when absent or not
// a name.
std::optional<ByteString> name_entry_bytes(const Document& document, const Dictionary& dictionary,
                                           std::string_view key);

// The encryption dictionary as the document's reader gives it to the
// security handler.
crypt::SecurityParams read_security_params(const Document& document, const Dictionary& encryption_dictionary);

// The encryption dictionary of a new encryption, written from its params.
Dictionary encryption_dictionary(const crypt::SecurityParams& params);

}  // namespace sarnitex::cos
