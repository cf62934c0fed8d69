#pragma once
// Which vector instruction sets this processor and its operating system
// let the program run, read once from CPUID. The groups are those the SIMD
// kernels are compiled for: a group counts only when every extension its
// code may use is there.
namespace sarnitex::support {

struct CpuFeatures {
  // SSE up to SSE4.2, with SSSE3, CLMUL and AES.
  bool sse4 = false;
  // The SSE4 group plus AVX, AVX2, FMA, F16C, BMI1, BMI2 and LZCNT, with
  // the 256-bit registers saved by the operating system.
  bool avx2 = false;
};

const CpuFeatures& cpu_features();

}  // namespace sarnitex::support
