// Decoding stream data through a document: indirect decode parameters
// made direct, budgeted decoding for one operation, and image decoding
// with JBIG2 globals and CCITT fax parameters.
#include <fmt/format.h>

#include <algorithm>

#include "cos/caches.hpp"
#include "cos/document.hpp"
#include "cos/stream_decode.hpp"
#include "filters/jbig2.hpp"
#include "support/numeric.hpp"

namespace sarnitex::cos {

using filters::Filter;
using filters::FilterError;
using filters::FilterStep;
using support::saturating_add;
using support::saturating_mul;
using support::saturating_sub;

namespace {

constexpr std::string_view kDirectKeys[] = {"Predictor", "Colors",   "BitsPerComponent", "Columns", "EarlyChange",
                                            "K",         "Rows",     "EndOfLine",        "EncodedByteAlign",
                                            "EndOfBlock", "BlackIs1", "DamagedRowsBeforeError", "ColorTransform"};

// /DecodeParms with every reference followed; nullopt when nothing needed following.
std::optional<Object> resolved_decode_parms(const Document& doc, const Dictionary& dict) {
  const Object* dp = dict.get("DecodeParms");
  if (!dp) return std::nullopt;
  std::vector<bool> crypt;
  if (const Object* f = dict.get("Filter"); f && f->as_array()) {
    for (const auto& e : *f->as_array()) crypt.push_back(e.is_name("Crypt"));
  } else {
    crypt.push_back(f && f->is_name("Crypt"));
  }
  if (std::count(crypt.begin(), crypt.end(), false) >= 9) return std::nullopt;

  bool followed = false;
  auto follow = [&](const Object& o) -> SharedObject {
    if (o.as_reference()) {
      followed = true;
      return doc.resolve(o);
    }
    return nullptr;
  };
  auto make_direct = [&](const Object& element) -> Object {
    SharedObject held = follow(element);
    const Object& e = held ? *held : element;
    const Dictionary* d = e.as_dictionary();
    if (!d) return Object();
    Dictionary out;
    for (auto key : kDirectKeys) {
      const Object* v = d->get(key);
      if (!v) continue;
      SharedObject hv = follow(*v);
      const Object& value = hv ? *hv : *v;
      const auto t = value.type();
      if (t == Object::Type::Boolean || t == Object::Type::Integer || t == Object::Type::Real) out.set(key, value);
    }
    if (const Object* g = d->get("JBIG2Globals"); g && g->as_reference()) out.set("JBIG2Globals", *g);
    return Object(std::move(out));
  };

  SharedObject held = follow(*dp);
  const Object& value = held ? *held : *dp;
  Object result;
  if (const Array* a = value.as_array()) {
    Array out;
    const std::size_t n = std::min(crypt.size(), a->size());
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) out.push_back(crypt[i] ? Object() : make_direct((*a)[i]));
    result = Object(std::move(out));
  } else {
    result = make_direct(value);
  }
  if (!followed) return std::nullopt;
  return result;
}

Error filter_error(const FilterError& e) { return decode_error(e); }

std::expected<std::vector<FilterStep>, FilterError> steps_of(const Stream& s) {
  auto steps = s.filter_chain();
  if (!steps) return std::unexpected(FilterError::unsupported("/Filter is not a name or an array of names"));
  return std::move(*steps);
}

std::expected<filters::Decoded, filters::DecodeFailure> budget_decode(const Stream& s, std::uint64_t limit, bool strict) {
  auto steps = steps_of(s);
  if (!steps) return std::unexpected(filters::DecodeFailure{std::move(steps.error()), 0});
  const ByteView data = s.data();
  if (steps->empty()) {
    if (data.size() > limit) return std::unexpected(filters::DecodeFailure{FilterError::limit_exceeded(limit), 0});
    return filters::Decoded{Bytes(data.begin(), data.end()), false, data.size()};
  }
  filters::DecodeOptions options;
  options.budget = limit;
  options.stop_at_corrupt_data = strict;
  return filters::decode(*steps, data, limit, options);
}

std::optional<std::int64_t> direct_integral(const Dictionary& d, std::string_view key) { return d.get_integer(key); }

}  // namespace

std::expected<filters::Decoded, filters::DecodeFailure> lenient_decoder(const Stream& s, std::uint64_t limit) {
  return budget_decode(s, std::min(limit, kMaxDecodeLimit), false);
}
std::expected<filters::Decoded, filters::DecodeFailure> strict_decoder(const Stream& s, std::uint64_t limit) {
  return budget_decode(s, std::min(limit, kMaxDecodeLimit), true);
}

std::optional<Dictionary> Document::resolve_dictionary(const Object& object) const {
  SharedObject r = resolve(object);
  if (const Dictionary* d = r->dictionary_or_stream_dictionary()) return *d;
  return std::nullopt;
}

Stream Document::with_direct_decode_parms(const Stream& stream) const {
  auto resolved = resolved_decode_parms(*this, stream.dictionary);
  if (!resolved) return stream;
  Stream copy = stream;
  copy.dictionary.set("DecodeParms", std::move(*resolved));
  return copy;
}

Stream Document::decoding_view(const Stream& stream) const {
  auto resolved = resolved_decode_parms(*this, stream.dictionary);
  if (!resolved) return stream;
  Dictionary d;
  if (const Object* f = stream.dictionary.get("Filter")) d.set("Filter", *f);
  d.set("DecodeParms", std::move(*resolved));
  return Stream(std::move(d), stream.buffer, stream.start, stream.end);
}

Dictionary Document::last_filter_params(const Dictionary& dict) const {
  std::size_t k = 0;
  if (const Object* f = dict.get("Filter"); f && f->as_array()) {
    const Array& a = *f->as_array();
    for (std::size_t i = a.size(); i-- > 0;)
      if (!a[i].is_name("Crypt")) {
        k = i;
        break;
      }
  }
  const Object* dp = dict.get("DecodeParms");
  if (!dp) return {};
  SharedObject held = dp->as_reference() ? resolve(*dp) : nullptr;
  const Object& v = held ? *held : *dp;
  if (const Array* a = v.as_array()) {
    if (a->size() > k) return resolve_dictionary((*a)[k]).value_or(Dictionary{});
    return {};
  }
  if (k == 0) {
    if (const Dictionary* d = v.dictionary_or_stream_dictionary()) return *d;
  }
  return {};
}

// ---------------------------------------------------------------- budgeted decoding

std::expected<std::pair<Bytes, bool>, Error> decode_stream_data(DecodeBudget& budget, const Stream& stream,
                                                                std::uint64_t p, StreamDecoder decoder) {
  if (budget.remaining == 0 && !stream.data().empty()) {
    budget.refused = saturating_add<std::uint64_t>(budget.refused, 1);
    return std::unexpected(filter_error(FilterError::limit_exceeded(budget.total)));
  }
  if (p < budget.remaining) {
    auto r = decoder(stream, p);
    if (r) {
      budget.remaining = saturating_sub(budget.remaining, r->charged);
      return std::pair<Bytes, bool>(std::move(r->bytes), r->damaged);
    }
    if (r.error().error.kind() == FilterError::Kind::LimitExceeded) budget.remaining = saturating_sub(budget.remaining, p);
    else budget.remaining = saturating_sub(budget.remaining, r.error().charged);
    return std::unexpected(filter_error(r.error().error));
  }
  auto r = decoder(stream, budget.remaining);
  if (!r && r.error().error.kind() == FilterError::Kind::LimitExceeded) {
    budget.remaining = 0;
    budget.refused = saturating_add<std::uint64_t>(budget.refused, 1);
    return std::unexpected(filter_error(FilterError::limit_exceeded(budget.total)));
  }
  if (r) {
    budget.remaining = saturating_sub(budget.remaining, r->charged);
    return std::pair<Bytes, bool>(std::move(r->bytes), r->damaged);
  }
  budget.remaining = saturating_sub(budget.remaining, r.error().charged);
  return std::unexpected(filter_error(r.error().error));
}

std::expected<std::pair<Bytes, bool>, Error> Document::decode_stream(DecodeBudget& budget, const Stream& stream,
                                                                     std::uint64_t per_call_limit) const {
  return decode_stream_data(budget, decoding_view(stream), per_call_limit, &lenient_decoder);
}

std::expected<Bytes, Error> Document::decode_stream_with(DecodeBudget& budget, const Stream& stream) const {
  auto r = decode_stream_data(budget, decoding_view(stream), ~std::uint64_t{0}, &strict_decoder);
  if (!r) return std::unexpected(std::move(r.error()));
  return std::move(r->first);
}

std::expected<Bytes, Error> Document::decode_stream_capped(DecodeBudget& budget, const Stream& stream,
                                                           std::uint64_t cap) const {
  if (budget.remaining == 0 && !stream.data().empty()) {
    budget.refused = saturating_add<std::uint64_t>(budget.refused, 1);
    return std::unexpected(filter_error(FilterError::limit_exceeded(budget.total)));
  }
  const Stream view = decoding_view(stream);
  auto steps = steps_of(view);
  if (!steps) return std::unexpected(filter_error(steps.error()));
  const std::uint64_t count = std::max<std::uint64_t>(1, steps->size());
  const std::uint64_t e = saturating_mul(cap, count);
  std::uint64_t g = std::min(budget.remaining, e);
  if (steps->empty()) g = std::min(g, cap);
  const std::uint64_t out_limit = std::min(cap, kMaxDecodeLimit);
  const std::uint64_t op_budget = std::min(g, kMaxDecodeLimit);

  std::expected<filters::Decoded, filters::DecodeFailure> r;
  const ByteView data = view.data();
  if (steps->empty()) {
    if (data.size() > op_budget) r = std::unexpected(filters::DecodeFailure{FilterError::limit_exceeded(op_budget), 0});
    else r = filters::Decoded{Bytes(data.begin(), data.end()), false, data.size()};
  } else {
    filters::DecodeOptions options;
    options.budget = op_budget;
    r = filters::decode(*steps, data, out_limit, options);
  }
  if (r) {
    budget.remaining = saturating_sub(budget.remaining, r->charged);
    return std::move(r->bytes);
  }
  const std::uint64_t u = r.error().charged;
  if (r.error().error.kind() == FilterError::Kind::LimitExceeded) {
    if (cap < saturating_sub(g, u)) {
      budget.remaining = saturating_sub(budget.remaining, saturating_add(u, cap));
      return std::unexpected(filter_error(FilterError::limit_exceeded(cap)));
    }
    if (e < budget.remaining) {
      budget.remaining = saturating_sub(budget.remaining, e);
      return std::unexpected(filter_error(FilterError::limit_exceeded(e)));
    }
    budget.remaining = 0;
    budget.refused = saturating_add<std::uint64_t>(budget.refused, 1);
    return std::unexpected(filter_error(FilterError::limit_exceeded(budget.total)));
  }
  budget.remaining = saturating_sub(budget.remaining, u);
  return std::unexpected(filter_error(r.error().error));
}

std::vector<std::expected<std::pair<Bytes, bool>, Error>> Document::decode_content_streams(DecodeBudget& budget,
                                                                                           const Object& contents) const {
  std::vector<std::expected<std::pair<Bytes, bool>, Error>> out;
  SharedObject value = resolve(contents);
  if (const Stream* s = value->as_stream()) {
    out.push_back(decode_stream(budget, *s));
  } else if (const Array* a = value->as_array()) {
    for (const auto& e : *a) {
      SharedObject item = resolve(e);
      if (const Stream* s = item->as_stream()) out.push_back(decode_stream(budget, *s));
    }
  }
  return out;
}

std::vector<std::expected<Bytes, Error>> Document::decode_contents(DecodeBudget& budget, const Object& contents) const {
  std::vector<std::expected<Bytes, Error>> out;
  for (auto& r : decode_content_streams(budget, contents)) {
    if (r) out.emplace_back(std::move(r->first));
    else out.emplace_back(std::unexpected(std::move(r.error())));
  }
  return out;
}

// ---------------------------------------------------------------- images

namespace {

// Charges a successful image decode against the budget.
std::expected<Bytes, Error> charge_image(const Stream& stream, ImageBudget& budget, Bytes bytes) {
  if (!stream.has_decodable_filters()) return bytes;
  auto steps = stream.filter_chain();
  if (steps && !steps->empty() && steps->back().filter.kind() == Filter::JBIG2Decode) return bytes;
  const auto w = direct_integral(stream.dictionary, "Width");
  const auto h = direct_integral(stream.dictionary, "Height");
  std::uint64_t area = 0;
  if (w && h && *w >= 0 && *h >= 0)
    area = saturating_mul(static_cast<std::uint64_t>(*w), static_cast<std::uint64_t>(*h));
  const std::uint64_t charge = std::min(saturating_mul<std::uint64_t>(8, bytes.size()), area);
  if (budget.remaining < charge) {
    budget.remaining = 0;
    budget.refused = saturating_add<std::uint64_t>(budget.refused, 1);
    return std::unexpected(filter_error(FilterError::budget_exhausted()));
  }
  budget.remaining -= charge;
  return bytes;
}

std::expected<Bytes, Error> image_failure(const Stream& stream, ImageBudget& budget, Error error) {
  if (budget.remaining == 0 && stream.has_decodable_filters())
    budget.refused = saturating_add<std::uint64_t>(budget.refused, 1);
  return std::unexpected(std::move(error));
}

// The steps before the last, decoded under the image budget (or the data itself).
std::expected<Bytes, Error> decode_prefix(const Stream& s, const std::vector<FilterStep>& steps, std::uint64_t limit,
                                          ImageBudget& budget) {
  const ByteView data = s.data();
  if (steps.size() <= 1) return Bytes(data.begin(), data.end());
  std::vector<FilterStep> prefix(steps.begin(), steps.end() - 1);
  auto r = filters::decode_with_params(prefix, data, limit, budget.remaining, false, std::nullopt);
  if (!r) return std::unexpected(filter_error(r.error()));
  return std::move(*r);
}

}  // namespace

std::expected<Bytes, Error> Document::decode_stream_params(ImageBudget& budget, const Stream& stream,
                                                           std::uint64_t limit) const {
  const Stream direct = with_direct_decode_parms(stream);
  auto r = direct.decoded_under_budget(limit, budget);
  if (!r) return image_failure(stream, budget, std::move(r.error()));
  return charge_image(stream, budget, std::move(*r));
}

std::optional<filters::CcittParams> read_ccitt_params(const Document& doc, const Stream& stream) {
  auto steps = stream.filter_chain();
  if (!steps || steps->empty() || steps->back().filter.kind() != Filter::CCITTFaxDecode) return std::nullopt;
  const Dictionary params = doc.last_filter_params(stream.dictionary);
  auto value = [&](std::string_view key) -> SharedObject {
    const Object* v = params.get(key);
    if (!v) return nullptr;
    return doc.resolve(*v);
  };
  auto integer = [&](std::string_view key, std::int64_t fallback) {
    SharedObject v = value(key);
    return v ? integral_value(*v).value_or(fallback) : fallback;
  };
  auto boolean = [&](std::string_view key, bool fallback) {
    SharedObject v = value(key);
    if (!v) return fallback;
    return v->as_bool().value_or(false);
  };
  filters::CcittParams p;
  p.k = integer("K", 0);
  p.columns = integer("Columns", 1728);
  p.rows = integer("Rows", 0);
  p.end_of_line = boolean("EndOfLine", false);
  p.encoded_byte_align = boolean("EncodedByteAlign", false);
  p.black_is_1 = boolean("BlackIs1", false);
  SharedObject eob = value("EndOfBlock");
  p.end_of_block = eob ? eob->as_bool().value_or(true) : true;
  return p;
}

std::expected<Bytes, Error> Document::decode_image(ImageBudget& budget, const Stream& image, std::uint64_t limit) const {
  const Stream s = with_direct_decode_parms(image);
  auto steps = s.filter_chain();
  if (!steps) return std::unexpected(std::move(steps.error()));
  limit = std::min(limit, kMaxDecodeLimit);
  const auto height = direct_integral(s.dictionary, "Height");
  const bool height_usable = height && *height >= 0 && *height <= 0xFFFFFFFFll;

  std::expected<Bytes, Error> result;
  if (!steps->empty() && steps->back().filter.kind() == Filter::JBIG2Decode) {
    const auto width = direct_integral(s.dictionary, "Width");
    if (!(width && *width >= 0 && *width <= 0xFFFFFFFFll) || !height_usable)
      return std::unexpected(Error::decode("a JBIG2 image's /Width or /Height isn't a size"));
    std::optional<std::shared_ptr<const Bytes>> globals;
    Bytes data;
    if (budget.remaining != 0) {
      auto g = jbig2_globals(s, budget);
      if (!g) return image_failure(image, budget, std::move(g.error()));
      globals = std::move(*g);
      if (budget.remaining != 0) {
        auto d = decode_prefix(s, *steps, limit, budget);
        if (!d) return image_failure(image, budget, std::move(d.error()));
        data = std::move(*d);
      }
    } else {
      globals.reset();
    }
    std::optional<ByteView> globals_view;
    if (globals && *globals) globals_view = ByteView(**globals);
    auto r = filters::decode_jbig2_page(data, globals_view, static_cast<std::uint32_t>(*width),
                                        static_cast<std::uint32_t>(*height), limit, budget.remaining);
    if (!r) result = std::unexpected(filter_error(r.error()));
    else result = std::move(*r);
  } else if (auto params = read_ccitt_params(*this, s)) {
    const auto width = direct_integral(s.dictionary, "Width");
    if (width != params->columns) return std::unexpected(Error::decode("a fax image's /Columns aren't its /Width"));
    const std::uint64_t columns = params->columns > 0 ? static_cast<std::uint64_t>(params->columns) : 0;
    const std::uint64_t row_size = std::max<std::uint64_t>(1, (columns + 7) / 8);
    const std::uint64_t fit = limit / row_size;
    auto d = decode_prefix(s, *steps, limit, budget);
    if (!d) return image_failure(image, budget, std::move(d.error()));
    const std::uint32_t rows =
        height_usable ? static_cast<std::uint32_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(*height), fit)) : 0;
    auto r = filters::decode_ccitt(*d, *params, rows, budget.remaining);
    if (!r) result = std::unexpected(filter_error(r.error()));
    else result = std::move(*r);
  } else if (height_usable) {
    auto r = filters::decode_with_params(*steps, s.data(), limit, budget.remaining, false,
                                         static_cast<std::uint32_t>(*height));
    if (!r) result = std::unexpected(filter_error(r.error()));
    else result = std::move(*r);
  } else {
    result = s.decoded_under_budget(limit, budget);
  }
  if (!result) return image_failure(image, budget, std::move(result.error()));
  return charge_image(image, budget, std::move(*result));
}

std::expected<std::optional<std::shared_ptr<const Bytes>>, Error> Document::jbig2_globals(const Stream& stream,
                                                                                         ImageBudget& budget) const {
  const Dictionary params = last_filter_params(stream.dictionary);
  const Object* g = params.get("JBIG2Globals");
  if (!g) return std::optional<std::shared_ptr<const Bytes>>();
  std::optional<std::uint32_t> key;
  bool poisoned = false;
  if (auto ref = g->as_reference(); ref && !find_edit(ref->number)) {
    key = ref->number;
    auto lock = jbig2_globals_cache->lock();
    if (lock.poisoned()) {
      poisoned = true;
    } else if (auto it = lock->entries.find(ref->number); it != lock->entries.end()) {
      return std::optional<std::shared_ptr<const Bytes>>(it->second);
    }
  }
  SharedObject value = resolve(*g);
  const Stream* gs = value->as_stream();
  if (!gs) return std::optional<std::shared_ptr<const Bytes>>();
  const bool direct = !resolved_decode_parms(*this, gs->dictionary);
  const Stream decodable = with_direct_decode_parms(*gs);
  auto r = decodable.decoded_under_budget(32ull << 20, budget);
  if (!r) {
    const Error& e = r.error();
    const std::string inner = e.kind() == Error::Kind::Decode ? e.text() : e.message();
    return std::unexpected(Error::decode(fmt::format("the JBIG2 globals can't be read: {}", inner)));
  }
  auto shared = std::make_shared<const Bytes>(std::move(*r));
  if (key && direct && !poisoned) {
    auto lock = jbig2_globals_cache->lock();
    if (!lock.poisoned()) {
      auto& data = *lock;
      std::uint64_t total = data.total;
      if (auto it = data.entries.find(*key); it != data.entries.end()) total -= it->second->size();
      if (total + shared->size() <= detail::kJbig2GlobalsCacheMax) {
        data.entries[*key] = shared;
        data.total = total + shared->size();
      }
    }
  }
  return std::optional<std::shared_ptr<const Bytes>>(std::move(shared));
}

}  // namespace sarnitex::cos
