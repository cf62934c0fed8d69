#pragma once
// ICC profiles made for tests with the colour-management engine.
#include <lcms2.h>

#include <string>

namespace sarnitex::maldrin_interpret::testing {

inline std::string save_profile(cmsHPROFILE p) {
  cmsUInt32Number size = 0;
  cmsSaveProfileToMem(p, nullptr, &size);
  std::string bytes(size, '\0');
  cmsSaveProfileToMem(p, bytes.data(), &size);
  cmsCloseProfile(p);
  return bytes;
}

// Gray with gamma 2.2 on a D50 white.
inline std::string gray_profile() {
  cmsToneCurve* curve = cmsBuildGamma(nullptr, 2.2);
  cmsHPROFILE p = cmsCreateGrayProfile(cmsD50_xyY(), curve);
  cmsFreeToneCurve(curve);
  return save_profile(p);
}

// RGB with the sRGB primaries and white but a gamma of 1.8: no sRGB model.
inline std::string rgb_profile() {
  cmsCIExyY white = {0.3127, 0.3290, 1.0};
  cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}};
  cmsToneCurve* curve = cmsBuildGamma(nullptr, 1.8);
  cmsToneCurve* curves[3] = {curve, curve, curve};
  cmsHPROFILE p = cmsCreateRGBProfile(&white, &primaries, curves);
  cmsFreeToneCurve(curve);
  return save_profile(p);
}

// The engine's own sRGB profile whose header names the device model "sRGB".
inline std::string srgb_model_profile() {
  cmsHPROFILE p = cmsCreate_sRGBProfile();
  cmsSetHeaderModel(p, 0x73524742);  // "sRGB"
  return save_profile(p);
}

// A profile whose data colour space is Lab (an identity to the Lab PCS).
inline std::string lab_profile() { return save_profile(cmsCreateLab4Profile(nullptr)); }

}  // namespace sarnitex::maldrin_interpret::testing
