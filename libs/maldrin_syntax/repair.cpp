// The repair scan: one forward pass over every byte of the file, stream
// data included, recording object headers, trailer candidates (by their
// "Root" key alone), the last catalog and the members of object streams.
// What the scan parses from a header or a "<<" onwards (an object's body, a
// dictionary) may overlap what later headers parse, so all of it draws on
// one byte budget per scan: a file of unterminated strings after every
// header costs a bounded multiple of its size instead of its square.
#include "maldrin_syntax/repair.hpp"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "maldrin_syntax/build.hpp"
#include "maldrin_syntax/filter.hpp"
#include "maldrin_syntax/object.hpp"
#include "maldrin_syntax/resolve.hpp"

namespace sarnitex::maldrin_syntax {

using support::ByteView;

std::optional<SyntaxObjectStream> maldrin_open_object_stream(const SyntaxDict& dict, ByteView data,
                                                             const SyntaxContext& context) {
  auto n = dict.get<std::uint64_t>("N");
  auto first = dict.get<std::uint64_t>("First");
  if (!n || !first) return std::nullopt;
  auto offsets = maldrin_object_stream_offsets(*n, *first, data);
  if (!offsets) return std::nullopt;
  return maldrin_object_stream_context(data, context,
                                       std::make_shared<const SyntaxObjectStreamOffsets>(std::move(*offsets)));
}

namespace {

struct ScanState {
  SyntaxXrefMap entries;
  std::unordered_set<std::uint32_t> aliases;  // (N, 0) entries that stand for another generation
  std::vector<ByteView> trailers;
  std::optional<SyntaxObjRef> catalog;
  std::optional<SyntaxObjRef> current;
};

class Scanner {
 public:
  Scanner(ByteView file, SyntaxContext context, SyntaxFileState& state)
      : file_(file), context_(std::move(context)), state_file_(state), left_(state.repair_budget()) {}

  ScanState run() {
    std::uint64_t pos = 0;
    while (pos < file_.size()) {
      const std::uint8_t b = file_[pos];
      if (is_digit(b)) {
        if (auto after = header_at(pos)) {
          pos = *after;
          continue;
        }
        pos = next_whitespace(pos);
      } else if (b == '<' && pos + 1 < file_.size() && file_[pos + 1] == '<') {
        if (auto after = dictionary_at(pos)) {
          pos = *after;
          continue;
        }
        pos = next_whitespace(pos + 2);
      } else if (is_whitespace(b)) {
        ++pos;
      } else {
        pos = next_whitespace(pos);
      }
    }
    state_file_.count_repair(parsed_);
    return std::move(state_);
  }

 private:
  std::uint64_t next_whitespace(std::uint64_t pos) const {
    while (pos < file_.size() && !is_whitespace(file_[pos])) ++pos;
    return pos;
  }

  // A reader at `x` over the file up to where the parse budget ends.
  SyntaxReader budgeted_reader(std::uint64_t x) const {
    SyntaxReader r(file_.first(static_cast<std::size_t>(std::min<std::uint64_t>(file_.size(), x + left_))));
    r.pos = x;
    return r;
  }

  // Charges what a budgeted reader parsed from `x`: up to its position, or
  // all it was given when it ran into its end.
  void charge(const SyntaxReader& r, std::uint64_t x) {
    const std::uint64_t reached = r.at_end ? r.data.size() : std::max(r.pos, x);
    const std::uint64_t used = std::min(left_, reached - std::min(reached, x));
    left_ -= used;
    parsed_ += used;
  }

  // An object header at `x` whose body can be skipped: recorded. Returns
  // the position after "obj".
  std::optional<std::uint64_t> header_at(std::uint64_t x) {
    SyntaxReader r(file_);
    r.pos = x;
    auto header = r.parse_object_header_lenient();
    if (!header) return std::nullopt;
    SyntaxReader body = budgeted_reader(r.pos);
    body.skip_whitespace_and_comments();
    const bool skipped = body.skip_object(false) && body.pos <= file_.size();
    charge(body, r.pos);
    if (!skipped) return r.pos;
    const SyntaxObjRef id = *header;
    maldrin_xref_insert(state_.entries, id, SyntaxXrefEntry::in_file(x));
    if (id.generation != 0) {
      const SyntaxObjRef zero{id.number, 0};
      auto it = state_.entries.find(zero);
      if (it == state_.entries.end() || state_.aliases.contains(id.number)) {
        maldrin_xref_insert(state_.entries, zero, SyntaxXrefEntry::in_file(x));
        state_.aliases.insert(id.number);
      }
    } else {
      state_.aliases.erase(id.number);
    }
    state_.current = id;
    if (context_.document()) context_.make_exclusive().current_object = id;
    return r.pos;
  }

  // A dictionary at `x` followed to its end; nothing when it cannot be.
  // Returns the position after its ">>".
  std::optional<std::uint64_t> dictionary_at(std::uint64_t x) {
    SyntaxReader r = budgeted_reader(x + 2);
    const auto end = followed_dictionary(r);
    charge(r, x + 2);
    if (!end) return std::nullopt;
    if (end->second) examine(x, end->first);
    return end->first;
  }

  // The keys of a dictionary from just after its "<<": the position after
  // its ">>" and whether it has a top-level Root or Type key; nothing when
  // a value cannot be followed.
  std::optional<std::pair<std::uint64_t, bool>> followed_dictionary(SyntaxReader& r) {
    bool root = false, type = false;
    for (;;) {
      r.skip_whitespace_and_comments();
      if (r.eof()) return std::nullopt;
      if (r.looking_at(">>")) {
        r.pos += 2;
        break;
      }
      const std::uint64_t token = r.pos;
      if (file_[r.pos] == '/') {
        ++r.pos;
        const std::uint64_t start = r.pos;
        while (!r.eof() && is_regular(file_[r.pos])) ++r.pos;
        const ByteView run = file_.subspan(start, r.pos - start);
        std::optional<SmallBytes> key;
        if (std::memchr(run.data(), '#', run.size()) != nullptr)
          key = maldrin_unescape_name(run);
        else
          key = SmallBytes(run.data(), run.size());
        if (key) {
          const std::string_view k = as_string_view(*key);
          if (k == "Root") root = true;
          if (k == "Type") type = true;
          r.skip_whitespace_and_comments();
          if (!r.skip_object(false)) return std::nullopt;
          continue;
        }
        r.pos = token;
      }
      if (!r.parse_object(context_) || r.pos <= token) return std::nullopt;
    }
    return std::pair{r.pos, root || type};
  }

  void examine(std::uint64_t x, std::uint64_t end) {
    SyntaxReader r(file_);
    r.pos = x;
    auto dict = r.parse_dict(context_, kDictOpen, kDictClose);
    if (!dict) return;
    if (dict->contains_key("Root")) state_.trailers.push_back(file_.subspan(x, end - x));
    auto type = dict->get<SyntaxName>("Type");
    if (type && type->str() == "Catalog" && state_.current) state_.catalog = state_.current;
    SyntaxReader s(file_);
    s.endstreams = &state_file_.endstreams();
    s.pos = x;
    auto stream = s.parse_stream(context_);
    if (!stream) return;
    auto stream_type = stream->dict().get<SyntaxName>("Type");
    if (!stream_type || stream_type->str() != "ObjStm") return;
    auto decoded = maldrin_budgeted_stream_data(*stream, state_file_.decode_budget(), kNoDecodeLimit);
    if (!decoded || !state_.current) return;
    const support::Bytes data = std::move(*decoded);
    auto members = maldrin_open_object_stream(stream->dict(), data, context_);
    if (!members) return;
    const std::uint32_t holder = state_.current->number;
    const auto& list = members->offsets()->members;
    // A catalog kept in an object stream is not seen by the byte scan; when
    // the trailer is lost with the file's end (a cut file whose trailer was
    // its cross-reference stream), it is the only way back to the pages.
    const bool may_hold_catalog = contains(data, "/Catalog");
    for (std::size_t i = 0; i < list.size(); ++i) {
      const SyntaxObjRef member{list[i].number, 0};
      auto it = state_.entries.find(member);
      if (it != state_.entries.end() && !it->second.compressed()) continue;
      maldrin_xref_insert(state_.entries, member, SyntaxXrefEntry::in_object_stream(holder, i));
      if (may_hold_catalog && member_is_catalog(*members, list[i].offset)) state_.catalog = member;
    }
  }

  static bool contains(ByteView data, std::string_view needle) {
    return std::search(data.begin(), data.end(), needle.begin(), needle.end()) != data.end();
  }

  // Whether the member at `offset` of the decoded data is a dictionary
  // whose Type is Catalog.
  static bool member_is_catalog(const SyntaxObjectStream& members, std::uint64_t offset) {
    const ByteView data = members.data();
    SyntaxReader m(data);
    m.pos = std::min<std::uint64_t>(offset, data.size());
    m.skip_whitespace_and_comments();
    if (!m.looking_at("<<")) return false;
    auto dict = m.parse_dict(members.context(), kDictOpen, kDictClose);
    if (!dict) return false;
    auto type = dict->get<SyntaxName>("Type");
    return type && type->str() == "Catalog";
  }

  ByteView file_;
  SyntaxContext context_;
  ScanState state_;
  SyntaxFileState& state_file_;
  std::uint64_t left_;         // bytes the scan may still parse beyond its pass
  std::uint64_t parsed_ = 0;  // bytes it parsed so far
};

// Whether the object `root` of the scan's entries is a dictionary with
// "Pages".
bool has_pages(ByteView file, SyntaxObjRef root, const ScanState& scan, const SyntaxContext& context,
               SyntaxFileState& state) {
  auto it = scan.entries.find(root);
  if (it == scan.entries.end()) return false;
  if (!it->second.compressed()) {
    SyntaxReader r(file);
    r.endstreams = &state.endstreams();
    r.pos = std::min<std::uint64_t>(it->second.offset, file.size());
    auto object = maldrin_indirect_object_at<SyntaxDict>(r, context);
    return object && object->second.contains_key("Pages");
  }
  auto holder = scan.entries.find(SyntaxObjRef{it->second.stream, 0});
  if (holder == scan.entries.end() || holder->second.compressed()) return false;
  SyntaxReader r(file);
  r.endstreams = &state.endstreams();
  r.pos = std::min<std::uint64_t>(holder->second.offset, file.size());
  auto stream = maldrin_indirect_object_at<SyntaxStream>(r, context);
  if (!stream) return false;
  auto decoded = maldrin_budgeted_stream_data(stream->second, state.decode_budget(), kNoDecodeLimit);
  if (!decoded) return false;
  const support::Bytes data = std::move(*decoded);
  auto members = maldrin_open_object_stream(stream->second.dict(), data, stream->second.dict().context());
  const std::uint64_t index = it->second.index & 0xFFFFFFFFu;
  if (!members || index >= members->offsets()->members.size()) return false;
  SyntaxReader m(data);
  m.pos = std::min<std::uint64_t>(members->offsets()->members[index].offset, data.size());
  m.skip_whitespace_and_comments();
  auto dict = m.parse_dict(members->context(), kDictOpen, kDictClose);
  return dict && dict->contains_key("Pages");
}

// The last trailer candidate whose Root leads to a dictionary with "Pages".
// Each Root reference is looked at once, however many candidates name it.
std::optional<ByteView> choose_trailer(ByteView file, const ScanState& scan, const SyntaxContext& context,
                                       SyntaxFileState& state) {
  std::optional<ByteView> chosen;
  std::unordered_map<SyntaxObjRef, bool, SyntaxObjRefHash> checked;
  for (ByteView candidate : scan.trailers) {
    SyntaxReader t(candidate);
    auto trailer = t.parse_dict(context, kDictOpen, kDictClose);
    if (!trailer) continue;
    Resolved<SyntaxDict> root = trailer->get_unresolved<SyntaxDict>("Root");
    bool qualifies = false;
    if (root.is_value()) {
      qualifies = root.value().contains_key("Pages");
    } else if (root.is_reference()) {
      auto [it, fresh] = checked.try_emplace(root.reference(), false);
      if (fresh) it->second = has_pages(file, root.reference(), scan, context, state);
      qualifies = it->second;
    }
    if (qualifies) chosen = candidate;
  }
  return chosen;
}

}  // namespace

SyntaxRepairResult maldrin_repair_xref(const support::SharedBytes& shared, const SyntaxContext& context,
                                       bool top_level, ByteView password, SharedFileState state) {
  state = maldrin_file_state(shared, std::move(state));
  const ByteView file = shared.view();
  ScanState scan = Scanner(file, context, *state).run();
  const std::optional<ByteView> trailer = choose_trailer(file, scan, context, *state);

  SyntaxRepairResult result;
  if (trailer && top_level) {
    SyntaxReader t(*trailer);
    auto dict = t.parse_dict(SyntaxContext(), kDictOpen, kDictClose);
    if (dict && dict->contains_key("Encrypt")) {
      // Read again through a document that decrypts, so that encrypted
      // object streams give their members.
      auto temporary = maldrin_build_document(shared, scan.entries, *trailer, true, password, state);
      if (temporary) {
        ScanState second = Scanner(file, temporary->context(), *state).run();
        scan.entries = std::move(second.entries);
      }
    }
  }
  result.entries = std::move(scan.entries);
  if (trailer)
    result.source = *trailer;
  else if (scan.catalog)
    result.source = *scan.catalog;
  return result;
}

std::optional<SyntaxDocument> maldrin_load_by_repair(support::SharedBytes file, ByteView password,
                                                     SharedFileState state) {
  state = maldrin_file_state(file, std::move(state));
  SyntaxRepairResult scan = maldrin_repair_xref(file, SyntaxContext(), true, password, state);
  if (!scan.source) return std::nullopt;
  auto built =
      maldrin_build_document(std::move(file), std::move(scan.entries), *scan.source, true, password, std::move(state));
  if (!built) return std::nullopt;
  return std::move(*built);
}

}  // namespace sarnitex::maldrin_syntax
