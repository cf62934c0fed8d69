// The edit subcommand's argument walk: the input is the argument list,
// split at NUL bytes. Any list gives a message or a walk whose values keep
// their promises (multiples of 90, positions from 1, capped page lists).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "edit_args.hpp"
#include "input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> args(1);
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0) args.emplace_back();
    else args.back() += static_cast<char>(data[i]);
  }
  const auto parsed = sarnitex::cli::parse_edit_arguments(args);
  if (!parsed) {
    if (parsed.error().empty()) std::abort();
    return 0;
  }
  if (parsed->steps.size() > args.size()) std::abort();
  using Kind = sarnitex::cli::EditStep::Kind;
  for (const auto& step : parsed->steps) {
    if (step.pages.size() > sarnitex::cli::kMaxPageListPages) std::abort();
    if (step.kind == Kind::Rotate && step.degrees % 90 != 0) std::abort();
    if ((step.kind == Kind::Move || step.kind == Kind::InsertBlank) && step.position == 0) std::abort();
  }
  return 0;
}
