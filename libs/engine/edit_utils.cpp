#include "engine/edit_utils.hpp"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "cos/document.hpp"

namespace sarnitex::engine {
namespace {

constexpr std::uint64_t kGolden = 0x9E3779B97F4A7C15ull;

std::uint64_t splitmix64_mix(std::uint64_t z) {
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

void append_hex(std::string& out, std::uint64_t value, int digits) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (int i = digits - 1; i >= 0; --i) out.push_back(kHex[(value >> (4 * i)) & 0xF]);
}

bool is_group_first(SelectionKind kind) { return kind != SelectionKind::Content; }

// Length of the well-formed UTF-8 sequence at the start of the text, or 0.
std::size_t utf8_sequence_length(std::string_view s) {
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    if (b0 == 0xE0) low = 0xA0;
    if (b0 == 0xED) high = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
    if (b0 == 0xF0) low = 0x90;
    if (b0 == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (s.size() < length) return 0;
  const auto b1 = static_cast<unsigned char>(s[1]);
  if (b1 < low || b1 > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80 || b > 0xBF) return 0;
  }
  return length;
}

}  // namespace

RandomSource os_random_source() {
  return [](std::span<std::uint8_t> out) -> std::expected<void, std::string> {
    std::size_t filled = 0;
    while (filled < out.size()) {
      const ssize_t got = ::getrandom(out.data() + filled, out.size() - filled, 0);
      if (got < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(std::string(std::strerror(errno)));
      }
      filled += static_cast<std::size_t>(got);
    }
    return {};
  };
}

std::vector<SelectionItem> delete_selection_order(std::span<const SelectionItem> items) {
  std::vector<SelectionItem> order(items.begin(), items.end());
  if (order.size() <= 1) return order;
  // Paragraphs and images before content units; descending index within
  // each group. The kind breaks ties so equal items end up side by side.
  std::stable_sort(order.begin(), order.end(), [](const SelectionItem& a, const SelectionItem& b) {
    if (is_group_first(a.kind) != is_group_first(b.kind)) return is_group_first(a.kind);
    if (a.index != b.index) return a.index > b.index;
    return a.kind < b.kind;
  });
  order.erase(std::unique(order.begin(), order.end()), order.end());
  return order;
}

std::expected<void, cos::Error> strip_added_item_marks(cos::Document& document, cos::ObjectId id) {
  cos::SharedObject loaded = document.object_or_null(id.number, id.generation);
  if (!loaded || loaded->dictionary_or_stream_dictionary() == nullptr) {
    return std::unexpected(cos::Error::not_a_dictionary(id));
  }
  cos::Object object = *loaded;
  cos::Dictionary& dictionary =
      object.as_stream() != nullptr ? object.as_stream()->dictionary : *object.as_dictionary();
  const bool had_added = dictionary.remove("SXAdded").has_value();
  const bool had_mark = dictionary.remove("SXMark").has_value();
  // An object without either marker is left as it is, not rewritten.
  if (!had_added && !had_mark) return {};
  return document.replace_object(id, std::move(object));
}

MarkupIdentity new_markup_identity(EditContext& context) {
  const std::uint64_t c = context.identity_counter;
  const std::uint64_t x = splitmix64_mix(context.identity_seed + (c + 1) * kGolden);
  const std::uint64_t y = splitmix64_mix(context.identity_seed + (c + 2) * kGolden);
  context.identity_counter = c + 2;

  MarkupIdentity identity;
  std::string& name = identity.name;
  name.reserve(36);
  append_hex(name, x >> 32, 8);
  name.push_back('-');
  append_hex(name, (x >> 16) & 0xFFFF, 4);
  name.append("-4");
  append_hex(name, x & 0xFFF, 3);
  name.push_back('-');
  append_hex(name, ((y >> 48) & 0x3FFF) | 0x8000, 4);
  name.push_back('-');
  append_hex(name, y & 0xFFFFFFFFFFFFull, 12);
  identity.date = context.now_text;
  return identity;
}

std::expected<support::SecretBytes, EngineError> random_bytes_32(const EditContext& context) {
  support::SecretBytes bytes;
  bytes.resize(32);
  if (!context.random_source) return std::unexpected(EngineError::failed("no secure randomness available"));
  if (auto filled = context.random_source(bytes.mutable_view()); !filled) {
    return std::unexpected(EngineError::failed("no secure randomness available: " + filled.error()));
  }
  const auto view = bytes.view();
  if (std::all_of(view.begin(), view.end(), [](std::uint8_t b) { return b == 0; })) {
    return std::unexpected(EngineError::failed("no secure randomness available"));
  }
  return bytes;
}

std::string hex_lower(support::ByteView bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) append_hex(out, b, 2);
  return out;
}

std::string take_chars(std::string_view text, std::size_t n) {
  std::size_t end = 0;
  for (std::size_t taken = 0; taken < n && end < text.size(); ++taken) {
    const std::size_t length = utf8_sequence_length(text.substr(end));
    end += length == 0 ? 1 : length;
  }
  return std::string(text.substr(0, end));
}

std::string canonical_alias(std::span<const std::pair<std::string_view, std::string_view>> pairs,
                            std::string_view name) {
  for (const auto& [canonical, alias] : pairs) {
    if (canonical == name || alias == name) return std::string(canonical);
  }
  return std::string(name);
}

}  // namespace sarnitex::engine
