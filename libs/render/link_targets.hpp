#pragma once
// What a link, bookmark or open action does: a destination in this document,
// a web address, a destination in another PDF file, a change of layer
// visibility, or the name of some other action. Text taken from the
// document is charged to a byte budget the caller shares across a report.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "render/inspection_context.hpp"

namespace sarnitex::render {

// File names and remote destination names are cut off at these lengths.
inline constexpr std::size_t kMaxFileSpecificationBytes = 4096;
inline constexpr std::size_t kMaxRemoteNameBytes = 1024;
// SetOCGState arrays are examined up to this many elements.
inline constexpr std::size_t kMaxOcgStateElements = 1024;

struct OcgStateChange {
  enum class State : std::uint8_t { On, Off, Toggle };
  State state = State::On;
  std::uint32_t number = 0;
  std::uint16_t generation = 0;
  bool operator==(const OcgStateChange&) const = default;
};

struct RemoteDestination {
  struct None {
    bool operator==(const None&) const = default;
  };
  struct Page {
    std::uint64_t page = 0;  // in the other file, not checked
    DestinationView view;
    bool operator==(const Page&) const = default;
  };
  struct Named {
    std::string name;
    bool operator==(const Named&) const = default;
  };
  std::variant<None, Page, Named> kind;
  bool operator==(const RemoteDestination&) const = default;
};

struct LinkTarget {
  struct GoTo {
    Destination destination;
    bool operator==(const GoTo&) const = default;
  };
  struct Uri {
    std::string uri;
    bool operator==(const Uri&) const = default;
  };
  struct SetOcgState {
    std::vector<OcgStateChange> changes;
    bool preserve_rb = true;
    bool operator==(const SetOcgState&) const = default;
  };
  struct RemoteGoTo {
    std::string file;
    RemoteDestination destination;
    std::optional<bool> new_window;
    bool launched = false;
    bool operator==(const RemoteGoTo&) const = default;
  };
  struct Action {
    std::string name;
    bool operator==(const Action&) const = default;
  };
  std::variant<GoTo, Uri, SetOcgState, RemoteGoTo, Action> kind;
  bool operator==(const LinkTarget&) const = default;
};

// Bytes as UTF-8 (invalid sequences replaced) when they and their text fit
// the budget, which is lowered by the larger length; none when refused.
std::optional<std::string> budgeted_lossy_text(std::string_view bytes, std::uint64_t& budget);

// None means the action is not listed at all.
std::optional<LinkTarget> read_link_action(const InspectionContext& context, const CorvaneDictionary& action,
                                           std::uint64_t& budget);

// The file a GoToR or Launch action names (1 to 4,096 bytes).
std::optional<std::string> read_file_specification(const InspectionContext& context,
                                                   const CorvaneDictionary& action);

std::optional<bool> read_new_window(const InspectionContext& context, const CorvaneDictionary& action);

}  // namespace sarnitex::render
