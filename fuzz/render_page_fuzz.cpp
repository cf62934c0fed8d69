// A whole file from arbitrary bytes through a render document: its first
// pages rendered at 18 dpi. Every outcome is a result: a crash the page
// job caught is as wrong here as one that escaped.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "render/render_document.hpp"

namespace render = sarnitex::render;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const sarnitex::support::SharedBytes bytes(sarnitex::support::Bytes(data, data + size));
  render::RenderDocument document(bytes, {});
  const std::uint64_t pages = document.page_count() < 3 ? document.page_count() : 3;
  for (std::uint64_t i = 0; i < pages; ++i) {
    render::PageRenderOptions options;
    options.page_index = i;
    options.scale = 18.0f / 72.0f;
    const render::PageRenderResult r = document.render_page(options);
    if (r.error && std::strstr(r.error->c_str(), "crashed") != nullptr) __builtin_trap();
    if (!r.error && r.pixels.size() != std::size_t{r.width} * r.height) __builtin_trap();
  }
  return 0;
}
