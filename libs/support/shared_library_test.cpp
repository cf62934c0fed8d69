#include "support/shared_library.hpp"

#include <gtest/gtest.h>

#include <zlib.h>

namespace sarnitex::support {
namespace {

TEST(OnDemandLibrary, OpensOnFirstUseAndFindsFunctions) {
  OnDemandLibrary zlib("libz.so.1");
  EXPECT_EQ(zlib.failure(), "");
  ASSERT_TRUE(zlib.available());
  auto version = zlib.fn<decltype(&::zlibVersion)>("zlibVersion");
  ASSERT_NE(version, nullptr);
  EXPECT_STREQ(version(), zlibVersion());
  EXPECT_EQ(zlib.symbol("no_such_function_here"), nullptr);
}

TEST(OnDemandLibrary, AMissingLibraryGivesNoFunctionsAndSaysWhy) {
  OnDemandLibrary missing("libsarnitex-absent.so.0");
  EXPECT_FALSE(missing.available());
  EXPECT_EQ(missing.symbol("anything"), nullptr);
  EXPECT_NE(missing.failure().find("libsarnitex-absent.so.0"), std::string::npos) << missing.failure();
}

}  // namespace
}  // namespace sarnitex::support
