// Page deletion and navigation reads next to qpdf, on the generated
// 2,000-page file given a 2,000-item outline (one bookmark per page),
// labels and 2,000 named destinations: deleting page 2 and saving an
// incremental update, and in full, against `qpdf A --pages . 1,3-z -- r.pdf`;
// reading labels, the outline and the named destinations against
// `qpdf --json --json-key=pagelabels --json-key=outlines A`. Each side runs
// as its own process (a fresh copy of this program measures it with
// wait4): wall time and peak resident memory, the median time ratio and
// both peaks against the goals (at most half of qpdf's time, a peak at
// most qpdf's plus 32 MiB).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "bench_files.hpp"
#include "measured_run.hpp"
#include "cos/document.hpp"
#include "cos/save.hpp"
#include "organize/delete_pages.hpp"
#include "organize/destinations.hpp"
#include "organize/outline.hpp"
#include "organize/page_labels.hpp"
#include "support/file_write.hpp"

using namespace sarnitex;

namespace {

std::optional<cos::Document> open_bytes(support::Bytes bytes) {
  auto doc = cos::Document::open(std::make_shared<const support::Bytes>(std::move(bytes)), std::nullopt,
                                 cos::Document::kMaxDecodeLimit);
  if (!doc) return std::nullopt;
  return std::move(*doc);
}

std::optional<cos::Document> open_file(const std::string& path) {
  auto bytes = support::read_file(path);
  if (!bytes) return std::nullopt;
  return open_bytes(std::move(*bytes));
}

// The generated file with a bookmark and a named destination per page and
// labels in three ranges, written in full.
std::optional<support::Bytes> navigation_pdf(int pages) {
  const std::string base = bench::large_pdf(pages);
  auto doc = open_bytes(support::to_bytes(base));
  if (!doc) return std::nullopt;
  auto entries = organize::page_tree_entries(*doc);
  if (!entries) return std::nullopt;
  auto root = organize::bookmark_parent(*doc, {});
  if (!root) return std::nullopt;
  std::vector<cos::ObjectId> items;
  cos::Array names;
  for (std::size_t i = 0; i < entries->size(); ++i) {
    const std::string name = fmt::format("page.{:05}", i + 1);
    cos::Dictionary item;
    item.set("Title", cos::Object::text_string(fmt::format("Section {}", i + 1)));
    item.set("Dest", cos::Object::string(name));
    items.push_back({doc->add_object(cos::Object(std::move(item))), 0});
    names.push_back(cos::Object::string(name));
    names.push_back(cos::Object(organize::xyz_destination((*entries)[i].id, 72.0, 720.0)));
  }
  if (!organize::relink_and_recount(*doc, *root, items)) return std::nullopt;
  cos::Dictionary tree;
  tree.set("Names", std::move(names));
  const cos::ObjectId tree_id{doc->add_object(cos::Object(std::move(tree))), 0};
  cos::Dictionary names_dict;
  names_dict.set("Dests", cos::Object(tree_id));
  if (!organize::update_dictionary_object(*doc, cos::ObjectId{1, 0},
                                          [&](cos::Dictionary& d) { d.set("Names", std::move(names_dict)); }))
    return std::nullopt;
  using organize::LabelStyle;
  if (!organize::write_page_labels(*doc, {{"", 0, 1, LabelStyle::LowerRoman},
                                          {"", 10, 1, LabelStyle::Decimal},
                                          {"A-", static_cast<std::uint64_t>(pages - 100), 1, LabelStyle::Decimal}}))
    return std::nullopt;
  auto bytes = doc->save(cos::SaveOptions{});
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

// What `pdfprobe A --organize --delete 2 --out OUT [--full]` does.
bool delete_second(const std::string& a, const std::string& out, bool full) {
  auto doc = open_file(a);
  if (!doc) return false;
  const std::vector<std::size_t> second{1};
  if (!organize::delete_pages(*doc, second)) return false;
  auto bytes = full ? doc->save(cos::SaveOptions{}) : cos::write_objects_and_xref(*doc, cos::SaveOptions{});
  return bytes && support::save_atomically(out, *bytes);
}

// What `pdfprobe A --organize --labels --outline --dests` reads.
bool read_navigation(const std::string& a) {
  auto doc = open_file(a);
  if (!doc) return false;
  auto ranges = organize::read_page_labels(*doc);
  if (!ranges) return false;
  const std::size_t pages = organize::page_count(*doc).value_or(0);
  std::size_t total = 0;
  for (std::size_t p = 0; p < pages; ++p)
    if (auto t = organize::label_text_at(organize::range_for_page(*ranges, p), p)) total += t->size();
  const auto listing = organize::outline_tree(*doc, 32, 0, UINT64_MAX);
  organize::DestinationResolver resolver = organize::DestinationResolver::with_pages(*doc);
  std::size_t resolved = 0;
  for (const auto& [name, value] : organize::destination_name_table(*doc))
    if (auto dest = organize::resolve_destination(resolver, *doc, cos::Object::string(name)))
      resolved += organize::destination_page_index(resolver, *dest).has_value();
  benchmark::DoNotOptimize(total);
  return listing.items.size() == pages && resolved == pages;
}

bool compare(const std::string& name, const std::vector<std::string>& ours, const std::vector<std::string>& theirs,
             const std::string& ours_out) {
  const bench::Run a = bench::repeated(ours, 5), b = bench::repeated(theirs, 5);
  const bool checked = ours_out.empty() || bench::run_quiet({"qpdf", "--check", ours_out}) == 0;
  const double ratio = a.seconds / b.seconds;
  const double ours_mib = a.peak_kib / 1024.0, theirs_mib = b.peak_kib / 1024.0;
  const bool goals = a.ok && b.ok && checked && ratio <= 0.5 && ours_mib <= theirs_mib + 32;
  std::printf("%s: ours %.1f ms, peak %.1f MiB; qpdf %.1f ms, peak %.1f MiB; time ratio %.3f; qpdf --check %s; "
              "goals (ratio <= 0.5, peak <= qpdf's + 32 MiB) %s\n",
              name.c_str(), a.seconds * 1e3, ours_mib, b.seconds * 1e3, theirs_mib, ratio,
              checked ? "passes" : "FAILS", goals ? "met" : "MISSED");
  return goals;
}

std::filesystem::path g_dir;
std::string g_a;

void BM_DeletePageIncremental(benchmark::State& state) {
  const std::string out = (g_dir / "ours-delete.pdf").string();
  for (auto _ : state) benchmark::DoNotOptimize(delete_second(g_a, out, false));
}
BENCHMARK(BM_DeletePageIncremental)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DeletePageFull(benchmark::State& state) {
  const std::string out = (g_dir / "ours-delete-full.pdf").string();
  for (auto _ : state) benchmark::DoNotOptimize(delete_second(g_a, out, true));
}
BENCHMARK(BM_DeletePageFull)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReadLabelsOutlineDests(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(read_navigation(g_a));
}
BENCHMARK(BM_ReadLabelsOutlineDests)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--delete") == 0) return delete_second(argv[2], argv[3], false) ? 0 : 1;
  if (argc == 4 && std::strcmp(argv[1], "--delete-full") == 0) return delete_second(argv[2], argv[3], true) ? 0 : 1;
  if (argc == 3 && std::strcmp(argv[1], "--read") == 0) return read_navigation(argv[2]) ? 0 : 1;
  if (bench::measure_entry(argc, argv)) return 0;
  const std::string& g_self = bench::self_path();
  char tmpl[] = "/tmp/sarnitex-bench-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  g_dir = tmpl;
  g_a = (g_dir / "a.pdf").string();
  auto pdf = navigation_pdf(2000);
  if (!pdf) {
    std::fprintf(stderr, "could not make the navigation file\n");
    return 1;
  }
  std::ofstream(g_a, std::ios::binary).write(reinterpret_cast<const char*>(pdf->data()), static_cast<std::streamsize>(pdf->size()));

  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  const std::string inc = (g_dir / "ours-delete.pdf").string(), full = (g_dir / "ours-delete-full.pdf").string();
  const std::vector<std::string> qpdf_delete = {"qpdf", g_a, "--pages", ".", "1,3-z", "--", (g_dir / "qpdf-delete.pdf").string()};
  bool goals = compare("delete page 2, incremental", {g_self, "--delete", g_a, inc}, qpdf_delete, inc);
  goals = compare("delete page 2, full", {g_self, "--delete-full", g_a, full}, qpdf_delete, full) && goals;
  goals = compare("labels, outline and named destinations", {g_self, "--read", g_a},
                  {"qpdf", "--json", "--json-key=pagelabels", "--json-key=outlines", g_a}, "") &&
          goals;
  benchmark::Shutdown();
  std::error_code ignored;
  std::filesystem::remove_all(g_dir, ignored);
  return goals ? 0 : 1;
}
