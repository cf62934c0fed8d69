#include "support/cpu_features.hpp"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace sarnitex::support {
namespace {

CpuFeatures detect() {
  CpuFeatures f;
#if defined(__x86_64__) || defined(__i386__)
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (!__get_cpuid(0, &a, &b, &c, &d)) return f;
  const unsigned max_leaf = a;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return f;
  const auto bit = [](unsigned reg, int n) { return ((reg >> n) & 1u) != 0; };
  const bool sse = bit(d, 25) && bit(d, 26) && bit(c, 0) && bit(c, 9);                    // SSE, SSE2, SSE3, SSSE3
  f.sse4 = sse && bit(c, 19) && bit(c, 20) && bit(c, 1) && bit(c, 25);                     // SSE4.1, SSE4.2, CLMUL, AES
  const bool avx = bit(c, 28) && bit(c, 12) && bit(c, 29) && bit(c, 27);                   // AVX, FMA, F16C, OSXSAVE
  bool ymm_saved = false;
  if (avx) {
    unsigned lo = 0, hi = 0;
    __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    ymm_saved = (lo & 0x6u) == 0x6u;  // XMM and YMM state
  }
  bool leaf7 = false;
  if (max_leaf >= 7) {
    __cpuid_count(7, 0, a, b, c, d);
    leaf7 = bit(b, 3) && bit(b, 5) && bit(b, 8);  // BMI1, AVX2, BMI2
  }
  bool lzcnt = false;
  if (__get_cpuid(0x80000001u, &a, &b, &c, &d)) lzcnt = bit(c, 5);
  f.avx2 = f.sse4 && avx && ymm_saved && leaf7 && lzcnt;
#endif
  return f;
}

}  // namespace

const CpuFeatures& cpu_features() {
  static const CpuFeatures features = detect();
  return features;
}

}  // namespace sarnitex::support
