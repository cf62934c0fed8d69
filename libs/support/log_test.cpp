#include "support/log.hpp"

#include <gtest/gtest.h>

using namespace sarnitex::support;

TEST(Log, NothingIsRecordedWithoutASinkAndACaptureSeesTargets) {
  EXPECT_FALSE(log_enabled());
  log_warn("corvane::reader", "dropped");
  {
    ScopedCapture capture;
    EXPECT_TRUE(log_enabled());
    log_warn("corvane::reader", "first");
    log_info("maldrin::renderer", "second");
    EXPECT_EQ(capture.sink().messages("corvane::reader"), std::vector<std::string>{"first"});
    ASSERT_EQ(capture.sink().records().size(), 2u);
    EXPECT_EQ(capture.sink().records()[1].level, LogLevel::Info);
  }
  EXPECT_FALSE(log_enabled());
}
