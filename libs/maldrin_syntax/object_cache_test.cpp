#include "maldrin_syntax/object_cache.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

namespace sarnitex::maldrin_syntax {
namespace {

using State = SyntaxObjectCache::State;

SharedOffsets table_of(std::uint32_t number) {
  auto t = std::make_shared<SyntaxObjectStreamOffsets>();
  t->members.push_back({number, 0});
  return t;
}

TEST(ObjectCache, FirstEntryStoredWins) {
  SyntaxObjectCache cache;
  EXPECT_EQ(cache.get(9).state, State::Absent);

  // The empty marker is present and empty, not absent.
  EXPECT_EQ(cache.insert(9, nullptr), nullptr);
  EXPECT_EQ(cache.get(9).state, State::Empty);
  EXPECT_EQ(cache.insert(9, table_of(1)), nullptr);
  EXPECT_EQ(cache.get(9).state, State::Empty);

  SharedOffsets first = table_of(1);
  EXPECT_EQ(cache.insert(10, first), first);
  std::weak_ptr<const SyntaxObjectStreamOffsets> loser;
  {
    SharedOffsets second = table_of(2);
    loser = second;
    EXPECT_EQ(cache.insert(10, second), first);
    EXPECT_EQ(cache.insert(10, nullptr), first);
  }
  EXPECT_TRUE(loser.expired());  // freed once its caller let go
  auto hit = cache.get(10);
  EXPECT_EQ(hit.state, State::Table);
  EXPECT_EQ(hit.table, first);
}

TEST(ResolverLock, RefusesCyclesAndNestingBeyond64) {
  SyntaxResolverLock lock;
  {
    auto a = lock.acquire(7, 0);
    ASSERT_TRUE(a);
    EXPECT_FALSE(lock.acquire(7, 0));  // the same pair on this thread: a cycle
    auto b = lock.acquire(7, 1);
    EXPECT_TRUE(b);
    EXPECT_EQ(lock.depth(), 2u);
  }
  EXPECT_EQ(lock.depth(), 0u);

  std::vector<SyntaxResolverGuard> held;
  for (std::uint32_t i = 0; i < 64; ++i) {
    auto g = lock.acquire(100 + i, 0);
    ASSERT_TRUE(g) << i;
    held.push_back(std::move(*g));
  }
  EXPECT_FALSE(lock.acquire(1000, 0));
  held.pop_back();
  EXPECT_TRUE(lock.acquire(1000, 0));
  EXPECT_FALSE(lock.broken());
}

TEST(ResolverLock, AnotherThreadWaitsUntilEveryLevelIsReleased) {
  SyntaxResolverLock lock;
  auto outer = lock.acquire(1, 0);
  auto inner = lock.acquire(2, 0);
  std::atomic<bool> entered{false};
  std::thread b([&] {
    auto g = lock.acquire(3, 0);
    EXPECT_TRUE(g);
    entered = true;
  });
  // Give B every chance to get in early; it must not.
  for (int i = 0; i < 50 && !entered; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  inner->release();
  for (int i = 0; i < 50 && !entered; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_FALSE(entered);
  outer->release();
  b.join();
  EXPECT_TRUE(entered);
}

TEST(ResolverLock, AReleaseDuringUnwindingBreaksTheLockForEveryone) {
  SyntaxResolverLock lock;
  std::atomic<bool> waiting{false};
  std::optional<bool> waiter_got;
  auto holder = lock.acquire(5, 0);
  ASSERT_TRUE(holder);
  std::thread waiter([&] {
    waiting = true;
    waiter_got = lock.acquire(6, 0).has_value();
  });
  while (!waiting) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  try {
    auto guard = std::move(*holder);
    holder.reset();
    throw std::runtime_error("escapes");
  } catch (const std::runtime_error&) {
  }
  waiter.join();
  EXPECT_TRUE(lock.broken());
  EXPECT_EQ(waiter_got, false);
  EXPECT_FALSE(lock.acquire(8, 0));  // a new pair on a free lock
  EXPECT_EQ(lock.depth(), 0u);
}

TEST(ObjectStreamStore, SlotsAreNumberedDenselyAndNeverMove) {
  SyntaxObjectStreamStore store;
  auto* a = store.slot_for({10, 0});
  auto* b = store.slot_for({11, 0});
  auto* c = store.slot_for({12, 0});
  EXPECT_EQ(store.slot_for({10, 0}), a);
  for (std::uint32_t i = 0; i < 1000; ++i) store.slot_for({100 + i, 0});
  EXPECT_EQ(store.slot_for({11, 0}), b);
  EXPECT_EQ(store.slot_for({12, 0}), c);
  EXPECT_NE(a, b);
  EXPECT_FALSE(a->filled.load());
}

TEST(ObjectKeyHash, IsTheMultiplyRotateHash) {
  // With generation 0 the hash is (number * 0x1427bb2d3769b199) rotated
  // left by 26 bits.
  for (std::uint32_t n : {0u, 1u, 12345u, 0xFFFFFFFFu}) {
    const std::uint64_t expected = std::rotl(std::uint64_t{n} * 0x1427bb2d3769b199ull, 26);
    EXPECT_EQ(object_key_hash(n, 0), expected) << n;
  }
  EXPECT_NE(object_key_hash(1, 0), object_key_hash(0, 1));
}

}  // namespace
}  // namespace sarnitex::maldrin_syntax
