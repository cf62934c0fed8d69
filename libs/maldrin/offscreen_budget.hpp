#pragma once
// The memory that a page job's off-screen canvases may hold at once: soft
// masks, staged alpha masks, pattern cells and CMYK passes each render on a
// canvas of their own beside the page's. Together, while they live, they
// stay within 1 GiB; an off-screen render that does not fit stays empty and
// the page is marked as drawn incompletely.
//
// A page job runs on one thread from start to end, and every off-screen
// canvas of it lives inside that run, so the live canvases of the thread
// are those of its current job.
#include <cstdint>
#include <optional>

#include "fennic_cpu/canvas.hpp"

namespace sarnitex::maldrin {

inline constexpr std::uint64_t kOffscreenBudget = std::uint64_t{1} << 30;

// One live off-screen canvas's share of the budget: a fixed number of bytes
// (its pixel buffers) plus, once a canvas is attached, what that canvas
// records as it draws. Released when destroyed.
class OffscreenReservation {
 public:
  // Reserves `bytes`; none (and the page marked incomplete) when the bytes
  // do not fit beside the live canvases of this thread.
  static std::optional<OffscreenReservation> take(std::uint64_t bytes);

  OffscreenReservation(OffscreenReservation&& other) noexcept;
  OffscreenReservation& operator=(OffscreenReservation&&) = delete;
  OffscreenReservation(const OffscreenReservation&) = delete;
  ~OffscreenReservation();

  // Counts what `canvas` records from now on and limits its recording to
  // what the budget has left; the canvas must outlive the reservation or be
  // detached first.
  void attach(fennic_cpu::RenderCanvas& canvas);
  void detach();

 private:
  explicit OffscreenReservation(std::uint64_t id) : id_(id) {}
  std::uint64_t id_ = 0;
};

// Bytes the live off-screen canvases of this thread hold now, and what is
// left of the budget.
std::uint64_t offscreen_bytes_live();
std::uint64_t offscreen_bytes_left();

}  // namespace sarnitex::maldrin
