#include "maldrin_syntax/resolve.hpp"

#include <gtest/gtest.h>

#include <barrier>
#include <stdexcept>
#include <string>
#include <thread>

#include "maldrin_syntax/test_support.hpp"

namespace sarnitex::maldrin_syntax {
namespace {

using testing::TestDoc;

std::string outcome(const Resolved<std::int32_t>& r) {
  if (r.is_value()) return "value " + std::to_string(r.value());
  if (r.is_reference()) return "ref " + std::to_string(r.reference().number) + " " + std::to_string(r.reference().generation);
  return "nothing";
}

// What stands at the offset of entry (7, 0), resolved as i32 with the table
// repaired or not; the repair installs a table whose (7, 0) holds 99.
TEST(Resolve, InFileOutcomes) {
  struct Case {
    std::string at_offset;
    std::string clear;  // outcome with `repaired` clear
    bool repairs;
    std::string set;  // outcome with `repaired` set
  } cases[] = {
      {"7 0 obj 12 0 R endobj", "ref 12 0", false, "ref 12 0"},
      {"7 0 obj 42 endobj", "value 42", false, "value 42"},
      {"7 0 obj 42", "value 42", false, "value 42"},  // "endobj" not required
      {"7 1 obj 42 endobj", "value 99", true, "value 42"},
      {"8 0 obj 42 endobj", "value 99", true, "nothing"},
      {"7 0 obj /Name endobj", "nothing", false, "nothing"},
      {"8 0 obj /Name endobj", "nothing", false, "nothing"},
      {"7 2147483648 obj 42 endobj", "nothing", false, "value 42"},
      {"7 2147483648 obj /N endobj", "nothing", false, "nothing"},
      {"garbage", "value 99", true, "nothing"},
      {"7 0 obj [1 2", "value 99", true, "nothing"},
      {"7 + obj 42", "value 99", true, "value 42"},   // only the lenient header reads
      {"", "value 99", true, "nothing"},              // whitespace before the header
  };
  for (const auto& c : cases) {
    for (bool repaired : {false, true}) {
      TestDoc t;
      const std::uint64_t at = t.raw(c.at_offset);
      t.entries[{7, 0}] = SyntaxXrefEntry::in_file(at);
      const std::uint64_t good = t.raw("\n7 0 obj 99 endobj\n");
      auto services = std::make_shared<testing::TestServices>();
      services->repair_result = SyntaxXrefMap{{{7, 0}, SyntaxXrefEntry::in_file(good + 1)}};
      SyntaxDocument doc = t.build(repaired, services);
      EXPECT_EQ(outcome(resolve_object<std::int32_t>(doc.context(), {7, 0})), repaired ? c.set : c.clear)
          << c.at_offset << (repaired ? " (repaired)" : "");
      EXPECT_EQ(services->repairs, !repaired && c.repairs ? 1 : 0) << c.at_offset;
    }
  }
}

TEST(Resolve, OffsetPastTheEndOfTheFile) {
  TestDoc t;
  t.entries[{7, 0}] = SyntaxXrefEntry::in_file(1u << 30);
  SyntaxDocument doc = t.build();
  EXPECT_TRUE(resolve_object<SyntaxObject>(doc.context(), {7, 0}).is_nothing());
  EXPECT_EQ(t.services().repairs, 1);
}

TEST(Resolve, ACycleOnTheChainIsRefused) {
  TestDoc t;
  t.object(5, "<< /A 5 0 R /B 6 0 R >>");
  t.object(6, "<< /C 5 0 R >>");
  SyntaxDocument doc = t.build();
  auto d5 = resolve_object<SyntaxDict>(doc.context(), {5, 0});
  ASSERT_TRUE(d5.is_value());
  EXPECT_FALSE(d5.value().get<SyntaxDict>("A"));
  // 6 reached through 5 carries 5 on its chain.
  auto d6 = d5.value().get<SyntaxDict>("B");
  ASSERT_TRUE(d6);
  EXPECT_FALSE(d6->get<SyntaxDict>("C"));
  // Read on its own, 6 can reach 5.
  EXPECT_TRUE(resolve_object<SyntaxDict>(doc.context(), {6, 0}).value().get<SyntaxDict>("C"));
  EXPECT_EQ(t.services().repairs, 0);
}

TEST(Resolve, MissingEntriesAndGenerationsDoNotRepair) {
  TestDoc t;
  t.object(5, "1");
  SyntaxDocument doc = t.build();
  EXPECT_TRUE(resolve_object<std::int32_t>(doc.context(), {5, 1}).is_nothing());
  EXPECT_TRUE(resolve_object<std::int32_t>(doc.context(), {6, 0}).is_nothing());
  EXPECT_TRUE(resolve_object<std::int32_t>(SyntaxContext(), {5, 0}).is_nothing());
  EXPECT_TRUE(resolve_object<std::int32_t>(SyntaxContext::for_document(nullptr), {5, 0}).is_nothing());
  EXPECT_EQ(t.services().repairs, 0);
}

TEST(Resolve, RepairHappensOncePerDocument) {
  TestDoc t;
  t.object(1, "11");
  t.object(2, "22");
  const std::uint64_t one = t.entries[{1, 0}].offset;
  const std::uint64_t two = t.entries[{2, 0}].offset;
  t.entries[{1, 0}] = SyntaxXrefEntry::in_file(one + 3);  // the middle of the object
  t.entries[{2, 0}] = SyntaxXrefEntry::in_file(two + 3);
  auto services = std::make_shared<testing::TestServices>();
  services->repair_result = SyntaxXrefMap{{{1, 0}, SyntaxXrefEntry::in_file(one)}};
  SyntaxDocument doc = t.build(false, services);
  EXPECT_EQ(outcome(resolve_object<std::int32_t>(doc.context(), {1, 0})), "value 11");
  EXPECT_TRUE(doc.data()->xref().repaired());
  // The rebuilt table lost object 2; no second scan.
  EXPECT_EQ(outcome(resolve_object<std::int32_t>(doc.context(), {2, 0})), "nothing");
  EXPECT_EQ(services->repairs, 1);
  // Without a scanner the table is kept but counts as repaired.
  TestDoc u;
  u.object(1, "11");
  u.entries[{1, 0}].offset += 3;
  auto none = std::make_shared<testing::TestServices>();
  SyntaxDocument kept = u.build(false, none);
  EXPECT_TRUE(resolve_object<std::int32_t>(kept.context(), {1, 0}).is_nothing());
  EXPECT_EQ(kept.data()->xref().size(), 1u);
}

TEST(Resolve, ReferenceChainsAreFollowedForAtMost33Resolutions) {
  // 1 -> 2 -> ... -> n, the last holding 5.
  auto chain_doc = [](TestDoc& t, int n) {
    for (int i = 1; i < n; ++i) t.object(i, std::to_string(i + 1) + " 0 R");
    t.object(n, "5");
    t.object(100, "<< /A 1 0 R >>");
  };
  for (int n : {33, 34}) {
    TestDoc t;
    chain_doc(t, n);
    SyntaxDocument doc = t.build();
    EXPECT_EQ(resolve_chain<std::int32_t>(doc.context(), {1, 0}).has_value(), n == 33) << n;
    auto dict = resolve_object<SyntaxDict>(doc.context(), {100, 0}).value();
    EXPECT_EQ(dict.get<std::int32_t>("A").has_value(), n == 33) << n;
    EXPECT_EQ(dict.get_unresolved<std::int32_t>("A").reference(), (SyntaxObjRef{1, 0}));
  }
  TestDoc self;
  self.object(1, "1 0 R");
  SyntaxDocument doc = self.build();
  EXPECT_FALSE(resolve_chain<std::int32_t>(doc.context(), {1, 0}));
  EXPECT_FALSE(resolve_dict_ref(doc.data(), 1, 0));
  EXPECT_FALSE(resolve_dict_ref(nullptr, 1, 0));
}

TEST(Resolve, ArrayElementsByReference) {
  TestDoc t;
  t.object(3, "0.25");
  t.object(4, "/X");
  t.object(5, "[3 0 R 1] [4 0 R 1]");
  SyntaxDocument doc = t.build();
  auto arr = resolve_object<SyntaxArray>(doc.context(), {5, 0});
  SyntaxArrayIter it = arr.value().iter();
  EXPECT_EQ(it.next<float>(), 0.25f);
  EXPECT_EQ(it.next<float>(), 1.0f);
}

// ------------------------------------------------------------ object streams

TEST(Resolve, CompressedObjects) {
  TestDoc t;
  t.object_stream(10, {{1, "42"}, {2, "<< /A 1 0 R >>"}, {3, "4 0 R"}, {4, "(four)"}});
  SyntaxDocument doc = t.build();
  const SyntaxContext ctx = doc.context();
  EXPECT_EQ(outcome(resolve_object<std::int32_t>(ctx, {1, 0})), "value 42");
  EXPECT_EQ(resolve_object<SyntaxDict>(ctx, {2, 0}).value().get<std::int32_t>("A"), 42);
  EXPECT_EQ(outcome(resolve_object<std::int32_t>(ctx, {3, 0})), "ref 4 0");
  EXPECT_EQ(resolve_chain<SyntaxString>(ctx, {3, 0})->str(), "four");
  EXPECT_TRUE(resolve_object<SyntaxName>(ctx, {1, 0}).is_nothing());
  EXPECT_EQ(t.services().decodes, 1);
  EXPECT_EQ(doc.data()->object_cache().get(10).state, SyntaxObjectCache::State::Table);
}

TEST(Resolve, CompressedObjectsThatCannotBeReached) {
  TestDoc t;
  t.object_stream(10, {{1, "42"}});
  t.entries[{9, 0}] = SyntaxXrefEntry::in_object_stream(9, 0);   // holds itself
  t.entries[{5, 0}] = SyntaxXrefEntry::in_object_stream(10, 1);  // index equal to N
  t.entries[{6, 0}] = SyntaxXrefEntry::in_object_stream(11, 0);  // no such stream
  t.entries[{11, 0}] = SyntaxXrefEntry::in_object_stream(10, 0);
  t.entries[{7, 0}] = SyntaxXrefEntry::in_object_stream(11, 0);  // stream itself compressed
  SyntaxDocument doc = t.build();
  for (std::uint32_t n : {9u, 5u, 7u}) EXPECT_TRUE(resolve_object<SyntaxObject>(doc.context(), {n, 0}).is_nothing()) << n;
  t.entries.erase({11, 0});
  SyntaxDocument doc2 = t.build();
  EXPECT_TRUE(resolve_object<SyntaxObject>(doc2.context(), {6, 0}).is_nothing());
}

TEST(Resolve, AStreamWithoutFirstIsRetriedOneWithBadPairsIsNot) {
  TestDoc t;
  t.object(10, "<< /Type /ObjStm /N 1 /Length 5 >>\nstream\n1 0 5\nendstream");
  t.entries[{1, 0}] = SyntaxXrefEntry::in_object_stream(10, 0);
  t.object(20, "<< /Type /ObjStm /N 2 /First 4 /Length 5 >>\nstream\n1 0 5\nendstream");
  t.entries[{2, 0}] = SyntaxXrefEntry::in_object_stream(20, 0);
  SyntaxDocument doc = t.build();
  SyntaxObjectCache& cache = doc.data()->object_cache();
  EXPECT_TRUE(resolve_object<SyntaxObject>(doc.context(), {1, 0}).is_nothing());
  EXPECT_EQ(cache.get(10).state, SyntaxObjectCache::State::Absent);
  EXPECT_TRUE(resolve_object<SyntaxObject>(doc.context(), {2, 0}).is_nothing());
  EXPECT_EQ(cache.get(20).state, SyntaxObjectCache::State::Empty);
}

TEST(Resolve, AnObjectStreamWhoseLengthLiesInsideItself) {
  TestDoc t;
  const std::string data = "7 0 8 3 123 (x)";
  t.object(10, "<< /Type /ObjStm /N 2 /First 8 /Length 7 0 R >>\nstream\n" + data + "\nendstream");
  t.entries[{7, 0}] = SyntaxXrefEntry::in_object_stream(10, 0);
  t.entries[{8, 0}] = SyntaxXrefEntry::in_object_stream(10, 1);
  SyntaxDocument doc = t.build();
  // Decoding 10 needs 7, which needs 10's data: refused as a cycle, so the
  // Length is missing and the data is found by its "endstream".
  EXPECT_EQ(outcome(resolve_object<std::int32_t>(doc.context(), {7, 0})), "value 123");
  EXPECT_EQ(resolve_object<SyntaxString>(doc.context(), {8, 0}).value().str(), "x");
  EXPECT_EQ(t.services().decodes, 1);
  EXPECT_FALSE(doc.data()->resolver_lock().broken());
}

TEST(Resolve, ADecodedStreamThatFailsStaysUnavailable) {
  class NoDecode : public testing::TestServices {
   public:
    std::optional<support::Bytes> stream_decoded_data(const SyntaxStream&) override {
      ++decodes;
      return std::nullopt;
    }
  };
  TestDoc t;
  t.object_stream(10, {{1, "42"}});
  auto services = std::make_shared<NoDecode>();
  SyntaxDocument doc = t.build(false, services);
  EXPECT_TRUE(resolve_object<SyntaxObject>(doc.context(), {1, 0}).is_nothing());
  EXPECT_TRUE(resolve_object<SyntaxObject>(doc.context(), {1, 0}).is_nothing());
  EXPECT_EQ(services->decodes, 1);
}

TEST(Resolve, ABrokenLockKeepsWhatIsAlreadyLoaded) {
  TestDoc t;
  t.object_stream(10, {{1, "41"}, {2, "42"}});
  t.object_stream(20, {{3, "43"}});
  t.object(4, "44");
  SyntaxDocument doc = t.build();
  ASSERT_TRUE(resolve_object<std::int32_t>(doc.context(), {1, 0}).is_value());
  try {
    auto guard = doc.data()->resolver_lock().acquire(99, 0);
    throw std::runtime_error("a failure escaping a guarded load");
  } catch (const std::runtime_error&) {
  }
  ASSERT_TRUE(doc.data()->resolver_lock().broken());
  EXPECT_EQ(outcome(resolve_object<std::int32_t>(doc.context(), {2, 0})), "value 42");  // table cached
  EXPECT_EQ(outcome(resolve_object<std::int32_t>(doc.context(), {4, 0})), "value 44");  // in the file
  EXPECT_EQ(outcome(resolve_object<std::int32_t>(doc.context(), {3, 0})), "nothing");   // needs the lock
}

TEST(ResolveConcurrency, ThreadsReadingOneObjectStreamDecodeItOnce) {
  TestDoc t;
  std::vector<std::pair<std::uint32_t, std::string>> members;
  for (std::uint32_t i = 1; i <= 64; ++i) members.emplace_back(i, "<< /V " + std::to_string(i) + " >>");
  t.object_stream(100, members);
  SyntaxDocument doc = t.build();
  std::barrier start(8);
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int k = 0; k < 8; ++k)
    threads.emplace_back([&, k] {
      start.arrive_and_wait();
      for (std::uint32_t i = 1; i <= 64; ++i) {
        const std::uint32_t n = 1 + (i + 8 * k) % 64;
        auto d = resolve_object<SyntaxDict>(doc.context(), {n, 0});
        if (d.is_value() && d.value().get<std::uint32_t>("V") == n) ++good;
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(good, 8 * 64);
  EXPECT_EQ(t.services().decodes, 1);
}

TEST(ResolveConcurrency, ThreadsMeetingWrongOffsetsRepairOnce) {
  TestDoc t;
  for (std::uint32_t i = 1; i <= 32; ++i) t.object(i, std::to_string(i));
  SyntaxXrefMap fixed = t.entries;
  for (auto& [id, e] : t.entries) e.offset += 2;
  auto services = std::make_shared<testing::TestServices>();
  services->repair_result = fixed;
  SyntaxDocument doc = t.build(false, services);
  std::barrier start(8);
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int k = 0; k < 8; ++k)
    threads.emplace_back([&] {
      start.arrive_and_wait();
      for (std::uint32_t i = 1; i <= 32; ++i)
        if (resolve_object<std::int32_t>(doc.context(), {i, 0}).is_value()) ++good;
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(good, 8 * 32);
  EXPECT_EQ(services->repairs, 1);
}

}  // namespace
}  // namespace sarnitex::maldrin_syntax
