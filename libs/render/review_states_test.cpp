// The comment review-state index: statuses, per-author statuses and marks.
#include "render/review_states.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sarnitex::render {
namespace {

AnnotationEntry comment(std::size_t index, std::string subtype = "Text") {
  AnnotationEntry e;
  e.index = index;
  e.subtype = std::move(subtype);
  return e;
}

AnnotationEntry reply(std::size_t index, std::size_t target, std::string state,
                      std::optional<std::string> author = "Ann") {
  AnnotationEntry e = comment(index);
  e.in_reply_to = AnnotationKey{0, target};
  e.state = std::move(state);
  e.author = std::move(author);
  return e;
}

using Statuses = std::vector<std::pair<std::string_view, std::string_view>>;
using Authors = std::vector<std::string_view>;

TEST(ReviewStates, LatestReviewStateCountsThroughStateReplies) {
  // C, S1 and S2 reply to C, S3 replies to S2.
  const std::vector<AnnotationEntry> list = {comment(0), reply(1, 0, "Accepted"), reply(2, 0, "Rejected"),
                                             reply(3, 2, "Completed", "Bob")};
  const ReviewStateIndex index = build_review_state_index(list);
  EXPECT_EQ(index.replies.at({0, 0}).size(), 3u);
  EXPECT_EQ(review_status(index, list[0]), "Completed");
  EXPECT_EQ(review_statuses(index, list[0]), (Statuses{{"Ann", "Rejected"}, {"Bob", "Completed"}}));
  const std::vector<AnnotationEntry> two = {comment(0), reply(1, 0, "Accepted"), reply(2, 0, "Rejected")};
  EXPECT_EQ(review_status(build_review_state_index(two), two[0]), "Rejected");
}

TEST(ReviewStates, RepliesWithoutARootAreLeftOut) {
  std::vector<AnnotationEntry> list = {comment(0, "Popup"), reply(1, 0, "Accepted"), reply(2, 9, "Accepted"),
                                       reply(3, 3, "Accepted"), reply(4, 5, "Accepted"), reply(5, 4, "Accepted"),
                                       reply(6, 5, "Accepted")};
  list[1].in_reply_to = AnnotationKey{0, 0};
  const ReviewStateIndex index = build_review_state_index(list);
  EXPECT_TRUE(index.replies.empty());
}

TEST(ReviewStates, AuthorsGroupByTrimmedName) {
  const std::vector<AnnotationEntry> list = {comment(0), reply(1, 0, "Accepted", "Ann"),
                                             reply(2, 0, "Rejected", "Ann \t"), reply(3, 0, "None", std::nullopt),
                                             reply(4, 0, "Marked", "Ann")};
  const ReviewStateIndex index = build_review_state_index(list);
  const auto groups = author_state_groups(index, list[0], ReviewModel::Review);
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].author, "Ann");
  EXPECT_EQ(groups[0].replies.size(), 2u);
  EXPECT_EQ(groups[1].author, "");
  EXPECT_EQ(review_statuses(index, list[0]), (Statuses{{"Ann", "Rejected"}, {"", "None"}}));
  EXPECT_EQ(author_state_groups(index, list[0], ReviewModel::Marked).size(), 1u);
}

TEST(ReviewStates, MarkedByFollowsEachAuthorsLatestMark) {
  const std::vector<AnnotationEntry> list = {comment(0), reply(1, 0, "Marked", "Ann"), reply(2, 0, "Unmarked", "Ann"),
                                             reply(3, 0, "Marked", "Bob")};
  const ReviewStateIndex index = build_review_state_index(list);
  EXPECT_EQ(marked_by(index, list[0]), (Authors{"Bob"}));
  // Only Marked-model states: no review status.
  EXPECT_EQ(review_status(index, list[0]), std::nullopt);
  EXPECT_TRUE(review_statuses(index, list[0]).empty());
  // A comment nobody reviewed.
  EXPECT_TRUE(marked_by(index, list[1]).empty());
}

TEST(ReviewStates, GroupMembersCountForThePrimary) {
  std::vector<AnnotationEntry> list = {comment(0, "Square"), comment(1, "Circle"), reply(2, 1, "Accepted")};
  list[1].in_reply_to = AnnotationKey{0, 0};
  list[1].grouped = true;
  const ReviewStateIndex index = build_review_state_index(list);
  EXPECT_EQ(review_status(index, list[0]), "Accepted");
  EXPECT_EQ(review_status(index, list[1]), std::nullopt);
}

}  // namespace
}  // namespace sarnitex::render
