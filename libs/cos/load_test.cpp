// Object loading: references, cycles, fallbacks for damaged offsets,
// object streams, the caches and the failure log, and many threads.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <thread>

#include "cos/caches.hpp"
#include "cos/document.hpp"
#include "cos/test_util.hpp"
#include "cos/work.hpp"

namespace sarnitex::cos {
namespace {

using testing::open_ok;
using testing::warnings_of;
using testsupport::PdfBuilder;
using testsupport::XrefTableOptions;
using TEntry = testsupport::XrefEntry;

// A valid file with extra objects after the catalog (1) and page tree (2).
Document with_objects(const std::vector<std::pair<std::uint64_t, std::string>>& objects,
                      const XrefTableOptions& options = {}) {
  PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  for (const auto& [n, body] : objects) b.object(n, body);
  b.xref_table("/Root 1 0 R", options);
  return open_ok(b.str());
}

TEST(Load, ReferenceChainsStopAfterThirtyThreeLoads) {
  std::vector<std::pair<std::uint64_t, std::string>> objects;
  for (int i = 10; i < 60; ++i) objects.emplace_back(i, fmt::format("{} 0 R", i + 1));
  objects.emplace_back(60, "42");
  Document d = with_objects(objects);
  // 33 references ending in the integer: objects 28..60.
  EXPECT_EQ(d.resolve(Object::reference(28, 0))->as_integer(), 42);
  // 34 references: the 34th comes back.
  EXPECT_EQ(d.resolve(Object::reference(27, 0))->as_reference(), (ObjectId{60, 0}));
  EXPECT_EQ(d.resolve(Object(7))->as_integer(), 7);
}

TEST(Load, DeletedAndUnconfirmedObjectsReadAsNull) {
  Document d = with_objects({{5, "(five)"}});
  EXPECT_TRUE(d.object(5, 3).value()->is_null());
  EXPECT_TRUE(d.object(77, 0).value()->is_null());
  d.delete_object(5, 0);
  EXPECT_TRUE(d.load_object(5).value()->is_null());
  EXPECT_TRUE(d.object(5, 0).value()->is_null());
  EXPECT_TRUE(d.object(5, 1).value()->is_null());
}

TEST(Load, SelfReferencingLengthFallsBackOnEndstream) {
  Document d = with_objects({{5, "<< /Length 5 0 R >>\nstream\nabc\nendstream"}});
  auto s = d.object(5, 0);
  ASSERT_TRUE(s);
  ASSERT_TRUE((*s)->as_stream());
  EXPECT_EQ(support::as_chars((*s)->as_stream()->data()), "abc");
  EXPECT_EQ((*s)->as_stream()->dictionary.get_integer("Length"), 3);
}

TEST(Load, IndirectLengthIsResolved) {
  Document d = with_objects({{5, "<< /Length 6 0 R >>\nstream\nabc endstream"}, {6, "3"}});
  auto s = d.object(5, 0);
  ASSERT_TRUE(s && (*s)->as_stream());
  EXPECT_EQ(support::as_chars((*s)->as_stream()->data()), "abc");
}

TEST(Load, WrongOffsetsAreSearched) {
  // Offsets counted from the file start while junk precedes the header.
  PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  b.object(5, "(five)");
  b.xref_table("/Root 1 0 R");
  std::string file = "junk" + b.str();
  // startxref and the table's position counted from the file start.
  Document d = open_ok(file);
  EXPECT_EQ(d.header_offset, 4u);
  EXPECT_EQ(d.object(5, 0).value()->as_string()->bytes, "five");

  // A wrong offset in a file open did not repair: the whole-file search, the later copy wins.
  PdfBuilder c;
  c.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  c.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  c.object(5, "(first copy)");
  c.object(5, "(second copy)");
  c.object(6, "(six)");
  XrefTableOptions opts;
  opts.replace[5] = TEntry::in_use(5, 3);
  c.xref_table("/Root 1 0 R", opts);
  d = open_ok(c.str());
  EXPECT_TRUE(warnings_of(d).empty());
  EXPECT_EQ(d.object(5, 0).value()->as_string()->bytes, "second copy");
  EXPECT_TRUE(d.load_failures().empty());

  // An object the cross-reference data does not list: Null without a search.
  EXPECT_TRUE(d.object(8, 0).value()->is_null());
}

TEST(Load, MissingObjectIsLogged) {
  XrefTableOptions opts;
  opts.replace[5] = TEntry::in_use(5, 3);
  Document d = with_objects({{6, "(six)"}}, opts);
  auto r = d.load_object(5);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "object 5 is missing");
  EXPECT_TRUE(d.object_or_null(5, 0)->is_null());
  const auto failures = d.load_failures();
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].rfind("object 5 0 could not be read: syntax error at byte 3: ", 0), 0u) << failures[0];
}

TEST(Load, ObjectStreamMembers) {
  PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  // /N 2000000, /First -5 and a pair whose offset reaches the end.
  const std::string body = "5 0 7 99 5 0 (five)";
  b.stream(4, "/Type /ObjStm /N 2000000 /First -5", body);
  XrefTableOptions opts;
  opts.entries = std::vector<TEntry>{TEntry::free(0, 65535), TEntry::in_use(1, b.entry(1)->field2),
                                     TEntry::in_use(2, b.entry(2)->field2), TEntry::in_use(4, b.entry(4)->field2)};
  auto hybrid_like = b.xref_table("/Root 1 0 R", opts);
  (void)hybrid_like;
  Document d = open_ok(b.str());
  auto index = d.load_object_stream(4);
  ASSERT_TRUE(index);
  EXPECT_EQ((*index)->reserved_slots, 1'000'000u);
  ASSERT_GE((*index)->members.size(), 3u);
  EXPECT_TRUE((*index)->members[0].valid);
  EXPECT_EQ((*index)->members[0].offset, 0u);
  EXPECT_FALSE((*index)->members[1].valid);
  EXPECT_EQ((*index)->members[1].number, 7u);
}

TEST(Load, ObjectStreamCountsOnceAgainstTheDocumentBudget) {
  PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  b.object_stream(4, {{5, "(five)"}, {6, "(six)"}});
  b.xref_stream(7, "/Root 1 0 R");
  Document d = open_ok(b.str());
  auto first = d.load_object_stream(4);
  ASSERT_TRUE(first);
  const std::uint64_t charged = d.work->object_stream_bytes_decoded();
  EXPECT_EQ(charged, (*first)->data->size());
  // A snapshot starts with empty caches and decodes the container again,
  // without charging it twice.
  Document again = d.snapshot();
  ASSERT_TRUE(again.load_object_stream(4));
  EXPECT_EQ(again.work->object_stream_bytes_decoded(), charged);
  EXPECT_EQ(again.object(6, 0).value()->as_string()->bytes, "six");
}

TEST(Load, CompressedObjectFallsBackOnAnotherMember) {
  PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  const std::string table = "7 0 7 1000 ";
  b.stream(4, fmt::format("/Type /ObjStm /N 2 /First {}", table.size()), table + "(seven)");
  b.record(TEntry::compressed(7, 4, 1));
  const auto x = b.xref_stream(5, "/Root 1 0 R");
  (void)x;
  Document d = open_ok(b.str());
  EXPECT_EQ(d.object(7, 0).value()->as_string()->bytes, "seven");
}

// Up to 256 decoded containers stay cached, so loading a member again is a
// lookup; the 257th leaves only itself, and the running cost follows.
TEST(Load, ObjectStreamCacheKeeps256Containers) {
  PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  constexpr int kContainers = 300;
  for (int i = 0; i < kContainers; ++i)
    b.object_stream(static_cast<std::uint64_t>(10 + i), {{static_cast<std::uint64_t>(1000 + i), fmt::format("({})", i)}});
  b.xref_stream(3, "/Root 1 0 R");
  const Document opened = open_ok(b.str());
  Document d = opened.snapshot();  // empty caches
  auto containers = [&] { return d.object_stream_cache->lock()->entries.size(); };
  for (int i = 0; i < 256; ++i) ASSERT_TRUE(d.load_object(static_cast<std::uint32_t>(1000 + i)));
  EXPECT_EQ(containers(), 256u);
  for (int i = 0; i < 256; ++i) {
    auto index = d.load_object_stream(static_cast<std::uint32_t>(10 + i));
    ASSERT_TRUE(index);
    EXPECT_EQ(index->get(), d.object_stream_cache->lock()->entries.at(static_cast<std::uint32_t>(10 + i)).get());
  }
  ASSERT_TRUE(d.load_object(1000 + 256));
  EXPECT_EQ(containers(), 1u);
  {
    auto lock = d.object_stream_cache->lock();
    EXPECT_EQ(lock->total_cost, detail::object_stream_cost(*lock->entries.at(10 + 256)));
  }
  EXPECT_EQ(d.object(1000 + kContainers - 1, 0).value()->as_string()->bytes, "299");
}

// Past 32 MiB (24 bytes per reserved member slot plus the decoded data)
// only the newest container stays, and the running cost starts again from it.
TEST(Load, ObjectStreamCacheTrimsByCost) {
  PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  for (int i = 0; i < 4; ++i) {
    // 400,000 reserved slots: about 9.2 MiB each.
    const std::string table = fmt::format("{} 0 ", 20 + i);
    b.stream(static_cast<std::uint64_t>(10 + i), fmt::format("/Type /ObjStm /N 400000 /First {}", table.size()),
             table + fmt::format("({})", i));
    b.record(TEntry::compressed(static_cast<std::uint64_t>(20 + i), static_cast<std::uint64_t>(10 + i), 0));
  }
  b.xref_stream(3, "/Root 1 0 R");
  Document d = open_ok(b.str()).snapshot();
  auto containers = [&] { return d.object_stream_cache->lock()->entries.size(); };
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(d.load_object_stream(static_cast<std::uint32_t>(10 + i)));
  EXPECT_EQ(containers(), 3u);
  ASSERT_TRUE(d.load_object_stream(13));
  EXPECT_EQ(containers(), 1u);
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(d.load_object_stream(static_cast<std::uint32_t>(10 + i)));
  EXPECT_EQ(containers(), 3u);
  EXPECT_EQ(d.object(23, 0).value()->as_string()->bytes, "3");
}

TEST(Load, CacheKeepsOnlyTheLastOfMoreThan1024Objects) {
  std::vector<std::pair<std::uint64_t, std::string>> objects;
  for (int i = 10; i < 10 + 1025; ++i) objects.emplace_back(i, fmt::format("({})", i));
  const Document opened = with_objects(objects);
  Document d = opened.snapshot();  // empty caches
  for (int i = 10; i < 10 + 1025; ++i) ASSERT_TRUE(d.load_object(static_cast<std::uint32_t>(i)));
  auto lock = d.object_cache->lock();
  ASSERT_EQ(lock->entries.size(), 1u);
  EXPECT_TRUE(lock->entries.contains(10 + 1024));
}

TEST(Load, FailureLogListsAHundred) {
  XrefTableOptions opts;
  for (std::uint64_t n = 10; n < 111; ++n) opts.replace[n] = TEntry::in_use(n, 3);
  Document d = with_objects({}, opts);
  for (std::uint32_t n = 10; n < 111; ++n) EXPECT_FALSE(d.load_object(n));
  const auto failures = d.load_failures();
  ASSERT_EQ(failures.size(), 101u);
  EXPECT_EQ(failures[0].rfind("object 10 0 could not be read: ", 0), 0u);
  EXPECT_EQ(failures[100], "more objects could not be read; only the first 100 are listed");
  // Editing a logged object hides it.
  d.store_object(10, 0, Object(1));
  EXPECT_EQ(d.load_failures().front().rfind("object 11 0", 0), 0u);
}

TEST(Load, EditsMakeDependentCacheEntriesUnusable) {
  // The declared length decides between "abc" and "abc " (cut at endstream).
  Document d = with_objects({{5, "<< /Length 6 0 R >>\nstream\nabc endstream"}, {6, "3"}, {7, "(seven)"}});
  auto first = d.object(5, 0);
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)->as_stream()->data().size(), 3u);
  auto seven = d.object(7, 0).value();
  d.store_object(6, 0, Object::name("none"));
  auto second = d.object(5, 0);
  ASSERT_TRUE(second);
  EXPECT_EQ((*second)->as_stream()->data().size(), 4u);
  // Unrelated cached entries stay usable: the same shared object.
  EXPECT_EQ(d.object(7, 0).value(), seven);
}

TEST(Load, PoisonedCacheRefusesLoads) {
  Document d = with_objects({{5, "(five)"}});
  try {
    auto lock = d.object_cache->lock();
    throw std::runtime_error("holder fails");
  } catch (const std::runtime_error&) {
  }
  auto r = d.load_object(5);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "internal lock poisoned");
  EXPECT_TRUE(d.object_or_null(5, 0)->is_null());
}

TEST(Load, ManyThreadsLoadEveryObject) {
  PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  std::vector<std::pair<std::uint64_t, std::string>> members;
  for (int i = 100; i < 400; ++i) members.emplace_back(i, fmt::format("<< /N {} /Next {} 0 R >>", i, i + 1));
  b.object_stream(3, members);
  for (int i = 400; i < 700; ++i) b.stream(static_cast<std::uint64_t>(i), fmt::format("/Length {} 0 R", i + 1000), "data");
  for (int i = 1400; i < 1700; ++i) b.object(static_cast<std::uint64_t>(i), "4");
  b.xref_stream(4, "/Root 1 0 R");
  Document d = open_ok(b.str());
  const auto numbers = d.object_numbers();
  std::vector<std::thread> threads;
  std::atomic<int> bad{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 3; ++round) {
        for (std::size_t i = 0; i < numbers.size(); ++i) {
          const std::uint32_t n = numbers[(i * 7 + static_cast<std::size_t>(t) * 31) % numbers.size()];
          auto o = d.load_object(n);
          if (!o || (*o)->is_null()) ++bad;
          if (n >= 400 && n < 700 && (!o || !(*o)->as_stream() || (*o)->as_stream()->data().size() != 4)) ++bad;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace
}  // namespace sarnitex::cos
