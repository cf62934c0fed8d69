#include "maldrin_syntax/testkit/stand_in.hpp"

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include "filters/flate.hpp"
#include "maldrin_syntax/predictor.hpp"
#include "maldrin_syntax/resolve.hpp"

namespace sarnitex::maldrin_syntax::testkit {

using support::ByteView;
using support::Bytes;

namespace {

constexpr std::uint64_t kDecodeLimit = 256ull << 20;

std::optional<Bytes> inflate_zlib(ByteView data) {
  if (filters::has_zlib_header(data)) data = data.subspan(2);
  filters::StepResult r = filters::inflate(data, kDecodeLimit);
  if (!r.ok()) return std::nullopt;
  return std::move(r.output);
}

// FlateDecode (with its predictor) is the only filter the stand-in knows.
std::optional<Bytes> decode_stream(const SyntaxStream& stream) {
  const SyntaxDict& dict = stream.dict();
  std::vector<std::string> names;
  if (auto filter = dict.get<SyntaxObject>("Filter")) {
    if (const auto* name = filter->get_if<SyntaxName>()) {
      names.emplace_back(name->str());
    } else if (const auto* array = filter->get_if<SyntaxArray>()) {
      SyntaxArrayIter it = array->iter();
      while (auto n = it.next<SyntaxName>()) names.emplace_back(n->str());
    } else if (!filter->is_null()) {
      return std::nullopt;
    }
  }
  std::vector<SyntaxDict> parms(names.size());
  if (auto p = dict.get<SyntaxObject>("DecodeParms")) {
    if (const auto* d = p->get_if<SyntaxDict>()) {
      if (!parms.empty()) parms[0] = *d;
    } else if (const auto* a = p->get_if<SyntaxArray>()) {
      SyntaxArrayIter it = a->iter();
      for (auto& slot : parms) {
        auto e = it.next_or_ref();
        if (!e) break;
        if (const auto* o = std::get_if<SyntaxObject>(&*e))
          if (const auto* d = o->get_if<SyntaxDict>()) slot = *d;
      }
    }
  }
  Bytes data(stream.data().begin(), stream.data().end());
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] != "FlateDecode" && names[i] != "Fl") return std::nullopt;
    auto out = inflate_zlib(data);
    if (!out) return std::nullopt;
    auto predicted = maldrin_apply_predictor(std::move(*out), maldrin_predictor_params(parms[i]));
    if (!predicted) return std::nullopt;
    data = std::move(*predicted);
  }
  return data;
}

std::optional<std::uint64_t> rfind(ByteView file, std::string_view needle) {
  if (file.size() < needle.size()) return std::nullopt;
  for (std::uint64_t i = file.size() - needle.size() + 1; i-- > 0;)
    if (std::memcmp(file.data() + i, needle.data(), needle.size()) == 0) return i;
  return std::nullopt;
}

struct ChainState {
  SyntaxXrefMap map;
  std::unordered_set<std::uint32_t> listed;  // numbers a newer section lists
  std::unordered_set<std::uint32_t> freed;   // numbers a newer section freed
  void add(SyntaxObjRef id, SyntaxXrefEntry e) {
    if (freed.contains(id.number)) return;
    listed.insert(id.number);
    map.try_emplace(id, e);
  }
  void free(std::uint32_t number) {
    if (!listed.contains(number)) freed.insert(number);
  }
};

// A classic section at the reader (after "xref"); the trailer's Prev and
// XRefStm offsets go onto the list.
bool read_table(SyntaxReader& r, ChainState& st, std::vector<std::uint64_t>& todo) {
  const SyntaxContext plain;
  for (;;) {
    r.skip_whitespace_and_comments();
    if (r.looking_at("trailer")) break;
    auto sub = r.parse_u32_pair();
    if (!sub) return false;
    for (std::uint64_t i = 0; i < sub->second; ++i) {
      r.skip_whitespace();
      auto offset = r.parse_number<std::uint64_t>();
      r.skip_whitespace();
      auto gen = r.parse_number<std::uint32_t>();
      r.skip_whitespace();
      if (!offset || !gen || r.eof()) return false;
      const std::uint8_t type = r.data[r.pos++];
      const std::uint64_t number = std::uint64_t{sub->first} + i;
      if (number > UINT32_MAX) return false;
      const auto n = static_cast<std::uint32_t>(number);
      if (type == 'n')
        st.add({n, *gen}, SyntaxXrefEntry::in_file(*offset));
      else if (type == 'f')
        st.free(n);
      else
        return false;
    }
  }
  r.pos += 7;
  r.skip_whitespace_and_comments();
  auto trailer = r.parse_dict(plain, kDictOpen, kDictClose);
  if (!trailer) return false;
  if (auto prev = trailer->get<std::uint64_t>("Prev")) todo.push_back(*prev);
  if (auto stm = trailer->get<std::uint64_t>("XRefStm")) todo.push_back(*stm);
  return true;
}

std::uint64_t field(const std::uint8_t* p, unsigned width) {
  std::uint64_t v = 0;
  for (unsigned i = 0; i < width; ++i) v = v << 8 | p[i];
  return v;
}

bool read_stream_section(SyntaxReader& r, ChainState& st, std::vector<std::uint64_t>& todo) {
  const SyntaxContext plain;
  if (!r.parse_object_id()) return false;
  r.skip_whitespace_and_comments();
  auto stream = r.parse_stream(plain);
  if (!stream) return false;
  const SyntaxDict& dict = stream->dict();
  auto type = dict.get<SyntaxName>("Type");
  if (!type || type->str() != "XRef") return false;
  auto w = dict.get<FixedArray<std::uint8_t, 3>>("W");
  auto size = dict.get<std::uint32_t>("Size");
  if (!w || !size || (*w)[0] > 8 || (*w)[1] > 8 || (*w)[2] > 8) return false;
  auto data = decode_stream(*stream);
  if (!data) return false;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> index;
  if (auto a = dict.get<SyntaxArray>("Index")) {
    SyntaxArrayIter it = a->iter();
    for (;;) {
      auto first = it.next<std::uint32_t>();
      auto count = it.next<std::uint32_t>();
      if (!first || !count) break;
      index.emplace_back(*first, *count);
    }
  } else {
    index.emplace_back(0, *size);
  }
  const unsigned row = (*w)[0] + (*w)[1] + (*w)[2];
  if (row == 0) return false;
  std::uint64_t at = 0;
  for (auto [first, count] : index) {
    for (std::uint64_t i = 0; i < count && at + row <= data->size(); ++i, at += row) {
      const std::uint8_t* p = data->data() + at;
      const std::uint64_t t = (*w)[0] ? field(p, (*w)[0]) : 1;
      const std::uint64_t f2 = field(p + (*w)[0], (*w)[1]);
      const std::uint64_t f3 = field(p + (*w)[0] + (*w)[1], (*w)[2]);
      const std::uint64_t number = std::uint64_t{first} + i;
      if (number > UINT32_MAX) break;
      const auto n = static_cast<std::uint32_t>(number);
      if (t == 0) st.free(n);
      if (t == 1 && f3 <= UINT32_MAX) st.add({n, static_cast<std::uint32_t>(f3)}, SyntaxXrefEntry::in_file(f2));
      if (t == 2 && f2 <= UINT32_MAX) st.add({n, 0}, SyntaxXrefEntry::in_object_stream(static_cast<std::uint32_t>(f2), f3));
    }
  }
  if (auto prev = dict.get<std::uint64_t>("Prev")) todo.push_back(*prev);
  return true;
}

}  // namespace

std::optional<SyntaxXrefMap> read_file_xref(ByteView file) {
  auto at = rfind(file, "startxref");
  if (!at) return std::nullopt;
  SyntaxReader r(file);
  r.pos = *at + 9;
  r.skip_whitespace_and_comments();
  auto first = r.parse_number<std::uint64_t>();
  if (!first) return std::nullopt;
  ChainState st;
  std::vector<std::uint64_t> todo{*first};
  std::set<std::uint64_t> seen;
  bool read_any = false;
  while (!todo.empty() && seen.size() < 4096) {
    const std::uint64_t offset = todo.back();
    todo.pop_back();
    if (!seen.insert(offset).second || offset >= file.size()) {
      if (!read_any) return std::nullopt;
      continue;
    }
    SyntaxReader s(file);
    s.pos = offset;
    const bool ok = s.match_literal("xref") ? read_table(s, st, todo) : read_stream_section(s, st, todo);
    if (!ok) {
      if (!read_any) return std::nullopt;
      continue;
    }
    read_any = true;
  }
  return std::move(st.map);
}

SyntaxXrefMap scan_xref(const support::SharedBytes& shared) {
  const ByteView file = shared.view();
  SyntaxXrefMap map;
  std::unordered_set<std::uint32_t> aliases;
  for (std::uint64_t pos = 0; pos < file.size();) {
    const std::uint8_t b = file[pos];
    const bool token_start = pos == 0 || !is_regular(file[pos - 1]);
    if (!is_digit(b) || !token_start) {
      ++pos;
      continue;
    }
    SyntaxReader r(file);
    r.pos = pos;
    auto header = r.parse_object_header_lenient();
    if (!header) {
      ++pos;
      continue;
    }
    SyntaxReader body = r;
    body.skip_whitespace_and_comments();
    if (body.skip_object(false)) {
      map[*header] = SyntaxXrefEntry::in_file(pos);
      if (header->generation != 0) {
        const SyntaxObjRef zero{header->number, 0};
        if (!map.contains(zero) || aliases.contains(header->number)) {
          map[zero] = SyntaxXrefEntry::in_file(pos);
          aliases.insert(header->number);
        }
      } else {
        aliases.erase(header->number);
      }
    }
    pos = r.pos;
  }

  // Members of object streams, read through a document over the in-file
  // objects found so far.
  SyntaxXrefMap in_file = map;
  SyntaxDocument doc = SyntaxDocument::from_table(shared, in_file, true,
                                                  std::make_shared<StandInServices>());
  const SyntaxContext ctx = doc.context();
  for (const auto& [id, entry] : in_file) {
    auto dict = resolve_object<SyntaxDict>(ctx, id);
    if (!dict.is_value()) continue;
    auto type = dict.value().get<SyntaxName>("Type");
    if (!type || type->str() != "ObjStm") continue;
    auto n = dict.value().get<std::uint64_t>("N");
    auto first = dict.value().get<std::uint64_t>("First");
    if (!n || !first || id.generation != 0) continue;
    auto data = maldrin_object_stream_data(doc.data(), id.number, 0, ctx);
    if (!data) continue;
    auto offsets = maldrin_object_stream_offsets(*n, *first, *data);
    if (!offsets) continue;
    for (std::size_t i = 0; i < offsets->members.size(); ++i) {
      const SyntaxObjRef member{offsets->members[i].number, 0};
      if (in_file.contains(member)) continue;
      map[member] = SyntaxXrefEntry::in_object_stream(id.number, i);
    }
  }
  return map;
}

std::optional<SyntaxXrefMap> StandInServices::repair_xref(const SyntaxDocumentData& document) {
  return scan_xref(document.bytes());
}

std::optional<Bytes> StandInServices::stream_decoded_data(const SyntaxStream& stream) { return decode_stream(stream); }

SyntaxDocument load(support::SharedBytes file) {
  auto services = std::make_shared<StandInServices>();
  if (auto table = read_file_xref(file.view()))
    return SyntaxDocument::from_table(std::move(file), std::move(*table), false, services);
  SyntaxXrefMap scanned = scan_xref(file);
  return SyntaxDocument::from_table(std::move(file), std::move(scanned), true, services);
}

}  // namespace sarnitex::maldrin_syntax::testkit
