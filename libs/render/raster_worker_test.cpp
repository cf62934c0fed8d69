// The render worker's steps: jobs that fail inside the crash guard, the
// shared parse retired after a crash, skipped pages per mode, results of a
// retired parse done again, the re-queue order, workers ending when their
// token channel closes, and a stress run of crashes, cancels and releases.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <new>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "render/raster_pool.hpp"
#include "testsupport/pdf_builder.hpp"

namespace sarnitex::render {
namespace {

using testsupport::PdfBuilder;

// `count` small pages, each with a filled square and a line of text.
support::SharedBytes pages(int count) {
  PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  std::string kids;
  for (int i = 0; i < count; ++i) kids += fmt::format("{} 0 R ", 3 + 2 * i);
  b.object(2, fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, count));
  for (int i = 0; i < count; ++i) {
    b.object(3 + 2 * i, fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 120 90] /Contents {} 0 R "
                                    "/Resources << /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont "
                                    "/Helvetica >> >> >> >>",
                                    4 + 2 * i));
    b.stream(4 + 2 * i, "",
             fmt::format("{} 0 0 rg 10 10 40 40 re f BT /F1 12 Tf 10 70 Td (Page {}) Tj ET", (i % 10) / 10.0, i + 1));
  }
  b.xref_table("/Root 1 0 R");
  return support::SharedBytes(b.bytes());
}

PageRenderOptions job(std::uint64_t index, bool text = false, float scale = 1) {
  PageRenderOptions o;
  o.page_index = index;
  o.scale = scale;
  o.extract_text = text;
  return o;
}

// The fault every job meets inside its guard while a test has set one.
std::function<void(const PageRenderOptions&)> fault;
std::mutex fault_mutex;

void run_fault(const PageRenderOptions& options) {
  std::function<void(const PageRenderOptions&)> f;
  {
    std::lock_guard lock(fault_mutex);
    f = fault;
  }
  if (f) f(options);
}

struct ScopedFault {
  explicit ScopedFault(std::function<void(const PageRenderOptions&)> f) {
    {
      std::lock_guard lock(fault_mutex);
      fault = std::move(f);
    }
    set_page_job_fault(run_fault);
  }
  ~ScopedFault() {
    set_page_job_fault(nullptr);
    std::lock_guard lock(fault_mutex);
    fault = nullptr;
  }
};

struct NotAnException {};

TEST(PageJobGuard, CrashesNameThePageAndWhatWasThrown) {
  struct Case {
    std::function<void()> thrower;
    std::string text;
  };
  const Case cases[] = {
      {[] { throw std::runtime_error("index 9 out of range"); }, "index 9 out of range"},
      {[] { throw std::bad_alloc(); }, "out of memory"},
      {[] { throw NotAnException(); }, "unknown panic"},
      {[] { throw 7; }, "unknown panic"},
      {[] { throw std::runtime_error(""); }, "unknown panic"},
  };
  const support::SharedBytes bytes = pages(4);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    RenderDocument doc(bytes, {});
    ASSERT_TRUE(doc.parsed());
    {
      ScopedFault f([&](const PageRenderOptions& o) {
        if (o.page_index == 2) c.thrower();
      });
      const PageRenderResult render = doc.render_page(job(2));
      ASSERT_TRUE(render.error);
      EXPECT_EQ(*render.error, "renderer crashed on page 3: " + c.text);
      EXPECT_TRUE(render.pixels.empty());
      EXPECT_EQ(render.width, 0u);
      const PageRenderResult text = doc.render_page(job(2, true));
      ASSERT_TRUE(text.error);
      EXPECT_EQ(*text.error, "text extraction crashed on page 3: " + c.text);
      EXPECT_FALSE(text.text);
    }
    // Each crash parsed the document again and counted one recovery; the
    // next job runs on the fresh parse.
    EXPECT_EQ(doc.parse_count(), 3u);
    EXPECT_EQ(doc.counters().recoveries, 2u);
    const PageRenderResult after = doc.render_page(job(2));
    EXPECT_FALSE(after.error);
    EXPECT_EQ(after.width, 120u);
    EXPECT_EQ(doc.counters().recoveries, 2u);
  }
}

// Every wanted job's result, by (page, text).
std::map<std::pair<std::uint64_t, bool>, PageRenderResult> drain(RasterPool& pool) {
  std::map<std::pair<std::uint64_t, bool>, PageRenderResult> out;
  while (auto r = pool.next_result()) out.emplace(std::pair(r->options.page_index, r->options.extract_text), std::move(*r));
  return out;
}

TEST(RasterWorker, CrashRetiresTheSharedParseAndSkipsThatPageInThatModeOnly) {
  const support::SharedBytes bytes = pages(3);
  auto pool = raster_pool(bytes, 1, {}, false);
  {
    ScopedFault f([](const PageRenderOptions& o) {
      if (o.page_index == 1 && !o.extract_text) throw std::logic_error("broken invariant");
    });
    pool->want(job(1), 0);
    auto crashed = pool->next_result();
    ASSERT_TRUE(crashed && crashed->error);
    EXPECT_EQ(*crashed->error, "renderer crashed on page 2: broken invariant");
  }
  EXPECT_FALSE(pool->shared()->parser_alive->load());
  EXPECT_EQ(pool->shared()->parse.tag, SharedParseTag::Private);
  const RasterStats before = pool->stats();
  EXPECT_EQ(before.parses, 1u);

  pool->want(job(1), 0);
  pool->want(job(1, true), 1);
  pool->want(job(2), 2);
  const auto results = drain(*pool);
  ASSERT_EQ(results.size(), 3u);
  const PageRenderResult& skipped = results.at({1, false});
  ASSERT_TRUE(skipped.error);
  EXPECT_EQ(*skipped.error, "page 2 was skipped earlier because rendering failed or took too long");
  EXPECT_EQ(skipped.elapsed_ms, 0u);
  // The other mode of the same page runs, on a parse of the worker's own,
  // which serves the next job too.
  const PageRenderResult& text = results.at({1, true});
  ASSERT_FALSE(text.error) << *text.error;
  ASSERT_TRUE(text.text);
  EXPECT_FALSE(results.at({2, false}).error);
  const RasterStats after = pool->stats();
  EXPECT_EQ(after.parses, 2u);
  // A skipped job does not count as started.
  EXPECT_EQ(after.jobs, before.jobs + 2);
  EXPECT_EQ(after.text_jobs, 1u);
  pool.reset();
  drain_raster_workers();
}

TEST(RasterWorker, ResultOfARetiredParseIsDoneAgain) {
  const support::SharedBytes bytes = pages(2);
  auto pool = raster_pool(bytes, 2, {}, false);
  const std::shared_ptr<RasterPoolShared> shared = pool->shared();
  std::atomic<int> first_page_runs{0};
  {
    // Page 1's first run waits until page 2 has crashed on the other worker
    // and retired the parse both were using.
    ScopedFault f([&](const PageRenderOptions& o) {
      if (o.page_index == 0 && first_page_runs.fetch_add(1) == 0)
        while (shared->parser_alive->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      if (o.page_index == 1) {
        // Only once page 1 is running on the shared parse.
        while (first_page_runs.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        throw std::runtime_error("bad page");
      }
    });
    pool->want(job(0), 0);
    pool->want(job(1), 1);
    const auto results = drain(*pool);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(*results.at({1, false}).error, "renderer crashed on page 2: bad page");
    const PageRenderResult& redone = results.at({0, false});
    ASSERT_FALSE(redone.error) << *redone.error;
    EXPECT_EQ(redone.width, 120u);
  }
  EXPECT_EQ(first_page_runs.load(), 2);
  const RasterStats stats = pool->stats();
  EXPECT_EQ(stats.jobs, 3u);
  EXPECT_EQ(stats.render_jobs, 3u);
  // The shared parse and the own parse of the worker that did page 1 again.
  EXPECT_EQ(stats.parses, 2u);
  pool.reset();
  drain_raster_workers();
}

TEST(RenderCache, RequeueKeepsFallingPriorityNumbers) {
  struct Case {
    std::uint64_t number;
    bool wanted;
    std::vector<std::uint64_t> pending;  // priority numbers (= page index) after the re-queue
  };
  const Case cases[] = {
      {2, true, {9, 5, 2}},
      {7, true, {9, 7, 5}},
      {5, true, {9, 5, 5}},  // before an equal number: the earlier one runs first
      {12, true, {12, 9, 5}},
      {2, false, {9, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} {}", c.number, c.wanted));
    RenderCache cache;
    PageRenderOptions taken = job(c.number);
    taken.scale = 2;  // a job apart from the queued one with the same number
    if (c.wanted) {
      cache.want(taken, c.number);
      ASSERT_EQ(cache.take_job(), taken);
    }
    cache.want(job(9), 9);
    cache.want(job(5), 5);
    cache.put_back(taken);
    std::vector<std::uint64_t> got;
    for (const PageRenderOptions& o : cache.pending_jobs()) got.push_back(o.page_index);
    EXPECT_EQ(got, c.pending);
    if (c.number == 5) {
      EXPECT_EQ(cache.pending_jobs().back(), job(5));
    }
  }
}

// A worker run on a thread of the test with its own token channel.
struct LoneWorker {
  std::optional<TokenSender> sender;
  std::thread thread;
  LoneWorker(std::uint64_t number, const support::SharedBytes& bytes, const std::shared_ptr<RasterPoolShared>& shared) {
    auto [s, r] = token_channel();
    sender.emplace(std::move(s));
    thread = std::thread([number, bytes, shared, r = std::move(r)]() mutable {
      raster_worker_main(number, bytes, {}, shared, std::move(r), shared->cache, std::make_shared<std::atomic<bool>>(false));
    });
  }
};

TEST(RasterWorker, ClosedChannelEndsIdleAndParseWaitingWorkers) {
  const support::SharedBytes bytes = pages(1);
  auto shared = std::make_shared<RasterPoolShared>();
  shared->cache = std::make_shared<RenderCache>();
  shared->slots.resize(2);
  // Another worker is parsing (it never finishes): worker 0 takes the job
  // and waits for that parse.
  shared->parse.tag = SharedParseTag::Parsing;
  shared->cache->want(job(0), 0);
  LoneWorker waiting(0, bytes, shared);
  for (bool occupied = false; !occupied; std::this_thread::sleep_for(std::chrono::milliseconds(1))) {
    std::lock_guard lock(shared->slots_mutex);
    occupied = shared->slots[0].has_value();
  }
  LoneWorker idle(1, bytes, shared);  // nothing to take
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  idle.sender.reset();
  idle.thread.join();
  waiting.sender.reset();
  waiting.thread.join();
  // The waiting worker gave its job back.
  EXPECT_FALSE(shared->slots[0]);
  EXPECT_EQ(shared->cache->pending_jobs(), std::vector<PageRenderOptions>{job(0)});
  EXPECT_EQ(shared->stats().parses, 0u);
}

// Thousands of small jobs in both modes on four workers, with crashes at
// random, jobs forgotten while they run, and pools released mid-run: every
// job still wanted is answered once, and nothing hangs.
TEST(RasterWorker, StressOfCrashesCancelsAndReleases) {
  const int kPages = 40;
  const support::SharedBytes bytes = pages(kPages);
  std::atomic<std::uint64_t> crashes{0};
  ScopedFault f([&](const PageRenderOptions& o) {
    thread_local std::minstd_rand random(std::hash<std::thread::id>{}(std::this_thread::get_id()));
    if (random() % 97 == 0) {
      crashes.fetch_add(1);
      if (random() % 2) throw std::runtime_error("random");
      throw 1;
    }
    (void)o;
  });
  std::minstd_rand random(7);
  std::uint64_t answered = 0;
  for (int round = 0; round < 10; ++round) {
    auto pool = raster_pool(bytes, 4, {}, false);
    // Scales make jobs distinct; each round asks for 200 jobs.
    std::vector<PageRenderOptions> jobs;
    for (int i = 0; i < 200; ++i) jobs.push_back(job(i % kPages, i % 3 == 0, 0.1f + 0.05f * static_cast<float>(i / kPages)));
    for (std::size_t i = 0; i < jobs.size(); ++i) pool->want(jobs[i], random() % 50);
    std::size_t got = 0;
    const bool release_early = round % 3 == 2;
    while (auto r = pool->next_result()) {
      ++got;
      if (r->error) {
        const std::string& e = *r->error;
        EXPECT_TRUE(e.starts_with("renderer crashed on page ") || e.starts_with("text extraction crashed on page ") ||
                    e.ends_with("was skipped earlier because rendering failed or took too long"))
            << e;
      }
      if (random() % 10 == 0) pool->cache()->forget(jobs[random() % jobs.size()]);
      if (release_early && got == 60) break;
    }
    answered += got;
    if (!release_early) {
      EXPECT_EQ(pool->cache()->counts().in_progress, 0u);
    }
    pool.reset();
  }
  drain_raster_workers();
  EXPECT_EQ(reaper_pending(), 0u);
  EXPECT_GT(answered, 1200u);
  EXPECT_GT(crashes.load(), 0u);
}

}  // namespace
}  // namespace sarnitex::render
