#pragma once
// Test helpers of the fine stage.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "fennic_common/testing_raster.hpp"
#include "fennic_common/types.hpp"

namespace sarnitex::fennic_cpu::testing {

using fennic_common::testing::LevelTest;

// Runs `f` and checks that it stops with the internal error `text`.
inline void expect_internal_error(const std::function<void()>& f, const std::string& text) {
  try {
    f();
    ADD_FAILURE() << "no internal error; expected \"" << text << "\"";
  } catch (const fennic_common::InternalError& e) {
    EXPECT_EQ(std::string(e.what()), text);
  }
}

}  // namespace sarnitex::fennic_cpu::testing
