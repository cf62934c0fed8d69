#pragma once
// A vector that keeps its first N elements inline, so that a small one
// allocates nothing; further elements go to the heap.
#include <array>
#include <cstddef>
#include <initializer_list>
#include <utility>
#include <vector>

namespace sarnitex::fennic_common {

template <class T, std::size_t N>
class SmallVec {
 public:
  SmallVec() = default;
  SmallVec(std::initializer_list<T> items) {
    for (const T& v : items) push_back(v);
  }

  std::size_t size() const { return n_ < N ? n_ : N + heap_.size(); }
  bool empty() const { return n_ == 0; }
  void push_back(const T& v) {
    if (n_ < N)
      inline_[n_] = v;
    else
      heap_.push_back(v);
    ++n_;
  }
  void push_back(T&& v) {
    if (n_ < N)
      inline_[n_] = std::move(v);
    else
      heap_.push_back(std::move(v));
    ++n_;
  }
  void pop_back() {
    if (n_ > N) heap_.pop_back();
    --n_;
  }
  T& operator[](std::size_t i) { return i < N ? inline_[i] : heap_[i - N]; }
  const T& operator[](std::size_t i) const { return i < N ? inline_[i] : heap_[i - N]; }
  T& front() { return (*this)[0]; }
  const T& front() const { return (*this)[0]; }
  T& back() { return (*this)[n_ - 1]; }
  const T& back() const { return (*this)[n_ - 1]; }
  void truncate(std::size_t len) {
    while (n_ > len) pop_back();
  }
  void clear() { truncate(0); }

 private:
  std::array<T, N> inline_{};
  std::vector<T> heap_;
  std::size_t n_ = 0;
};

}  // namespace sarnitex::fennic_common
