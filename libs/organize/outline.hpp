#pragma once
// The outline (bookmarks): reading it in outline order a run at a time,
// finding bookmarks by path, relinking children, recomputing every Count,
// and the error of the bookmark operations.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "cos/document.hpp"
#include "organize/destinations.hpp"
#include "organize/import.hpp"

namespace sarnitex::organize {

using BookmarkPath = std::vector<std::size_t>;

// One bookmark as read.
struct OutlineItem {
  BookmarkPath path;
  cos::ObjectId item;
  std::string title;
  std::optional<std::size_t> page;
  bool open = false;
  std::optional<DestinationView> view;
  std::optional<std::array<float, 3>> colour;
  bool italic = false;
  bool bold = false;
};

struct OutlineListing {
  std::vector<OutlineItem> items;
  bool more = false;
  std::optional<std::uint64_t> next_offset;
};

// The state of a pre-order walk over the outline's items.
struct OutlineWalker {
  struct Level {
    std::optional<cos::ObjectId> pending;
    std::uint64_t taken = 0;
  };
  std::vector<Level> stack;
  std::optional<cos::ObjectId> pending_child;
  IdSet visited;
  std::uint64_t max_depth = 0;
};

struct OutlineStep {
  cos::ObjectId item;
  BookmarkPath path;
  cos::SharedObject object;
};

std::optional<cos::ObjectId> outline_root(const cos::Document& document);
// A walker over the items below the root, down to `max_depth` (0: top level only).
OutlineWalker start_outline_walk(const cos::Document& document, cos::ObjectId root, std::uint64_t max_depth);
std::optional<OutlineStep> outline_walk(const cos::Document& document, OutlineWalker& walker);
// Reads `count` items (the largest value: all) after passing over `offset`.
OutlineListing outline_tree(const cos::Document& document, std::uint64_t max_depth, std::uint64_t offset,
                            std::uint64_t count);

// ---- the bookmark error

class BookmarkError {
 public:
  enum class Kind : std::uint8_t {
    NotFound,
    MovedInsideItself,
    EmptyTitle,
    PositionNotFinite,
    ColourOutOfRange,
    NoTaggedHeadings,
    NothingToAdd,
    UnknownView,
    TooDeep,
    TooMany,
    Organize,
    Cos,
  };

  static BookmarkError not_found(BookmarkPath path) { return BookmarkError(Kind::NotFound, std::move(path)); }
  static BookmarkError moved_inside_itself() { return BookmarkError(Kind::MovedInsideItself); }
  static BookmarkError empty_title() { return BookmarkError(Kind::EmptyTitle); }
  static BookmarkError position_not_finite() { return BookmarkError(Kind::PositionNotFinite); }
  static BookmarkError colour_out_of_range() { return BookmarkError(Kind::ColourOutOfRange); }
  static BookmarkError no_tagged_headings() { return BookmarkError(Kind::NoTaggedHeadings); }
  static BookmarkError nothing_to_add() { return BookmarkError(Kind::NothingToAdd); }
  static BookmarkError unknown_view(BookmarkPath path) { return BookmarkError(Kind::UnknownView, std::move(path)); }
  static BookmarkError too_deep(std::uint64_t limit) { return BookmarkError(Kind::TooDeep, {}, limit); }
  static BookmarkError too_many(std::uint64_t limit) { return BookmarkError(Kind::TooMany, {}, limit); }
  static BookmarkError organize(OrganizeError e) {
    BookmarkError b(Kind::Organize);
    b.inner_ = std::move(e);
    return b;
  }
  static BookmarkError cos(cos::Error e) {
    BookmarkError b(Kind::Cos);
    b.inner_ = std::move(e);
    return b;
  }

  Kind kind() const { return kind_; }
  const BookmarkPath& path() const { return path_; }
  std::uint64_t limit() const { return limit_; }
  const OrganizeError* organize_error() const { return std::get_if<OrganizeError>(&inner_); }
  const cos::Error* cos_error() const { return std::get_if<cos::Error>(&inner_); }
  std::string message() const;

 private:
  explicit BookmarkError(Kind kind, BookmarkPath path = {}, std::uint64_t limit = 0)
      : kind_(kind), path_(std::move(path)), limit_(limit) {}
  Kind kind_;
  BookmarkPath path_;
  std::uint64_t limit_ = 0;
  std::variant<std::monostate, OrganizeError, cos::Error> inner_;
};

template <typename T>
using BookmarkResult = std::expected<T, BookmarkError>;

// "[1, 0]"; the empty path is "[]".
std::string format_bookmark_path(const BookmarkPath& path);
OrganizeError bookmark_error_to_organize(const BookmarkError& error);

// ---- outline structure upkeep

// The node's children: First, then each Next, stopping at a missing link,
// a repeated id or an object that is not a dictionary. Every id met joins
// the visited set.
std::vector<cos::ObjectId> outline_children(const cos::Document& document, cos::ObjectId node, IdSet& visited);
std::vector<cos::ObjectId> outline_children_of(const cos::Document& document, cos::ObjectId node);

struct BookmarkLocation {
  cos::ObjectId item;
  cos::ObjectId parent;
};
BookmarkResult<BookmarkLocation> resolve_bookmark_path(const cos::Document& document, const BookmarkPath& path);
// The node new bookmarks go under: the bookmark at the path, or for the
// empty path the outline root (created when missing).
BookmarkResult<cos::ObjectId> bookmark_parent(cos::Document& document, const BookmarkPath& path);
// Sets the item's key, or removes it when no value is given; an unchanged
// key is not written.
BookmarkResult<void> set_item_key(cos::Document& document, cos::ObjectId item, std::string_view key,
                                  std::optional<cos::Object> value);
BookmarkResult<void> relink_children(cos::Document& document, cos::ObjectId parent,
                                     const std::vector<cos::ObjectId>& children);
BookmarkResult<void> recount_outline(cos::Document& document);
BookmarkResult<void> open_bookmark(cos::Document& document, cos::ObjectId item, std::size_t parent_path_length);
BookmarkResult<void> relink_and_recount(cos::Document& document, cos::ObjectId parent,
                                        const std::vector<cos::ObjectId>& children);

}  // namespace sarnitex::organize
