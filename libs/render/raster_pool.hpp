#pragma once
// The raster worker pool of an open document: background threads that take
// page jobs from a bounded page cache, render them from one shared parse of
// the document and store the results back in the cache.
//
// Nothing is detached: releasing a pool never waits for a busy worker (it
// cancels the workers' jobs, disconnects their token channels and hands the
// thread handles to a process-wide reaper, which joins each worker as it
// ends); a program's main calls drain_raster_workers() before returning so
// no worker still runs while static objects are destroyed. Workers hold only
// shared state.
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "render/page_job.hpp"
#include "render/render_document.hpp"
#include "support/bytes.hpp"

namespace sarnitex::render {

struct OpenedSyntaxDocument;

using SharedFlag = std::shared_ptr<std::atomic<bool>>;

// Hashes the fields that make two PageRenderOptions the same job.
struct PageJobKeyHash {
  std::size_t operator()(const PageRenderOptions& o) const;
};

// --- the page cache --------------------------------------------------------

struct RenderCacheEntry {
  PageRenderOptions options;
  PageRenderResult result;
  std::uint64_t cost = 0;
  // Every flag must still be true when the entry is stored.
  std::vector<SharedFlag> validity;
};

// The estimated memory cost of a result (saturating).
std::uint64_t result_cost(const PageRenderResult& result);

class RenderCache {
 public:
  static constexpr std::uint64_t kMaxBytes = 33'554'432;
  static constexpr std::uint64_t kMaxEntries = 32;

  // Under the lock: the key is wanted while the cache is open and `wanted`
  // holds it; an unwanted key leaves `in_progress`.
  bool still_wanted(const PageRenderOptions& key);
  // Stores a finished job; waits in 25 ms steps while the cache is full.
  // True when the cache is closed.
  bool publish(RenderCacheEntry entry);
  // Gives a taken job back to `pending` (takes the lock).
  void put_back(const PageRenderOptions& key);
  // Nothing is taken or stored afterwards; waiting and stored results go.
  void close();

  // Feeding and draining. Records a job its user wants (a lower priority
  // number is more urgent) and queues it unless it is already queued,
  // taken or finished. False when the cache is closed.
  bool want(const PageRenderOptions& key, std::uint64_t priority);
  // The job a worker may take: the last of `pending`, while the cache is
  // open and below its limits; it joins `in_progress`.
  std::optional<PageRenderOptions> take_job();
  // The oldest finished result (its job is then no longer wanted); waits
  // while jobs are wanted and nothing is finished. None when nothing is
  // wanted any more or the cache closed.
  std::optional<PageRenderResult> take_finished();
  // True while any job is wanted and the cache is open.
  bool has_wanted();
  // The job is no longer wanted: it leaves `pending` and `finished`, and a
  // worker that has taken it drops it or its result.
  void forget(const PageRenderOptions& key);

  // A look at the state, for tests and diagnostics.
  struct Counts {
    std::size_t pending = 0, finished = 0, wanted = 0, in_progress = 0;
    std::uint64_t bytes = 0;
    bool closed = false;
  };
  Counts counts();
  std::vector<PageRenderOptions> pending_jobs();
  std::vector<PageRenderOptions> finished_jobs();

 private:
  void put_back_locked(const PageRenderOptions& key);

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<PageRenderOptions> pending_;  // falling priority numbers; taken from the end
  std::deque<RenderCacheEntry> finished_;
  std::unordered_map<PageRenderOptions, std::uint64_t, PageJobKeyHash> wanted_;
  std::unordered_set<PageRenderOptions, PageJobKeyHash> in_progress_;
  std::uint64_t bytes_ = 0;
  bool closed_ = false;
};

// --- token channels ----------------------------------------------------------

// A channel of capacity 1 carrying empty tokens, with one sending end.
struct TokenChannelState {
  std::mutex mutex;
  std::condition_variable changed;
  bool token = false;
  bool connected = true;
};

class TokenSender {
 public:
  explicit TokenSender(std::shared_ptr<TokenChannelState> state) : state_(std::move(state)) {}
  TokenSender(TokenSender&&) noexcept = default;
  TokenSender& operator=(TokenSender&&) noexcept;
  ~TokenSender();
  // Leaves a token unless one is already waiting.
  void send();

 private:
  void disconnect();
  std::shared_ptr<TokenChannelState> state_;
};

class TokenReceiver {
 public:
  explicit TokenReceiver(std::shared_ptr<TokenChannelState> state) : state_(std::move(state)) {}
  // Waits for a token: true with one, false once the sender is gone.
  bool receive();
  // Takes a waiting token without blocking: false only once the sender is
  // gone (a token taken here is not kept).
  bool poll();

 private:
  std::shared_ptr<TokenChannelState> state_;
};

std::pair<TokenSender, TokenReceiver> token_channel();

// --- state shared with the workers ----------------------------------------

// The one parse all workers share. Private (retired once it was ready) and
// Abandoned (retired before that) both make each worker parse a copy of its
// own, which it keeps until a job on it crashes.
enum class SharedParseTag : std::uint8_t { NotStarted = 0, Parsing = 1, Ready = 2, Private = 3, Abandoned = 4 };

struct SharedParseState {
  SharedParseTag tag = SharedParseTag::NotStarted;
  std::shared_ptr<const OpenedSyntaxDocument> document;  // Ready only; none when the parse failed
};

struct WorkerSlot {
  PageRenderOptions job;
  std::chrono::steady_clock::time_point started;  // or when the phase last changed
  SharedFlag cancel;
  SharedFlag active;
  // 0 while the worker obtains a document, 1 working on the shared parse,
  // 2 on a parse of its own.
  std::uint8_t phase = 0;
};

// What the workers of a pool did, counted as they go.
struct RasterStats {
  std::uint64_t jobs = 0;          // jobs started
  std::uint64_t region_jobs = 0;
  std::uint64_t text_jobs = 0;
  std::uint64_t render_jobs = 0;
  std::uint64_t parses = 0;        // parses started, shared or private
};

struct RasterPoolShared {
  std::shared_ptr<RenderCache> cache;
  SharedFlag parser_alive = std::make_shared<std::atomic<bool>>(true);

  std::mutex parse_mutex;
  std::condition_variable parse_changed;
  SharedParseState parse;

  std::mutex slots_mutex;
  std::vector<std::optional<WorkerSlot>> slots;  // index: worker number

  std::mutex skipped_mutex;
  std::set<std::pair<std::uint64_t, std::uint8_t>> skipped_pages;  // (page_index, extract_text)

  std::mutex stop_mutex;
  std::vector<SharedFlag> stop_flags;

  std::atomic<std::uint64_t> jobs{0};
  std::atomic<std::uint64_t> region_jobs{0};
  std::atomic<std::uint64_t> text_jobs{0};
  // Both counted for every render job, as a render document counts them.
  std::atomic<std::uint64_t> render_jobs{0};
  std::atomic<std::uint64_t> render_jobs_b{0};
  std::atomic<std::uint64_t> parses{0};

  RasterStats stats() const;
};

// Under the slots lock: stores the phase of the worker's occupied slot,
// restarting its clock when the phase changes. False when the slot is empty
// or the number out of range (the pool retired the worker).
bool set_worker_phase(RasterPoolShared& shared, std::uint64_t number, std::uint8_t phase);
// Nothing of the shared parse is used again: `parser_alive` goes false for
// good, the document is dropped, and every waiter wakes.
void retire_shared_parser(RasterPoolShared& shared);

// The body of one worker thread.
void raster_worker_main(std::uint64_t number, support::SharedBytes document, RenderDocumentSettings settings,
                        std::shared_ptr<RasterPoolShared> shared, TokenReceiver tokens,
                        std::shared_ptr<RenderCache> cache, SharedFlag stop);

// --- threads ------------------------------------------------------------------

// A started worker thread: its handle and the flag it sets as it ends.
struct WorkerThread {
  pthread_t handle{};
  SharedFlag ended;
};

// Starts a thread running `body`; the error is the system's error number.
using ThreadStart = std::function<std::expected<WorkerThread, int>(const std::string& name, std::function<void()> body)>;

inline constexpr std::size_t kWorkerStackBytes = std::size_t{8} << 20;

// A thread of 8 MiB stack named `name`, ready for the reaper.
std::expected<WorkerThread, int> start_worker_thread(const std::string& name, std::function<void()> body);

// Hands threads to the process-wide reaper, which joins each as it ends.
void reap_worker_threads(std::vector<WorkerThread> threads);
// Waits until every thread handed to the reaper (a pool hands its threads
// over when it is released) has ended and is joined.
void drain_raster_workers();
// Number of worker threads the reaper still waits for.
std::size_t reaper_pending();

// Calls drain_raster_workers() when it leaves scope: the first line of a
// main that may release pools.
struct RasterWorkerDrain {
  RasterWorkerDrain() = default;
  RasterWorkerDrain(const RasterWorkerDrain&) = delete;
  RasterWorkerDrain& operator=(const RasterWorkerDrain&) = delete;
  ~RasterWorkerDrain() { drain_raster_workers(); }
};

// --- the pool --------------------------------------------------------------------

// Workers for a new pool from the processors this process may use: n - 1
// clamped to 1..7, or 3 when the count cannot be read.
std::uint64_t raster_worker_count();
std::uint64_t raster_worker_count_for(std::optional<std::uint64_t> processors);

class RasterPool {
 public:
  RasterPool(const RasterPool&) = delete;
  RasterPool& operator=(const RasterPool&) = delete;
  // Releases the pool without waiting for any worker.
  ~RasterPool();

  // Cancels every running job and tells every worker to stop; the pool
  // takes and answers no job afterwards.
  void shutdown();

  // Asks for a page job (a lower priority number goes first) and wakes the
  // workers. False when the pool can no longer take jobs.
  bool want(const PageRenderOptions& job, std::uint64_t priority);
  // The next result: the oldest finished one, waiting for the workers; an
  // inline pool renders the most urgent wanted job on this thread. None
  // when no job is wanted.
  std::optional<PageRenderResult> next_result();

  std::uint64_t worker_target() const { return worker_target_; }
  // The workers' counters; an inline pool counts its render document's.
  RasterStats stats() const;
  std::size_t started_workers();
  bool has_inline_document() const { return inline_document_.has_value(); }
  const RenderDocument* inline_document() const { return inline_document_ ? &*inline_document_ : nullptr; }
  const std::shared_ptr<RenderCache>& cache() const { return cache_; }
  const std::shared_ptr<RasterPoolShared>& shared() const { return shared_; }

 private:
  friend std::unique_ptr<RasterPool> raster_pool(support::SharedBytes, std::uint64_t, RenderDocumentSettings, bool,
                                                 const ThreadStart&);
  RasterPool() = default;
  void wake_workers();

  RenderDocumentSettings settings_;
  std::optional<RenderDocument> inline_document_;
  std::shared_ptr<RasterPoolShared> shared_;
  std::shared_ptr<RenderCache> cache_;
  support::SharedBytes document_;
  std::mutex wake_mutex_;
  std::vector<TokenSender> wake_senders_;
  std::mutex threads_mutex_;
  std::vector<WorkerThread> threads_;
  std::uint64_t worker_target_ = 0;
  std::atomic<bool> stopped_{false};
};

// Builds a pool of `worker_count` workers (at least one) over the document's
// bytes, or an inline pool that renders on the caller's thread. Never fails:
// a thread that does not start is logged and skipped, and with no thread
// started the document is parsed here for inline rendering.
std::unique_ptr<RasterPool> raster_pool(support::SharedBytes document, std::uint64_t worker_count,
                                        RenderDocumentSettings settings, bool inline_only,
                                        const ThreadStart& start = start_worker_thread);

}  // namespace sarnitex::render
