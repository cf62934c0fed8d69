#include "organize/error.hpp"

#include <fmt/format.h>

#include <limits>

namespace sarnitex::organize {

std::string OrganizeError::message() const {
  switch (kind_) {
    case Kind::NoPageTree:
      return "the document has no page tree";
    case Kind::PageNotFound: {
      const std::uint64_t shown = index_ == std::numeric_limits<std::uint64_t>::max() ? index_ : index_ + 1;
      return fmt::format("page {} does not exist", shown);
    }
    case Kind::LastPage:
      return "a document must keep at least one page";
    case Kind::InvalidBox:
    case Kind::Invalid:
      return text_;
    case Kind::Cos:
      return cos_ ? cos_->message() : std::string();
  }
  return {};
}

}  // namespace sarnitex::organize
