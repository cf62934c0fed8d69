#include "engine/page_source.hpp"

#include <exception>
#include <memory>
#include <optional>

#include "crypt/compare.hpp"
#include "crypt/security.hpp"
#include "organize/pages.hpp"
#include "support/utf8.hpp"

namespace sarnitex::engine {
namespace {

constexpr std::int32_t kModifyBit = 1 << 3;
constexpr std::int32_t kCopyBit = 1 << 4;
constexpr std::int32_t kAssembleBit = 1 << 10;

// The security the target document is saved with: a change made earlier in
// the same batch counts.
const crypt::SecurityHandler* target_security(const cos::Document& target) {
  if (target.security_changed) return target.new_security.get();
  return target.security.get();
}

bool may_copy_pages(const crypt::SecurityHandler& source, const cos::Document& target) {
  const crypt::Permissions p = crypt::effective_permissions(source);
  if (p.owner) return true;
  const std::int32_t assemble = p.revision <= 2 ? kModifyBit : kAssembleBit;
  const bool may_assemble = (p.flags & assemble) != 0;
  if (may_assemble && (p.flags & kCopyBit) != 0) return true;
  if (!may_assemble) return false;
  const crypt::SecurityHandler* ours = target_security(target);
  return ours != nullptr && crypt::same_security_settings(source, *ours);
}

// The whole buffer when the view covers it (shared, not copied), else a copy
// of the view.
std::shared_ptr<const support::Bytes> whole_buffer(const support::SharedBytes& bytes) {
  const auto& owner = bytes.owner();
  if (owner && bytes.data() == owner->data() && bytes.size() == owner->size()) return owner;
  return std::make_shared<const support::Bytes>(bytes.to_vector());
}

}  // namespace

std::expected<cos::Document, SourceOpenError> open_page_source(std::string_view, const support::SharedBytes& bytes,
                                                               const cos::Document& target) {
  std::optional<std::expected<cos::Document, cos::Error>> opened;
  try {
    opened.emplace(cos::Document::open(whole_buffer(bytes), std::nullopt, cos::Document::kMaxDecodeLimit));
  } catch (const std::exception&) {
    // Memory exhausted or another failure the object layer did not expect.
    return std::unexpected(SourceOpenError::object_layer("the file could not be read"));
  }
  if (!*opened) return std::unexpected(SourceOpenError::from_open_failure(opened->error()));
  cos::Document& source = **opened;
  if (source.security && !may_copy_pages(*source.security, target))
    return std::unexpected(SourceOpenError::copying_refused());
  return std::move(source);
}

organize::Result<std::vector<std::size_t>> all_page_indices(const cos::Document& source) {
  auto count = organize::page_count(source);
  if (!count) return std::unexpected(count.error());
  std::vector<std::size_t> all(*count);
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
  return all;
}

std::string file_stem(std::string_view name) {
  // The last component: trailing separators and "." components are passed over.
  for (;;) {
    while (!name.empty() && name.back() == '/') name.remove_suffix(1);
    if (name.ends_with("/.")) {
      name.remove_suffix(2);
      continue;
    }
    break;
  }
  if (const auto slash = name.rfind('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
  if (name == ".") return {};
  std::string_view stem = name;
  if (name != "..") {
    const auto dot = name.rfind('.');
    if (dot != std::string_view::npos && dot > 0) stem = name.substr(0, dot);
  }
  return support::utf8_lossy(stem);
}

}  // namespace sarnitex::engine
