// Encryption set-up at open, the decryption and encryption walk over one
// object, and the changes of a document's security for the next write.
#include "cos/security.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "cos/load_state.hpp"
#include "cos/save.hpp"
#include "support/secret.hpp"

namespace sarnitex::cos {

using crypt::CryptMethod;

namespace {

constexpr std::size_t kMaxPlainObjects = 64;

// The walk's share of the per-thread reference budget: inside a load it
// draws on that load's budget; on its own (saving) it is an outermost
// operation with a budget of its own.
class BudgetScope {
 public:
  BudgetScope() : st_(detail::load_state()) {
    if (st_.load_depth == 0) {
      st_.reference_budget = 0;
      st_.reference_refusals = 0;
    }
    ++st_.load_depth;
  }
  ~BudgetScope() { --st_.load_depth; }
  BudgetScope(const BudgetScope&) = delete;
  BudgetScope& operator=(const BudgetScope&) = delete;

 private:
  detail::LoadThreadState& st_;
};

// Follows references within the reference budget. A reference the budget
// does not cover reads as Null and marks `refused`.
class Follower {
 public:
  explicit Follower(const Document* document) : document_(document) {}

  const Object& operator()(const Object* object) {
    static const Object kNull;
    if (!object) return kNull;
    const Object* current = object;
    while (auto ref = current->as_reference()) {
      if (!document_) return *current;
      if (!detail::draw_reference()) {
        refused = true;
        return kNull;
      }
      held_.push_back(document_->object_or_null(ref->number, ref->generation));
      current = held_.back().get();
    }
    return *current;
  }

  bool refused = false;

 private:
  const Document* document_;
  std::vector<SharedObject> held_;
};

CryptMethod string_method(const crypt::SecurityHandler& handler) {
  return handler.params().v < 4 ? CryptMethod::V2 : handler.string_method();
}

bool transforms(const crypt::SecurityHandler& handler, CryptMethod method) {
  return method != CryptMethod::None && !handler.file_key().empty();
}

// Applies crypt_strings to every entry, keeping a signature's /Contents string.
void crypt_entries(const crypt::SecurityHandler& handler, Dictionary& dictionary, bool keep_contents,
                   std::uint32_t number, std::uint16_t generation, bool encrypt) {
  for (std::size_t i = 0; i < dictionary.size(); ++i) {
    const DictEntry& entry = dictionary.at(i);
    if (keep_contents && entry.key == "Contents" && entry.value.as_string()) continue;
    Object& value = dictionary.value_at(i);
    value = crypt_strings(handler, std::move(value), number, generation, encrypt);
  }
}

// Takes the Crypt steps out of a stream's filter list (a new encryption
// whose handler does not know the stream's own crypt filter).
void remove_crypt_steps(const Document& document, Stream& stream) {
  stream = document.with_direct_decode_parms(stream);
  Dictionary& dict = stream.dictionary;
  Follower follow(&document);
  const Object filter = follow(dict.get("Filter"));
  std::vector<bool> kept;  // per position of /Filter
  Array names;
  if (const Array* a = filter.as_array()) {
    for (const auto& element : *a) {
      const Object& name = follow(&element);
      const bool crypt = name.is_name("Crypt");
      kept.push_back(!crypt);
      if (!crypt) names.push_back(name);
    }
  } else {
    kept.push_back(!filter.is_name("Crypt"));
    if (kept.back()) names.push_back(filter);
  }
  if (names.empty()) dict.remove("Filter");
  else dict.set("Filter", Object(std::move(names)));

  const Object* parms = dict.get("DecodeParms");
  if (!parms) return;
  if (const Array* a = parms->as_array()) {
    Array out;
    for (std::size_t i = 0; i < a->size() && i < kept.size(); ++i)
      if (kept[i]) out.push_back((*a)[i]);
    if (out.empty()) dict.remove("DecodeParms");
    else dict.set("DecodeParms", Object(std::move(out)));
  } else if (parms->as_dictionary() && !kept.empty() && !kept[0]) {
    dict.remove("DecodeParms");
  }
}

// The number of an integer entry as the encryption dictionary reads it:
// an Integer or integral Real; another number (a fractional or non-finite
// Real) reads as 0; anything else as `fallback`.
std::int64_t number_entry(const Object& value, std::int64_t fallback) {
  if (auto v = integral_value(value)) return *v;
  if (value.as_real()) return 0;
  return fallback;
}

ByteString bytes_of(const support::SecretBytes& s) { return ByteString(support::as_chars(s.view())); }

}  // namespace

// ---------------------------------------------------------------- small readers

ByteString string_entry_bytes(const Document& document, const Dictionary& dictionary, std::string_view key) {
  const Object* value = dictionary.get(key);
  if (!value) return {};
  SharedObject resolved = document.resolve(*value);
  if (const String* s = resolved->as_string()) return s->bytes;
  return {};
}

std::optional<ByteString> name_entry_bytes(const Document& document, const Dictionary& dictionary,
                                           std::string_view key) {
  const Object* value = dictionary.get(key);
  if (!value) return std::nullopt;
  SharedObject resolved = document.resolve(*value);
  if (const Name* n = resolved->as_name()) return n->bytes;
  return std::nullopt;
}

ByteString Document::first_file_id() const {
  const Object* id = trailer.get("ID");
  if (!id) return {};
  SharedObject array = resolve(*id);
  const Array* a = array->as_array();
  if (!a || a->empty()) return {};
  SharedObject first = resolve((*a)[0]);
  if (const String* s = first->as_string()) return s->bytes;
  return {};
}

crypt::SecurityParams read_security_params(const Document& document, const Dictionary& dict) {
  crypt::SecurityParams p;
  auto resolved = [&](std::string_view key) -> SharedObject {
    const Object* value = dict.get(key);
    return value ? document.resolve(*value) : nullptr;
  };

  // /CF: one item per filter dictionary, in entry order.
  std::optional<std::int64_t> std_cf_length;
  if (SharedObject cf = resolved("CF")) {
    if (const Dictionary* filters = cf->as_dictionary()) {
      for (const auto& entry : filters->entries()) {
        SharedObject value = document.resolve(entry.value);
        const Dictionary* f = value->dictionary_or_stream_dictionary();
        if (!f) continue;
        CryptMethod method = CryptMethod::None;
        if (auto cfm = name_entry_bytes(document, *f, "CFM")) {
          if (*cfm == "V2") method = CryptMethod::V2;
          else if (*cfm == "AESV2") method = CryptMethod::AESV2;
          else if (*cfm == "AESV3") method = CryptMethod::AESV3;
        }
        p.crypt_filters.emplace_back(entry.key, method);
        if (entry.key == "StdCF" && !std_cf_length) {
          if (SharedObject length = f->get("Length") ? document.resolve(*f->get("Length")) : nullptr)
            if (auto v = integral_value(*length)) std_cf_length = *v;
        }
      }
    }
  }

  auto number = [&](std::string_view key, std::int64_t fallback) {
    SharedObject value = resolved(key);
    return value ? number_entry(*value, fallback) : fallback;
  };
  p.v = number("V", 0);
  p.r = number("R", 0);
  if (p.v >= 5) {
    p.length = 256;
  } else if (p.v == 4) {
    p.length = 128;
    if (std_cf_length && *std_cf_length > 0)
      p.length = *std_cf_length <= 32 ? *std_cf_length * 8 : *std_cf_length;
  } else {
    p.length = number("Length", 40);
  }
  p.filter = name_entry_bytes(document, dict, "Filter").value_or("");
  auto bytes = [&](std::string_view key) {
    const ByteString s = string_entry_bytes(document, dict, key);
    return Bytes(s.begin(), s.end());
  };
  p.o = bytes("O");
  p.u = bytes("U");
  p.oe = bytes("OE");
  p.ue = bytes("UE");
  p.perms = bytes("Perms");
  p.p = static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(number("P", -1))));
  if (SharedObject em = resolved("EncryptMetadata"); em && em->as_bool()) p.encrypt_metadata = *em->as_bool();
  p.stm_f = name_entry_bytes(document, dict, "StmF").value_or("Identity");
  p.str_f = name_entry_bytes(document, dict, "StrF").value_or("Identity");
  p.eff = name_entry_bytes(document, dict, "EFF").value_or("");
  return p;
}

bool attachments_only_encryption(const Document& document, const Dictionary& dict) {
  const Object* cf_value = dict.get("CF");
  if (!cf_value) return false;
  SharedObject cf = document.resolve(*cf_value);
  const Dictionary* filters = cf->as_dictionary();
  if (!filters) return false;
  bool found = false;
  for (const auto& entry : filters->entries()) {
    SharedObject value = document.resolve(entry.value);
    const Dictionary* f = value->dictionary_or_stream_dictionary();
    if (!f) continue;
    const auto cfm = name_entry_bytes(document, *f, "CFM");
    if (!cfm || (*cfm != "V2" && *cfm != "AESV2" && *cfm != "AESV3")) continue;
    if (name_entry_bytes(document, *f, "AuthEvent") != std::optional<ByteString>("EFOpen")) return false;
    found = true;
  }
  return found;
}

// ---------------------------------------------------------------- what stays plain

bool is_signature_dictionary(const Document* document, const Dictionary& dict) {
  std::optional<BudgetScope> budget;
  if (document) budget.emplace();
  Follower follow(document);
  if (!follow(dict.get("Contents")).as_string()) return false;
  if (!follow(dict.get("Subtype")).is_null()) return false;
  const Object& type = follow(dict.get("Type"));
  if (!type.is_null()) return type.is_name("Sig") || type.is_name("DocTimeStamp");
  return follow(dict.get("ByteRange")).as_array() != nullptr;
}

std::optional<ByteString> own_crypt_filter_name(const Document& document, const Dictionary& dict) {
  BudgetScope budget;
  Follower follow(&document);
  const Object& filter = follow(dict.get("Filter"));
  std::size_t position = 0;
  if (filter.is_name("Crypt")) {
    position = 0;
  } else if (const Array* a = filter.as_array(); a && a->size() < 10) {
    bool found = false;
    for (std::size_t i = 0; i < a->size() && !found; ++i) {
      if (follow(&(*a)[i]).is_name("Crypt")) {
        position = i;
        found = true;
      }
    }
    if (!found) return std::nullopt;
  } else {
    return std::nullopt;
  }
  if (follow.refused) return std::nullopt;

  ByteString name = "Identity";
  if (const Object* dp = dict.get("DecodeParms")) {
    const Object& parms = follow(dp);
    const Dictionary* step = nullptr;
    if (const Array* a = parms.as_array()) {
      if (position < a->size()) step = follow(&(*a)[position]).dictionary_or_stream_dictionary();
    } else if (position == 0) {
      step = parms.dictionary_or_stream_dictionary();
    }
    if (step) {
      if (const Name* n = follow(step->get("Name")).as_name()) name = n->bytes;
    }
  }
  if (follow.refused) return std::nullopt;
  return name;
}

// ---------------------------------------------------------------- the walk

Object crypt_strings(const crypt::SecurityHandler& handler, Object object, std::uint32_t number,
                     std::uint16_t generation, bool encrypt) {
  switch (object.type()) {
    case Object::Type::String: {
      const CryptMethod method = string_method(handler);
      if (!transforms(handler, method)) return object;
      String& s = std::get<String>(object.value());
      Bytes out = crypt::crypt_object_data(handler, method, number, generation, support::as_bytes(s.bytes), encrypt);
      s.bytes.assign(out.begin(), out.end());
      if (encrypt) s.hex = true;
      return object;
    }
    case Object::Type::Array:
      for (Object& element : *object.as_array())
        element = crypt_strings(handler, std::move(element), number, generation, encrypt);
      return object;
    case Object::Type::Dictionary: {
      Dictionary& d = *object.as_dictionary();
      crypt_entries(handler, d, is_signature_dictionary(nullptr, d), number, generation, encrypt);
      return object;
    }
    default: return object;
  }
}

Object crypt_object(const Document& document, const crypt::SecurityHandler& handler, Object object,
                    std::uint32_t number, std::uint16_t generation, CryptMode mode) {
  BudgetScope budget;
  const bool encrypt = mode != CryptMode::Decrypt;
  Stream* stream = object.as_stream();
  if (!stream) {
    if (Dictionary* d = object.as_dictionary(); d && is_signature_dictionary(&document, *d)) {
      crypt_entries(handler, *d, true, number, generation, encrypt);
      return object;
    }
    return crypt_strings(handler, std::move(object), number, generation, encrypt);
  }

  crypt_entries(handler, stream->dictionary, false, number, generation, encrypt);
  Follower follow(&document);
  const Object& type = follow(stream->dictionary.get("Type"));
  if (mode == CryptMode::Decrypt && type.is_name("XRef")) return object;
  if (type.is_name("Metadata") && !handler.params().encrypt_metadata) return object;
  const bool embedded_file = type.is_name("EmbeddedFile");

  std::optional<ByteString> own = own_crypt_filter_name(document, stream->dictionary);
  if (mode == CryptMode::EncryptNew && own && !handler.crypt_filter_map().contains(*own)) {
    remove_crypt_steps(document, *stream);
    own.reset();
  }

  CryptMethod method;
  if (handler.params().v < 4) method = CryptMethod::V2;
  else if (own) method = crypt::crypt_filter_method(handler.crypt_filter_map(), *own);
  else if (embedded_file) method = handler.embedded_file_method();
  else method = handler.stream_method();
  if (!transforms(handler, method)) return object;

  Bytes data = crypt::crypt_object_data(handler, method, number, generation, stream->data(), encrypt);
  const std::uint64_t size = data.size();
  stream->buffer = std::make_shared<const Bytes>(std::move(data));
  stream->start = 0;
  stream->end = size;
  return object;
}

// ---------------------------------------------------------------- set-up at open

bool Document::decrypts_object(std::uint32_t number) const {
  if (!security) return false;
  if (encrypt_object && *encrypt_object == number) return false;
  return !std::binary_search(plain_objects->begin(), plain_objects->end(), number);
}

void Document::decrypt_loaded(Object& object, std::uint32_t number, std::uint16_t generation) const {
  if (decrypts_object(number))
    object = crypt_object(*this, *security, std::move(object), number, generation, CryptMode::Decrypt);
}

namespace {

struct WipeOnExit {
  std::optional<std::string>& text;
  ~WipeOnExit() {
    if (text) support::secure_wipe(text->data(), text->capacity());
  }
};

}  // namespace

std::expected<void, Error> Document::setup_decryption(Object encrypt, std::optional<std::string> password) {
  WipeOnExit wipe{password};
  identity = std::make_shared<const IdentityToken>();

  // 1. The encryption dictionary.
  std::optional<Dictionary> dict;
  const std::optional<ObjectId> encrypt_ref = encrypt.as_reference();
  if (const Dictionary* d = encrypt.as_dictionary()) {
    dict = *d;
  } else if (encrypt_ref) {
    auto loaded = object(encrypt_ref->number, encrypt_ref->generation);
    if (loaded) {
      if (const Dictionary* d = (*loaded)->dictionary_or_stream_dictionary()) dict = *d;
    }
  }
  if (!dict) {
    push_warning("the trailer names an /Encrypt dictionary that does not exist; reading the file as unencrypted");
    trailer.remove("Encrypt");
    return {};
  }
  crypt::SecurityParams params = read_security_params(*this, *dict);
  const ByteString first_id = first_file_id();

  // 2. Objects that stay plain: the encryption dictionary's object and the
  // non-stream objects it and /ID reach.
  std::vector<std::uint32_t> plain;
  {
    // /Encrypt's references, then /ID's; taken from the end.
    std::vector<ObjectId> work;
    collect_references(encrypt, work);
    if (const Object* id = trailer.get("ID")) collect_references(*id, work);
    while (!work.empty()) {
      const ObjectId ref = work.back();
      work.pop_back();
      if (plain.size() >= kMaxPlainObjects) continue;
      if (std::find(plain.begin(), plain.end(), ref.number) != plain.end()) continue;
      SharedObject loaded = object_or_null(ref.number, ref.generation);
      if (loaded->is_null() || loaded->as_stream()) continue;
      plain.push_back(ref.number);
      collect_references(*loaded, work);
    }
  }
  std::sort(plain.begin(), plain.end());

  // 3. Authentication.
  std::optional<std::string_view> pw;
  if (password) pw = *password;
  auto auth = crypt::SecurityHandler::authenticate(params, support::as_bytes(first_id), pw);
  crypt::SecurityHandlerPtr handler;
  if (auth) {
    handler = std::move(*auth);
  } else {
    switch (auth.error().kind()) {
      case crypt::Error::Kind::IncorrectPassword: {
        if ((!password || password->empty()) && attachments_only_encryption(*this, *dict)) {
          if (auto keyless = crypt::SecurityHandler::new_attachments_only(std::move(params))) handler = std::move(*keyless);
        }
        if (!handler) return std::unexpected(password ? Error::wrong_password() : Error::password_required());
        break;
      }
      case crypt::Error::Kind::Unsupported:
      case crypt::Error::Kind::Malformed:
      case crypt::Error::Kind::PasswordNotEncodable:
        return std::unexpected(Error::unsupported_security(auth.error().message()));
    }
  }

  // 4. Installing: nothing read before (without decryption) is served again.
  security = std::move(handler);
  encrypt_object = encrypt_ref ? std::optional<std::uint32_t>(encrypt_ref->number) : std::nullopt;
  plain_objects = std::make_shared<const std::vector<std::uint32_t>>(std::move(plain));
  reset_caches();
  return {};
}

// ---------------------------------------------------------------- changing the security

Dictionary encryption_dictionary(const crypt::SecurityParams& params) {
  auto hex = [](const Bytes& b) { return Object::string(ByteString(b.begin(), b.end()), true); };
  Dictionary d;
  d.set("Filter", Object::name("Standard"));
  d.set("V", Object(params.v));
  d.set("R", Object(params.r));
  d.set("Length", Object(params.length));
  d.set("O", hex(params.o));
  d.set("U", hex(params.u));
  d.set("P", Object(static_cast<std::int64_t>(params.p)));
  if (params.v == 4 || params.v == 5) {
    Dictionary filter;
    filter.set("Type", Object::name("CryptFilter"));
    filter.set("CFM", Object::name(params.v == 4 ? "AESV2" : "AESV3"));
    filter.set("Length", Object(params.v == 4 ? 16 : 32));
    filter.set("AuthEvent", Object::name("DocOpen"));
    Dictionary cf;
    cf.set("StdCF", Object(std::move(filter)));
    d.set("CF", Object(std::move(cf)));
    d.set("StmF", Object::name("StdCF"));
    d.set("StrF", Object::name("StdCF"));
    if (!params.encrypt_metadata) d.set("EncryptMetadata", Object(false));
  }
  if (params.v == 5) {
    d.set("OE", hex(params.oe));
    d.set("UE", hex(params.ue));
    d.set("Perms", hex(params.perms));
  }
  return d;
}

std::expected<void, Error> Document::set_encryption(const crypt::NewSecurity& settings) {
  // 1. The first file identifier: the file's when /ID is an array of two,
  // else a new one (stored only once the handler exists).
  ByteString first_id;
  bool new_id = true;
  if (const Object* id = trailer.get("ID")) {
    SharedObject value = resolve(*id);
    if (const Array* a = value->as_array(); a && a->size() == 2) {
      first_id = first_file_id();
      new_id = false;
    }
  }
  if (new_id) first_id = bytes_of(crypt::derive_labeled_bytes(settings.seed.bytes(), "id", 16));

  // 2. The handler; a refusal leaves the document as it was.
  auto handler = crypt::SecurityHandler::create(settings, support::as_bytes(first_id));
  if (!handler) {
    if (handler.error().kind() == crypt::Error::Kind::PasswordNotEncodable)
      return std::unexpected(Error::password_not_encodable(handler.error().message()));
    return std::unexpected(Error::unsupported_security(handler.error().message()));
  }
  if (new_id) trailer.set("ID", Object(Array{Object::string(first_id, true), Object::string(first_id, true)}));

  // 3 to 5. The new encryption dictionary replaces the old one.
  Dictionary dict = encryption_dictionary((*handler)->params());
  if (const Object* old = trailer.get("Encrypt")) {
    if (auto ref = old->as_reference()) delete_object(ref->number, ref->generation);
  }
  const std::uint32_t number = add_object(Object(std::move(dict)));
  trailer.set("Encrypt", Object::reference(number, 0));

  // 6. Only the write side changes.
  new_security = std::move(*handler);
  new_encrypt_object = number;
  security_changed = true;
  return {};
}

void Document::remove_encryption() {
  if (const Object* old = trailer.get("Encrypt")) {
    if (auto ref = old->as_reference()) delete_object(ref->number, ref->generation);
  }
  trailer.remove("Encrypt");
  new_security.reset();
  new_encrypt_object.reset();
  security_changed = true;
}

bool Document::stream_left_encrypted(const Dictionary& stream_dictionary) const {
  if (!security || !security->file_key().empty()) return false;
  if (security->params().v < 4) return true;
  if (auto own = own_crypt_filter_name(*this, stream_dictionary))
    return crypt::crypt_filter_method(security->crypt_filter_map(), *own) != CryptMethod::None;
  SharedObject type = stream_dictionary.get("Type") ? resolve(*stream_dictionary.get("Type")) : shared_null();
  if (type->is_name("EmbeddedFile")) return security->embedded_file_method() != CryptMethod::None;
  return security->stream_method() != CryptMethod::None;
}

}  // namespace sarnitex::cos
