#include "maldrin_interpret/shading.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "maldrin_interpret/shading_test_util.hpp"
#include "maldrin_interpret/thread_state.hpp"

namespace sarnitex::maldrin_interpret {
namespace {

using testing::BitWriter;
using testing::mesh_params;
using testing::Objects;
using testing::shading_of;
using testing::stream_text;

constexpr const char* kRamp = "<< /FunctionType 2 /Domain [0 1] /C0 [0 0 0] /C1 [1 1 1] /N 1 >>";

std::string kind_name(const std::optional<Shading>& s) {
  if (!s) return "none";
  static const char* names[] = {"function", "gradient", "triangles", "coons", "tensor", "empty"};
  return names[s->kind->index()];
}

TEST(ParseShading, DictionaryEntries) {
  struct Case {
    std::string entries;
    std::string kind;
  } cases[] = {
      {"/ShadingType 0 /ColorSpace /DeviceRGB /Function 1 0 R /Coords [0 0 1 0]", "none"},
      {"/ShadingType 8 /ColorSpace /DeviceRGB /Function 1 0 R /Coords [0 0 1 0]", "none"},
      {"/ShadingType 2 /Function 1 0 R /Coords [0 0 1 0]", "none"},
      {"/ShadingType 2 /ColorSpace /NoSuchSpace /Function 1 0 R /Coords [0 0 1 0]", "none"},
      {"/ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 1 0]", "none"},
      {"/ShadingType 2 /ColorSpace /DeviceRGB /Function 1 0 R /Coords [0 0 1]", "none"},
      {"/ShadingType 2 /ColorSpace /DeviceRGB /Function 1 0 R /Coords [0 0 1 0 5]", "none"},
      {"/ShadingType 2 /ColorSpace /DeviceRGB /Function 1 0 R /Coords [10 10 10.003 10.002]", "empty"},
      {"/ShadingType 2 /ColorSpace /DeviceRGB /Function 1 0 R /Coords [10 10 10.01 10]", "gradient"},
      {"/ShadingType 3 /ColorSpace /DeviceRGB /Function 1 0 R /Coords [5 5 3 5.001 5 3.002]", "empty"},
      {"/ShadingType 3 /ColorSpace /DeviceRGB /Function 1 0 R /Coords [5 5 0 5 5 50]", "gradient"},
      {"/ShadingType 1 /ColorSpace /DeviceRGB /Function 1 0 R", "function"},
      {"/ShadingType 1 /ColorSpace /DeviceRGB", "none"},
      // A function per component must match the space's component count.
      {"/ShadingType 2 /ColorSpace /DeviceRGB /Function [1 0 R 1 0 R] /Coords [0 0 1 0]", "none"},
      {"/ShadingType 2 /ColorSpace /DeviceGray /Function [1 0 R] /Coords [0 0 1 0]", "gradient"},
      {"/ShadingType 2 /ColorSpace /DeviceGray /Function [] /Coords [0 0 1 0]", "none"},
      // Mesh types need a stream.
      {"/ShadingType 4 /ColorSpace /DeviceRGB /BitsPerCoordinate 8 /BitsPerComponent 8 /BitsPerFlag 8 "
       "/Decode [0 1 0 1 0 1 0 1 0 1]",
       "none"},
  };
  for (const Case& c : cases) {
    Objects o;
    o.add(1, kRamp);
    o.add(2, "<< " + c.entries + " >>");
    EXPECT_EQ(kind_name(shading_of(o, 2)), c.kind) << c.entries;
  }
}

TEST(ParseShading, DefaultsOfMisshapenEntries) {
  Objects o;
  o.add(1, kRamp);
  o.add(2, "<< /ShadingType 2 /ColorSpace /DeviceRGB /Function 1 0 R /Coords [0 0 1 0] /Domain [0.2 0.8 2] "
           "/Extend [true] /BBox [100 100 0 0] /Background [0.5 /X 1] >>");
  o.add(3, "<< /ShadingType 2 /ColorSpace /DeviceRGB /Function 1 0 R /Coords [0 0 1 0] /Domain [0.2 0.8] "
           "/Extend [true false true] /Background /X >>");
  o.add(4, "<< /ShadingType 2 /ColorSpace /DeviceRGB /Function 1 0 R /Coords [0 0 1 0] /Extend [false true] "
           "/Background [/X 1] >>");
  const std::optional<Shading> a = shading_of(o, 2), b = shading_of(o, 3), c = shading_of(o, 4);
  ASSERT_TRUE(a && b && c);
  const auto& ga = std::get<AxialRadialShading>(*a->kind);
  EXPECT_EQ(ga.domain, (std::array<float, 2>{0, 1}));
  EXPECT_EQ(ga.extend, (std::array<bool, 2>{false, false}));
  ASSERT_TRUE(a->clip_path);
  ASSERT_EQ(a->clip_path->size(), 5u);
  EXPECT_EQ((*a->clip_path)[0].p[0], (bezier::Point{0, 0}));
  EXPECT_EQ((*a->clip_path)[2].p[0], (bezier::Point{100, 100}));
  EXPECT_EQ((*a->clip_path)[4].kind, bezier::PathElKind::ClosePath);
  ASSERT_TRUE(a->background);
  ASSERT_EQ(a->background->size(), 1u);
  EXPECT_EQ((*a->background)[0], 0.5f);

  const auto& gb = std::get<AxialRadialShading>(*b->kind);
  EXPECT_EQ(gb.domain, (std::array<float, 2>{0.2f, 0.8f}));
  EXPECT_EQ(gb.extend, (std::array<bool, 2>{false, false}));
  EXPECT_FALSE(b->background);
  EXPECT_FALSE(b->clip_path);

  EXPECT_EQ(std::get<AxialRadialShading>(*c->kind).extend, (std::array<bool, 2>{false, true}));
  ASSERT_TRUE(c->background);
  EXPECT_TRUE(c->background->empty());
}

TEST(ParseShading, KeysFollowDefaultSpacesObjectsAndData) {
  Objects o;
  o.add(1, kRamp);
  const std::string axial = "<< /ShadingType 2 /ColorSpace /DeviceRGB /Function 1 0 R /Coords [0 0 1 0] >>";
  o.add(2, axial);
  o.add(3, axial);
  o.add(4, "<< /ColorSpace << /DefaultRGB [/CalRGB << /WhitePoint [0.95 1 1.09] >>] >> >>");
  const std::string mesh = "/ShadingType 4 /ColorSpace /DeviceGray /BitsPerCoordinate 8 /BitsPerComponent 8 "
                           "/BitsPerFlag 8 /Decode [0 255 0 255 0 1]";
  o.add(5, stream_text(mesh, std::string("\0\0\0\0\0\x10\0\0\0\x10\x10\0", 12)));
  o.add(6, stream_text(mesh, std::string("\0\0\0\xff\0\x10\0\0\0\x10\x10\0", 12)));
  const ms::SyntaxDict page = *o.get(4).get_if<ms::SyntaxDict>();
  const ms::SharedResources with_default = ms::maldrin_page_resources(page, nullptr, o.document().context());

  const std::optional<Shading> plain = shading_of(o, 2);
  ASSERT_TRUE(plain);
  SipHasher13 bytes_only;
  bytes_only.write_counted(support::as_bytes(axial));
  EXPECT_EQ(plain->cache_key, bytes_only.finish());
  EXPECT_EQ(shading_of(o, 3)->cache_key, plain->cache_key);

  const std::optional<Shading> calibrated = shading_of(o, 2, with_default);
  ASSERT_TRUE(calibrated);
  EXPECT_TRUE(calibrated->color_space->get_if<CalRgb>());
  EXPECT_NE(calibrated->cache_key, plain->cache_key);

  // Streams with equal dictionaries and different data are different
  // shadings; so are two objects with the same bytes.
  const std::optional<Shading> m5 = shading_of(o, 5), m6 = shading_of(o, 6);
  ASSERT_TRUE(m5 && m6);
  EXPECT_NE(m5->cache_key, m6->cache_key);
  DefaultColorSpaces defaults;
  ColorSpaceContext colors{nullptr, &defaults, new_interpreter_cache()};
  const ms::SyntaxObject object = o.get(2);
  const ms::SyntaxDict& dict = *object.get_if<ms::SyntaxDict>();
  EXPECT_NE(parse_shading(dict, nullptr, colors, ms::SyntaxObjRef{2, 0})->cache_key,
            parse_shading(dict, nullptr, colors, ms::SyntaxObjRef{3, 0})->cache_key);
}

TEST(ParseShading, CachedAcrossUsesFailuresToo) {
  Objects o;
  o.add(1, kRamp);
  o.add(2, "<< /ShadingType 2 /ColorSpace /DeviceRGB /Function 1 0 R /Coords [0 0 1 0] >>");
  o.add(3, "<< /ShadingType 2 /ColorSpace /DeviceRGB /Function 1 0 R >>");
  o.add(4, "<< /Shading << /S0 2 0 R /S1 3 0 R /S2 << /ShadingType 9 >> >> >>");
  const ms::SharedResources resources =
      ms::maldrin_page_resources(*o.get(4).get_if<ms::SyntaxDict>(), nullptr, o.document().context());
  InterpreterCache cache = new_interpreter_cache();
  DefaultColorSpaces defaults;
  ColorSpaceContext colors{resources, &defaults, cache};

  const std::optional<NamedObject> s0 = shading_resource(resources, "S0");
  ASSERT_TRUE(s0);
  EXPECT_EQ(s0->ref, (ms::SyntaxObjRef{2, 0}));
  const std::optional<SharedShading> first = shading_from_object(s0->object, colors, s0->ref);
  const std::optional<SharedShading> again = shading_from_object(s0->object, colors, s0->ref);
  ASSERT_TRUE(first && again);
  EXPECT_EQ(first->get(), again->get());

  const std::size_t before = cache.object_count();
  const std::optional<NamedObject> s1 = shading_resource(resources, "S1");
  EXPECT_FALSE(shading_from_object(s1->object, colors, s1->ref));
  EXPECT_EQ(cache.object_count(), before + 1);  // the failure is kept
  EXPECT_FALSE(shading_from_object(s1->object, colors, s1->ref));
  EXPECT_EQ(cache.object_count(), before + 1);

  const std::optional<NamedObject> s2 = shading_resource(resources, "S2");
  ASSERT_TRUE(s2);
  EXPECT_FALSE(s2->ref);
  EXPECT_FALSE(shading_from_object(s2->object, colors, s2->ref));
  EXPECT_FALSE(shading_resource(resources, "S3"));
}

// ---- Mesh streams ------------------------------------------------------

// A free-form vertex with 8-bit flag, coordinates and one component.
void vertex(BitWriter& w, int flag, int x, int y, int c = 0) { w.put(flag, 8).put(x, 8).put(y, 8).put(c, 8); }

std::optional<std::size_t> free_count(const std::string& data) {
  auto r = read_free_triangles(mesh_params(data, 8, 8, 8, {0, 255, 0, 255, 0, 1}));
  if (!r) return std::nullopt;
  return r->items.size();
}

TEST(MeshReaders, FreeFormTriangles) {
  BitWriter one;
  vertex(one, 0, 0, 0);
  vertex(one, 0, 10, 0);
  vertex(one, 0, 0, 10);
  EXPECT_EQ(free_count(one.bytes), 1u);  // ends right after a whole triangle

  BitWriter short_companions = one;
  vertex(short_companions, 0, 5, 5);
  vertex(short_companions, 0, 6, 6);
  EXPECT_EQ(free_count(short_companions.bytes), std::nullopt);

  BitWriter first_flag_one;
  vertex(first_flag_one, 1, 0, 0);
  EXPECT_EQ(free_count(first_flag_one.bytes), std::nullopt);

  // Two equal first vertices: dropped; the next flag-1 vertex still makes
  // a triangle of the later two and itself. Flag 2 keeps A.
  BitWriter degenerate;
  vertex(degenerate, 0, 3, 3);
  vertex(degenerate, 0, 3, 3);
  vertex(degenerate, 0, 20, 0);
  vertex(degenerate, 1, 0, 20);
  vertex(degenerate, 2, 40, 40);
  auto r = read_free_triangles(mesh_params(degenerate.bytes, 8, 8, 8, {0, 255, 0, 255, 0, 1}));
  ASSERT_TRUE(r);
  ASSERT_EQ(r->items.size(), 2u);
  EXPECT_EQ(r->items[0].a.point, (bezier::Point{3, 3}));
  EXPECT_EQ(r->items[0].b.point, (bezier::Point{20, 0}));
  EXPECT_EQ(r->items[0].c.point, (bezier::Point{0, 20}));
  EXPECT_EQ(r->items[1].a.point, (bezier::Point{3, 3}));
  EXPECT_EQ(r->items[1].c.point, (bezier::Point{40, 40}));
  EXPECT_EQ(r->items[1].a.flag, 0u);

  // Too few Decode numbers; a function needs the t range.
  EXPECT_FALSE(read_free_triangles(mesh_params(one.bytes, 8, 8, 8, {0, 255, 0})));
  auto no_t = read_free_triangles(mesh_params(one.bytes, 8, 8, 8, {0, 255, 0, 255}, true));
  ASSERT_TRUE(no_t);
  EXPECT_TRUE(no_t->items.empty());
}

TEST(MeshReaders, LatticeRows) {
  auto lattice = [](std::uint32_t per_row, int vertices) {
    BitWriter w;
    for (int i = 0; i < vertices; ++i) w.put(i % 4 * 10, 8).put(i / 4 * 10, 8).put(0, 8);
    std::string data = w.bytes;
    return read_lattice_triangles(mesh_params(data, 0, 8, 8, {0, 255, 0, 255, 0, 1}, false, per_row));
  };
  EXPECT_FALSE(lattice(1, 8));
  EXPECT_FALSE(lattice(524'289, 8));
  auto r = lattice(4, 14);  // three rows and half a fourth
  ASSERT_TRUE(r);
  EXPECT_EQ(r->items.size(), 12u);
  EXPECT_EQ(r->items[0].b.point, (bezier::Point{0, 10}));
  EXPECT_EQ(r->items[1].a.point, (bezier::Point{10, 10}));
  auto one_row = lattice(4, 4);
  ASSERT_TRUE(one_row);
  EXPECT_TRUE(one_row->items.empty());
}

void straight_coons(BitWriter& w, int flag_bits, int flag) {
  // The unit square's sides as straight cubics, P0 at the origin going up.
  static const int pts[12][2] = {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {1, 3}, {2, 3},
                                 {3, 3}, {3, 2}, {3, 1}, {3, 0}, {2, 0}, {1, 0}};
  w.put(flag, flag_bits);
  for (const auto& p : pts) w.put(p[0], 8).put(p[1], 8);
  for (int c = 0; c < 4; ++c) w.put(c * 60, 8);
}

TEST(MeshReaders, Patches) {
  const std::vector<float> decode = {0, 255, 0, 255, 0, 1};
  BitWriter one;
  straight_coons(one, 8, 0);
  EXPECT_EQ(read_coons_patches(mesh_params(one.bytes, 0, 8, 8, decode))->items.size(), 0u);  // flag width 0
  auto r = read_coons_patches(mesh_params(one.bytes, 8, 8, 8, decode));
  ASSERT_TRUE(r);
  ASSERT_EQ(r->items.size(), 1u);

  // A 2-bit flag leaves six spare bits, enough for a flag whose patch
  // cannot be read.
  BitWriter spare;
  straight_coons(spare, 2, 0);
  EXPECT_FALSE(read_coons_patches(mesh_params(spare.bytes, 2, 8, 8, decode)));

  // A flag above 3 ends the stream quietly; flag 1 before any patch does not.
  BitWriter ended = one;
  ended.put(7, 8);
  EXPECT_EQ(read_coons_patches(mesh_params(ended.bytes, 8, 8, 8, decode))->items.size(), 1u);
  BitWriter early;
  straight_coons(early, 8, 1);
  EXPECT_FALSE(read_coons_patches(mesh_params(early.bytes, 8, 8, 8, decode)));

  // Flag 2 shares P6 … P9 and c2 c3 of the patch before.
  BitWriter shared = one;
  shared.put(2, 8);
  for (int i = 0; i < 8; ++i) shared.put(i, 8).put(i, 8);
  shared.put(9, 8).put(10, 8);
  auto two = read_coons_patches(mesh_params(shared.bytes, 8, 8, 8, decode));
  ASSERT_TRUE(two);
  ASSERT_EQ(two->items.size(), 2u);
  EXPECT_EQ(two->items[1].points[0], (bezier::Point{3, 3}));
  EXPECT_EQ(two->items[1].points[3], (bezier::Point{3, 0}));
  EXPECT_FLOAT_EQ(two->items[1].colors[0][0], 120.0f / 255);
  EXPECT_FLOAT_EQ(two->items[1].colors[1][0], 180.0f / 255);
}

TEST(MeshReaders, StraightCoonsPatchGrid) {
  BitWriter w;
  straight_coons(w, 8, 0);
  auto r = read_coons_patches(mesh_params(w.bytes, 8, 8, 8, {0, 255, 0, 255, 0, 1}));
  ASSERT_TRUE(r && r->items.size() == 1);
  // Scale the square to the unit square: grid point (i, j) at (i/19, j/19).
  CoonsPatch unit = r->items[0];
  for (auto& p : unit.points) p = {p.x / 3, p.y / 3};
  std::vector<Triangle> out;
  triangulate_coons_patch(unit, out);
  ASSERT_EQ(out.size(), 722u);
  // The first cell: corners (0,0), (1/19,0), (0,1/19) before enlargement.
  EXPECT_NEAR(out[0].corners[1].x, 1.0 / 19, 1e-12);
  EXPECT_NEAR(out[0].corners[1].y, 0, 1e-12);
  EXPECT_NEAR(out[0].corners[2].y, 1.0 / 19, 1e-12);
  // Cell (i = 5, j = 7), second triangle: G[6][8] is its second corner.
  EXPECT_NEAR(out[(5 * 19 + 7) * 2 + 1].corners[1].x, 6.0 / 19, 1e-12);
  EXPECT_NEAR(out[(5 * 19 + 7) * 2 + 1].corners[1].y, 8.0 / 19, 1e-12);
  // Enlarged by 2.5 % about the centroid.
  const double mx = (out[0].corners[0].x + out[0].corners[1].x + out[0].corners[2].x) / 3;
  EXPECT_NEAR(out[0].b.point.x, mx + 1.025 * (1.0 / 19 - mx), 1e-12);

  // The same patch as a tensor patch with its inner points on the grid.
  TensorPatch t;
  static const int order[16][2] = {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {1, 3}, {2, 3}, {3, 3}, {3, 2},
                                   {3, 1}, {3, 0}, {2, 0}, {1, 0}, {1, 1}, {1, 2}, {2, 2}, {2, 1}};
  for (int i = 0; i < 16; ++i) t.points[i] = {order[i][0] / 3.0, order[i][1] / 3.0};
  t.colors = unit.colors;
  std::vector<Triangle> tout;
  triangulate_tensor_patch(t, tout);
  ASSERT_EQ(tout.size(), 722u);
  for (std::size_t i = 0; i < tout.size(); i += 97) {
    EXPECT_NEAR(tout[i].corners[0].x, out[i].corners[0].x, 1e-12);
    EXPECT_NEAR(tout[i].corners[0].y, out[i].corners[0].y, 1e-12);
    EXPECT_FLOAT_EQ(tout[i].a.color[0], out[i].a.color[0]);
  }
}

TEST(MeshReaders, WideCoordinatesAndDataCap) {
  BitWriter w;
  w.put(0, 8).put(0xFFFFFFFFu, 32).put(0, 32).align();
  w.put(0, 8).put(0, 32).put(0xFFFFFFFFu, 32).align();
  w.put(0, 8).put(0x80000000u, 32).put(0x80000000u, 32).align();
  auto r = read_free_triangles(mesh_params(w.bytes, 8, 32, 8, {0, 1, 0, 1}));
  ASSERT_TRUE(r && r->items.size() == 1);
  EXPECT_NEAR(r->items[0].a.point.x, 1.0, 1e-6);
  EXPECT_NEAR(r->items[0].b.point.y, 1.0, 1e-6);
  EXPECT_TRUE(r->items[0].a.color.empty());

  constexpr std::uint64_t kCap = std::uint64_t{256} << 20;
  std::vector<float> wide(4 + 2 * 32, 1.0f);
  EXPECT_EQ(mesh_data_cap(4, mesh_params("", 8, 8, 8, {0, 1, 0, 1})), kCap);
  EXPECT_EQ(mesh_data_cap(6, mesh_params("", 32, 32, 32, wide)), (65'537u * (32 + 12 * 64 + 4 * 32 * 32) + 7) / 8 + 1);
  std::vector<float> wider(4 + 2 * 300, 1.0f);
  EXPECT_EQ(mesh_data_cap(7, mesh_params("", 32, 32, 32, wider)), kCap);
  // 2 + 12 × 16 + 4 × 8 bits a patch, 65,537 patch headers at most.
  EXPECT_EQ(mesh_data_cap(6, mesh_params("", 2, 8, 8, {0, 1, 0, 1, 0, 1})), (65'537u * 226 + 7) / 8 + 1);
  EXPECT_EQ(mesh_data_cap(5, mesh_params("", 0, 8, 8, {0, 1, 0, 1, 0, 1}, false, 4)), (524'288u + 4) * 3);
}

TEST(MeshReaders, PatchLimitIsRecorded) {
  // 65,537 patches: the first full, the rest sharing an edge; reading stops
  // at 65,536 and the stop is recorded for the page.
  BitWriter w;
  straight_coons(w, 8, 0);
  for (int i = 0; i < 65'536; ++i) {
    w.put(1, 8);
    for (int k = 0; k < 8; ++k) w.put(1, 8).put(1, 8);
    w.put(0, 8).put(0, 8);
  }
  Objects o;
  o.add(1, stream_text("/ShadingType 6 /ColorSpace /DeviceGray /BitsPerCoordinate 8 /BitsPerComponent 8 "
                       "/BitsPerFlag 8 /Decode [0 3 0 3 0 1]",
                       w.bytes));
  interpreter_thread_state().limit_reached = false;
  const std::optional<Shading> s = shading_of(o, 1);
  ASSERT_TRUE(s);
  EXPECT_EQ(std::get<CoonsMeshShading>(*s->kind).patches.size(), 65'536u);
  EXPECT_EQ(s->type, 6u);
  EXPECT_TRUE(s->reader_limit_hit);
  EXPECT_TRUE(interpreter_thread_state().limit_reached);
  interpreter_thread_state().limit_reached = false;
}

// Resident memory in KiB: the current size, and the peak since the last
// reset (nothing when the peak cannot be reset).
long status_kib(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string key;
  while (in >> key) {
    if (key == field) {
      long kib = 0;
      in >> kib;
      return kib;
    }
    std::getline(in, key);
  }
  return -1;
}
bool reset_peak_memory() {
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
  out.flush();
  return static_cast<bool>(out);
}

TEST(MeshReaders, FlateBombStopsAtTheDataCap) {
  // 128 MiB of zeros in about 128 KiB of Flate data: a patch mesh can use
  // at most 65,537 patches of 29 bytes, so only those are inflated. The
  // zero patches fill the patch limit, whose stop is recorded.
  const std::string& bomb = testing::flate_bomb(std::size_t{128} << 20);
  ASSERT_LT(bomb.size(), std::size_t{1} << 20);
  Objects o;
  o.add(1, stream_text("/ShadingType 6 /ColorSpace /DeviceGray /BitsPerCoordinate 8 /BitsPerComponent 8 "
                       "/BitsPerFlag 8 /Decode [0 1 0 1 0 1] /Filter /FlateDecode",
                       bomb));
  interpreter_thread_state().limit_reached = false;
  const bool measured = reset_peak_memory();
  const long before = status_kib("VmRSS:");
  const std::optional<Shading> s = shading_of(o, 1);
  const long peak = status_kib("VmHWM:");
  ASSERT_TRUE(s);
  EXPECT_EQ(std::get<CoonsMeshShading>(*s->kind).patches.size(), kMaxMeshPatches);
  EXPECT_TRUE(s->reader_limit_hit);
  EXPECT_TRUE(interpreter_thread_state().limit_reached);
  interpreter_thread_state().limit_reached = false;
  // The patches themselves take some 20 MiB; the whole stream would take
  // 128 MiB more.
  if (measured && before > 0 && peak > 0) {
    EXPECT_LT(peak - before, 64 * 1024) << "peak grew by " << (peak - before) << " KiB";
  }
}

TEST(MeshReaders, DamagedMeshStreams) {
  // Truncated, undecodable and oversized-field streams give no shading or
  // what was whole, never a crash.
  const std::string mesh = "/ShadingType 6 /ColorSpace /DeviceGray /BitsPerCoordinate 8 /BitsPerComponent 8 "
                           "/BitsPerFlag 8 /Decode [0 3 0 3 0 1]";
  BitWriter whole;
  straight_coons(whole, 8, 0);
  Objects o;
  o.add(1, stream_text(mesh, whole.bytes.substr(0, whole.bytes.size() - 3)));
  o.add(2, stream_text(mesh + " /Filter /ASCIIHexDecode", "00 11 zz"));
  o.add(3, stream_text(mesh + " /Filter /FlateDecode", "not deflate data"));
  o.add(4, stream_text("/ShadingType 5 /ColorSpace /DeviceGray /BitsPerCoordinate 8 /BitsPerComponent 8 "
                       "/Decode [0 3 0 3 0 1] /VerticesPerRow 4294967296",
                       whole.bytes));
  o.add(5, stream_text("/ShadingType 7 /ColorSpace /DeviceGray /BitsPerCoordinate 300 /BitsPerComponent 8 "
                       "/BitsPerFlag 8 /Decode [0 3 0 3 0 1]",
                       whole.bytes));
  EXPECT_FALSE(shading_of(o, 1));
  EXPECT_FALSE(shading_of(o, 2));
  const std::optional<Shading> lenient = shading_of(o, 3);  // the lenient inflater gives nothing: empty mesh
  if (lenient) { EXPECT_TRUE(std::get<CoonsMeshShading>(*lenient->kind).patches.empty()); }
  EXPECT_FALSE(shading_of(o, 4));
  EXPECT_FALSE(shading_of(o, 5));
}

}  // namespace
}  // namespace sarnitex::maldrin_interpret
