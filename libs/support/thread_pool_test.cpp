#include "support/thread_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <vector>

using namespace sarnitex::support;

TEST(ParallelFor, EveryIndexOnceWhateverTheWorkerCount) {
  for (unsigned workers : {1u, 2u, 8u, 0u}) {
    std::vector<int> hits(1000, 0);
    parallel_for(hits.size(), [&](std::size_t i) { hits[i] += static_cast<int>(i % 7) + 1; }, workers, "test");
    for (std::size_t i = 0; i < hits.size(); ++i) ASSERT_EQ(hits[i], static_cast<int>(i % 7) + 1) << workers;
  }
  parallel_for(0, [](std::size_t) { FAIL(); });
}

TEST(ParallelFor, AnExceptionReachesTheCallerAfterTheWorkersStop) {
  std::atomic<int> ran{0};
  EXPECT_THROW(parallel_for(
                   10000,
                   [&](std::size_t i) {
                     ran.fetch_add(1);
                     if (i == 17) throw std::runtime_error("boom");
                   },
                   4),
               std::runtime_error);
  EXPECT_GT(ran.load(), 0);
}
