#include "engine/engine.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace sarnitex::engine {
namespace {

std::vector<DocId> open_ids(const Engine& engine) {
  std::vector<DocId> ids;
  for (const auto& s : engine.sessions) ids.push_back(s->id);
  return ids;
}

TEST(EngineTest, IdsAreHandedOutOnceAndClosingKeepsTheOrder) {
  Engine engine;
  EXPECT_EQ(engine.add_session(std::make_unique<DocumentSession>()), 1u);
  EXPECT_EQ(engine.add_session(std::make_unique<DocumentSession>()), 2u);
  EXPECT_EQ(engine.add_session(std::make_unique<DocumentSession>()), 3u);

  engine.close_session(1);
  EXPECT_EQ(open_ids(engine), (std::vector<DocId>{2, 3}));
  engine.close_session(7);  // not open: nothing changes
  EXPECT_EQ(open_ids(engine), (std::vector<DocId>{2, 3}));
  EXPECT_EQ(engine.add_session(std::make_unique<DocumentSession>()), 4u);
  EXPECT_EQ(open_ids(engine), (std::vector<DocId>{2, 3, 4}));

  EXPECT_EQ(engine.find_session(1), nullptr);
  ASSERT_TRUE(engine.session(3).has_value());
  EXPECT_EQ((*engine.session(3))->id, 3u);
  ASSERT_FALSE(engine.session(1).has_value());
  EXPECT_EQ(engine.session(1).error().message(), "no such document");
}

TEST(EngineTest, SessionsShareTheEnginesSettings) {
  Engine engine;
  EXPECT_EQ(*engine.status_labels, (StatusLabels{"Signature valid", "Validity unknown", "Signature invalid"}));
  EXPECT_TRUE(engine.trust_store->certificates.empty());
  const DocId a = engine.add_session(std::make_unique<DocumentSession>());
  const DocId b = engine.add_session(std::make_unique<DocumentSession>());
  EXPECT_EQ(engine.find_session(a)->status_labels, engine.status_labels);
  EXPECT_EQ(engine.find_session(a)->trust_store, engine.trust_store);

  engine.set_trust_store(TrustStore{{support::Bytes{0x30, 0x82}}});
  for (DocId id : {a, b}) {
    EXPECT_EQ(engine.find_session(id)->trust_store, engine.trust_store);
    EXPECT_EQ(engine.find_session(id)->trust_store->certificates.size(), 1u);
  }
}

// Clocks for the table below: plain functions, as the hooks are.
std::int64_t at_epoch() { return 0; }
std::int64_t leap_day_2000_late() { return 951868799; }  // 2000-02-29 23:59:59 UTC
std::int64_t offset_zero() { return 0; }
std::int64_t offset_plus_one_second() { return 1; }
std::int64_t offset_minus_one_day() { return -86400; }
std::int64_t offset_huge() { return INT64_MAX; }
std::int64_t latest() { return INT64_MAX; }
std::int64_t year_10000() { return 253402300800; }  // 10000-01-01 00:00:00 UTC
std::int64_t before_epoch_hook() { return -1; }

std::optional<std::int64_t> system_before_1970() { return std::nullopt; }
std::optional<std::int64_t> system_leap_day() { return 951868799; }
std::int64_t zone_plus_two_hours(std::int64_t) { return 7200; }
std::int64_t zone_minus_one_hour(std::int64_t) { return -3600; }

TEST(EngineTest, TodayAndNowFollowTheHooks) {
  struct Case {
    const char* what;
    NowHook now;
    UtcOffsetHook offset;
    SystemClock system;
    CalendarDate today;
    std::int64_t now_seconds;
  };
  const SystemClock leap_day_in_plus_two{&system_leap_day, &zone_plus_two_hours};
  const std::vector<Case> cases = {
      {"now hook at 0, offset 0", &at_epoch, &offset_zero, leap_day_in_plus_two, {1970, 1, 1}, 0},
      {"now hook without offset hook takes UTC, not the zone",
       &leap_day_2000_late,
       nullptr,
       leap_day_in_plus_two,
       {2000, 2, 29},
       951868799},
      {"offset hook moves to the next day",
       &leap_day_2000_late,
       &offset_plus_one_second,
       leap_day_in_plus_two,
       {2000, 3, 1},
       951868799},
      {"negative offset before 1970", &at_epoch, &offset_minus_one_day, leap_day_in_plus_two, {1969, 12, 31}, 0},
      {"hook before 1970", &before_epoch_hook, nullptr, leap_day_in_plus_two, {1969, 12, 31}, -1},
      {"system clock with the zone's offset", nullptr, nullptr, leap_day_in_plus_two, {2000, 3, 1}, 951868799},
      {"system clock behind UTC", nullptr, nullptr, {&system_leap_day, &zone_minus_one_hour}, {2000, 2, 29}, 951868799},
      {"offset hook over the system clock", nullptr, &offset_zero, leap_day_in_plus_two, {2000, 2, 29}, 951868799},
      {"system clock before 1970",
       nullptr,
       &offset_plus_one_second,
       {&system_before_1970, &zone_plus_two_hours},
       {1970, 1, 1},
       0},
      // Past year 9999 the date text has no four-digit year: no date is read
      // from it rather than a wrong one.
      {"year 10000", &year_10000, nullptr, leap_day_in_plus_two, {1970, 1, 1}, 253402300800},
      {"sum past the largest time", &latest, &offset_huge, leap_day_in_plus_two, {1970, 1, 1}, INT64_MAX},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Engine engine;
    engine.now_hook = c.now;
    engine.utc_offset_hook = c.offset;
    engine.system_clock = c.system;
    EXPECT_EQ(engine.today(), c.today);
    EXPECT_EQ(engine.now_seconds(), c.now_seconds);
  }
}

TEST(EngineTest, TheOperatingSystemClockReadsTheCurrentYear) {
  Engine engine;
  EXPECT_GT(engine.now_seconds(), 1700000000);
  EXPECT_GE(engine.today().year, 2023);
}

}  // namespace
}  // namespace sarnitex::engine
