// The stream filter chain: decryption, the declared filter list, and the
// general filters under their output limits.
#include "maldrin_syntax/filter.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

#include "maldrin_syntax/document.hpp"
#include "maldrin_syntax/image.hpp"
#include "maldrin_syntax/inflate.hpp"
#include "maldrin_syntax/resolve.hpp"
#include "support/numeric.hpp"

namespace sarnitex::maldrin_syntax {

using support::ByteView;
using support::Bytes;

namespace {

constexpr SyntaxFilterFailure kMalformed{1};

struct FilterName {
  std::string_view full;
  std::string_view abbreviation;
  SyntaxFilter kind;
};

constexpr std::array<FilterName, 10> kFilterNames = {{
    {"ASCIIHexDecode", "AHx", SyntaxFilter::AsciiHex},
    {"ASCII85Decode", "A85", SyntaxFilter::Ascii85},
    {"LZWDecode", "LZW", SyntaxFilter::Lzw},
    {"FlateDecode", "Fl", SyntaxFilter::Flate},
    {"RunLengthDecode", "RL", SyntaxFilter::RunLength},
    {"CCITTFaxDecode", "CCF", SyntaxFilter::CcittFax},
    {"JBIG2Decode", "", SyntaxFilter::Jbig2},
    {"DCTDecode", "DCT", SyntaxFilter::Dct},
    {"JPXDecode", "", SyntaxFilter::Jpx},
    {"Crypt", "", SyntaxFilter::Crypt},
}};

}  // namespace

std::optional<SyntaxFilter> maldrin_filter_kind(ByteView name) {
  const std::string_view n = support::as_chars(name);
  for (const auto& f : kFilterNames)
    if (n == f.full || (!f.abbreviation.empty() && n == f.abbreviation)) return f.kind;
  return std::nullopt;
}

void SyntaxFilterList::push_back(SyntaxFilterEntry e) {
  if (size_ < kInline)
    inline_[size_] = std::move(e);
  else
    spill_.push_back(std::move(e));
  ++size_;
}

Bytes SyntaxStreamData::take() && {
  if (auto* owned = std::get_if<Bytes>(&value_)) return std::move(*owned);
  const ByteView v = std::get<ByteView>(value_);
  return Bytes(v.begin(), v.end());
}

// ---------------------------------------------------------------- filter list

namespace {

// The element at `index` of an array, references followed; nothing past
// the elements that can be read.
std::vector<std::optional<SyntaxDict>> parameter_elements(const SyntaxArray& array, std::size_t wanted) {
  std::vector<std::optional<SyntaxDict>> out;
  SyntaxArrayIter it = array.iter();
  while (out.size() < wanted) {
    auto element = it.next_or_ref();
    if (!element) break;
    std::optional<SyntaxObject> object;
    if (const auto* ref = std::get_if<SyntaxObjRef>(&*element))
      object = resolve_chain<SyntaxObject>(array.context(), *ref);
    else
      object = std::move(std::get<SyntaxObject>(*element));
    if (object && object->kind() == SyntaxObject::Kind::Dictionary)
      out.push_back(*object->get_if<SyntaxDict>());
    else
      out.push_back(std::nullopt);
  }
  return out;
}

}  // namespace

SyntaxFilterList maldrin_read_filter_list(const SyntaxDict& dict) {
  SyntaxFilterList list;
  std::optional<SyntaxObject> parms = dict.get<SyntaxObject>("DP");
  if (!parms) parms = dict.get<SyntaxObject>("DecodeParms");
  const SyntaxDict* single = parms ? parms->get_if<SyntaxDict>() : nullptr;
  const SyntaxArray* many = parms ? parms->get_if<SyntaxArray>() : nullptr;

  // The name form: the first name found decides.
  std::optional<SyntaxName> name = dict.get<SyntaxName>("F");
  if (!name) name = dict.get<SyntaxName>("Filter");
  if (name) {
    if (auto kind = maldrin_filter_kind(name->bytes())) {
      SyntaxFilterEntry e{*kind, {}};
      if (single) {
        e.params = *single;
      } else if (many) {
        auto elements = parameter_elements(*many, 1);
        if (!elements.empty() && elements[0]) e.params = *elements[0];
      }
      list.push_back(std::move(e));
    }
    return list;
  }

  // The array form.
  std::optional<SyntaxArray> filters = dict.get<SyntaxArray>("F");
  if (!filters) filters = dict.get<SyntaxArray>("Filter");
  if (!filters) return list;
  std::vector<SyntaxName> names;
  SyntaxArrayIter it = filters->iter();
  while (auto n = it.next<SyntaxName>()) names.push_back(std::move(*n));
  std::vector<std::optional<SyntaxDict>> elements;
  if (many) elements = parameter_elements(*many, names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    auto kind = maldrin_filter_kind(names[i].bytes());
    if (!kind) continue;  // skipped together with its parameter element
    SyntaxFilterEntry e{*kind, {}};
    if (i < elements.size() && elements[i])
      e.params = *elements[i];
    else if (i == 0 && single)
      e.params = *single;
    list.push_back(std::move(e));
  }
  return list;
}

// ---------------------------------------------------------------- decryption stage

SyntaxStreamData maldrin_stream_filters(const SyntaxStream& stream) {
  const ByteView stored = stream.data();
  const SyntaxContext& context = stream.dict().context();
  const SyntaxContextRecord* rec = context.record();
  if (!rec || !rec->document || rec->in_object_stream || rec->plain_syntax) return SyntaxStreamData(stored);
  SyntaxDocumentServices* services = rec->document->services();
  if (!services || !services->decrypts()) return SyntaxStreamData(stored);
  if (auto type = stream.dict().get<SyntaxName>("Type"); type && type->str() == "XRef")
    return SyntaxStreamData(stored);

  const SyntaxFilterList filters = maldrin_read_filter_list(stream.dict());
  std::optional<std::string_view> crypt_filter;
  SyntaxName crypt_name;
  if (filters.size() <= 9) {
    for (std::size_t i = 0; i < filters.size(); ++i) {
      if (filters[i].kind != SyntaxFilter::Crypt) continue;
      crypt_filter = "Identity";
      if (auto n = filters[i].params.get<SyntaxName>("Name")) {
        crypt_name = std::move(*n);
        crypt_filter = maldrin_name_as_str(crypt_name.bytes());
      }
      break;
    }
  }
  const SyntaxObjRef id = rec->current_object.value_or(SyntaxObjRef{0, 0});
  std::optional<Bytes> plain =
      crypt_filter ? services->decrypt_data(id, stored, SyntaxDataKind::CryptFilter, *crypt_filter)
                   : services->decrypt_data(id, stored, SyntaxDataKind::Stream, {});
  if (!plain) return SyntaxStreamData(Bytes{});
  return SyntaxStreamData(std::move(*plain));
}

// ---------------------------------------------------------------- general filters

std::expected<Bytes, SyntaxFilterFailure> maldrin_ascii_hex_filter(ByteView in) {
  if (const void* gt = in.empty() ? nullptr : std::memchr(in.data(), '>', in.size()))
    in = in.first(static_cast<std::size_t>(static_cast<const std::uint8_t*>(gt) - in.data()));
  Bytes out;
  out.reserve(in.size() / 2);
  int high = -1;
  for (const std::uint8_t b : in) {
    if (is_whitespace(b)) continue;
    const int v = support::hex_digit_value(b);
    if (v < 0) return std::unexpected(kMalformed);
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<std::uint8_t>(high << 4 | v));
      high = -1;
    }
  }
  if (high >= 0) out.push_back(static_cast<std::uint8_t>(high << 4));
  return out;
}

std::expected<Bytes, SyntaxFilterFailure> maldrin_ascii85_filter(ByteView in, std::uint64_t limit) {
  Bytes out;
  out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(in.size() / 5 * 4, limit)));
  std::uint8_t group[5];
  int count = 0;
  bool full = false;  // the limit was reached
  auto append = [&](const std::uint8_t* bytes, std::size_t n) {
    const std::uint64_t room = limit - out.size();
    if (n >= room) {
      n = static_cast<std::size_t>(room);
      full = true;
    }
    out.insert(out.end(), bytes, bytes + n);
  };
  // A group of n digits (2 to 5), padded with "u", gives n - 1 bytes.
  auto flush = [&]() -> bool {
    if (count == 0) return true;
    if (count == 1 || group[0] > 82) return false;
    std::uint64_t value = 0;
    for (int i = 0; i < 5; ++i) value = value * 85 + (i < count ? group[i] : 84);
    if (value > 0xFFFFFFFFu) return false;
    const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
                                   static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
    append(bytes, static_cast<std::size_t>(count - 1));
    count = 0;
    return true;
  };
  if (limit == 0) return out;
  for (const std::uint8_t b : in) {
    if (full) return out;
    if (is_whitespace(b)) continue;
    if (b == 'z') {
      if (!flush()) return std::unexpected(kMalformed);
      if (full) return out;
      static constexpr std::uint8_t kZeros[4] = {0, 0, 0, 0};
      append(kZeros, 4);
      continue;
    }
    if (b == '~') {
      if (!flush()) return std::unexpected(kMalformed);
      return out;
    }
    if (b < '!' || b > 'u') return std::unexpected(kMalformed);
    group[count++] = static_cast<std::uint8_t>(b - '!');
    if (count == 5 && !flush()) return std::unexpected(kMalformed);
  }
  if (full) return out;
  if (!flush()) return std::unexpected(kMalformed);
  return out;
}

std::expected<Bytes, SyntaxFilterFailure> maldrin_lzw_filter(ByteView in, std::uint8_t early_change,
                                                             std::uint64_t limit) {
  constexpr std::uint32_t kMaxEntries = 4096;
  std::vector<std::uint16_t> prefix(kMaxEntries), length(kMaxEntries);
  std::vector<std::uint8_t> last(kMaxEntries), first(kMaxEntries);
  for (std::uint32_t i = 0; i < 256; ++i) {
    prefix[i] = 0;
    length[i] = 1;
    last[i] = first[i] = static_cast<std::uint8_t>(i);
  }
  std::uint32_t size = 258;
  auto width_for = [&](std::uint32_t entries) -> unsigned {
    const std::uint32_t n = entries + early_change;
    return n < 512 ? 9 : n < 1024 ? 10 : n < 2048 ? 11 : 12;
  };
  unsigned width = width_for(size);
  std::optional<std::uint32_t> previous;
  Bytes out;
  const std::uint64_t total_bits = std::uint64_t{in.size()} * 8;
  std::uint64_t bit = 0;
  // Appends entry `code` (walked back through its prefixes), cut at the
  // limit; false when the limit was reached.
  auto emit = [&](std::uint32_t code) -> bool {
    const std::size_t n = length[code];
    const std::size_t start = out.size();
    out.resize(start + n);
    std::uint32_t c = code;
    for (std::size_t i = n; i-- > 0;) {
      out[start + i] = last[c];
      c = prefix[c];
    }
    if (out.size() >= limit) {
      out.resize(static_cast<std::size_t>(limit));
      return false;
    }
    return true;
  };
  auto add = [&](std::uint32_t base, std::uint8_t byte) {
    if (size >= kMaxEntries) return;
    prefix[size] = static_cast<std::uint16_t>(base);
    last[size] = byte;
    first[size] = first[base];
    length[size] = static_cast<std::uint16_t>(std::min<std::uint32_t>(length[base] + 1u, 0xFFFFu));
    ++size;
  };
  if (limit == 0) return out;
  for (;;) {
    if (total_bits - bit < width) break;
    std::uint32_t code = 0;
    for (unsigned i = 0; i < width; ++i, ++bit) code = code << 1 | ((in[bit >> 3] >> (7 - (bit & 7))) & 1u);
    if (code == 256) {
      size = 258;
      width = width_for(size);
      previous.reset();
      continue;
    }
    if (code == 257) break;
    if (code < size) {
      if (code >= 256 && code < 258) return std::unexpected(kMalformed);
      const bool more = emit(code);
      if (previous) add(*previous, first[code]);
      if (!more) break;
    } else if (code == size) {
      if (!previous) return std::unexpected(kMalformed);
      add(*previous, first[*previous]);
      if (!emit(code)) break;
    } else {
      return std::unexpected(kMalformed);
    }
    previous = code;
    width = width_for(size);
  }
  return out;
}

bool maldrin_valid_zlib_header(ByteView in) {
  if (in.size() < 2) return false;
  return (in[0] & 0x0F) == 8 && (in[1] & 0x20) == 0 && ((std::uint32_t{in[0]} << 8) | in[1]) % 31 == 0;
}

namespace {

// One zlib attempt: the output under the limit, or nothing when the data
// has an error before its end or the limit.
std::optional<Bytes> zlib_attempt(ByteView in, std::uint64_t limit, int window_bits, std::uint64_t reserve) {
  z_stream z{};
  if (inflateInit2(&z, window_bits) != Z_OK) return std::nullopt;
  struct End {
    z_stream& z;
    ~End() { inflateEnd(&z); }
  } end{z};
  Bytes out;
  if (reserve != 0) out.reserve(static_cast<std::size_t>(reserve));
  constexpr std::size_t kChunk = 64 * 1024;
  // Inflated into a scratch chunk and appended, so that a small stream
  // costs its own size rather than a zeroed 64 KiB chunk.
  const std::unique_ptr<Bytef[]> chunk(new Bytef[kChunk]);
  std::uint64_t fed = 0;
  for (;;) {
    if (z.avail_in == 0 && fed < in.size()) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(in.size() - fed, 1u << 30));
      z.next_in = const_cast<Bytef*>(in.data() + fed);
      z.avail_in = static_cast<uInt>(n);
      fed += n;
    }
    if (out.size() >= limit) return out;
    const std::size_t room = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, limit - out.size()));
    z.next_out = chunk.get();
    z.avail_out = static_cast<uInt>(room);
    const int rc = inflate(&z, Z_NO_FLUSH);
    out.insert(out.end(), chunk.get(), chunk.get() + (room - z.avail_out));
    if (rc == Z_STREAM_END) {
      // A reservation the data fell well short of is given back.
      if (out.capacity() - out.size() > kChunk) out.shrink_to_fit();
      return out;
    }
    if (rc == Z_OK) continue;
    if (rc == Z_BUF_ERROR && z.avail_out == 0) continue;
    return std::nullopt;  // an error, or the data ends before the stream does
  }
}

}  // namespace

Bytes maldrin_flate_filter(ByteView in, std::uint64_t limit, std::uint64_t size_hint) {
  // Deflate data expands at most about 1,032 times.
  const std::uint64_t most = support::saturating_add(support::saturating_mul(std::uint64_t{in.size()}, std::uint64_t{1032}), std::uint64_t{1024});
  const std::uint64_t reserve = std::min({size_hint, limit, most});
  if (auto out = zlib_attempt(in, limit, 15, reserve)) return std::move(*out);
  if (auto out = zlib_attempt(in, limit, -15, reserve)) return std::move(*out);
  return maldrin_inflate_lenient(maldrin_valid_zlib_header(in) ? in.subspan(2) : in, limit);
}

std::expected<Bytes, SyntaxFilterFailure> maldrin_run_length_filter(ByteView in, std::uint64_t limit) {
  Bytes out;
  if (limit == 0) return out;
  std::size_t i = 0;
  for (;;) {
    if (i >= in.size()) return std::unexpected(kMalformed);
    const std::uint8_t n = in[i++];
    if (n == 128) return out;
    if (n < 128) {
      const std::size_t count = std::size_t{n} + 1;
      if (in.size() - i < count) return out;  // a copy run cut short ends the data
      const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(count, limit - out.size()));
      out.insert(out.end(), in.begin() + static_cast<std::ptrdiff_t>(i),
                 in.begin() + static_cast<std::ptrdiff_t>(i + take));
      i += count;
    } else {
      if (i >= in.size()) return std::unexpected(kMalformed);
      const std::size_t count = 257 - std::size_t{n};
      const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(count, limit - out.size()));
      out.insert(out.end(), take, in[i++]);
    }
    if (out.size() >= limit) return out;
  }
}

// ---------------------------------------------------------------- the chain

namespace {

bool is_power_of_two_bpc(std::uint8_t b) { return b == 1 || b == 2 || b == 4 || b == 8 || b == 16; }

// Data that declares a PNG predictor but carries no row tags: exactly
// height rows of the predictor's row width.
bool tagless_png_rows(const Bytes& data, const PredictorParams& p, std::uint32_t height) {
  if (height == 0 || p.predictor < 10 || !is_power_of_two_bpc(p.bits_per_component)) return false;
  const std::uint64_t row_bits =
      support::saturating_mul(support::saturating_mul(p.columns, std::uint64_t{p.colors}),
                              std::uint64_t{p.bits_per_component});
  if (row_bits == 0 || row_bits == UINT64_MAX) return false;
  const auto total = support::checked_mul<std::uint64_t>(height, row_bits / 8 + (row_bits % 8 != 0));
  return total && *total == data.size();
}

// The size of an image's rows after the last filter, as a Flate stream
// holds them (PNG rows carry a tag byte); 0 when unknown.
std::uint64_t expected_image_bytes(bool last, const ImageDecodeParams& image, const PredictorParams& p) {
  if (!last || image.width == 0 || image.height == 0) return 0;
  std::uint64_t bits = 0;
  if (p.predictor >= 10) {
    bits = support::saturating_mul(support::saturating_mul(p.columns, std::uint64_t{p.colors}),
                                   std::uint64_t{p.bits_per_component});
  } else if (image.bits_per_component.value_or(0) != 0 && image.components.value_or(0) != 0) {
    bits = support::saturating_mul(support::saturating_mul(std::uint64_t{image.width}, std::uint64_t{*image.components}),
                                   std::uint64_t{*image.bits_per_component});
  }
  if (bits == 0 || bits == UINT64_MAX) return 0;
  const std::uint64_t row = bits / 8 + (bits % 8 != 0) + (p.predictor >= 10 ? 1 : 0);
  return support::saturating_mul(row, std::uint64_t{image.height});
}

std::uint64_t output_limit(bool last, const ImageDecodeParams& image, std::uint64_t budget) {
  std::uint64_t limit = kFilterOutputLimit;
  if (last && image.width != 0 && image.height != 0 && image.bits_per_component.value_or(0) != 0 &&
      image.components.value_or(0) != 0) {
    const std::uint64_t bits = support::saturating_mul(
        support::saturating_mul(std::uint64_t{image.width}, std::uint64_t{*image.components}),
        std::uint64_t{*image.bits_per_component});
    const std::uint64_t row = bits / 8 + (bits % 8 != 0);
    auto total = support::checked_mul<std::uint64_t>(row, image.height);
    if (total) total = support::checked_mul<std::uint64_t>(*total, 2);
    limit = std::min<std::uint64_t>(total.value_or(UINT64_MAX), kImageOutputCap);
  }
  return std::min(limit, budget);
}

}  // namespace

std::expected<DecodedStream, SyntaxFilterFailure> maldrin_decode_stream(const SyntaxStream& stream,
                                                                        SyntaxStreamData data,
                                                                        const ImageDecodeParams& image,
                                                                        std::uint64_t budget,
                                                                        std::uint64_t* produced) {
  auto note = [produced](std::size_t size) {
    if (produced) *produced += size;
  };
  const SyntaxFilterList filters = maldrin_read_filter_list(stream.dict());
  bool only_crypt = true;
  for (std::size_t i = 0; i < filters.size(); ++i)
    if (filters[i].kind != SyntaxFilter::Crypt) only_crypt = false;
  DecodedStream result;
  if (only_crypt) {
    result.bytes = std::move(data);
    return result;
  }
  std::optional<DecodedImageInfo> info;
  for (std::size_t i = 0; i < filters.size(); ++i) {
    const SyntaxFilterEntry& f = filters[i];
    if (f.kind == SyntaxFilter::Crypt) continue;
    const bool last = i + 1 == filters.size();
    const std::uint64_t limit = output_limit(last, image, budget);
    const ByteView in = data.view();
    Bytes out;
    switch (f.kind) {
      case SyntaxFilter::AsciiHex: {
        auto r = maldrin_ascii_hex_filter(in);
        if (!r) return std::unexpected(r.error());
        out = std::move(*r);
        note(out.size());
        break;
      }
      case SyntaxFilter::Ascii85: {
        auto r = maldrin_ascii85_filter(in, limit);
        if (!r) return std::unexpected(r.error());
        out = std::move(*r);
        note(out.size());
        break;
      }
      case SyntaxFilter::Lzw: {
        const PredictorParams p = maldrin_read_predictor_params(f.params);
        auto r = maldrin_lzw_filter(in, p.early_change, limit);
        if (!r) return std::unexpected(r.error());
        note(r->size());
        auto predicted = maldrin_apply_predictor(std::move(*r), p);
        if (!predicted) return std::unexpected(kMalformed);
        out = std::move(*predicted);
        break;
      }
      case SyntaxFilter::Flate: {
        const PredictorParams p = maldrin_read_predictor_params(f.params);
        out = maldrin_flate_filter(in, limit, expected_image_bytes(last, image, p));
        note(out.size());
        if (!(last && tagless_png_rows(out, p, image.height))) {
          auto predicted = maldrin_apply_predictor(std::move(out), p);
          if (!predicted) return std::unexpected(kMalformed);
          out = std::move(*predicted);
        }
        break;
      }
      case SyntaxFilter::RunLength: {
        auto r = maldrin_run_length_filter(in, limit);
        if (!r) return std::unexpected(r.error());
        out = std::move(*r);
        note(out.size());
        break;
      }
      case SyntaxFilter::CcittFax:
      case SyntaxFilter::Jbig2:
      case SyntaxFilter::Dct:
      case SyntaxFilter::Jpx: {
        auto r = maldrin_image_filter(f.kind, in, f.params, image, limit);
        if (!r) return std::unexpected(SyntaxFilterFailure{0});
        out = std::move(r->bytes);
        note(out.size());
        info = std::move(r->info);
        data = SyntaxStreamData(std::move(out));
        continue;
      }
      case SyntaxFilter::Crypt:
        break;
    }
    info.reset();
    data = SyntaxStreamData(std::move(out));
  }
  result.bytes = std::move(data);
  result.image = std::move(info);
  return result;
}

std::expected<Bytes, SyntaxFilterFailure> maldrin_stream_decoded_data_with(const SyntaxStream& stream,
                                                                          std::uint64_t budget) {
  auto decoded = maldrin_decode_stream(stream, maldrin_stream_filters(stream), ImageDecodeParams{}, budget);
  if (!decoded) return std::unexpected(decoded.error());
  return std::move(decoded->bytes).take();
}

std::expected<Bytes, SyntaxFilterFailure> maldrin_stream_decoded_data(const SyntaxStream& stream) {
  return maldrin_stream_decoded_data_with(stream, kNoDecodeLimit);
}

}  // namespace sarnitex::maldrin_syntax
