// Writing cross-reference tables and cross-reference streams.
#include "cos/xref_writer.hpp"

#include <fmt/format.h>

#include <array>

#include "cos/writer.hpp"

namespace sarnitex::cos {

namespace {

// Visits the runs of consecutive numbers of an ordered map: (first, count).
template <class Map, class F>
void for_each_run(const Map& entries, F&& f) {
  auto it = entries.begin();
  while (it != entries.end()) {
    const std::uint32_t first = it->first;
    std::uint64_t count = 0;
    auto run_end = it;
    while (run_end != entries.end() && std::uint64_t{run_end->first} == std::uint64_t{first} + count) {
      ++count;
      ++run_end;
    }
    f(first, count, it, run_end);
    it = run_end;
  }
}

unsigned bytes_needed(std::uint64_t v) {
  unsigned n = 0;
  while (v != 0) {
    ++n;
    v >>= 8;
  }
  return n;
}

}  // namespace

void write_xref_table(Bytes& out, const XrefTableEntries& entries, bool include_object_zero) {
  append(out, "xref\n");
  XrefTableEntries with_zero;
  const XrefTableEntries* rows = &entries;
  if (include_object_zero) {
    with_zero = entries;
    with_zero.insert_or_assign(0u, XrefTableEntry{0, 65535, false});
    rows = &with_zero;
  }
  if (rows->empty()) {
    append(out, "0 0\n");
    return;
  }
  out.reserve(out.size() + rows->size() * 20 + 32);
  for_each_run(*rows, [&](std::uint32_t first, std::uint64_t count, auto from, auto to) {
    append(out, fmt::format("{} {}\n", first, count));
    for (auto it = from; it != to; ++it)
      append(out, fmt::format("{:010} {:05} {} \n", it->second.offset, it->second.generation,
                              it->second.in_use ? 'n' : 'f'));
  });
}

void write_xref_stream(Bytes& out, std::uint64_t base_offset, Dictionary& trailer, XrefStreamEntries entries,
                       std::uint32_t own_number) {
  const std::uint64_t own_offset = base_offset + out.size();
  entries.insert_or_assign(own_number, XrefEntry::in_use(own_offset, 0));
  if (!trailer.get("Prev") && !entries.contains(0)) entries.emplace(0u, XrefEntry::free(65535));

  // The second and third fields of each entry.
  auto fields = [](const XrefEntry& e) -> std::pair<std::uint64_t, std::uint64_t> {
    switch (e.kind) {
      case XrefEntry::InUse: return {e.offset, e.generation};
      case XrefEntry::Compressed: return {e.stream, e.index()};
      default: return {0, e.generation};
    }
  };
  unsigned w2 = 1, w3 = 1;
  for (const auto& [n, e] : entries) {
    const auto [a, b] = fields(e);
    w2 = std::max(w2, bytes_needed(a));
    w3 = std::max(w3, bytes_needed(b));
  }
  const std::size_t width = 1 + w2 + w3;

  // Rows with the PNG Up predictor: a tag byte 2, then each byte's
  // difference from the byte above (the row before the first is zeros).
  Bytes rows;
  rows.reserve(entries.size() * (width + 1));
  std::vector<std::uint8_t> previous(width, 0), current(width, 0);
  for (const auto& [n, e] : entries) {
    const auto [a, b] = fields(e);
    std::uint8_t type = 0;
    if (e.kind == XrefEntry::InUse) type = 1;
    else if (e.kind == XrefEntry::Compressed) type = 2;
    current[0] = type;
    for (unsigned i = 0; i < w2; ++i) current[1 + i] = static_cast<std::uint8_t>(a >> (8 * (w2 - 1 - i)));
    for (unsigned i = 0; i < w3; ++i) current[1 + w2 + i] = static_cast<std::uint8_t>(b >> (8 * (w3 - 1 - i)));
    rows.push_back(2);
    for (std::size_t i = 0; i < width; ++i) rows.push_back(static_cast<std::uint8_t>(current[i] - previous[i]));
    std::swap(previous, current);
  }

  Array index;
  for_each_run(entries, [&](std::uint32_t first, std::uint64_t count, auto, auto) {
    index.emplace_back(static_cast<std::int64_t>(first));
    index.emplace_back(static_cast<std::int64_t>(count));
  });

  Dictionary dict = trailer;
  dict.set("Type", Object::name("XRef"));
  dict.set("Size", Object(static_cast<std::int64_t>(own_number) + 1));
  dict.set("W", Object(Array{Object(1), Object(static_cast<std::int64_t>(w2)), Object(static_cast<std::int64_t>(w3))}));
  dict.set("Index", Object(std::move(index)));
  Stream stream = Stream(std::move(dict), nullptr, 0, 0).set_flate_data(rows);
  Dictionary parms;
  parms.set("Predictor", Object(12));
  parms.set("Columns", Object(static_cast<std::int64_t>(width)));
  stream.dictionary.set("DecodeParms", Object(std::move(parms)));
  trailer.set("Size", Object(static_cast<std::int64_t>(own_number) + 1));

  write_indirect_object(own_number, 0, Object(std::move(stream)), out);
  append(out, fmt::format("\nstartxref\n{}\n%%EOF\n", own_offset));
}

}  // namespace sarnitex::cos
