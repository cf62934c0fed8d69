#include "maldrin/offscreen_budget.hpp"

#include <algorithm>
#include <vector>

#include "maldrin_interpret/thread_state.hpp"

namespace sarnitex::maldrin {

namespace {

struct Entry {
  std::uint64_t id = 0;
  std::uint64_t bytes = 0;
  const fennic_cpu::RenderCanvas* canvas = nullptr;
};

struct LiveCanvases {
  std::vector<Entry> entries;
  std::uint64_t next_id = 1;

  Entry* find(std::uint64_t id) {
    for (Entry& e : entries)
      if (e.id == id) return &e;
    return nullptr;
  }
};

thread_local LiveCanvases live_canvases;

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return a > ~b ? ~std::uint64_t{0} : a + b; }

}  // namespace

std::uint64_t offscreen_bytes_live() {
  std::uint64_t total = 0;
  for (const Entry& e : live_canvases.entries) {
    total = saturating_add(total, e.bytes);
    if (e.canvas) total = saturating_add(total, e.canvas->dispatcher().counted_bytes());
  }
  return total;
}

std::uint64_t offscreen_bytes_left() {
  const std::uint64_t live = offscreen_bytes_live();
  return live >= kOffscreenBudget ? 0 : kOffscreenBudget - live;
}

std::optional<OffscreenReservation> OffscreenReservation::take(std::uint64_t bytes) {
  if (bytes > offscreen_bytes_left()) {
    maldrin_interpret::interpreter_thread_state().limit_reached = true;
    return std::nullopt;
  }
  const std::uint64_t id = live_canvases.next_id++;
  live_canvases.entries.push_back({id, bytes, nullptr});
  return OffscreenReservation(id);
}

OffscreenReservation::OffscreenReservation(OffscreenReservation&& other) noexcept : id_(other.id_) { other.id_ = 0; }

OffscreenReservation::~OffscreenReservation() {
  if (id_ == 0) return;
  auto& v = live_canvases.entries;
  v.erase(std::remove_if(v.begin(), v.end(), [&](const Entry& e) { return e.id == id_; }), v.end());
}

void OffscreenReservation::attach(fennic_cpu::RenderCanvas& canvas) {
  Entry* e = live_canvases.find(id_);
  if (!e) return;
  // The canvas counts its own recording from its first byte; it may record
  // what is left beside everything else that lives now.
  canvas.set_max_coverage(offscreen_bytes_left());
  e->canvas = &canvas;
}

void OffscreenReservation::detach() {
  if (Entry* e = live_canvases.find(id_)) e->canvas = nullptr;
}

}  // namespace sarnitex::maldrin
