// Writes the built-in CMYK profile as a C++ source file: a version 2.1
// input profile from CMYK to Lab whose 16-bit table (6 points per input)
// interpolates press-like sRGB colours between the corners of the CMYK
// cube and converts them to D50 Lab.
//   cmyk_profile_gen OUT.cpp
#include <lcms2.h>

#include <array>
#include <cstdio>
#include <vector>

namespace {

constexpr int kGrid = 6;
constexpr int kInputEntries = 48;

// sRGB of the cube corners, indexed by the bits C M Y K (C the highest).
constexpr std::array<unsigned, 16> kCorners = {
    0xFFFFFF,  // 0000
    0x231F20,  // 0001
    0xFFF200,  // 0010
    0x1C1A00,  // 0011
    0xEC008C,  // 0100
    0x240000,  // 0101
    0xED1C24,  // 0110
    0x220000,  // 0111
    0x00ADEF,  // 1000
    0x000F24,  // 1001
    0x00A650,  // 1010
    0x001300,  // 1011
    0x2E3192,  // 1100
    0x000002,  // 1101
    0x363639,  // 1110
    0x000000,  // 1111
};

// Multilinear interpolation of the corners at (c, m, y, k), 0..1 each.
std::array<double, 3> srgb_at(const double cmyk[4]) {
  std::array<double, 3> rgb{0, 0, 0};
  for (int corner = 0; corner < 16; ++corner) {
    double weight = 1;
    for (int i = 0; i < 4; ++i) {
      const bool on = (corner >> (3 - i)) & 1;
      weight *= on ? cmyk[i] : 1 - cmyk[i];
    }
    const unsigned hex = kCorners[corner];
    rgb[0] += weight * ((hex >> 16) & 255) / 255.0;
    rgb[1] += weight * ((hex >> 8) & 255) / 255.0;
    rgb[2] += weight * (hex & 255) / 255.0;
  }
  return rgb;
}

struct Sampler {
  cmsHTRANSFORM to_lab;
};

cmsInt32Number sample(const cmsUInt16Number in[], cmsUInt16Number out[], void* cargo) {
  const auto* s = static_cast<const Sampler*>(cargo);
  double cmyk[4];
  for (int i = 0; i < 4; ++i) cmyk[i] = in[i] / 65535.0;
  const std::array<double, 3> rgb = srgb_at(cmyk);
  cmsCIELab lab;
  cmsDoTransform(s->to_lab, rgb.data(), &lab, 1);
  // Version 2 tables carry the older Lab encoding.
  cmsFloat2LabEncodedV2(out, &lab);
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: cmyk_profile_gen OUT.cpp\n", stderr);
    return 2;
  }
  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  cmsHPROFILE lab_d50 = cmsCreateLab4Profile(cmsD50_xyY());
  Sampler sampler{cmsCreateTransform(srgb, TYPE_RGB_DBL, lab_d50, TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC, 0)};

  cmsHPROFILE p = cmsCreateProfilePlaceholder(nullptr);
  cmsSetProfileVersion(p, 2.1);
  cmsSetDeviceClass(p, cmsSigInputClass);
  cmsSetColorSpace(p, cmsSigCmykData);
  cmsSetPCS(p, cmsSigLabData);
  cmsSetHeaderRenderingIntent(p, INTENT_PERCEPTUAL);

  cmsMLU* desc = cmsMLUalloc(nullptr, 1);
  cmsMLUsetASCII(desc, "en", "US", "uCMY");
  cmsWriteTag(p, cmsSigProfileDescriptionTag, desc);
  cmsMLU* text = cmsMLUalloc(nullptr, 1);
  cmsMLUsetASCII(text, "en", "US", "PD");
  cmsWriteTag(p, cmsSigCopyrightTag, text);
  cmsWriteTag(p, cmsSigMediaWhitePointTag, cmsD50_XYZ());

  cmsPipeline* lut = cmsPipelineAlloc(nullptr, 4, 3);
  std::vector<cmsUInt16Number> ramp(kInputEntries);
  for (int i = 0; i < kInputEntries; ++i) ramp[i] = static_cast<cmsUInt16Number>((i * 65535 + (kInputEntries - 1) / 2) / (kInputEntries - 1));
  cmsToneCurve* in_curves[4];
  for (auto& c : in_curves) c = cmsBuildTabulatedToneCurve16(nullptr, kInputEntries, ramp.data());
  const cmsUInt16Number out_ramp[2] = {0, 65535};
  cmsToneCurve* out_curves[3];
  for (auto& c : out_curves) c = cmsBuildTabulatedToneCurve16(nullptr, 2, out_ramp);
  cmsStage* clut = cmsStageAllocCLut16bit(nullptr, kGrid, 4, 3, nullptr);
  cmsStageSampleCLut16bit(clut, sample, &sampler, 0);
  cmsPipelineInsertStage(lut, cmsAT_END, cmsStageAllocToneCurves(nullptr, 4, in_curves));
  cmsPipelineInsertStage(lut, cmsAT_END, clut);
  cmsPipelineInsertStage(lut, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, out_curves));
  cmsWriteTag(p, cmsSigAToB0Tag, lut);

  cmsUInt32Number size = 0;
  if (!cmsSaveProfileToMem(p, nullptr, &size)) return 1;
  std::vector<unsigned char> bytes(size);
  if (!cmsSaveProfileToMem(p, bytes.data(), &size)) return 1;
  cmsPipelineFree(lut);
  for (auto* c : in_curves) cmsFreeToneCurve(c);
  for (auto* c : out_curves) cmsFreeToneCurve(c);
  cmsMLUfree(desc);
  cmsMLUfree(text);
  cmsCloseProfile(p);
  cmsDeleteTransform(sampler.to_lab);
  cmsCloseProfile(lab_d50);
  cmsCloseProfile(srgb);

  std::FILE* out = std::fopen(argv[1], "w");
  if (!out) return 1;
  std::fputs("// Made by cmyk_profile_gen at build time.\n#include <cstddef>\n"
             "namespace sarnitex::maldrin_interpret {\nextern const unsigned char kBuiltinCmykProfile[] = {", out);
  for (cmsUInt32Number i = 0; i < size; ++i) std::fprintf(out, "%s%u", i == 0 ? "\n" : (i % 24 ? "," : ",\n"), bytes[i]);
  std::fprintf(out, "};\nextern const std::size_t kBuiltinCmykProfileSize = %u;\n}\n", size);
  return std::fclose(out) == 0 ? 0 : 1;
}
