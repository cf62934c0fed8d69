#pragma once
// The ICU functions the program uses, taken from ICU's common library the
// first time one is needed: reading, listing and rendering most documents
// needs none, and those runs don't load ICU and its data at start-up.
#include <unicode/uchar.h>
#include <unicode/uidna.h>
#include <unicode/usprep.h>
#include <unicode/ustring.h>

namespace sarnitex::support {

struct IcuFunctions {
  decltype(&::u_charType) char_type;
  decltype(&::u_charDirection) char_direction;
  decltype(&::u_hasBinaryProperty) has_binary_property;
  decltype(&::u_isUWhiteSpace) is_u_white_space;
  decltype(&::u_tolower) to_lower;
  decltype(&::u_strToLower) str_to_lower;
  decltype(&::u_strFromUTF8) str_from_utf8;
  decltype(&::u_strFromUTF8WithSub) str_from_utf8_with_sub;
  decltype(&::u_strToUTF8) str_to_utf8;
  decltype(&::uidna_openUTS46) idna_open_uts46;
  decltype(&::uidna_nameToASCII_UTF8) idna_name_to_ascii_utf8;
  decltype(&::usprep_openByType) sprep_open_by_type;
  decltype(&::usprep_prepare) sprep_prepare;
  decltype(&::usprep_close) sprep_close;
};

// The functions, loaded on the first call. When ICU cannot be opened the
// process ends with a message, as it did when the library was missing at
// start-up.
const IcuFunctions& icu();

}  // namespace sarnitex::support
