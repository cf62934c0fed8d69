// Reply links of an annotation listing: cleaning, Replace Text merging,
// group primaries, thread roots and the newest unanswered entry.
#include "render/annotation_threads.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sarnitex::render {
namespace {

AnnotationEntry entry(std::size_t page, std::size_t index, std::string subtype = "Text",
                      std::optional<AnnotationKey> irt = std::nullopt, bool grouped = false) {
  AnnotationEntry e;
  e.page = page;
  e.index = index;
  e.subtype = std::move(subtype);
  e.in_reply_to = irt;
  e.grouped = grouped;
  return e;
}

std::vector<bool> links_kept(const std::vector<AnnotationEntry>& list) {
  std::vector<bool> out;
  for (const auto& e : list) out.push_back(e.in_reply_to.has_value());
  return out;
}

TEST(SanitizeReplies, DropsBrokenAndCyclicLinks) {
  struct Case {
    const char* what;
    std::vector<AnnotationEntry> list;
    std::vector<bool> kept;
  };
  const Case cases[] = {
      {"a pair pointing at each other and a third pointing into it",
       {entry(0, 0, "Text", AnnotationKey{0, 1}), entry(0, 1, "Text", AnnotationKey{0, 0}),
        entry(0, 2, "Text", AnnotationKey{0, 1})},
       {false, false, false}},
      {"to a pop-up, a missing annotation, itself",
       {entry(0, 0, "Popup"), entry(0, 1, "Text", AnnotationKey{0, 0}), entry(0, 2, "Text", AnnotationKey{5, 5}),
        entry(0, 3, "Text", AnnotationKey{0, 3})},
       {false, false, false, false}},
      {"a chain ending at a comment",
       {entry(0, 0), entry(0, 1, "Text", AnnotationKey{0, 0}), entry(0, 2, "Text", AnnotationKey{0, 1})},
       {false, true, true}},
      {"a chain into a broken link",
       {entry(0, 1, "Text", AnnotationKey{0, 9}), entry(0, 2, "Text", AnnotationKey{0, 1})},
       {false, true}},
  };
  for (Case c : cases) {
    sanitize_annotation_replies(c.list);
    EXPECT_EQ(links_kept(c.list), c.kept) << c.what;
  }
}

TEST(SanitizeReplies, GroupedLinksStayOnTheirPage) {
  std::vector<AnnotationEntry> list = {entry(0, 0), entry(1, 0, "Square", AnnotationKey{0, 0}, true),
                                       entry(1, 1, "Text", AnnotationKey{0, 0})};
  list[1].reply_name = "primary";
  list[2].reply_name = "primary";
  sanitize_annotation_replies(list);
  EXPECT_FALSE(list[1].in_reply_to);
  EXPECT_FALSE(list[1].reply_name);
  EXPECT_TRUE(list[2].in_reply_to);
  EXPECT_EQ(list[2].reply_name, "primary");
}

TEST(MergeReplaceText, CaretTextGoesToAnEmptyStrikeout) {
  auto caret = [](std::size_t index, AnnotationKey target, std::string text) {
    AnnotationEntry e = entry(0, index, "Caret", target, true);
    e.contents = std::move(text);
    return e;
  };
  std::vector<AnnotationEntry> list = {entry(0, 0, "StrikeOut"), caret(1, {0, 0}, "new text"),
                                       caret(2, {0, 0}, "later text"), entry(0, 3, "StrikeOut"),
                                       caret(4, {0, 3}, "ignored")};
  list[3].contents = "kept";
  merge_replace_text_contents(list);
  EXPECT_EQ(list[0].contents, "new text");
  EXPECT_EQ(list[3].contents, "kept");
  // Not grouped: nothing is merged.
  std::vector<AnnotationEntry> plain = {entry(0, 0, "StrikeOut"), entry(0, 1, "Caret", AnnotationKey{0, 0})};
  plain[1].contents = "x";
  merge_replace_text_contents(plain);
  EXPECT_FALSE(plain[0].contents);
}

TEST(GroupPrimaries, FollowAtMost63Links) {
  auto chain = [](std::size_t links) {
    std::vector<AnnotationEntry> list;
    for (std::size_t i = 0; i < links; ++i) list.push_back(entry(0, i, "Square", AnnotationKey{0, i + 1}, true));
    list.push_back(entry(0, links));
    return list;
  };
  auto at63 = annotation_group_primaries(chain(63));
  EXPECT_TRUE(at63[0].found);
  EXPECT_EQ(at63[0].position, 63u);
  EXPECT_FALSE(at63[63].found);  // the primary itself is not a grouped reply
  EXPECT_FALSE(annotation_group_primaries(chain(64))[0].found);
  EXPECT_TRUE(annotation_group_primaries(chain(64))[1].found);
  // A missing target; a plain reply is not a group member; a grouped cycle.
  auto other = annotation_group_primaries(std::vector<AnnotationEntry>{
      entry(0, 0, "Square", AnnotationKey{4, 4}, true), entry(0, 1, "Text", AnnotationKey{0, 2}), entry(0, 2),
      entry(0, 3, "Square", AnnotationKey{0, 4}, true), entry(0, 4, "Square", AnnotationKey{0, 3}, true)});
  EXPECT_FALSE(other[0].found);
  EXPECT_FALSE(other[1].found);
  EXPECT_FALSE(other[3].found);
}

TEST(ThreadRoots, EveryReplyLeadsToItsFirstComment) {
  const std::vector<AnnotationEntry> list = {entry(0, 0), entry(0, 1, "Text", AnnotationKey{0, 0}),
                                             entry(0, 2, "Text", AnnotationKey{0, 1}),
                                             entry(0, 3, "Text", AnnotationKey{7, 7})};
  const AnnotationThreadRoots roots = annotation_thread_roots(list);
  EXPECT_EQ(roots.size(), 3u);
  EXPECT_EQ(roots.at({0, 1}), (AnnotationKey{0, 0}));
  EXPECT_EQ(roots.at({0, 2}), (AnnotationKey{0, 0}));
  EXPECT_EQ(roots.at({0, 3}), (AnnotationKey{7, 7}));  // roots need not be listed
  // A cycle ends the walk at what the repeated key points at.
  const auto cyclic = annotation_thread_roots(
      std::vector<AnnotationEntry>{entry(0, 0, "Text", AnnotationKey{0, 1}), entry(0, 1, "Text", AnnotationKey{0, 0})});
  EXPECT_EQ(cyclic.size(), 2u);
}

TEST(LatestUnanswered, WalksBackPastAnsweredEntries) {
  const AnnotationEntry s1 = entry(0, 1), s2 = entry(0, 2), s3 = entry(0, 3, "Text", AnnotationKey{0, 2});
  const AnnotationEntry s4 = entry(0, 4), s5 = entry(0, 5, "Text", AnnotationKey{0, 4});
  using List = std::vector<const AnnotationEntry*>;
  EXPECT_EQ(latest_unanswered_entry(List{&s1, &s2, &s3}), &s3);
  EXPECT_EQ(latest_unanswered_entry(List{&s1, &s5, &s4}), &s5);  // s4 is answered by s5
  EXPECT_EQ(latest_unanswered_entry(List{&s1, &s2}), &s2);
  EXPECT_EQ(latest_unanswered_entry(List{}), nullptr);
  const AnnotationEntry a = entry(0, 0, "Text", AnnotationKey{0, 1}), b = entry(0, 1, "Text", AnnotationKey{0, 0});
  EXPECT_EQ(latest_unanswered_entry(List{&a, &b}), nullptr);
}

}  // namespace
}  // namespace sarnitex::render
