#pragma once
// ICC profiles: a profile parsed by the colour-management engine together
// with its transforms to sRGB, the built-in CMYK profile that every
// DeviceCMYK colour goes through, and the loader of ICCBased streams with
// its caches by content and by object.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <variant>

#include "maldrin_interpret/cache.hpp"
#include "maldrin_interpret/color_space.hpp"
#include "maldrin_syntax/object.hpp"
#include "support/bytes.hpp"

namespace sarnitex::maldrin_interpret {

// Profiles of this many bytes or more are refused; so is a stream that
// decodes that far.
inline constexpr std::uint64_t kMaxIccProfileBytes = 10'485'760;

class IccProfile {
 public:
  IccProfile(const IccProfile&) = delete;
  IccProfile& operator=(const IccProfile&) = delete;
  ~IccProfile();

  // The profile with its 8-bit transform to sRGB, or nothing when the data
  // is not a usable profile with n (1, 3 or 4) channels.
  static std::shared_ptr<const IccProfile> parse(support::ByteView data, std::uint64_t n);

  // n bytes in per colour, 3 out; as many colours as both buffers hold.
  bool convert_bytes(support::ByteView src, std::span<std::uint8_t> dst) const;
  // n fractions of 0..1 in per colour (Lab data as L 0..100, a and b
  // -128..127), 3 bytes out.
  bool convert_floats(std::span<const float> src, std::span<std::uint8_t> dst) const;

  std::uint8_t num_components() const { return num_components_; }
  bool declares_srgb() const { return declares_srgb_; }
  bool lab_data() const { return lab_data_; }

 private:
  IccProfile() = default;
  void* float_transform() const;

  void* profile_ = nullptr;
  void* transform_8bit_ = nullptr;
  std::uint32_t format_8bit_ = 0;
  std::uint32_t format_float_ = 0;
  std::uint8_t num_components_ = 0;
  bool declares_srgb_ = false;
  bool lab_data_ = false;
  bool cmyk_data_ = false;
  mutable std::mutex float_mutex_;
  mutable std::atomic<void*> transform_float_{nullptr};
  mutable bool float_tried_ = false;
};

// The built-in CMYK profile, parsed once per process.
const IccProfile& builtin_cmyk_profile();
// The built-in profile's bytes.
support::ByteView builtin_cmyk_profile_data();

struct IccLoad {
  struct Loaded {
    SharedColorSpace space;
  };
  struct Unusable {};
  struct Failed {};
  std::variant<Loaded, Unusable, Failed> value;
};

IccLoad load_icc_color_space(const ms::SyntaxStream& stream, const InterpreterCache& cache, std::uint64_t n);
IccLoad load_icc_color_space_by_ref(ms::SyntaxObjRef object_id, const ms::SyntaxStream& stream,
                                    const InterpreterCache& cache, std::uint64_t n);

// How many profiles this process has parsed (for tests of the caches).
std::uint64_t icc_parses_for_testing();

}  // namespace sarnitex::maldrin_interpret
