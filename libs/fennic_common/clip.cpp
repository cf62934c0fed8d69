#include "fennic_common/clip.hpp"

#include <algorithm>
#include <cstring>

namespace sarnitex::fennic_common {

void ClipContext::begin_push() { temp_storage.clear(); }

void ClipContext::finish_push(RectU16 bbox) {
  ClipData data;
  data.alpha_start = static_cast<std::uint32_t>(storage.alphas.size());
  data.strip_start = static_cast<std::uint32_t>(storage.strips.size());
  data.bbox = bbox;
  storage.strips.insert(storage.strips.end(), temp_storage.strips.begin(), temp_storage.strips.end());
  storage.alphas.insert(storage.alphas.end(), temp_storage.alphas.begin(), temp_storage.alphas.end());
  clip_stack.push_back(data);
}

void ClipContext::pop() {
  if (clip_stack.empty()) internal_error("clip stack underflowed");
  const ClipData data = clip_stack.back();
  clip_stack.pop_back();
  storage.strips.resize(data.strip_start);
  storage.alphas.resize(data.alpha_start);
}

std::optional<StripView> ClipContext::current() const {
  if (clip_stack.empty()) return std::nullopt;
  const ClipData& d = clip_stack.back();
  return StripView{std::span<const Strip>(storage.strips).subspan(d.strip_start),
                   std::span<const std::uint8_t>(storage.alphas).subspan(d.alpha_start), d.bbox};
}

namespace {

struct Span {
  std::uint16_t start = 0;
  std::uint16_t end = 0;
  bool full = false;
  std::uint32_t alpha = 0;  // index of the span's first column's bytes
};

// Reads one strip row of a list as a sequence of spans.
class RowReader {
 public:
  explicit RowReader(const StripView& v) : v_(v) {}

  // Moves to row r; false when the list has no strip in it.
  bool start_row(std::uint16_t r) {
    while (i_ < v_.strips.size() && v_.strips[i_].strip_y() < r) ++i_;
    if (i_ >= v_.strips.size()) return false;
    const Strip& s = v_.strips[i_];
    if (s.strip_y() != r || s.is_terminator()) return false;
    row_ = r;
    ended_ = false;
    n_queued_ = 0;
    head_ = 0;
    const Span a = alpha_span(i_);
    prev_end_ = a.end;
    if (a.end > a.start) queue(a);
    return true;
  }

  std::optional<Span> next() {
    while (head_ == n_queued_) {
      if (ended_) return std::nullopt;
      head_ = n_queued_ = 0;
      const std::size_t j = i_ + 1;
      if (j >= v_.strips.size() || v_.strips[j].strip_y() != row_) {
        ended_ = true;
        return std::nullopt;
      }
      i_ = j;
      const Strip& t = v_.strips[j];
      if (t.fill_gap() && prev_end_ < t.x) queue(Span{prev_end_, t.x, true, 0});
      if (t.is_terminator()) {
        ended_ = true;
      } else {
        const Span a = alpha_span(j);
        prev_end_ = a.end;
        if (a.end > a.start) queue(a);
      }
    }
    return q_[head_++];
  }

 private:
  void queue(const Span& s) { q_[n_queued_++] = s; }

  Span alpha_span(std::size_t i) const {
    const Strip& s = v_.strips[i];
    std::uint32_t w = 0;
    if (i + 1 < v_.strips.size()) {
      const std::uint32_t a0 = s.alpha_idx(), a1 = v_.strips[i + 1].alpha_idx();
      if (a1 < a0 || a1 > v_.alphas.size()) internal_error("strip coverage outside its alpha bytes");
      w = (a1 - a0) / 4;
    }
    return Span{s.x, static_cast<std::uint16_t>(s.x + w), false, s.alpha_idx()};
  }

  const StripView& v_;
  std::size_t i_ = 0;
  std::uint16_t row_ = 0;
  std::uint16_t prev_end_ = 0;
  bool ended_ = false;
  Span q_[2];
  int n_queued_ = 0;
  int head_ = 0;
};

class Writer {
 public:
  Writer(const detail::StripKernels& k, StripStorage& t) : k_(k), t_(t) {}

  void start_row(std::uint16_t r) {
    y_ = static_cast<std::uint16_t>(r * 4);
    open_ = false;
  }

  void overlap(std::uint16_t a, std::uint16_t b, const Span& cs, const Span& ps, const StripView& clip,
               const StripView& path) {
    if (cs.full && ps.full) {
      close();
      open_at(b, true);
      return;
    }
    if (!open_) {
      open_at(a, false);
    } else if (static_cast<std::uint32_t>(x_) + cols_ < a) {
      close();
      open_at(a, false);
    }
    const std::size_t n = std::size_t{4} * (b - a);
    const std::size_t at = t_.alphas.size();
    t_.alphas.resize(at + n);
    std::uint8_t* out = t_.alphas.data() + at;
    if (cs.full || ps.full) {
      const Span& s = cs.full ? ps : cs;
      const StripView& v = cs.full ? path : clip;
      const std::size_t from = s.alpha + std::size_t{4} * (a - s.start);
      if (from + n > v.alphas.size()) internal_error("strip coverage outside its alpha bytes");
      std::memcpy(out, v.alphas.data() + from, n);
    } else {
      const std::size_t cf = cs.alpha + std::size_t{4} * (a - cs.start);
      const std::size_t pf = ps.alpha + std::size_t{4} * (a - ps.start);
      if (cf + n > clip.alphas.size() || pf + n > path.alphas.size())
        internal_error("strip coverage outside its alpha bytes");
      k_.mul_alpha(clip.alphas.data() + cf, path.alphas.data() + pf, out, n);
    }
    cols_ += b - a;
  }

  void close() {
    if (!open_) return;
    t_.strips.push_back(Strip::make(x_, y_, alpha_idx_, gap_));
    open_ = false;
  }

 private:
  void open_at(std::uint16_t x, bool gap) {
    open_ = true;
    x_ = x;
    gap_ = gap;
    alpha_idx_ = t_.alphas.size();
    cols_ = 0;
    if (alpha_idx_ >= kMaxAlphaIdx) internal_error("`alpha_idx` too large");
  }

  const detail::StripKernels& k_;
  StripStorage& t_;
  std::uint16_t y_ = 0;
  bool open_ = false;
  std::uint16_t x_ = 0;
  bool gap_ = false;
  std::size_t alpha_idx_ = 0;
  std::uint32_t cols_ = 0;
};

}  // namespace

void intersect_strips(Level level, const StripView& clip, const StripView& path, StripStorage& target) {
  if (clip.strips.empty() || path.strips.empty()) return;
  const std::uint16_t first = std::max(clip.strips.front().strip_y(), path.strips.front().strip_y());
  const std::uint16_t last = std::min(clip.strips.back().strip_y(), path.strips.back().strip_y());
  RowReader cr(clip), pr(path);
  Writer w(detail::strip_kernels(level), target);
  for (std::uint32_t r = first; r <= last; ++r) {
    const auto row = static_cast<std::uint16_t>(r);
    const bool c_ok = cr.start_row(row);
    const bool p_ok = pr.start_row(row);
    if (!c_ok || !p_ok) continue;
    w.start_row(row);
    std::optional<Span> cs = cr.next(), ps = pr.next();
    while (cs && ps) {
      if (ps->start >= cs->end) {
        cs = cr.next();
      } else if (cs->start >= ps->end) {
        ps = pr.next();
      } else {
        const std::uint16_t a = std::max(cs->start, ps->start), b = std::min(cs->end, ps->end);
        w.overlap(a, b, *cs, *ps, clip, path);
        if (ps->end < cs->end)
          ps = pr.next();
        else
          cs = cr.next();
      }
    }
    w.close();
  }
  if (target.strips.empty() || !target.strips.back().is_terminator())
    target.strips.push_back(Strip::make(kTerminatorX, static_cast<std::uint16_t>(last * 4), target.alphas.size(), false));
}

}  // namespace sarnitex::fennic_common
