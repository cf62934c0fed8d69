// The raster worker pool: worker counts, pools of 1, 2 and 4 workers
// against single-thread renders, inline pools, thread starts that fail,
// release and the reaper, the page cache's limits, ordering and closing,
// parse failures and a crashed page.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <map>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "render/raster_pool.hpp"
#include "support/log.hpp"
#include "testsupport/pdf_builder.hpp"

// Memory exhaustion on demand on every thread (not under the thread
// sanitizer, whose allocator does not mix with a replaced one).
namespace {
std::atomic<std::size_t> fail_allocations_from{0};
}

#if defined(__SANITIZE_THREAD__)
constexpr bool kAllocationsFail = false;
#else
constexpr bool kAllocationsFail = true;
void* operator new(std::size_t size) {
  const std::size_t limit = fail_allocations_from.load(std::memory_order_relaxed);
  if (limit != 0 && size >= limit) throw std::bad_alloc();
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#endif

namespace sarnitex::render {
namespace {

using testsupport::PdfBuilder;

// Four pages of different drawings: fills, strokes, a clip, transparency
// and text in a standard font.
support::SharedBytes four_pages() {
  PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.object(2, "<< /Type /Pages /Kids [3 0 R 5 0 R 7 0 R 9 0 R] /Count 4 >>");
  const char* contents[] = {
      "1 0 0 rg 20 20 100 60 re f 0 0 1 RG 4 w 10 10 m 190 140 l S",
      "q 50 50 m 150 50 l 100 140 l h W n 0 0.6 0 rg 0 0 200 150 re f Q /G gs 0 0 1 rg 60 40 80 80 re f",
      "BT /F1 24 Tf 10 60 Td (Pool page) Tj ET 0.2 g 10 10 180 4 re f",
      "0.9 0.5 0.1 rg 100 75 m 100 120 140 140 180 75 c 140 10 100 30 100 75 c f* 1 J 6 w 0 g 20 130 m 180 130 l S",
  };
  for (int i = 0; i < 4; ++i) {
    b.object(3 + 2 * i, fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 150] /Contents {} 0 R "
                                    "/Resources << /ExtGState << /G << /ca 0.5 >> >> /Font << /F1 << /Type /Font "
                                    "/Subtype /Type1 /BaseFont /Helvetica >> >> >> >>",
                                    4 + 2 * i));
    b.stream(4 + 2 * i, "", contents[i]);
  }
  b.xref_table("/Root 1 0 R");
  return support::SharedBytes(b.bytes());
}

PageRenderOptions page(std::uint64_t index, float scale = 2) {
  PageRenderOptions o;
  o.page_index = index;
  o.scale = scale;
  return o;
}

// Names of this process's threads that start with `prefix`.
std::vector<std::string> thread_names(std::string_view prefix) {
  std::vector<std::string> names;
  DIR* dir = opendir("/proc/self/task");
  if (!dir) return names;
  while (const dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream comm(fmt::format("/proc/self/task/{}/comm", e->d_name));
    std::string name;
    std::getline(comm, name);
    if (name.starts_with(prefix)) names.push_back(name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

// Every wanted page through the pool, by page index.
std::map<std::uint64_t, PageRenderResult> render_all(RasterPool& pool, std::uint64_t pages, float scale = 2) {
  for (std::uint64_t i = 0; i < pages; ++i) EXPECT_TRUE(pool.want(page(i, scale), i));
  std::map<std::uint64_t, PageRenderResult> out;
  while (auto r = pool.next_result()) out.emplace(r->options.page_index, std::move(*r));
  return out;
}

// After release: every worker ended and was joined.
void expect_all_joined() {
  drain_raster_workers();
  EXPECT_EQ(reaper_pending(), 0u);
  EXPECT_TRUE(thread_names("sarnitex-rend").empty());
}

TEST(RasterWorkerCount, ProcessorsLessOneWithinOneToSeven) {
  const std::pair<std::optional<std::uint64_t>, std::uint64_t> cases[] = {
      {std::nullopt, 3}, {1, 1}, {2, 1}, {3, 2}, {4, 3}, {8, 7}, {16, 7}};
  for (const auto& [processors, workers] : cases) EXPECT_EQ(raster_worker_count_for(processors), workers);
  const std::uint64_t here = raster_worker_count();
  EXPECT_GE(here, 1u);
  EXPECT_LE(here, 7u);
}

TEST(RasterPool, PagesThroughWorkersEqualSingleThreadRenders) {
  const support::SharedBytes bytes = four_pages();
  RenderDocument single(bytes, {});
  ASSERT_TRUE(single.parsed());
  std::vector<PageRenderResult> expected;
  for (std::uint64_t i = 0; i < 4; ++i) expected.push_back(single.render_page(page(i)));

  for (const std::uint64_t workers : {1u, 2u, 4u}) {
    SCOPED_TRACE(workers);
    auto pool = raster_pool(bytes, workers, {}, false);
    EXPECT_EQ(pool->worker_target(), workers);
    EXPECT_EQ(pool->started_workers(), workers);
    EXPECT_FALSE(pool->has_inline_document());
    std::vector<std::string> names;
    for (std::uint64_t i = 0; i < workers; ++i) names.push_back(fmt::format("sarnitex-rend-{}", i));
    EXPECT_EQ(thread_names("sarnitex-rend"), names);

    const auto results = render_all(*pool, 4);
    ASSERT_EQ(results.size(), 4u);
    for (std::uint64_t i = 0; i < 4; ++i) {
      const PageRenderResult& got = results.at(i);
      ASSERT_FALSE(got.error) << *got.error;
      EXPECT_EQ(got.width, expected[i].width);
      EXPECT_EQ(got.height, expected[i].height);
      EXPECT_EQ(got.pixels, expected[i].pixels) << "page " << i + 1;
      EXPECT_EQ(got.warnings, expected[i].warnings);
    }
    // The document was parsed once for all workers.
    EXPECT_EQ(pool->shared()->parse.tag, SharedParseTag::Ready);
    pool.reset();
    expect_all_joined();
  }
}

TEST(RasterPool, InlinePoolParsesAtCreationAndRendersOnTheCaller) {
  const support::SharedBytes bytes = four_pages();
  auto pool = raster_pool(bytes, 4, {}, true);
  EXPECT_EQ(pool->worker_target(), 0u);
  EXPECT_EQ(pool->started_workers(), 0u);
  ASSERT_TRUE(pool->has_inline_document());
  EXPECT_TRUE(pool->inline_document()->parsed());
  EXPECT_TRUE(thread_names("sarnitex-rend").empty());
  // The most urgent job first.
  pool->want(page(2), 5);
  pool->want(page(0), 1);
  auto first = pool->next_result();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->options.page_index, 0u);
  RenderDocument single(bytes, {});
  EXPECT_EQ(first->pixels, single.render_page(page(0)).pixels);
  auto second = pool->next_result();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->options.page_index, 2u);
  EXPECT_FALSE(pool->next_result());
}

TEST(RasterPool, NoWorkerCountStillStartsOneWorker) {
  auto pool = raster_pool(four_pages(), 0, {}, false);
  EXPECT_EQ(pool->worker_target(), 1u);
  EXPECT_EQ(pool->started_workers(), 1u);
  EXPECT_FALSE(pool->has_inline_document());
  EXPECT_EQ(render_all(*pool, 2).size(), 2u);
  pool.reset();
  expect_all_joined();
}

// Thread starts that fail for the listed worker numbers.
ThreadStart failing_start(std::vector<std::string> failing) {
  return [failing](const std::string& name, std::function<void()> body) -> std::expected<WorkerThread, int> {
    if (std::find(failing.begin(), failing.end(), name) != failing.end()) return std::unexpected(EAGAIN);
    return start_worker_thread(name, std::move(body));
  };
}

TEST(RasterPool, SecondOfThreeStartsFails) {
  support::ScopedCapture capture;
  const support::SharedBytes bytes = four_pages();
  auto pool = raster_pool(bytes, 3, {}, false, failing_start({"sarnitex-rend-1"}));
  EXPECT_EQ(pool->worker_target(), 3u);
  EXPECT_EQ(pool->started_workers(), 2u);
  EXPECT_FALSE(pool->has_inline_document());
  EXPECT_EQ(thread_names("sarnitex-rend"), (std::vector<std::string>{"sarnitex-rend-0", "sarnitex-rend-2"}));
  const auto records = capture.sink().records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, support::LogLevel::Error);
  EXPECT_EQ(records[0].target, "sarnitex_render::raster::pool");
  EXPECT_EQ(records[0].message, "could not spawn render worker 1: Resource temporarily unavailable");
  // The failed attempt keeps its number, slot and stop flag.
  EXPECT_EQ(pool->shared()->slots.size(), 3u);
  EXPECT_EQ(pool->shared()->stop_flags.size(), 3u);
  const auto results = render_all(*pool, 4);
  EXPECT_EQ(results.size(), 4u);
  for (const auto& [index, r] : results) EXPECT_FALSE(r.error);
  pool.reset();
  expect_all_joined();
}

TEST(RasterPool, EveryStartFailsAndThePoolRendersInline) {
  support::ScopedCapture capture;
  const support::SharedBytes bytes = four_pages();
  auto pool = raster_pool(bytes, 3, {}, false, failing_start({"sarnitex-rend-0", "sarnitex-rend-1", "sarnitex-rend-2"}));
  EXPECT_EQ(pool->worker_target(), 3u);
  EXPECT_EQ(pool->started_workers(), 0u);
  ASSERT_TRUE(pool->has_inline_document());
  EXPECT_EQ(capture.sink().messages("sarnitex_render::raster::pool"),
            (std::vector<std::string>{"could not spawn render worker 0: Resource temporarily unavailable",
                                      "could not spawn render worker 1: Resource temporarily unavailable",
                                      "could not spawn render worker 2: Resource temporarily unavailable"}));
  const auto results = render_all(*pool, 4);
  ASSERT_EQ(results.size(), 4u);
  RenderDocument single(bytes, {});
  EXPECT_EQ(results.at(3).pixels, single.render_page(page(3)).pixels);
}

TEST(RasterPool, AfterShutdownNoJobIsTakenOrAnswered) {
  auto pool = raster_pool(four_pages(), 2, {}, false);
  pool->shutdown();
  EXPECT_FALSE(pool->want(page(0), 0));
  EXPECT_FALSE(pool->next_result());
  pool.reset();
  expect_all_joined();
}

TEST(RasterPool, ReleasingIdleWorkersEndsThemAll) {
  auto pool = raster_pool(four_pages(), 4, {}, false);
  EXPECT_EQ(thread_names("sarnitex-rend").size(), 4u);
  pool.reset();  // does not join
  expect_all_joined();
}

TEST(RasterPool, ReleasingABusyPoolCancelsTheJobAndDropsItsResult) {
  // A page long enough to render that the release meets it in progress.
  std::string content;
  for (int i = 0; i < 40000; ++i) content += fmt::format("{} {} m {} {} l S\n", i % 600, i % 800, (i * 7) % 600, 800 - i % 800);
  PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  b.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 800] /Contents 4 0 R >>");
  b.stream(4, "", content);
  b.xref_table("/Root 1 0 R");
  auto pool = raster_pool(support::SharedBytes(b.bytes()), 1, {}, false);
  const std::shared_ptr<RasterPoolShared> shared = pool->shared();
  const std::shared_ptr<RenderCache> cache = pool->cache();
  pool->want(page(0), 0);
  // Wait until the worker holds the job.
  SharedFlag cancel;
  while (!cancel) {
    {
      std::lock_guard lock(shared->slots_mutex);
      if (shared->slots[0]) cancel = shared->slots[0]->cancel;
    }
    std::this_thread::yield();
  }
  pool.reset();
  EXPECT_TRUE(cancel->load());
  EXPECT_TRUE(cache->counts().closed);
  expect_all_joined();
  EXPECT_EQ(cache->counts().finished, 0u);
}

TEST(RasterPool, DocumentThatCannotBeParsed) {
  auto pool = raster_pool(support::SharedBytes(support::to_bytes("%PDF-1.7\nnot a document")), 2, {}, false);
  const auto results = render_all(*pool, 3);
  ASSERT_EQ(results.size(), 3u);
  for (const auto& [index, r] : results) {
    ASSERT_TRUE(r.error);
    EXPECT_EQ(*r.error, "the document could not be parsed");
  }
  EXPECT_EQ(pool->shared()->parse.tag, SharedParseTag::Ready);
  EXPECT_FALSE(pool->shared()->parse.document);
  pool.reset();
  expect_all_joined();
}

TEST(RasterPool, CrashedPageIsSkippedAndLaterJobsParsePrivately) {
  if (!kAllocationsFail) GTEST_SKIP() << "allocations cannot be made to fail in this build";
  const support::SharedBytes bytes = four_pages();
  auto pool = raster_pool(bytes, 1, {}, false);
  fail_allocations_from = 1 << 20;  // the page buffer at scale 8 is 7.7 MB
  pool->want(page(0, 8), 0);
  auto crashed = pool->next_result();
  fail_allocations_from = 0;
  ASSERT_TRUE(crashed && crashed->error);
  EXPECT_EQ(*crashed->error, "renderer crashed on page 1: out of memory");
  EXPECT_FALSE(pool->shared()->parser_alive->load());
  EXPECT_EQ(pool->shared()->parse.tag, SharedParseTag::Private);

  pool->want(page(0, 8), 0);
  auto skipped = pool->next_result();
  ASSERT_TRUE(skipped && skipped->error);
  EXPECT_EQ(*skipped->error, "page 1 was skipped earlier because rendering failed or took too long");

  pool->want(page(1), 0);
  auto next = pool->next_result();
  ASSERT_TRUE(next);
  ASSERT_FALSE(next->error) << *next->error;
  RenderDocument single(bytes, {});
  EXPECT_EQ(next->pixels, single.render_page(page(1)).pixels);
  pool.reset();
  expect_all_joined();
}

// --- the page cache on its own ---------------------------------------------

RenderCacheEntry entry(const PageRenderOptions& key, std::uint64_t cost = 1000, std::vector<SharedFlag> flags = {}) {
  RenderCacheEntry e;
  e.options = key;
  e.result.options = key;
  e.cost = cost;
  e.validity = std::move(flags);
  return e;
}

TEST(RenderCache, LowestNumberFirstAndEqualNumbersInArrivalOrder) {
  RenderCache cache;
  const std::pair<std::uint64_t, std::uint64_t> wants[] = {{10, 5}, {11, 1}, {12, 3}, {13, 1}, {14, 5}};
  for (const auto& [index, priority] : wants) EXPECT_TRUE(cache.want(page(index), priority));
  EXPECT_TRUE(cache.want(page(11), 0));  // already queued: stays where it is
  std::vector<std::uint64_t> order;
  while (auto job = cache.take_job()) order.push_back(job->page_index);
  EXPECT_EQ(order, (std::vector<std::uint64_t>{11, 13, 12, 10, 14}));
  EXPECT_EQ(cache.counts().in_progress, 5u);
}

TEST(RenderCache, KeysCompareAsJobs) {
  PageRenderOptions a = page(3), b = page(3);
  a.region_x = 7;  // ignored without a region
  EXPECT_EQ(PageJobKeyHash{}(a), PageJobKeyHash{}(b));
  RenderCache cache;
  cache.want(a, 1);
  cache.want(b, 1);
  EXPECT_EQ(cache.counts().pending, 1u);
  b.region = a.region = 1;
  EXPECT_FALSE(a == b);
  PageRenderOptions c = page(3);
  c.scale = -0.0f;
  PageRenderOptions d = page(3);
  d.scale = 0.0f;
  EXPECT_FALSE(c == d);  // scales compare bit for bit
}

TEST(RenderCache, NoJobIsTakenWithThirtyTwoResultsOrThirtyTwoMebibytes) {
  RenderCache cache;
  for (std::uint64_t i = 0; i < 40; ++i) cache.want(page(i), i);
  for (std::uint64_t i = 0; i < 32; ++i) {
    auto job = cache.take_job();
    ASSERT_TRUE(job);
    EXPECT_FALSE(cache.publish(entry(*job)));
  }
  EXPECT_EQ(cache.counts().finished, 32u);
  EXPECT_FALSE(cache.take_job());
  ASSERT_TRUE(cache.take_finished());
  EXPECT_EQ(cache.take_job()->page_index, 32u);

  // One result over the whole budget is stored into an empty cache, and
  // then nothing more is taken.
  RenderCache big;
  big.want(page(0), 0);
  big.want(page(1), 1);
  auto job = big.take_job();
  EXPECT_FALSE(big.publish(entry(*job, RenderCache::kMaxBytes + 1)));
  EXPECT_EQ(big.counts().finished, 1u);
  EXPECT_EQ(big.counts().bytes, RenderCache::kMaxBytes + 1);
  EXPECT_FALSE(big.take_job());
  big.take_finished();
  EXPECT_EQ(big.counts().bytes, 0u);
  EXPECT_TRUE(big.take_job());
}

TEST(RenderCache, AFullCacheHoldsThePublisherUntilThereIsRoom) {
  RenderCache cache;
  cache.want(page(0), 0);
  cache.want(page(1), 1);
  auto first = cache.take_job(), second = cache.take_job();
  cache.publish(entry(*first, RenderCache::kMaxBytes - 10));
  bool stored = false;
  std::thread publisher([&] { stored = !cache.publish(entry(*second, 100)); });
  auto taken = cache.take_finished();  // makes room
  publisher.join();
  EXPECT_TRUE(stored);
  EXPECT_EQ(taken->options.page_index, 0u);
  EXPECT_EQ(cache.finished_jobs().size(), 1u);

  // Closing ends the wait too.
  RenderCache closing;
  for (std::uint64_t i = 0; i < 33; ++i) closing.want(page(i), i);
  for (std::uint64_t i = 0; i < 32; ++i) closing.publish(entry(*closing.take_job()));
  const PageRenderOptions last = page(32);
  bool closed = false;
  std::thread waiting([&] { closed = closing.publish(entry(last)); });
  closing.close();
  waiting.join();
  EXPECT_TRUE(closed);
}

TEST(RenderCache, ResultsThatNoLongerCount) {
  RenderCache cache;
  cache.want(page(0), 0);
  cache.want(page(1), 0);
  auto job = cache.take_job();
  // A cleared flag: the job goes back to waiting, behind the jobs of its
  // priority number that were waiting already.
  SharedFlag active = std::make_shared<std::atomic<bool>>(false);
  SharedFlag alive = std::make_shared<std::atomic<bool>>(true);
  EXPECT_FALSE(cache.publish(entry(*job, 1000, {alive, active})));
  EXPECT_EQ(cache.counts().finished, 0u);
  EXPECT_EQ(cache.counts().in_progress, 0u);
  EXPECT_EQ(cache.pending_jobs().size(), 2u);
  EXPECT_EQ(cache.take_job()->page_index, 1u);
  EXPECT_EQ(cache.take_job()->page_index, job->page_index);

  // A job nobody wants any more is dropped.
  RenderCache other;
  other.want(page(0), 0);
  auto taken = other.take_job();
  EXPECT_FALSE(other.publish(entry(page(9))));
  EXPECT_EQ(other.counts().finished, 0u);
  EXPECT_TRUE(other.still_wanted(*taken));
  EXPECT_FALSE(other.still_wanted(page(9)));
}

TEST(RenderCache, CloseEmptiesEverythingButTheJobsInProgress) {
  RenderCache cache;
  for (std::uint64_t i = 0; i < 3; ++i) cache.want(page(i), i);
  auto a = cache.take_job(), b = cache.take_job();
  cache.publish(entry(*a));
  cache.close();
  const auto counts = cache.counts();
  EXPECT_TRUE(counts.closed);
  EXPECT_EQ(counts.pending, 0u);
  EXPECT_EQ(counts.finished, 0u);
  EXPECT_EQ(counts.wanted, 0u);
  EXPECT_EQ(counts.bytes, 0u);
  EXPECT_EQ(counts.in_progress, 1u);
  EXPECT_FALSE(cache.want(page(5), 0));
  EXPECT_FALSE(cache.take_job());
  EXPECT_FALSE(cache.take_finished());
  EXPECT_FALSE(cache.still_wanted(*b));
  EXPECT_EQ(cache.counts().in_progress, 0u);
  EXPECT_TRUE(cache.publish(entry(*b)));
}

TEST(RenderCache, CostOfAResult) {
  PageRenderResult pixels;
  pixels.pixels.reserve(100);
  EXPECT_EQ(result_cost(pixels), 4 * pixels.pixels.capacity() + 144);
  PageRenderResult error;
  error.error = std::string(40, 'x');
  EXPECT_EQ(result_cost(error), 144 + error.error->capacity());
  auto text = std::make_shared<PageText>();
  text->chars.resize(2);
  text->chars[0].text = std::string(30, 'a');
  text->line_numbers.resize(2);
  text->space_before.resize(2);
  PageRenderResult with_text;
  with_text.text = text;
  EXPECT_EQ(result_cost(with_text), 144 + 80 + 80 * text->chars.capacity() + 4 * text->line_numbers.capacity() +
                                        text->space_before.capacity() + text->chars[0].text.capacity() +
                                        text->chars[1].text.capacity());
}

}  // namespace
}  // namespace sarnitex::render
