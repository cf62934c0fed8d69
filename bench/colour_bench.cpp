// Colour conversion speed: 16 Mpx through DeviceCMYK (the built-in
// profile) and through an ICC RGB profile, each next to cmsDoTransform of
// a transform made the same way over the same buffer (goal: ours at most
// 1.05 times the engine's); CalRGB and Lab colours four at a time next to
// one at a time (goal: at least twice as fast); and the time of one
// evaluation of typical tint transforms of each function type.
#include <benchmark/benchmark.h>
#include <lcms2.h>

#include <memory>
#include <string>
#include <vector>

#include "maldrin_interpret/color_convert.hpp"
#include "maldrin_interpret/icc.hpp"
#include "maldrin_syntax/resolve.hpp"
#include "maldrin_syntax/test_support.hpp"

namespace {

namespace mi = sarnitex::maldrin_interpret;
namespace ms = sarnitex::maldrin_syntax;
using sarnitex::support::ByteView;

constexpr std::size_t kPixels = std::size_t{16} << 20;

std::vector<std::uint8_t> pattern(std::size_t bytes) {
  std::vector<std::uint8_t> v(bytes);
  std::uint32_t x = 12345;
  for (auto& b : v) {
    x = x * 1103515245u + 12345u;
    b = static_cast<std::uint8_t>(x >> 24);
  }
  return v;
}

std::string rgb_profile() {
  cmsCIExyY white = {0.3127, 0.3290, 1.0};
  cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}};
  cmsToneCurve* curve = cmsBuildGamma(nullptr, 1.8);
  cmsToneCurve* curves[3] = {curve, curve, curve};
  cmsHPROFILE p = cmsCreateRGBProfile(&white, &primaries, curves);
  cmsFreeToneCurve(curve);
  cmsUInt32Number size = 0;
  cmsSaveProfileToMem(p, nullptr, &size);
  std::string bytes(size, '\0');
  cmsSaveProfileToMem(p, bytes.data(), &size);
  cmsCloseProfile(p);
  return bytes;
}

// The engine's transform of the profile to sRGB, made as the library does.
cmsHTRANSFORM engine_transform(ByteView profile, cmsUInt32Number in_format) {
  cmsHPROFILE p = cmsOpenProfileFromMem(profile.data(), static_cast<cmsUInt32Number>(profile.size()));
  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  cmsHTRANSFORM t = cmsCreateTransform(p, in_format, srgb, TYPE_RGB_8, INTENT_PERCEPTUAL, cmsFLAGS_NOCACHE);
  cmsCloseProfile(srgb);
  cmsCloseProfile(p);
  return t;
}

void BM_DeviceCmyk(benchmark::State& state) {
  const auto src = pattern(kPixels * 4);
  std::vector<std::uint8_t> dst(kPixels * 3);
  const auto space = mi::ColorSpace::device_cmyk();
  for (auto _ : state) {
    mi::convert_bytes_to_rgb8(*space, src, dst);
    benchmark::DoNotOptimize(dst.data());
  }
  state.SetItemsProcessed(state.iterations() * kPixels);
}
BENCHMARK(BM_DeviceCmyk)->Unit(benchmark::kMillisecond);

void BM_DeviceCmykEngine(benchmark::State& state) {
  const auto src = pattern(kPixels * 4);
  std::vector<std::uint8_t> dst(kPixels * 3);
  cmsHTRANSFORM t = engine_transform(mi::builtin_cmyk_profile_data(), TYPE_CMYK_8);
  for (auto _ : state) {
    cmsDoTransform(t, src.data(), dst.data(), kPixels);
    benchmark::DoNotOptimize(dst.data());
  }
  cmsDeleteTransform(t);
  state.SetItemsProcessed(state.iterations() * kPixels);
}
BENCHMARK(BM_DeviceCmykEngine)->Unit(benchmark::kMillisecond);

void BM_IccRgb(benchmark::State& state) {
  const std::string profile = rgb_profile();
  const auto p = mi::IccProfile::parse(sarnitex::support::as_bytes(profile), 3);
  const auto src = pattern(kPixels * 3);
  std::vector<std::uint8_t> dst(kPixels * 3);
  const mi::ColorSpace space{mi::IccBased{p}};
  for (auto _ : state) {
    mi::convert_bytes_to_rgb8(space, src, dst);
    benchmark::DoNotOptimize(dst.data());
  }
  state.SetItemsProcessed(state.iterations() * kPixels);
}
BENCHMARK(BM_IccRgb)->Unit(benchmark::kMillisecond);

void BM_IccRgbEngine(benchmark::State& state) {
  const std::string profile = rgb_profile();
  const auto src = pattern(kPixels * 3);
  std::vector<std::uint8_t> dst(kPixels * 3);
  cmsHTRANSFORM t = engine_transform(sarnitex::support::as_bytes(profile), TYPE_RGB_8);
  for (auto _ : state) {
    cmsDoTransform(t, src.data(), dst.data(), kPixels);
    benchmark::DoNotOptimize(dst.data());
  }
  cmsDeleteTransform(t);
  state.SetItemsProcessed(state.iterations() * kPixels);
}
BENCHMARK(BM_IccRgbEngine)->Unit(benchmark::kMillisecond);

// Colour spaces and functions read from a small document.
struct Objects {
  ms::testing::TestDoc doc;
  ms::SyntaxDocument built;
  std::vector<std::unique_ptr<std::string>> texts;
  ms::SyntaxObject parse(const std::string& text) {
    if (!built) built = doc.build();
    texts.push_back(std::make_unique<std::string>(text));
    ms::SyntaxReader r(sarnitex::support::as_bytes(*texts.back()));
    return r.parse_object(built.context()).value_or(ms::SyntaxObject());
  }
};

// 4096 colours per call, four at a time (`convert_to_rgb8`) or one at a
// time (the reference the four-colour path is held to).
void convert_many(benchmark::State& state, const std::string& text, bool four = true) {
  Objects o;
  const auto space = mi::ColorSpace::parse(o.parse(text), mi::new_interpreter_cache(), 0);
  const auto src = pattern(4096 * 3);
  std::vector<float> floats(src.size());
  for (std::size_t i = 0; i < src.size(); ++i) floats[i] = src[i] / 255.0f * (text.starts_with("[/Lab") ? 100 : 1);
  std::vector<std::uint8_t> dst(4096 * 3);
  for (auto _ : state) {
    if (four)
      mi::convert_to_rgb8(*space, floats, dst, false);
    else
      mi::four_wide::convert_one_at_a_time(*space, floats, dst, false);
    benchmark::DoNotOptimize(dst.data());
  }
  state.SetItemsProcessed(state.iterations() * 4096);
}

void BM_CalRgb(benchmark::State& state) {
  convert_many(state, "[/CalRGB << /WhitePoint [0.9505 1 1.089] /Gamma [2.2 2.2 2.2] >>]");
}
BENCHMARK(BM_CalRgb);
void BM_CalRgbOneAtATime(benchmark::State& state) {
  convert_many(state, "[/CalRGB << /WhitePoint [0.9505 1 1.089] /Gamma [2.2 2.2 2.2] >>]", false);
}
BENCHMARK(BM_CalRgbOneAtATime);
void BM_Lab(benchmark::State& state) { convert_many(state, "[/Lab << /WhitePoint [0.9642 1 0.8249] >>]"); }
BENCHMARK(BM_Lab);
void BM_LabOneAtATime(benchmark::State& state) {
  convert_many(state, "[/Lab << /WhitePoint [0.9642 1 0.8249] >>]", false);
}
BENCHMARK(BM_LabOneAtATime);

void evaluate(benchmark::State& state, const std::string& text, std::size_t inputs) {
  Objects o;
  const auto f = mi::Function::create(o.parse(text));
  if (!f) {
    state.SkipWithError("the function does not parse");
    return;
  }
  mi::FunctionValues in;
  for (std::size_t i = 0; i < inputs; ++i) in.push_back(0.37f);
  for (auto _ : state) benchmark::DoNotOptimize(f->eval(in));
}

void BM_TintSampled(benchmark::State& state) {
  std::string data;
  for (int i = 0; i < 256 * 4; ++i) data += static_cast<char>(i * 7);
  Objects o;
  o.doc.object(1, "<< /FunctionType 0 /Domain [0 1] /Range [0 1 0 1 0 1 0 1] /Size [256] /BitsPerSample 8 /Length " +
                      std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream");
  o.built = o.doc.build();
  auto object = ms::resolve_object<ms::SyntaxObject>(o.built.context(), ms::SyntaxObjRef{1, 0});
  const auto f = mi::Function::create(object.value());
  mi::FunctionValues in;
  in.push_back(0.37f);
  for (auto _ : state) benchmark::DoNotOptimize(f->eval(in));
}
BENCHMARK(BM_TintSampled);
void BM_TintExponential(benchmark::State& state) {
  evaluate(state, "<< /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [0.1 0.9 0.2 0.05] /N 1 >>", 1);
}
BENCHMARK(BM_TintExponential);
void BM_TintStitching(benchmark::State& state) {
  evaluate(state,
           "<< /FunctionType 3 /Domain [0 1] /Bounds [0.5] /Encode [0 1 0 1] /Functions ["
           "<< /FunctionType 2 /Domain [0 1] /C0 [0 0 0] /C1 [1 0 0] /N 1 >> "
           "<< /FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [1 1 0] /N 1 >>] >>",
           1);
}
BENCHMARK(BM_TintStitching);
void BM_TintPostScript(benchmark::State& state) {
  Objects o;
  const std::string program = "{ dup 0.1 mul exch dup 0.9 mul exch dup 0.2 mul exch 0.05 mul }";
  o.doc.object(1, "<< /FunctionType 4 /Domain [0 1] /Range [0 1 0 1 0 1 0 1] /Length " +
                      std::to_string(program.size()) + " >>\nstream\n" + program + "\nendstream");
  o.built = o.doc.build();
  auto object = ms::resolve_object<ms::SyntaxObject>(o.built.context(), ms::SyntaxObjRef{1, 0});
  const auto f = mi::Function::create(object.value());
  mi::FunctionValues in;
  in.push_back(0.37f);
  for (auto _ : state) benchmark::DoNotOptimize(f->eval(in));
}
BENCHMARK(BM_TintPostScript);

}  // namespace
