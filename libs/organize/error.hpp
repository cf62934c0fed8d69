#pragma once
// The error of every page and document-structure operation.
#include <cstdint>
#include <optional>
#include <string>

#include "cos/error.hpp"

namespace sarnitex::organize {

class OrganizeError {
 public:
  enum class Kind : std::uint8_t { NoPageTree, PageNotFound, LastPage, InvalidBox, Invalid, Cos };

  static OrganizeError no_page_tree() { return OrganizeError(Kind::NoPageTree); }
  // `index` is 0-based; the message shows it 1-based.
  static OrganizeError page_not_found(std::uint64_t index) {
    OrganizeError e(Kind::PageNotFound);
    e.index_ = index;
    return e;
  }
  static OrganizeError last_page() { return OrganizeError(Kind::LastPage); }
  static OrganizeError invalid_box(std::string message) {
    OrganizeError e(Kind::InvalidBox);
    e.text_ = std::move(message);
    return e;
  }
  static OrganizeError invalid(std::string message) {
    OrganizeError e(Kind::Invalid);
    e.text_ = std::move(message);
    return e;
  }
  static OrganizeError cos(cos::Error error) {
    OrganizeError e(Kind::Cos);
    e.cos_ = std::move(error);
    return e;
  }
  static OrganizeError not_a_dictionary(cos::ObjectId id) { return cos(cos::Error::not_a_dictionary(id)); }

  Kind kind() const { return kind_; }
  std::uint64_t index() const { return index_; }
  const std::string& text() const { return text_; }
  const std::optional<cos::Error>& cos_error() const { return cos_; }

  std::string message() const;

 private:
  explicit OrganizeError(Kind kind) : kind_(kind) {}
  Kind kind_;
  std::uint64_t index_ = 0;
  std::string text_;
  std::optional<cos::Error> cos_;
};

// The damaged-tree refusal of an operation given page indices.
inline constexpr const char* kNoPagesListed = "the document's page tree lists no pages: the file is damaged";

}  // namespace sarnitex::organize
