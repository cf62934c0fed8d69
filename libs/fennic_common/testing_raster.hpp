#pragma once
// Test helpers: a fixture that runs a test once per level (a level this
// processor lacks is reported as skipped), and the coverage helpers.
#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "fennic_common/strip.hpp"
#include "fennic_common/testing_coverage.hpp"
#include "fennic_common/types.hpp"

namespace sarnitex::fennic_common::testing {

class LevelTest : public ::testing::TestWithParam<Level::Value> {
 protected:
  void SetUp() override {
    if (!Level::supported(level())) GTEST_SKIP() << "this processor lacks level " << level().name();
  }
  Level level() const { return Level(GetParam()); }
};

inline std::string level_param_name(const ::testing::TestParamInfo<Level::Value>& info) {
  return Level(info.param).name();
}

#define SARNITEX_ALL_LEVELS(Suite)                                                                              \
  INSTANTIATE_TEST_SUITE_P(Levels, Suite,                                                                       \
                           ::testing::Values(::sarnitex::fennic_common::Level::Fallback,                        \
                                             ::sarnitex::fennic_common::Level::Sse4_2,                          \
                                             ::sarnitex::fennic_common::Level::Avx2),                           \
                           ::sarnitex::fennic_common::testing::level_param_name)

}  // namespace sarnitex::fennic_common::testing
