#include "support/cpu_features.hpp"

#include <gtest/gtest.h>

namespace sarnitex::support {
namespace {

// The compiler's own CPU model agrees on every extension it can name, and
// the wider group never stands without the narrower one.
TEST(CpuFeatures, AgreeWithTheCompilersCpuModel) {
  const CpuFeatures& f = cpu_features();
  __builtin_cpu_init();
  const bool sse4 = __builtin_cpu_supports("ssse3") && __builtin_cpu_supports("sse4.1") &&
                    __builtin_cpu_supports("sse4.2") && __builtin_cpu_supports("pclmul") &&
                    __builtin_cpu_supports("aes");
  const bool avx2 = sse4 && __builtin_cpu_supports("avx") && __builtin_cpu_supports("avx2") &&
                    __builtin_cpu_supports("fma") && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2");
  EXPECT_EQ(f.sse4, sse4);
  // F16C and LZCNT are not named by every compiler: a yes must agree.
  if (f.avx2) { EXPECT_TRUE(avx2); }
  if (f.avx2) { EXPECT_TRUE(f.sse4); }
  EXPECT_EQ(&f, &cpu_features());
}

}  // namespace
}  // namespace sarnitex::support
