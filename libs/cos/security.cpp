// Decryption set-up at open and the decryption hook of object loading.
//
// The standard security handler is not wired in yet: set-up reads /Encrypt,
// handles a missing encryption dictionary, and refuses everything else
// with PasswordRequired or UnsupportedSecurity. Once the handler is
// installed in `security`, loading decrypts every object it reads from the
// file through `crypt_object` (see Document::decrypt_loaded).
#include <fmt/format.h>

#include <algorithm>

#include "cos/document.hpp"
#include "cos/security.hpp"

namespace sarnitex::cos {

void crypt_object(const Document& document, Object& object, ObjectId id, CryptMode mode) {
  // Without a handler there is nothing to transform.
  if (!document.security && !document.new_security) return;
  (void)object;
  (void)id;
  (void)mode;
}

bool Document::decrypts_object(std::uint32_t number) const {
  if (!security) return false;
  if (encrypt_object && *encrypt_object == number) return false;
  return !std::binary_search(plain_objects->begin(), plain_objects->end(), number);
}

void Document::decrypt_loaded(Object& object, std::uint32_t number, std::uint16_t generation) const {
  if (decrypts_object(number)) crypt_object(*this, object, ObjectId{number, generation}, CryptMode::Decrypt);
}

std::expected<void, Error> Document::setup_decryption(Object encrypt, std::optional<std::string> password) {
  identity = std::make_shared<const IdentityToken>();
  std::optional<Dictionary> dict;
  if (const Dictionary* d = encrypt.as_dictionary()) {
    dict = *d;
  } else if (auto ref = encrypt.as_reference()) {
    auto loaded = object(ref->number, ref->generation);
    if (loaded) {
      if (const Dictionary* d = (*loaded)->dictionary_or_stream_dictionary()) dict = *d;
    }
  }
  if (!dict) {
    push_warning("the trailer names an /Encrypt dictionary that does not exist; reading the file as unencrypted");
    trailer.remove("Encrypt");
    return {};
  }
  const std::string filter(dict->get_name("Filter").value_or(""));
  const std::int64_t revision = dict->get_integer("R").value_or(0);
  if (filter != "Standard")
    return std::unexpected(Error::unsupported_security(fmt::format("unsupported security handler: /Filter /{}", filter)));
  if (revision < 2 || revision > 6 || password)
    return std::unexpected(Error::unsupported_security(fmt::format("unsupported security handler: revision {}", revision)));
  return std::unexpected(Error::password_required());
}

}  // namespace sarnitex::cos
