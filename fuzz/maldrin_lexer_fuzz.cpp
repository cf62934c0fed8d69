// The content lexer on arbitrary bytes: the content lexed as one final
// window must give the same operations as the same content fed in windows
// of the sizes the first bytes choose. A difference aborts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "maldrin_syntax/content.hpp"
#include "maldrin_syntax/lexer.hpp"

namespace ms = sarnitex::maldrin_syntax;

namespace {

std::string describe(const ms::ContentLexer& lexer) {
  std::string s(lexer.op_str());
  for (const ms::ContentOperand& operand : lexer.operands()) {
    if (const auto* image = std::get_if<ms::SyntaxInlineImage>(&operand)) {
      s += " image:" + std::to_string(image->data.size()) + ":" + std::string(sarnitex::support::as_chars(image->data));
      continue;
    }
    s += " " + std::to_string(static_cast<int>(std::get<ms::SyntaxObject>(operand).kind()));
  }
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  if (size < 4) return 0;
  std::vector<std::size_t> windows = {1u + bytes[0] % 64u, 1u + bytes[1] % 7u, 1u + bytes[2] * 4u};
  const std::string_view content(reinterpret_cast<const char*>(bytes + 3), size - 3);

  std::vector<std::string> whole;
  {
    ms::ContentLexer lexer(sarnitex::support::as_bytes(content), true);
    while (ms::maldrin_content_lexer(lexer)) whole.push_back(describe(lexer));
  }
  std::vector<std::string> windowed;
  std::size_t next = 0, i = 0;
  ms::maldrin_for_each_content_operation(
      [&](ms::Bytes& out, std::uint64_t) -> std::uint64_t {
        const std::size_t n = std::min(windows[i++ % windows.size()], content.size() - next);
        out.insert(out.end(), content.begin() + static_cast<std::ptrdiff_t>(next),
                   content.begin() + static_cast<std::ptrdiff_t>(next + n));
        next += n;
        return n;
      },
      1, [&](const ms::ContentLexer& lexer) {
        windowed.push_back(describe(lexer));
        return true;
      });
  if (windowed != whole) std::abort();
  return 0;
}
