// Loading an encrypted document: the raw bytes of every in-file object,
// the encryption dictionary, the password, the decryption set-up, the
// decrypted objects and the object streams.
#include <algorithm>
#include <cstring>
#include <set>
#include <unordered_map>

#include "corvane/crypt_filters.hpp"
#include "corvane/load.hpp"
#include "corvane/object_stream.hpp"
#include "corvane/reader.hpp"
#include "corvane/resolve.hpp"
#include "corvane/security.hpp"
#include "support/log.hpp"

namespace sarnitex::corvane {
namespace {

constexpr std::string_view kTarget = "corvane::reader";

bool space(std::uint8_t b) { return b == ' ' || b == '\t' || b == '\n' || b == '\f' || b == '\r'; }
bool is_digit(std::uint8_t b) { return b >= '0' && b <= '9'; }

template <class T>
std::optional<T> digit_run(ByteView in, std::size_t& i) {
  const std::size_t start = i;
  T value = 0;
  bool overflow = false;
  while (i < in.size() && is_digit(in[i])) {
    if (!overflow && (__builtin_mul_overflow(value, T{10}, &value) || __builtin_add_overflow(value, T(in[i] - '0'), &value)))
      overflow = true;
    ++i;
  }
  if (i == start || overflow) return std::nullopt;
  return value;
}

// The raw bytes of in-file objects. The place each header's object ends is
// found once per header, and the "endobj" keywords are found in one pass
// over the file, so entries that share an object, or objects that never
// end, do not make the search run over the file again and again.
class RawObjects {
 public:
  explicit RawObjects(const CorvaneReader& reader) : reader_(reader), in_(reader.source) {}

  // The header id and the bytes of the in-file object at offset o.
  std::optional<std::pair<CorvaneObjectId, ByteView>> at(std::size_t o) {
    if (o > in_.size()) return std::nullopt;
    std::size_t i = o;
    while (i < in_.size() && space(in_[i])) ++i;
    auto [known, fresh] = ends_.try_emplace(i);
    if (fresh) known->second = read_header_and_end(o, i);
    if (!known->second) return std::nullopt;
    return std::pair{known->second->first, in_.subspan(o, known->second->second - o)};
  }

 private:
  std::optional<std::pair<CorvaneObjectId, std::size_t>> read_header_and_end(std::size_t o, std::size_t i) {
    auto number = digit_run<std::uint32_t>(in_, i);
    if (!number) return std::nullopt;
    while (i < in_.size() && space(in_[i])) ++i;
    auto generation = digit_run<std::uint16_t>(in_, i);
    if (!generation) return std::nullopt;
    while (i < in_.size() && space(in_[i])) ++i;
    if (in_.size() - i < 3 || std::memcmp(in_.data() + i, "obj", 3) != 0) return std::nullopt;
    const std::size_t after = i + 3;
    std::size_t end;
    if (in_.size() - after < 6) {
      end = after;
    } else if (auto hit = next_endobj(after)) {
      end = *hit + 6;
    } else {
      end = std::max(after, in_.size() - 5);
    }
    // The object ends at the latest where the next one starts.
    if (auto bound = corvane_object_end_bound(reader_, o)) end = std::max(after, std::min(end, *bound));
    return std::pair{CorvaneObjectId{*number, *generation}, end};
  }

  std::optional<std::size_t> next_endobj(std::size_t from) {
    if (!endobjs_) {
      endobjs_.emplace();
      for (std::size_t p = 0; p + 6 <= in_.size();) {
        const void* hit = memmem(in_.data() + p, in_.size() - p, "endobj", 6);
        if (!hit) break;
        p = static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - in_.data());
        endobjs_->push_back(p);
        p += 6;
      }
    }
    auto next = std::lower_bound(endobjs_->begin(), endobjs_->end(), from);
    if (next == endobjs_->end()) return std::nullopt;
    return *next;
  }

  const CorvaneReader& reader_;
  ByteView in_;
  std::unordered_map<std::size_t, std::optional<std::pair<CorvaneObjectId, std::size_t>>> ends_;
  std::optional<std::vector<std::size_t>> endobjs_;
};

std::optional<CorvaneObjectId> encrypt_reference(const CorvaneDocument& doc) {
  auto* encrypt = doc.trailer.find("Encrypt");
  auto* id = encrypt ? encrypt->as_reference() : nullptr;
  if (!id) return std::nullopt;
  return *id;
}

}  // namespace

std::expected<void, CorvaneError> corvane_load_objects(CorvaneReader& reader) {
  CorvaneDocument& doc = reader.document;
  const ByteView in = reader.source;

  // 1. Raw objects and the groups of compressed entries.
  std::map<CorvaneObjectId, ByteView> raw;
  std::map<std::uint32_t, std::vector<std::pair<std::uint32_t, std::uint16_t>>> groups;
  RawObjects raw_objects(reader);
  for (const auto& [number, entry] : doc.xref.entries) {
    if (entry.kind == CorvaneXrefEntry::Kind::Compressed) {
      groups[entry.first].emplace_back(number, entry.second);
    } else if (entry.kind == CorvaneXrefEntry::Kind::InFile) {
      if (auto object = raw_objects.at(entry.first)) raw.insert_or_assign(object->first, object->second);
    }
  }

  // 2. The encryption dictionary object.
  const std::optional<CorvaneObjectId> encrypt_id = encrypt_reference(doc);
  if (encrypt_id) {
    if (!raw.empty()) {
      if (auto it = raw.find(*encrypt_id); it != raw.end())
        if (auto parsed = corvane_parse_raw_object(reader, it->second))
          doc.objects.insert_or_assign(*encrypt_id, std::move(parsed->second));
    } else {
      auto entry = doc.xref.entries.find(encrypt_id->number);
      if (entry == doc.xref.entries.end() || entry->second.kind != CorvaneXrefEntry::Kind::InFile ||
          entry->second.second != encrypt_id->generation)
        return std::unexpected(CorvaneError(CorvaneError::Kind::MissingXrefEntry));
      auto bound = corvane_object_end_bound(reader, entry->second.first);
      if (!bound) return std::unexpected(bound.error());
      CorvaneResolutionSet resolving;
      auto parsed = corvane_parse_object_at(reader, entry->second.first, *encrypt_id, resolving, *bound);
      if (!parsed) return std::unexpected(parsed.error());
      doc.objects.insert_or_assign(*encrypt_id, std::move(parsed->second));
    }
  }

  // 3. The password.
  std::string_view password;
  if (!corvane_authenticate_password(doc, "")) {
    if (!reader.password) {
      support::log_warn(kTarget, "PDF is encrypted and requires a password");
      support::log_warn(kTarget, "document is locked: no password was given, so its objects were not loaded");
      return {};
    }
    if (!corvane_authenticate_password(doc, reader.password->text())) {
      support::log_warn(kTarget, "Invalid password provided for encrypted PDF");
      return std::unexpected(CorvaneError(CorvaneError::Kind::InvalidPassword));
    }
    password = reader.password->text();
  }

  // 4. Decryption set-up.
  auto encrypt_dict = corvane_encrypt_dict(doc);
  if (!encrypt_dict) return std::unexpected(CorvaneError(CorvaneError::Kind::NotEncrypted));
  auto* filter = (*encrypt_dict)->find("Filter");
  auto* filter_name = filter ? filter->as_name() : nullptr;
  if (!filter_name) return std::unexpected(CorvaneError::dict_key("Filter"));
  if (filter_name->bytes != "Standard")
    return std::unexpected(CorvaneError::unsupported_security_handler(filter_name->bytes));
  auto params = corvane_read_encryption_dict(doc);
  if (!params) return std::unexpected(params.error());
  auto file_key = corvane_derive_file_key(*params, doc, password);
  if (!file_key) return std::unexpected(CorvaneError::decryption(file_key.error()));
  auto state = std::make_shared<CorvaneEncryptionState>();
  state->version = params->version;
  state->revision = params->revision;
  state->permissions = params->permissions;
  state->encrypt_metadata = params->encrypt_metadata;
  state->file_key = std::move(*file_key);
  CorvaneCryptFilterMap filters = corvane_crypt_filters(doc);
  if (params->version == 4 || params->version == 5) {
    state->crypt_filters = std::move(filters);
    const auto name_of = [&](std::string_view key) -> std::string {
      auto* v = (*encrypt_dict)->find(key);
      auto* n = v ? v->as_name() : nullptr;
      return n ? n->bytes : std::string();
    };
    state->stream_filter = name_of("StmF");
    state->string_filter = name_of("StrF");
  }
  reader.encryption_state = state;

  // 5. The in-file objects, decrypted.
  const std::optional<CorvaneObjectId> skip = encrypt_reference(doc);
  for (const auto& [id, bytes] : raw) {
    if (skip && id == *skip) continue;
    auto parsed = corvane_parse_raw_object(reader, bytes);
    if (!parsed) continue;
    (void)corvane_decrypt_object(*state, parsed->first.number, parsed->first.generation, parsed->second);
    doc.objects.insert_or_assign(parsed->first, std::move(parsed->second));
  }

  // 6. The object streams, under one budget for the load.
  CorvaneObjectBudget budget{kLoadObjectBudget};
  for (const auto& [container, members] : groups) {
    auto it = doc.objects.find(CorvaneObjectId{container, 0});
    if (it == doc.objects.end()) continue;
    const CorvaneStream* stream = it->second.as_stream();
    if (!stream) continue;
    std::set<std::uint32_t> wanted;
    for (const auto& [number, index] : members) wanted.insert(number);
    auto content = corvane_object_stream_content(*stream, reader.decode_limit, reader.decode_budget.get());
    if (!content) continue;
    auto parsed = corvane_expand_object_stream(
        stream->dict, *content, budget, [&](std::uint32_t n) { return wanted.contains(n); }, reader.workers);
    if (!parsed) continue;
    for (const auto& [number, index] : members)
      if (auto member = parsed->find(CorvaneObjectId{number, 0}); member != parsed->end())
        doc.objects.insert_or_assign(member->first, member->second);
  }

  // 7. Finish.
  doc.encryption_state = state;
  if (skip) doc.objects.erase(*skip);
  doc.trailer.remove("Encrypt");
  return {};
}

}  // namespace sarnitex::corvane
