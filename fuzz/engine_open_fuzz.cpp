// Loading arbitrary bytes into an engine session under the guard, as the
// commands open files: the object layer and the renderer over one buffer,
// the page-tree repair, signatures and layers; then the copy and print
// tests and revision 1 opened as a document of its own. The first byte
// picks the password (absent, empty, "user", "owner").
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "engine/engine.hpp"
#include "engine/load.hpp"
#include "engine/session.hpp"

namespace engine = sarnitex::engine;
namespace support = sarnitex::support;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  if (size == 0) return 0;
  static constexpr std::string_view kPasswords[] = {"", "user", "owner"};
  std::optional<std::string_view> password;
  if (bytes[0] % 4 != 0) password = kPasswords[bytes[0] % 4 - 1];
  support::SharedBytes file(support::Bytes(bytes + 1, bytes + size));

  engine::Engine e;
  auto id = e.open_bytes_guarded("fuzz.pdf", std::nullopt, file, password);
  if (!id) return 0;
  const engine::DocumentSession& s = *e.find_session(*id);
  (void)engine::session_copy_allowed(s);
  (void)engine::session_print_allowed(s);
  (void)s.check_copy_permission();
  (void)e.open_revision(*id, 1);
  return 0;
}
