#include "render/convert_object.hpp"

#include <variant>

#include "support/numeric.hpp"

namespace sarnitex::render {

using corvane::CorvaneError;
using corvane::CorvaneObject;

namespace {

std::expected<CorvaneObject, CorvaneError> too_deep() {
  return std::unexpected(CorvaneError(CorvaneError::Kind::RecursionLimit));
}

}  // namespace

std::optional<std::pair<std::string, CorvaneObject>> convert_dictionary_entry(const cos::DictEntry& entry,
                                                                             std::uint32_t depth,
                                                                             std::optional<CorvaneError>& error) {
  std::string key(entry.key);
  auto value = convert_object(entry.value, depth + 1);
  if (!value) {
    error = std::move(value.error());
    return std::nullopt;
  }
  return std::make_pair(std::move(key), std::move(*value));
}

std::expected<corvane::CorvaneDictionary, CorvaneError> convert_dictionary(const cos::Dictionary& dictionary,
                                                                          std::uint32_t depth) {
  corvane::CorvaneDictionary out;
  std::optional<CorvaneError> error;
  for (const cos::DictEntry& entry : dictionary.entries()) {
    // Private application data: large, and never read by the reports.
    if (entry.key == "PieceInfo") continue;
    auto converted = convert_dictionary_entry(entry, depth, error);
    if (!converted) return std::unexpected(std::move(*error));
    out.set(std::move(converted->first), std::move(converted->second));
  }
  return out;
}

std::expected<CorvaneObject, CorvaneError> convert_object(const cos::Object& value, std::uint32_t depth) {
  if (depth > kMaxConvertDepth) return too_deep();
  const cos::Object::Value& v = value.value();
  switch (value.type()) {
    case cos::Object::Type::Null:
      return CorvaneObject::null();
    case cos::Object::Type::Boolean:
      return CorvaneObject::boolean(std::get<bool>(v));
    case cos::Object::Type::Integer:
      return CorvaneObject::integer(std::get<std::int64_t>(v));
    case cos::Object::Type::Real:
      return CorvaneObject::real(support::saturating_float(std::get<double>(v)));
    case cos::Object::Type::Name:
      return CorvaneObject::name(std::get<cos::Name>(v).bytes);
    case cos::Object::Type::String: {
      const cos::String& s = std::get<cos::String>(v);
      return CorvaneObject::string(s.bytes, s.hex ? corvane::CorvaneStringFormat::Hexadecimal
                                                  : corvane::CorvaneStringFormat::Literal);
    }
    case cos::Object::Type::Array: {
      const cos::Array& items = std::get<cos::Array>(v);
      corvane::CorvaneArray out;
      out.reserve(items.size());
      for (const cos::Object& item : items) {
        auto converted = convert_object(item, depth + 1);
        if (!converted) return std::unexpected(std::move(converted.error()));
        out.push_back(std::move(*converted));
      }
      return CorvaneObject::array(std::move(out));
    }
    case cos::Object::Type::Dictionary: {
      auto dict = convert_dictionary(std::get<cos::Dictionary>(v), depth);
      if (!dict) return std::unexpected(std::move(dict.error()));
      return CorvaneObject::dictionary(std::move(*dict));
    }
    case cos::Object::Type::Stream: {
      const cos::Stream& stream = std::get<cos::Stream>(v);
      auto dict = convert_dictionary(stream.dictionary, depth);
      if (!dict) return std::unexpected(std::move(dict.error()));
      const support::ByteView data = stream.data();
      corvane::CorvaneStream out;
      out.dict = std::move(*dict);
      out.content.assign(data.begin(), data.end());
      return CorvaneObject::stream(std::move(out));
    }
    case cos::Object::Type::Reference: {
      const cos::ObjectId id = std::get<cos::ObjectId>(v);
      return CorvaneObject::reference(corvane::CorvaneObjectId{id.number, id.generation});
    }
  }
  return CorvaneObject::null();
}

}  // namespace sarnitex::render
