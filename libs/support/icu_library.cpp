#include "support/icu_library.hpp"

#include <cstdio>
#include <cstdlib>
#include <type_traits>

#include "support/shared_library.hpp"

// ICU's names carry its version (u_charType is u_charType_72): the name is
// spelled after the headers' renaming.
#define SARNITEX_ICU_NAME_TEXT(name) #name
#define SARNITEX_ICU_NAME(name) SARNITEX_ICU_NAME_TEXT(name)

namespace sarnitex::support {
namespace {

// Ends the process at once (other threads may be running): the status the
// loader gives a program whose library is missing.
[[noreturn]] void missing(const char* what) {
  std::fprintf(stderr, "sarnitex: the ICU library could not be used (%s)\n", what);
  std::_Exit(127);
}

IcuFunctions load() {
  static OnDemandLibrary library(SARNITEX_ICU_SONAME);
  if (!library.available()) missing(library.failure().c_str());
  IcuFunctions f{};
  auto get = [&](auto& slot, const char* name) {
    slot = library.fn<std::remove_reference_t<decltype(slot)>>(name);
    if (!slot) missing(name);
  };
  get(f.char_type, SARNITEX_ICU_NAME(u_charType));
  get(f.char_direction, SARNITEX_ICU_NAME(u_charDirection));
  get(f.has_binary_property, SARNITEX_ICU_NAME(u_hasBinaryProperty));
  get(f.is_u_white_space, SARNITEX_ICU_NAME(u_isUWhiteSpace));
  get(f.to_lower, SARNITEX_ICU_NAME(u_tolower));
  get(f.str_to_lower, SARNITEX_ICU_NAME(u_strToLower));
  get(f.str_from_utf8, SARNITEX_ICU_NAME(u_strFromUTF8));
  get(f.str_from_utf8_with_sub, SARNITEX_ICU_NAME(u_strFromUTF8WithSub));
  get(f.str_to_utf8, SARNITEX_ICU_NAME(u_strToUTF8));
  get(f.idna_open_uts46, SARNITEX_ICU_NAME(uidna_openUTS46));
  get(f.idna_name_to_ascii_utf8, SARNITEX_ICU_NAME(uidna_nameToASCII_UTF8));
  get(f.sprep_open_by_type, SARNITEX_ICU_NAME(usprep_openByType));
  get(f.sprep_prepare, SARNITEX_ICU_NAME(usprep_prepare));
  get(f.sprep_close, SARNITEX_ICU_NAME(usprep_close));
  return f;
}

}  // namespace

const IcuFunctions& icu() {
  static const IcuFunctions functions = load();
  return functions;
}

}  // namespace sarnitex::support
