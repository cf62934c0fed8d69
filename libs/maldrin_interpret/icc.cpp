#include "maldrin_interpret/icc.hpp"

#include <lcms2.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <type_traits>
#include <vector>

#include "maldrin_interpret/color_convert.hpp"
#include "maldrin_syntax/filter.hpp"
#include "maldrin_syntax/resolve.hpp"
#include "support/shared_library.hpp"

namespace sarnitex::maldrin_interpret {

extern const unsigned char kBuiltinCmykProfile[];
extern const std::size_t kBuiltinCmykProfileSize;

namespace {

std::atomic<std::uint64_t> g_parses{0};

// The colour engine (Little CMS) is opened when the first ICC profile is
// read: runs that meet none (reading, listing, most text) don't load it.
struct LcmsApi {
  decltype(&::cmsChannelsOf) cmsChannelsOf;
  decltype(&::cmsCloseProfile) cmsCloseProfile;
  decltype(&::cmsCreateContext) cmsCreateContext;
  decltype(&::cmsCreateTransformTHR) cmsCreateTransformTHR;
  decltype(&::cmsCreate_sRGBProfileTHR) cmsCreate_sRGBProfileTHR;
  decltype(&::cmsDeleteTransform) cmsDeleteTransform;
  decltype(&::cmsDoTransform) cmsDoTransform;
  decltype(&::cmsFormatterForColorspaceOfProfile) cmsFormatterForColorspaceOfProfile;
  decltype(&::cmsGetColorSpace) cmsGetColorSpace;
  decltype(&::cmsOpenProfileFromMemTHR) cmsOpenProfileFromMemTHR;
  decltype(&::cmsSetLogErrorHandlerTHR) cmsSetLogErrorHandlerTHR;
};

// The engine's functions, or nullptr when it or one of them is missing
// (every profile is then unusable).
const LcmsApi* lcms_library() {
  static const std::optional<LcmsApi> api = []() -> std::optional<LcmsApi> {
    static support::OnDemandLibrary library(SARNITEX_LCMS2_SONAME);
    if (!library.available()) return std::nullopt;
    LcmsApi a{};
    bool complete = true;
    auto get = [&](auto& slot, const char* name) {
      slot = library.fn<std::remove_reference_t<decltype(slot)>>(name);
      complete = complete && slot;
    };
    get(a.cmsChannelsOf, "cmsChannelsOf");
    get(a.cmsCloseProfile, "cmsCloseProfile");
    get(a.cmsCreateContext, "cmsCreateContext");
    get(a.cmsCreateTransformTHR, "cmsCreateTransformTHR");
    get(a.cmsCreate_sRGBProfileTHR, "cmsCreate_sRGBProfileTHR");
    get(a.cmsDeleteTransform, "cmsDeleteTransform");
    get(a.cmsDoTransform, "cmsDoTransform");
    get(a.cmsFormatterForColorspaceOfProfile, "cmsFormatterForColorspaceOfProfile");
    get(a.cmsGetColorSpace, "cmsGetColorSpace");
    get(a.cmsOpenProfileFromMemTHR, "cmsOpenProfileFromMemTHR");
    get(a.cmsSetLogErrorHandlerTHR, "cmsSetLogErrorHandlerTHR");
    if (!complete) return std::nullopt;
    return a;
  }();
  return api ? &*api : nullptr;
}
const LcmsApi& lcms() { return *lcms_library(); }

// One engine context for the process; its errors are not printed.
cmsContext engine() {
  static const cmsContext context = [] {
    cmsContext c = lcms().cmsCreateContext(nullptr, nullptr);
    lcms().cmsSetLogErrorHandlerTHR(c, [](cmsContext, cmsUInt32Number, const char*) {});
    return c;
  }();
  return context;
}

// A transform from the profile to sRGB, each with an sRGB profile of its
// own; transforms shared between threads keep no cache.
cmsHTRANSFORM make_transform(cmsHPROFILE profile, cmsUInt32Number in_format, cmsUInt32Number out_format) {
  cmsHPROFILE srgb = lcms().cmsCreate_sRGBProfileTHR(engine());
  if (!srgb) return nullptr;
  cmsHTRANSFORM t =
      lcms().cmsCreateTransformTHR(engine(), profile, in_format, srgb, out_format, INTENT_PERCEPTUAL, cmsFLAGS_NOCACHE);
  lcms().cmsCloseProfile(srgb);
  return t;
}

std::uint32_t read_be32(support::ByteView b, std::size_t at) {
  return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) | b[at + 3];
}

struct IccCacheEntry {
  std::optional<SharedColorSpace> loaded;  // none: the profile is unusable
};

IccLoad from_entry(const std::optional<IccCacheEntry>& entry) {
  if (!entry) return IccLoad{IccLoad::Failed{}};
  if (!entry->loaded) return IccLoad{IccLoad::Unusable{}};
  return IccLoad{IccLoad::Loaded{*entry->loaded}};
}

std::optional<IccCacheEntry> to_entry(const IccLoad& load) {
  if (std::holds_alternative<IccLoad::Failed>(load.value)) return std::nullopt;
  if (const auto* l = std::get_if<IccLoad::Loaded>(&load.value)) return IccCacheEntry{l->space};
  return IccCacheEntry{};
}

void write_key(SipHasher13& h, const CacheKey& k) {
  h.write_u64(16);
  h.write_u64(k.lo);
  h.write_u64(k.hi);
}

}  // namespace

IccProfile::~IccProfile() {
  if (void* t = transform_float_.load()) lcms().cmsDeleteTransform(static_cast<cmsHTRANSFORM>(t));
  if (transform_8bit_) lcms().cmsDeleteTransform(static_cast<cmsHTRANSFORM>(transform_8bit_));
  if (profile_) lcms().cmsCloseProfile(static_cast<cmsHPROFILE>(profile_));
}

std::shared_ptr<const IccProfile> IccProfile::parse(support::ByteView data, std::uint64_t n) {
  if (data.size() >= kMaxIccProfileBytes) return nullptr;
  // The engine reads a profile cut short of its declared size; refuse it.
  if (data.size() < 128 || read_be32(data, 0) > data.size()) return nullptr;
  if (n != 1 && n != 3 && n != 4) return nullptr;
  ++g_parses;
  if (!lcms_library()) return nullptr;
  std::shared_ptr<IccProfile> p(new IccProfile());
  cmsHPROFILE profile =
      lcms().cmsOpenProfileFromMemTHR(engine(), data.data(), static_cast<cmsUInt32Number>(data.size()));
  if (!profile) return nullptr;
  p->profile_ = profile;
  p->declares_srgb_ = data.size() >= 56 && std::memcmp(data.data() + 52, "sRGB", 4) == 0;
  p->lab_data_ = std::memcmp(data.data() + 16, "Lab ", 4) == 0;
  const cmsColorSpaceSignature space = lcms().cmsGetColorSpace(profile);
  p->cmyk_data_ = space == cmsSigCmykData;
  if (lcms().cmsChannelsOf(space) != n) return nullptr;
  p->num_components_ = static_cast<std::uint8_t>(n);
  p->format_8bit_ = lcms().cmsFormatterForColorspaceOfProfile(profile, 1, FALSE);
  p->format_float_ = lcms().cmsFormatterForColorspaceOfProfile(profile, 4, TRUE);
  if (p->format_8bit_ == 0 || p->format_float_ == 0) return nullptr;
  p->transform_8bit_ = make_transform(profile, p->format_8bit_, TYPE_RGB_8);
  if (!p->transform_8bit_) return nullptr;
  return p;
}

bool IccProfile::convert_bytes(support::ByteView src, std::span<std::uint8_t> dst) const {
  const std::size_t pixels = std::min<std::size_t>(src.size() / num_components_, dst.size() / 3);
  if (pixels == 0) return false;
  lcms().cmsDoTransform(static_cast<cmsHTRANSFORM>(transform_8bit_), src.data(), dst.data(),
                 static_cast<cmsUInt32Number>(pixels));
  return true;
}

void* IccProfile::float_transform() const {
  if (void* t = transform_float_.load(std::memory_order_acquire)) return t;
  std::lock_guard lock(float_mutex_);
  if (void* t = transform_float_.load(std::memory_order_acquire)) return t;
  if (float_tried_) return nullptr;
  float_tried_ = true;
  void* t = make_transform(static_cast<cmsHPROFILE>(profile_), format_float_, TYPE_RGB_FLT);
  transform_float_.store(t, std::memory_order_release);
  return t;
}

bool IccProfile::convert_floats(std::span<const float> src, std::span<std::uint8_t> dst) const {
  std::vector<float> out(dst.size(), 0.0f);
  std::vector<float> in;
  if (lab_data_) {
    // The colour arrives as L 0..100 and a, b around 0; its normalised form
    // (fractions of 0..1) is what the float path speaks, and the engine's
    // Lab format reads natural units again.
    in.reserve(src.size() / 3 * 3);
    for (std::size_t i = 0; i + 3 <= src.size(); i += 3) {
      const float l = src[i] * 0.01f, a = (src[i + 1] + 128.0f) * 0.003921569f,
                  b = (src[i + 2] + 128.0f) * 0.003921569f;
      in.push_back(l * 100.0f);
      in.push_back(a * 255.0f - 128.0f);
      in.push_back(b * 255.0f - 128.0f);
    }
  } else if (cmyk_data_) {
    // The engine reads CMYK floats as percentages.
    in.reserve(src.size());
    for (float v : src) in.push_back(v * 100.0f);
  } else {
    in.assign(src.begin(), src.end());
  }
  void* t = float_transform();
  if (!t) return false;
  const std::size_t pixels = std::min<std::size_t>(in.size() / num_components_, out.size() / 3);
  if (pixels == 0) return false;
  lcms().cmsDoTransform(static_cast<cmsHTRANSFORM>(t), in.data(), out.data(), static_cast<cmsUInt32Number>(pixels));
  for (std::size_t i = 0; i < dst.size(); ++i) dst[i] = quantize(out[i]);
  return true;
}

support::ByteView builtin_cmyk_profile_data() { return support::ByteView(kBuiltinCmykProfile, kBuiltinCmykProfileSize); }

const IccProfile& builtin_cmyk_profile() {
  static const std::shared_ptr<const IccProfile> profile = [] {
    auto p = IccProfile::parse(builtin_cmyk_profile_data(), 4);
    if (!p) std::abort();  // the build made this profile; it always parses
    return p;
  }();
  return *profile;
}

std::uint64_t icc_parses_for_testing() { return g_parses.load(); }

IccLoad load_icc_color_space(const ms::SyntaxStream& stream, const InterpreterCache& cache, std::uint64_t n) {
  SipHasher13 h;
  h.write_counted(support::as_bytes("icc-content"));
  write_key(h, cache_key_of_bytes(stream.dict().bytes()));
  const ms::SyntaxStreamData raw = ms::maldrin_stream_raw_data(stream);
  h.write_counted(raw.view());
  const CacheKey key = h.finish();

  if (auto hit = cache.get<IccCacheEntry>(key)) return from_entry(*hit);

  auto decoded = ms::maldrin_stream_decoded_data_with(stream, kMaxIccProfileBytes);
  if (!decoded) {
    cache.insert<IccCacheEntry>(key, std::nullopt);
    return IccLoad{IccLoad::Failed{}};
  }
  IccLoad result{IccLoad::Unusable{}};
  // A stream that decodes as far as the cap is too large, whatever follows.
  if (decoded->size() < kMaxIccProfileBytes) {
    if (auto profile = IccProfile::parse(*decoded, n)) {
      if (profile->declares_srgb())
        result.value = IccLoad::Loaded{ColorSpace::device_rgb()};
      else
        result.value = IccLoad::Loaded{std::make_shared<const ColorSpace>(ColorSpace{IccBased{std::move(profile)}})};
    }
  }
  cache.insert<IccCacheEntry>(key, to_entry(result));
  return result;
}

IccLoad load_icc_color_space_by_ref(ms::SyntaxObjRef object_id, const ms::SyntaxStream& stream,
                                    const InterpreterCache& cache, std::uint64_t n) {
  SipHasher13 h;
  h.write_counted(support::as_bytes("icc-object"));
  h.write_u64((std::uint64_t{object_id.number} << 32) | object_id.generation);
  const CacheKey key = h.finish();
  if (auto hit = cache.get<IccCacheEntry>(key)) return from_entry(*hit);
  IccLoad result = load_icc_color_space(stream, cache, n);
  cache.insert<IccCacheEntry>(key, to_entry(result));
  return result;
}

}  // namespace sarnitex::maldrin_interpret
