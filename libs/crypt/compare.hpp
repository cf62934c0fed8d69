#pragma once
// Whether two documents are protected by the very same security settings:
// the same revision, V, key length, permissions, metadata encryption, crypt
// filters with their methods, and file key. The keys are compared here, in
// constant time, so they never leave this library.
#include "crypt/security.hpp"

namespace sarnitex::crypt {

bool same_security_settings(const SecurityHandler& a, const SecurityHandler& b);

}  // namespace sarnitex::crypt
