#include "render/target_destination.hpp"

#include <memory>
#include <string>

#include "corvane/reader.hpp"
#include "render/object_layer_source.hpp"
#include "support/pdfdoc.hpp"
#include "render/text_trim.hpp"

namespace sarnitex::render {

namespace {

// The name in single-byte PDF text encoding, when every character has a byte.
std::optional<std::string> pdfdoc_encoded(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (std::size_t pos = 0; pos < name.size();) {
    const Utf8Char c = utf8_char_at(name, pos);
    pos += c.length;
    const std::optional<std::uint8_t> byte = support::pdfdoc_byte(c.value);
    if (!byte) return std::nullopt;
    out.push_back(static_cast<char>(*byte));
  }
  return out;
}

std::shared_ptr<const support::Bytes> whole_buffer(const support::SharedBytes& bytes) {
  const auto& owner = bytes.owner();
  if (owner && bytes.data() == owner->data() && bytes.size() == owner->size()) return owner;
  return std::make_shared<const support::Bytes>(bytes.to_vector());
}

}  // namespace

std::optional<Destination> resolve_target_destination(support::SharedBytes bytes,
                                                      std::optional<std::string_view> password,
                                                      std::optional<std::string_view> name) {
  const std::string text = name ? std::string(*name) : std::string();
  const std::optional<std::string> encoded = name ? pdfdoc_encoded(*name) : std::optional<std::string>(std::string());
  const std::optional<std::string_view> encoded_view =
      encoded ? std::optional<std::string_view>(*encoded) : std::nullopt;

  try {
    if (auto view = ObjectLayerSource::open(whole_buffer(bytes), password)) {
      if (auto found = resolve_named_destination(**view, text, encoded_view)) return found;
    }
  } catch (...) {
    // The second road decides.
  }
  try {
    corvane::CorvaneReadOptions options;
    if (password) options.password.emplace(*password);
    options.decode_limit = kTargetDecodeLimit;
    auto read = corvane::corvane_read_document(bytes.view(), options);
    if (!read) return std::nullopt;
    const SecondaryReaderSource source(std::move(*read));
    return resolve_named_destination(source, text, encoded_view);
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace sarnitex::render
