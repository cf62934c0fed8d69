// Mesh streams of every type read at widths, Decode arrays and row lengths
// taken from the first bytes; the rest is the stream data. Patches are cut
// into triangles as when they are drawn.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "maldrin_interpret/mesh.hpp"

namespace mi = sarnitex::maldrin_interpret;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 8) return 0;
  mi::MeshParams p;
  const std::uint8_t type = 4 + data[0] % 4;
  p.bits_per_flag = data[1] % 34;
  p.bits_per_coordinate = data[2] % 34;
  p.bits_per_component = data[3] % 34;
  p.has_function = data[4] & 1;
  const std::size_t decode_count = (data[4] >> 1) % 24;
  p.vertices_per_row = data[5] | (data[6] << 8) | ((data[7] & 0x0f) << 16);
  const float values[] = {0, 1, -3, 255, 0.5f, 1e30f, -1e-20f, 7};
  for (std::size_t i = 0; i < decode_count; ++i) p.decode.push_back(values[(i * 5 + data[7]) % 8]);
  p.data = sarnitex::support::ByteView(data + 8, size - 8);
  if (mi::mesh_data_cap(type, p) > (std::uint64_t{256} << 20)) __builtin_trap();
  std::vector<mi::Triangle> cut;
  switch (type) {
    case 4: (void)mi::read_free_triangles(p); break;
    case 5: (void)mi::read_lattice_triangles(p); break;
    case 6:
      if (auto r = mi::read_coons_patches(p))
        for (std::size_t i = 0; i < r->items.size() && i < 4; ++i) mi::triangulate_coons_patch(r->items[i], cut);
      break;
    default:
      if (auto r = mi::read_tensor_patches(p))
        for (std::size_t i = 0; i < r->items.size() && i < 4; ++i) mi::triangulate_tensor_patch(r->items[i], cut);
      break;
  }
  return 0;
}
