#include "cos/stream_decode.hpp"

#include <algorithm>

#include "cos/budget.hpp"
#include "cos/work.hpp"
#include "filters/filter.hpp"
#include "filters/flate.hpp"

namespace sarnitex::cos {

using filters::Filter;
using filters::FilterError;
using filters::FilterStep;

namespace {

std::int64_t parm(const Dictionary* d, std::string_view key, std::int64_t fallback) {
  if (!d) return fallback;
  const Object* o = d->get(key);
  if (!o) return fallback;
  return integral_value(*o).value_or(fallback);
}

std::expected<Bytes, Error> copy_within(ByteView data, std::uint64_t limit) {
  if (data.size() > limit) return std::unexpected(decode_error(FilterError::limit_exceeded(limit)));
  return Bytes(data.begin(), data.end());
}

}  // namespace

std::vector<FilterStep> read_decode_parms(const Dictionary& dictionary) {
  std::vector<std::string_view> names;
  if (const Object* f = dictionary.get("Filter")) {
    if (const Name* n = f->as_name()) {
      names.push_back(n->bytes);
    } else if (const Array* a = f->as_array()) {
      for (const auto& e : *a)
        if (const Name* n = e.as_name()) names.push_back(n->bytes);
    }
  }
  std::vector<const Dictionary*> parms;
  if (const Object* p = dictionary.get("DecodeParms")) {
    if (const Dictionary* d = p->as_dictionary()) {
      parms.push_back(d);
    } else if (const Array* a = p->as_array()) {
      for (const auto& e : *a) parms.push_back(e.dictionary_or_stream_dictionary());
    }
  }
  std::vector<FilterStep> steps;
  steps.reserve(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == "Crypt") continue;
    const Dictionary* d = i < parms.size() ? parms[i] : nullptr;
    FilterStep step{Filter::from_name(names[i]), {}};
    step.parms.predictor = parm(d, "Predictor", 1);
    step.parms.colors = parm(d, "Colors", 1);
    step.parms.bits_per_component = parm(d, "BitsPerComponent", 8);
    step.parms.columns = parm(d, "Columns", 1);
    step.parms.early_change = parm(d, "EarlyChange", 1);
    steps.push_back(std::move(step));
  }
  return steps;
}

std::expected<std::vector<FilterStep>, Error> Stream::filter_chain() const {
  if (const Object* f = dictionary.get("Filter")) {
    bool ok = f->is_null() || f->as_name();
    if (const Array* a = f->as_array())
      ok = std::all_of(a->begin(), a->end(), [](const Object& e) { return e.as_name() != nullptr; });
    if (!ok) return std::unexpected(decode_error(FilterError::unsupported("/Filter is not a name or an array of names")));
  }
  return read_decode_parms(dictionary);
}

namespace {

std::expected<Bytes, Error> plain_decode(const Stream& s, std::uint64_t limit, bool strict, bool first_only) {
  auto steps = s.filter_chain();
  if (!steps) return std::unexpected(std::move(steps.error()));
  limit = std::min(limit, kMaxDecodeLimit);
  if (first_only && steps->size() > 1) steps->resize(1);
  const ByteView data = s.data();
  if (steps->empty()) return copy_within(data, limit);
  filters::DecodeOptions options;
  options.stop_at_corrupt_data = strict;
  auto r = filters::decode(*steps, data, limit, options);
  if (!r) return std::unexpected(decode_error(r.error().error));
  return std::move(r->bytes);
}

}  // namespace

std::expected<std::optional<Bytes>, Error> decode_within(const Stream& stream, std::uint64_t limit) {
  auto steps = stream.filter_chain();
  if (!steps) return std::unexpected(std::move(steps.error()));
  limit = std::min(limit, kMaxDecodeLimit);
  const ByteView data = stream.data();
  if (steps->empty()) {
    if (data.size() > limit) return std::optional<Bytes>();
    return std::optional<Bytes>(Bytes(data.begin(), data.end()));
  }
  auto r = filters::decode(*steps, data, limit, filters::DecodeOptions{});
  if (!r) {
    if (r.error().error.kind() == filters::FilterError::Kind::LimitExceeded) return std::optional<Bytes>();
    return std::unexpected(decode_error(r.error().error));
  }
  return std::optional<Bytes>(std::move(r->bytes));
}

std::expected<Bytes, Error> Stream::decoded(std::uint64_t limit) const { return plain_decode(*this, limit, false, false); }
std::expected<Bytes, Error> Stream::decoded_image_data(std::uint64_t limit) const {
  return plain_decode(*this, limit, true, false);
}
std::expected<Bytes, Error> Stream::decoded_with_limit(std::uint64_t limit) const {
  return plain_decode(*this, limit, true, true);
}

std::expected<Bytes, Error> Stream::decoded_under_budget(std::uint64_t limit, ImageBudget& budget) const {
  auto steps = filter_chain();
  if (!steps) return std::unexpected(std::move(steps.error()));
  limit = std::min(limit, kMaxDecodeLimit);
  auto r = filters::decode_with_params(*steps, data(), limit, budget.remaining, false, std::nullopt);
  if (!r) return std::unexpected(decode_error(r.error()));
  return std::move(*r);
}

bool Stream::has_decodable_filters() const {
  auto steps = filter_chain();
  if (!steps) return false;
  if (steps->empty()) return true;
  auto plain = [](Filter::Kind k) {
    return k == Filter::FlateDecode || k == Filter::LZWDecode || k == Filter::ASCIIHexDecode ||
           k == Filter::ASCII85Decode || k == Filter::RunLengthDecode;
  };
  const Filter::Kind last = steps->back().filter.kind();
  if (!plain(last) && last != Filter::JBIG2Decode && last != Filter::CCITTFaxDecode) return false;
  for (std::size_t i = 0; i + 1 < steps->size(); ++i)
    if (!plain((*steps)[i].filter.kind())) return false;
  return true;
}

Stream Stream::set_flate_data(ByteView bytes) && {
  dictionary.set("Filter", Object::name("FlateDecode"));
  dictionary.remove("DecodeParms");
  Bytes z = filters::flate_encode(bytes);
  const std::uint64_t n = z.size();
  buffer = std::make_shared<const Bytes>(std::move(z));
  start = 0;
  end = n;
  return std::move(*this);
}

}  // namespace sarnitex::cos
