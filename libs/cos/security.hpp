#pragma once
// The object layer's side of the security handler: the walk that decrypts
// loaded objects (and encrypts objects for writing), and which objects
// stay plain.
#include "cos/document.hpp"

namespace sarnitex::cos {

enum class CryptMode : std::uint8_t { Decrypt, EncryptCurrent, EncryptNew };

// Transforms the strings and stream data of one object under the
// document's handler (Decrypt, EncryptCurrent) or its new one (EncryptNew).
void crypt_object(const Document& document, Object& object, ObjectId id, CryptMode mode);

}  // namespace sarnitex::cos
