#include "render/raster_pool.hpp"

#include <sched.h>

#include <algorithm>
#include <bit>
#include <limits>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "render/open_document.hpp"
#include "support/log.hpp"
#include "support/thread_name.hpp"

namespace sarnitex::render {

namespace {

constexpr std::string_view kLogTarget = "sarnitex_render::raster::pool";
constexpr auto kPublishWait = std::chrono::nanoseconds(25'000'000);
constexpr auto kParseWait = std::chrono::nanoseconds(50'000'000);

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) return std::numeric_limits<std::uint64_t>::max();
  return a * b;
}

void hash_mix(std::size_t& seed, std::size_t v) { seed ^= v + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); }

// --- the reaper ------------------------------------------------------------------

// Joins worker threads handed over by released pools as they end, on a
// thread of its own; drain() waits for all of them.
class Reaper {
 public:
  static Reaper& instance() {
    static Reaper reaper;
    return reaper;
  }
  ~Reaper() { drain(); }

  void adopt(std::vector<WorkerThread> threads) {
    if (threads.empty()) return;
    std::lock_guard lock(mutex_);
    for (auto& t : threads) threads_.push_back(std::move(t));
    if (!thread_) thread_.emplace([this] {
        support::set_thread_name("reaper");
        run();
      });
    changed_.notify_all();
  }

  // Called by a worker thread as the last thing it does.
  void ended(const SharedFlag& flag) {
    std::lock_guard lock(mutex_);
    flag->store(true);
    changed_.notify_all();
  }

  void drain() {
    std::unique_lock lock(mutex_);
    for (;;) {
      std::vector<WorkerThread> all = std::exchange(threads_, {});
      if (all.empty()) break;
      join_unlocked(lock, all);
    }
    changed_.wait(lock, [&] { return joining_ == 0; });
    if (thread_) {
      stop_ = true;
      changed_.notify_all();
      std::thread reaper = std::move(*thread_);
      thread_.reset();
      lock.unlock();
      reaper.join();
      lock.lock();
      stop_ = false;
    }
  }

  std::size_t pending() {
    std::lock_guard lock(mutex_);
    return threads_.size() + joining_;
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] {
        return stop_ || std::any_of(threads_.begin(), threads_.end(), [](const WorkerThread& t) { return t.ended->load(); });
      });
      if (stop_) return;
      std::vector<WorkerThread> done;
      std::erase_if(threads_, [&](WorkerThread& t) {
        if (!t.ended->load()) return false;
        done.push_back(std::move(t));
        return true;
      });
      join_unlocked(lock, done);
    }
  }

  void join_unlocked(std::unique_lock<std::mutex>& lock, std::vector<WorkerThread>& threads) {
    joining_ += threads.size();
    lock.unlock();
    for (const WorkerThread& t : threads) pthread_join(t.handle, nullptr);
    lock.lock();
    joining_ -= threads.size();
    changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<WorkerThread> threads_;
  std::size_t joining_ = 0;
  bool stop_ = false;
  std::optional<std::thread> thread_;
};

struct ThreadStartData {
  std::function<void()> body;
  SharedFlag ended;
};

void* worker_trampoline(void* raw) {
  std::unique_ptr<ThreadStartData> data(static_cast<ThreadStartData*>(raw));
  try {
    data->body();
  } catch (...) {
    // Nothing may escape a thread: the worker ends and its pool goes on.
    support::log_error(kLogTarget, fmt::format("render worker failed: {}", crash_message(std::current_exception())));
  }
  // The shared state the worker held goes before the reaper hears of it.
  data->body = nullptr;
  Reaper::instance().ended(data->ended);
  return nullptr;
}

}  // namespace

std::size_t PageJobKeyHash::operator()(const PageRenderOptions& o) const {
  std::size_t seed = std::hash<std::uint64_t>{}(o.page_index);
  hash_mix(seed, o.plain);
  hash_mix(seed, o.region);
  if (o.region == 1) {
    hash_mix(seed, o.region_x);
    hash_mix(seed, o.region_y);
    hash_mix(seed, o.region_width);
    hash_mix(seed, o.region_height);
  }
  hash_mix(seed, std::bit_cast<std::uint32_t>(o.scale));
  hash_mix(seed, o.extract_text);
  hash_mix(seed, o.skip_small_images);
  return seed;
}

std::uint64_t result_cost(const PageRenderResult& result) {
  std::uint64_t cost = saturating_mul(4, result.pixels.capacity());
  cost = saturating_add(cost, 144);
  if (result.error) cost = saturating_add(cost, result.error->capacity());
  if (result.text) {
    const PageText& t = *result.text;
    cost = saturating_add(cost, 80);
    cost = saturating_add(cost, saturating_mul(80, t.chars.capacity()));
    cost = saturating_add(cost, saturating_mul(4, t.line_numbers.capacity()));
    cost = saturating_add(cost, t.space_before.capacity());
    for (const PageChar& c : t.chars) cost = saturating_add(cost, c.text.capacity());
  }
  return cost;
}

// --- RenderCache -------------------------------------------------------------------

bool RenderCache::still_wanted(const PageRenderOptions& key) {
  std::lock_guard lock(mutex_);
  const bool wanted = !closed_ && !wanted_.empty() && wanted_.contains(key);
  if (!wanted) in_progress_.erase(key);
  return wanted;
}

bool RenderCache::publish(RenderCacheEntry entry) {
  std::unique_lock lock(mutex_);
  const PageRenderOptions& key = entry.options;
  for (;;) {
    if (closed_) {
      in_progress_.erase(key);
      return true;
    }
    if (wanted_.empty() || !wanted_.contains(key)) {
      in_progress_.erase(key);
      return false;
    }
    if (std::any_of(entry.validity.begin(), entry.validity.end(),
                    [](const SharedFlag& f) { return !f || !f->load(); })) {
      put_back_locked(key);
      changed_.notify_all();
      return false;
    }
    if (finished_.size() < kMaxEntries && (finished_.empty() || saturating_add(bytes_, entry.cost) <= kMaxBytes)) {
      in_progress_.erase(key);
      bytes_ = saturating_add(bytes_, entry.cost);
      finished_.push_back(std::move(entry));
      lock.unlock();
      changed_.notify_all();
      return false;
    }
    // Full: wait for room, for the job to be dropped or for the close.
    changed_.wait_for(lock, kPublishWait);
  }
}

void RenderCache::put_back(const PageRenderOptions& key) {
  {
    std::lock_guard lock(mutex_);
    put_back_locked(key);
  }
  changed_.notify_all();
}

void RenderCache::put_back_locked(const PageRenderOptions& key) {
  in_progress_.erase(key);
  if (closed_ || wanted_.empty()) return;
  const auto it = wanted_.find(key);
  if (it == wanted_.end()) return;
  if (std::find(pending_.begin(), pending_.end(), key) != pending_.end()) return;
  const std::uint64_t priority = it->second;
  const auto number = [&](const PageRenderOptions& k) {
    const auto w = wanted_.find(k);
    return w == wanted_.end() ? std::numeric_limits<std::uint64_t>::max() : w->second;
  };
  // After every key with a larger number, before those with an equal or
  // smaller one: the end holds the most urgent, oldest first.
  const auto at =
      std::partition_point(pending_.begin(), pending_.end(), [&](const PageRenderOptions& k) { return number(k) > priority; });
  pending_.insert(at, key);
}

void RenderCache::close() {
  std::deque<RenderCacheEntry> released;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    pending_.clear();
    wanted_.clear();
    released = std::exchange(finished_, {});
    bytes_ = 0;
  }
  changed_.notify_all();
}

bool RenderCache::want(const PageRenderOptions& key, std::uint64_t priority) {
  std::lock_guard lock(mutex_);
  if (closed_) return false;
  if (!wanted_.try_emplace(key, priority).second) return true;
  if (in_progress_.contains(key)) return true;
  if (std::any_of(finished_.begin(), finished_.end(), [&](const RenderCacheEntry& e) { return e.options == key; }))
    return true;
  // Not taken by anyone: queue it as a job given back would be.
  put_back_locked(key);
  return true;
}

std::optional<PageRenderOptions> RenderCache::take_job() {
  std::lock_guard lock(mutex_);
  if (closed_ || finished_.size() >= kMaxEntries || bytes_ >= kMaxBytes || pending_.empty()) return std::nullopt;
  PageRenderOptions key = pending_.back();
  pending_.pop_back();
  in_progress_.insert(key);
  return key;
}

std::optional<PageRenderResult> RenderCache::take_finished() {
  std::optional<PageRenderResult> out;
  {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return closed_ || !finished_.empty() || wanted_.empty(); });
    if (closed_ || finished_.empty()) return std::nullopt;
    RenderCacheEntry entry = std::move(finished_.front());
    finished_.pop_front();
    bytes_ = entry.cost >= bytes_ ? 0 : bytes_ - entry.cost;
    wanted_.erase(entry.options);
    out = std::move(entry.result);
  }
  changed_.notify_all();
  return out;
}

bool RenderCache::has_wanted() {
  std::lock_guard lock(mutex_);
  return !closed_ && !wanted_.empty();
}

void RenderCache::forget(const PageRenderOptions& key) {
  {
    std::lock_guard lock(mutex_);
    if (wanted_.erase(key) == 0) return;
    std::erase(pending_, key);
    for (auto it = finished_.begin(); it != finished_.end();) {
      if (it->options == key) {
        bytes_ = it->cost >= bytes_ ? 0 : bytes_ - it->cost;
        it = finished_.erase(it);
      } else {
        ++it;
      }
    }
  }
  changed_.notify_all();
}

RenderCache::Counts RenderCache::counts() {
  std::lock_guard lock(mutex_);
  return Counts{pending_.size(), finished_.size(), wanted_.size(), in_progress_.size(), bytes_, closed_};
}

std::vector<PageRenderOptions> RenderCache::pending_jobs() {
  std::lock_guard lock(mutex_);
  return pending_;
}

std::vector<PageRenderOptions> RenderCache::finished_jobs() {
  std::lock_guard lock(mutex_);
  std::vector<PageRenderOptions> out;
  for (const auto& e : finished_) out.push_back(e.options);
  return out;
}

// --- token channels -------------------------------------------------------------

TokenSender& TokenSender::operator=(TokenSender&& other) noexcept {
  if (this != &other) {
    disconnect();
    state_ = std::move(other.state_);
  }
  return *this;
}

TokenSender::~TokenSender() { disconnect(); }

void TokenSender::disconnect() {
  if (!state_) return;
  {
    std::lock_guard lock(state_->mutex);
    state_->connected = false;
  }
  state_->changed.notify_all();
  state_.reset();
}

void TokenSender::send() {
  if (!state_) return;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->token) return;
    state_->token = true;
  }
  state_->changed.notify_one();
}

bool TokenReceiver::receive() {
  std::unique_lock lock(state_->mutex);
  state_->changed.wait(lock, [&] { return state_->token || !state_->connected; });
  if (!state_->token) return false;
  state_->token = false;
  return true;
}

bool TokenReceiver::poll() {
  std::lock_guard lock(state_->mutex);
  if (state_->token) {
    state_->token = false;
    return true;
  }
  return state_->connected;
}

std::pair<TokenSender, TokenReceiver> token_channel() {
  auto state = std::make_shared<TokenChannelState>();
  return {TokenSender(state), TokenReceiver(state)};
}

// --- the worker -----------------------------------------------------------------

RasterStats RasterPoolShared::stats() const {
  return RasterStats{jobs.load(), region_jobs.load(), text_jobs.load(), render_jobs.load(), parses.load()};
}

bool set_worker_phase(RasterPoolShared& shared, std::uint64_t number, std::uint8_t phase) {
  std::lock_guard lock(shared.slots_mutex);
  if (number >= shared.slots.size() || !shared.slots[number]) return false;
  WorkerSlot& slot = *shared.slots[number];
  if (slot.phase != phase) {
    slot.phase = phase;
    slot.started = std::chrono::steady_clock::now();
  }
  return true;
}

void retire_shared_parser(RasterPoolShared& shared) {
  std::shared_ptr<const OpenedSyntaxDocument> dropped;
  {
    std::lock_guard lock(shared.parse_mutex);
    shared.parser_alive->store(false);
    dropped = std::move(shared.parse.document);
    const SharedParseTag tag = shared.parse.tag;
    shared.parse.tag = tag == SharedParseTag::Ready || tag == SharedParseTag::Private ? SharedParseTag::Private
                                                                                      : SharedParseTag::Abandoned;
  }
  shared.parse_changed.notify_all();
}

namespace {

// The document a worker holds between jobs: a parse (none when parsing
// failed) with its render cache, shared with the other workers or its own.
struct HeldDocument {
  std::shared_ptr<const OpenedSyntaxDocument> document;
  maldrin::RenderCache cache;
  bool shared = false;
};

// A parse under the crash guard: any failure is a failed parse.
std::shared_ptr<const OpenedSyntaxDocument> guarded_parse(const support::SharedBytes& bytes,
                                                          const support::SharedBytes& password) {
  try {
    return RenderDocument::parse(bytes, password);
  } catch (...) {
    return nullptr;
  }
}

}  // namespace

void raster_worker_main(std::uint64_t number, support::SharedBytes document, RenderDocumentSettings settings,
                        std::shared_ptr<RasterPoolShared> shared, TokenReceiver tokens,
                        std::shared_ptr<RenderCache> cache, SharedFlag stop) {
  const support::SharedBytes password = settings.password ? *settings.password : support::SharedBytes();
  const maldrin::PageInterpreterSettings base = interpreter_settings_for(settings);
  WarningCollector collector;
  std::optional<HeldDocument> held;

  // Empties the worker's slot; true when it was occupied (the pool empties
  // it when it gives up on the job).
  const auto empty_slot = [&] {
    std::lock_guard lock(shared->slots_mutex);
    if (number >= shared->slots.size() || !shared->slots[number]) return false;
    shared->slots[number].reset();
    return true;
  };
  // A shared parse that was retired is let go between jobs.
  const auto release_retired = [&] {
    if (held && held->shared && !shared->parser_alive->load()) held.reset();
  };

  for (;;) {
    // Take the most urgent job, or wait for a token.
    const std::optional<PageRenderOptions> taken = cache->take_job();
    if (!taken) {
      if (!tokens.receive()) return;
      release_retired();
      continue;
    }
    const PageRenderOptions job = *taken;
    if (!cache->still_wanted(job)) {
      release_retired();
      continue;
    }

    const auto started = std::chrono::steady_clock::now();
    const auto deliver = [&](PageRenderResult result, std::vector<SharedFlag> validity) {
      RenderCacheEntry entry;
      entry.options = job;
      entry.cost = result_cost(result);
      entry.result = std::move(result);
      entry.validity = std::move(validity);
      return cache->publish(std::move(entry));
    };
    const auto failure = [&](std::string message) {
      return page_job_result(job, started, {PageJobOutput::Failure{std::move(message), false}}, {});
    };

    // A page that crashed before in the same mode is not run again.
    bool skipped = false;
    {
      std::lock_guard lock(shared->skipped_mutex);
      skipped = shared->skipped_pages.contains({job.page_index, static_cast<std::uint8_t>(job.extract_text)});
    }
    if (skipped) {
      PageRenderResult result = failure(
          fmt::format("page {} was skipped earlier because rendering failed or took too long", job.page_index + 1));
      result.elapsed_ms = 0;
      if (deliver(std::move(result), {})) return;
      release_retired();
      continue;
    }

    shared->jobs.fetch_add(1);
    if (job.region == 1) shared->region_jobs.fetch_add(1);
    if (job.extract_text) {
      shared->text_jobs.fetch_add(1);
    } else {
      shared->render_jobs.fetch_add(1);
      shared->render_jobs_b.fetch_add(1);
    }
    const SharedFlag cancel = std::make_shared<std::atomic<bool>>(false);
    const SharedFlag valid = std::make_shared<std::atomic<bool>>(true);
    {
      std::lock_guard lock(shared->slots_mutex);
      if (number >= shared->slots.size()) return;
      const std::uint8_t phase = !held ? 0 : held->shared ? 1 : 2;
      shared->slots[number] = WorkerSlot{job, started, cancel, valid, phase};
    }
    if (!cache->still_wanted(job)) {
      empty_slot();
      continue;
    }

    if (!held) {
      // The shared parse, made by the first worker that needs it; once it
      // is retired, a parse of this worker's own.
      bool closed = false;
      std::unique_lock lock(shared->parse_mutex);
      for (bool settled = false; !settled;) {
        switch (shared->parse.tag) {
          case SharedParseTag::Ready:
            held = HeldDocument{shared->parse.document, maldrin::new_render_cache(), true};
            settled = true;
            break;
          case SharedParseTag::Parsing:
            shared->parse_changed.wait_for(lock, kParseWait);
            if (cancel->load() || stop->load()) {
              settled = true;
              break;
            }
            lock.unlock();
            closed = !tokens.poll();
            lock.lock();
            settled = closed;
            break;
          case SharedParseTag::NotStarted: {
            shared->parse.tag = SharedParseTag::Parsing;
            lock.unlock();
            shared->parses.fetch_add(1);
            std::shared_ptr<const OpenedSyntaxDocument> made = guarded_parse(document, password);
            lock.lock();
            if (shared->parse.tag == SharedParseTag::Parsing) {
              shared->parse.tag = SharedParseTag::Ready;
              shared->parse.document = made;
              held = HeldDocument{std::move(made), maldrin::new_render_cache(), true};
              settled = true;
            }
            // Retired meanwhile: the state is looked at again, and this
            // worker parses a copy of its own.
            shared->parse_changed.notify_all();
            break;
          }
          case SharedParseTag::Private:
          case SharedParseTag::Abandoned:
            lock.unlock();
            if (!cancel->load() && !stop->load() && set_worker_phase(*shared, number, 0)) {
              shared->parses.fetch_add(1);
              held = HeldDocument{guarded_parse(document, password), maldrin::new_render_cache(), false};
            }
            lock.lock();
            settled = true;
            break;
        }
      }
      lock.unlock();
      if (cancel->load() || stop->load() || closed) {
        // The job goes back for another worker; a worker told to stop (or
        // whose pool is gone) ends here instead of taking it again.
        if (empty_slot()) cache->put_back(job);
        held.reset();
        if (stop->load() || closed) return;
        continue;
      }
    }
    if (!held) {
      // The slot went while the worker waited: the pool retired it.
      empty_slot();
      return;
    }

    if (!set_worker_phase(*shared, number, held->shared ? 1 : 2)) return;
    if (!cache->still_wanted(job)) {
      empty_slot();
      release_retired();
      continue;
    }
    if (held->shared && !shared->parser_alive->load()) {
      // Retired just now: this answer is given back, since the parse is
      // no longer alive, and the job runs again on a parse of its own.
      if (empty_slot() && deliver(failure("the shared parser was retired"), {valid, shared->parser_alive})) return;
      held.reset();
      continue;
    }

    // Run the job.
    maldrin::PageInterpreterSettings job_settings = base;
    job_settings.interpreter.warning_sink = collector.sink();
    // Cancelling the job stops the interpreter at its next operation.
    job_settings.interpreter.cancelled = cancel;
    collector.take();
    PageJobOutput output =
        held->document ? render_page_job(*held->document, held->document->pages.size(), held->cache, job_settings,
                                         settings, job)
                       : PageJobOutput{PageJobOutput::Failure{"the document could not be parsed", false}};
    std::vector<std::uint8_t> warnings = collector.take();
    // An empty slot means the pool gave up on the job and the worker.
    if (!empty_slot()) return;

    bool closed = false;
    if (output.crashed()) {
      // Nothing of a parse that crashed is used again.
      retire_shared_parser(*shared);
      {
        std::lock_guard lock(shared->skipped_mutex);
        shared->skipped_pages.insert({job.page_index, static_cast<std::uint8_t>(job.extract_text)});
      }
      held.reset();
      // The crash's answer does not depend on the parse it retired: it is
      // stored, so its user learns why the page failed.
      closed = deliver(page_job_result(job, started, std::move(output), std::move(warnings)), {valid});
    } else {
      std::vector<SharedFlag> validity{valid};
      if (held->shared) validity.push_back(shared->parser_alive);
      closed = deliver(page_job_result(job, started, std::move(output), std::move(warnings)), std::move(validity));
    }
    if (closed) return;
    release_retired();
  }
}

// --- threads -----------------------------------------------------------------------

std::expected<WorkerThread, int> start_worker_thread(const std::string& name, std::function<void()> body) {
  auto data = std::make_unique<ThreadStartData>();
  data->body = std::move(body);
  data->ended = std::make_shared<std::atomic<bool>>(false);
  WorkerThread thread;
  thread.ended = data->ended;
  pthread_attr_t attr;
  if (const int err = pthread_attr_init(&attr); err != 0) return std::unexpected(err);
  int err = pthread_attr_setstacksize(&attr, kWorkerStackBytes);
  if (err == 0) err = pthread_create(&thread.handle, &attr, worker_trampoline, data.get());
  pthread_attr_destroy(&attr);
  if (err != 0) return std::unexpected(err);
  data.release();  // the thread owns it now
  const std::string cut = name.substr(0, std::min<std::size_t>(name.size(), 15));
  pthread_setname_np(thread.handle, cut.c_str());
  return thread;
}

void reap_worker_threads(std::vector<WorkerThread> threads) { Reaper::instance().adopt(std::move(threads)); }

void drain_raster_workers() { Reaper::instance().drain(); }

std::size_t reaper_pending() { return Reaper::instance().pending(); }

// --- the pool ------------------------------------------------------------------------

std::uint64_t raster_worker_count_for(std::optional<std::uint64_t> processors) {
  if (!processors) return 3;
  if (*processors <= 2) return 1;
  return std::min<std::uint64_t>(*processors - 1, 7);
}

std::uint64_t raster_worker_count() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return raster_worker_count_for(std::nullopt);
  const int n = CPU_COUNT(&set);
  return raster_worker_count_for(n > 0 ? std::optional<std::uint64_t>(n) : std::nullopt);
}

std::unique_ptr<RasterPool> raster_pool(support::SharedBytes document, std::uint64_t worker_count,
                                        RenderDocumentSettings settings, bool inline_only, const ThreadStart& start) {
  const std::uint64_t target = inline_only ? 0 : std::max<std::uint64_t>(worker_count, 1);
  std::unique_ptr<RasterPool> pool(new RasterPool());
  pool->cache_ = std::make_shared<RenderCache>();
  pool->shared_ = std::make_shared<RasterPoolShared>();
  pool->shared_->cache = pool->cache_;
  pool->settings_ = settings;
  pool->document_ = document;
  pool->worker_target_ = target;

  for (std::uint64_t number = 0; number < target; ++number) {
    {
      std::lock_guard lock(pool->shared_->slots_mutex);
      pool->shared_->slots.emplace_back();
    }
    SharedFlag stop = std::make_shared<std::atomic<bool>>(false);
    {
      std::lock_guard lock(pool->shared_->stop_mutex);
      pool->shared_->stop_flags.push_back(stop);
    }
    auto [sender, receiver] = token_channel();
    auto started = start(fmt::format("sarnitex-rend-{}", number),
                         [number, document, settings, shared = pool->shared_, receiver, cache = pool->cache_, stop] {
                           raster_worker_main(number, document, settings, shared, receiver, cache, stop);
                         });
    if (started) {
      {
        std::lock_guard lock(pool->wake_mutex_);
        pool->wake_senders_.push_back(std::move(sender));
      }
      std::lock_guard lock(pool->threads_mutex_);
      pool->threads_.push_back(std::move(*started));
    } else {
      support::log_error(kLogTarget, fmt::format("could not spawn render worker {}: {}", number,
                                                 std::system_category().message(started.error())));
      // The sender goes here: the channel is disconnected.
    }
  }

  std::lock_guard lock(pool->threads_mutex_);
  if (pool->threads_.empty()) pool->inline_document_.emplace(std::move(document), std::move(settings));
  return pool;
}

RasterPool::~RasterPool() {
  shutdown();
  shared_.reset();
  {
    std::lock_guard lock(wake_mutex_);
    wake_senders_.clear();  // every idle worker wakes and ends
  }
  if (cache_) cache_->close();
  cache_.reset();
  document_ = support::SharedBytes();
  settings_ = RenderDocumentSettings();
  std::vector<WorkerThread> threads;
  {
    std::lock_guard lock(threads_mutex_);
    threads = std::exchange(threads_, {});
  }
  reap_worker_threads(std::move(threads));
  inline_document_.reset();
}

void RasterPool::shutdown() {
  stopped_.store(true);
  if (!shared_) return;
  {
    std::lock_guard lock(shared_->slots_mutex);
    for (auto& slot : shared_->slots) {
      if (!slot) continue;
      slot->cancel->store(true);
      slot->active->store(false);
    }
  }
  std::lock_guard lock(shared_->stop_mutex);
  for (auto& stop : shared_->stop_flags) stop->store(true);
}

void RasterPool::wake_workers() {
  std::lock_guard lock(wake_mutex_);
  for (TokenSender& sender : wake_senders_) sender.send();
}

RasterStats RasterPool::stats() const {
  if (inline_document_) {
    RasterStats s;
    s.parses = inline_document_->parse_count();
    return s;
  }
  return shared_ ? shared_->stats() : RasterStats();
}

std::size_t RasterPool::started_workers() {
  std::lock_guard lock(threads_mutex_);
  return threads_.size();
}

bool RasterPool::want(const PageRenderOptions& job, std::uint64_t priority) {
  if (stopped_.load() || !cache_->want(job, priority)) return false;
  wake_workers();
  return true;
}

std::optional<PageRenderResult> RasterPool::next_result() {
  if (stopped_.load()) return std::nullopt;
  if (inline_document_) {
    // No worker: the most urgent job is rendered here and passes through
    // the cache like a worker's result.
    while (const std::optional<PageRenderOptions> job = cache_->take_job()) {
      if (!cache_->still_wanted(*job)) continue;
      RenderCacheEntry entry;
      entry.options = *job;
      entry.result = inline_document_->render_page(*job);
      entry.cost = result_cost(entry.result);
      if (cache_->publish(std::move(entry))) return std::nullopt;
      return cache_->take_finished();
    }
    return std::nullopt;
  }
  std::optional<PageRenderResult> result = cache_->take_finished();
  // The cache has room again: workers that found it full look again.
  wake_workers();
  return result;
}

}  // namespace sarnitex::render
