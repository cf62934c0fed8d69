#include "write_output.hpp"

#include <exception>

#include "support/file_write.hpp"
#include "support/utf8.hpp"

namespace sarnitex::cli {

std::expected<engine::DocId, render::PdfLoadError> cli_open_session(engine::Engine& engine, std::string_view name,
                                                                   std::optional<std::string_view> path,
                                                                   const support::SharedBytes& bytes,
                                                                   std::optional<std::string_view> password) {
  std::optional<std::string> owned_path;
  if (path) owned_path.emplace(*path);
  return engine.open_bytes_guarded(std::string(name), std::move(owned_path), bytes, password);
}

std::shared_ptr<const support::Bytes> whole_buffer(const support::SharedBytes& bytes) {
  if (bytes.owner() && bytes.data() == bytes.owner()->data() && bytes.size() == bytes.owner()->size())
    return bytes.owner();
  return std::make_shared<const support::Bytes>(bytes.to_vector());
}

std::string file_stem_text(std::string_view path) {
  const std::string whole = support::utf8_lossy(path);
  std::string_view name = path;
  if (const std::size_t slash = name.rfind('/'); slash != std::string_view::npos) name = name.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return whole;
  const std::size_t dot = name.rfind('.');
  if (dot != std::string_view::npos && dot != 0) name = name.substr(0, dot);
  return support::utf8_lossy(name);
}

std::expected<void, std::string> cli_write_output(const std::string& path, std::span<const std::uint8_t> bytes) {
  auto saved = support::save_atomically(path, bytes);
  if (!saved) return std::unexpected(path + ": " + saved.error().text);
  return {};
}

}  // namespace sarnitex::cli
