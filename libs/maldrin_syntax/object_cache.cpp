#include "maldrin_syntax/object_cache.hpp"

#include <exception>

namespace sarnitex::maldrin_syntax {

// ---------------------------------------------------------------- member tables

SyntaxObjectCache::Lookup SyntaxObjectCache::get(std::uint32_t number) const {
  std::lock_guard lock(mutex_);
  auto it = map_.find(SyntaxObjRef{number, 0});
  if (it == map_.end()) return {State::Absent, nullptr};
  if (!it->second) return {State::Empty, nullptr};
  return {State::Table, it->second};
}

SharedOffsets SyntaxObjectCache::insert(std::uint32_t number, const SharedOffsets& table) {
  std::lock_guard lock(mutex_);
  auto [it, inserted] = map_.try_emplace(SyntaxObjRef{number, 0}, table);
  return it->second;
}

// ---------------------------------------------------------------- resolver lock

std::optional<SyntaxResolverGuard> SyntaxResolverLock::acquire(std::uint32_t number, std::uint32_t generation) {
  const std::thread::id self = std::this_thread::get_id();
  std::unique_lock lock(mutex_);
  if (broken_) return std::nullopt;
  while (owner_ && *owner_ != self) {
    const std::uint32_t noted = wakeups_;
    wake_.wait(lock, [&] { return wakeups_ != noted; });
    if (broken_) return std::nullopt;
  }
  if (in_progress_.size() >= kMaxDepth) return std::nullopt;
  const SyntaxObjRef pair{number, generation};
  for (const auto& p : in_progress_)
    if (p == pair) return std::nullopt;
  if (in_progress_.capacity() < kMaxDepth) in_progress_.reserve(kMaxDepth);
  owner_ = self;
  in_progress_.push_back(pair);
  return SyntaxResolverGuard(this, std::uncaught_exceptions());
}

void SyntaxResolverLock::release(bool unwinding) {
  {
    std::lock_guard lock(mutex_);
    if (!in_progress_.empty()) in_progress_.pop_back();
    if (unwinding) broken_ = true;
    if (in_progress_.empty()) owner_.reset();
    ++wakeups_;  // wraps at 2^32
  }
  wake_.notify_all();
}

bool SyntaxResolverLock::broken() const {
  std::lock_guard lock(mutex_);
  return broken_;
}

std::size_t SyntaxResolverLock::depth() const {
  std::lock_guard lock(mutex_);
  return in_progress_.size();
}

void SyntaxResolverGuard::release() {
  if (!lock_) return;
  SyntaxResolverLock* lock = lock_;
  lock_ = nullptr;
  lock->release(std::uncaught_exceptions() > uncaught_);
}

std::optional<SyntaxResolverGuard> maldrin_resolver_lock_acquire(SyntaxResolverLock& lock, std::uint32_t number,
                                                                 std::uint32_t generation) {
  return lock.acquire(number, generation);
}

void maldrin_resolver_lock_release(SyntaxResolverGuard& guard) { guard.release(); }

// ---------------------------------------------------------------- decoded object streams

SyntaxObjectStreamStore::Slot* SyntaxObjectStreamStore::slot_for(SyntaxObjRef id) {
  std::lock_guard lock(mutex_);
  auto [it, inserted] = index_.try_emplace(id, next_);
  if (inserted) ++next_;
  const std::uint64_t s = it->second;
  // Slot s lives in bucket floor(log2(s + 1)) at position s + 1 - 2^k.
  const std::uint64_t k = static_cast<std::uint64_t>(std::bit_width(s + 1) - 1);
  if (k >= kBuckets) return nullptr;
  if (!buckets_[k]) buckets_[k] = std::make_unique<Slot[]>(std::size_t{1} << k);
  return &buckets_[k][s + 1 - (std::uint64_t{1} << k)];
}

bool SyntaxObjectStreamStore::reserve(std::uint64_t size) {
  std::uint64_t now = stored_.load(std::memory_order_relaxed);
  for (;;) {
    if (size > kMaxStoredBytes || now > kMaxStoredBytes - size) return false;
    if (stored_.compare_exchange_weak(now, now + size, std::memory_order_relaxed)) return true;
  }
}

}  // namespace sarnitex::maldrin_syntax
