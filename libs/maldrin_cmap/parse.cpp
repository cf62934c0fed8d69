#include "maldrin_cmap/parse.hpp"

#include <string_view>

#include "maldrin_cmap/bcmap.hpp"
#include "maldrin_postscript/scanner.hpp"

namespace sarnitex::maldrin_cmap {

namespace ps = maldrin_postscript;

namespace {

using namespace std::string_view_literals;

bool name_is(const ps::PsName& n, std::string_view s) { return support::as_chars(n.bytes) == s; }

struct Code {
  std::uint32_t value = 0;
  std::uint8_t length = 0;
};

enum class Block { Codespace, CidChar, CidRange, NotdefChar, NotdefRange, BfChar, BfRange };

struct BlockInfo {
  std::string_view begin;
  std::string_view end;
  Block kind;
  int skip_after_bad_start;
};

constexpr BlockInfo kBlocks[] = {
    {"begincodespacerange", "endcodespacerange", Block::Codespace, 0},
    {"begincidchar", "endcidchar", Block::CidChar, 0},
    {"begincidrange", "endcidrange", Block::CidRange, 0},
    {"beginnotdefchar", "endnotdefchar", Block::NotdefChar, 0},
    {"beginnotdefrange", "endnotdefrange", Block::NotdefRange, 0},
    {"beginbfchar", "endbfchar", Block::BfChar, 1},
    {"beginbfrange", "endbfrange", Block::BfRange, 2},
};

class TextParser {
 public:
  TextParser(ByteView data, const CMapResolver& resolver, std::uint32_t depth, detail::UsecmapCache& cache)
      : sc_(data), resolver_(resolver), depth_(depth), cache_(cache) {}

  std::optional<CMap> run() {
    top_level();
    cmap_.sort_ranges();
    if (registry_ && ordering_ && supplement_)
      cmap_.cid_system_info = make_cid_system_info(*registry_, *ordering_, *supplement_);
    if (error_ && cmap_.bf_ranges.empty() && !cmap_.base) {
      bool any = false;
      for (int k = 0; k < 4; ++k) any = any || !cmap_.cid_ranges[k].empty() || !cmap_.notdef_ranges[k].empty();
      if (!any) return std::nullopt;
    }
    return std::move(cmap_);
  }

 private:
  void top_level() {
    std::uint32_t unreadable = 0;
    for (;;) {
      sc_.skip_whitespace_and_comments();
      if (sc_.at_end()) return;
      auto t = sc_.next_token_resilient();
      if (!t) {
        error_ = true;
        if (unreadable >= kMaxUnreadableTokens) return;
        ++unreadable;
        continue;
      }
      auto* name = std::get_if<ps::PsName>(&*t);
      if (!name) continue;
      if (name->literal) {
        literal_name(*name);
        continue;
      }
      if (name_is(*name, "usecmap")) {
        usecmap();
        continue;
      }
      for (const auto& b : kBlocks) {
        if (name_is(*name, b.begin)) {
          if (!block(b)) return;  // the data ended or broke inside the block
          break;
        }
      }
    }
  }

  void literal_name(const ps::PsName& name) {
    if (name_is(name, "WMode")) {
      cmap_.writing_mode = read_writing_mode_operand(sc_);
    } else if (name_is(name, "Supplement")) {
      auto n = sc_.expect_number();
      supplement_.reset();
      if (n) supplement_ = number_to_int(n->is_integer, n->integer, n->real);
    } else if (name_is(name, "Registry")) {
      registry_ = read_string_operand(sc_);
    } else if (name_is(name, "Ordering")) {
      ordering_ = read_string_operand(sc_);
    } else if (name_is(name, "CMapName")) {
      auto n = sc_.expect_name();
      cmap_.name.reset();
      if (n) cmap_.name = ps::decode_name(n->bytes);
    } else {
      remembered_ = ps::decode_name(name.bytes);
    }
  }

  void usecmap() {
    if (!remembered_) {
      error_ = true;
      return;
    }
    auto base = detail::resolve_base(*remembered_, resolver_, depth_ + 1, cache_);
    if (base) cmap_.base = std::move(base);
    else error_ = true;
  }

  // A code operand: a string of 1 to 4 bytes.
  std::optional<Code> as_code(const ps::PsToken& t) {
    auto* s = std::get_if<ps::PsString>(&t);
    if (!s || !ps::decode_string(*s, buf_) || buf_.empty() || buf_.size() > 4) return std::nullopt;
    Code c;
    for (std::uint8_t b : buf_) c.value = c.value << 8 | b;
    c.length = static_cast<std::uint8_t>(buf_.size());
    return c;
  }

  std::optional<Code> next_code() {
    auto t = sc_.next_token();
    if (!t) return std::nullopt;
    return as_code(*t);
  }

  std::optional<std::uint32_t> next_cid() {
    auto t = sc_.next_token();
    if (!t) return std::nullopt;
    auto* n = std::get_if<ps::PsNumber>(&*t);
    if (!n) return std::nullopt;
    std::int32_t v = number_to_int(n->is_integer, n->integer, n->real);
    if (v < 0) return std::nullopt;
    return static_cast<std::uint32_t>(v);
  }

  // Destination units of the next string token (read with the string
  // reader); false when it is not a string or gives no units.
  bool next_destination() {
    auto s = sc_.expect_string();
    if (!s || !ps::decode_string(*s, buf_) || buf_.empty()) return false;
    destination_units(buf_, units_);
    return true;
  }

  // False when the parse must end (unreadable token at an entry's start).
  bool block(const BlockInfo& info) {
    for (;;) {
      auto t = sc_.next_token();
      if (!t) {
        error_ = true;
        return false;
      }
      if (auto* n = std::get_if<ps::PsName>(&*t); n && !n->literal && name_is(*n, info.end)) return true;
      auto start = as_code(*t);
      if (!start) {
        for (int k = 0; k < info.skip_after_bad_start; ++k) {
          if (!sc_.next_token()) {
            error_ = true;
            return false;
          }
        }
        continue;
      }
      entry(info.kind, *start);
    }
  }

  void entry(Block kind, Code start) {
    switch (kind) {
      case Block::Codespace: {
        auto s = sc_.expect_string();
        if (!s) return;
        auto end = as_code(ps::PsToken(*s));
        if (end && end->length == start.length)
          cmap_.codespace_ranges.push_back({start.value, end->value, start.length});
        return;
      }
      case Block::CidChar:
      case Block::NotdefChar: {
        auto cid = next_cid();
        if (!cid) return;
        auto& list = kind == Block::CidChar ? cmap_.cid_ranges : cmap_.notdef_ranges;
        list[start.length - 1].push_back({start.value, start.value, *cid});
        return;
      }
      case Block::CidRange:
      case Block::NotdefRange: {
        auto end = next_code();
        if (!end) return;
        auto cid = next_cid();
        if (!cid) return;
        auto& list = kind == Block::CidRange ? cmap_.cid_ranges : cmap_.notdef_ranges;
        list[start.length - 1].push_back({start.value, end->value, *cid});
        return;
      }
      case Block::BfChar:
        if (next_destination()) cmap_.add_bf_range(start.value, start.value, units_, start.length);
        return;
      case Block::BfRange:
        bf_range(start);
        return;
    }
  }

  void bf_range(Code start) {
    auto end_string = sc_.expect_string();
    std::optional<Code> end;
    if (end_string) end = as_code(ps::PsToken(*end_string));
    if (!end) {
      (void)sc_.next_token();
      return;
    }
    auto t = sc_.next_token();
    if (!t) return;
    if (auto* s = std::get_if<ps::PsString>(&*t)) {
      if (!ps::decode_string(*s, buf_) || buf_.empty()) return;
      destination_units(buf_, units_);
      cmap_.add_bf_range(start.value, end->value, units_, start.length);
      return;
    }
    auto* array = std::get_if<ps::PsArray>(&*t);
    if (!array || end->value < start.value) return;
    ps::PsScanner inner(array->body);
    for (std::uint64_t code = start.value; code <= end->value; ++code) {
      auto s = inner.expect_string();
      if (!s) return;
      if (!ps::decode_string(*s, buf_) || buf_.empty()) continue;
      destination_units(buf_, units_);
      auto c = static_cast<std::uint32_t>(code);
      cmap_.add_bf_range(c, c, units_, start.length);
    }
  }

  ps::PsScanner sc_;
  const CMapResolver& resolver_;
  std::uint32_t depth_;
  detail::UsecmapCache& cache_;
  CMap cmap_;
  bool error_ = false;
  std::optional<Bytes> remembered_;
  std::optional<Bytes> registry_;
  std::optional<Bytes> ordering_;
  std::optional<std::int32_t> supplement_;
  Bytes buf_;
  std::vector<std::uint16_t> units_;
};

}  // namespace

namespace detail {

std::optional<CMap> parse_cmap(ByteView data, const CMapResolver& resolver, std::uint32_t depth, UsecmapCache& cache) {
  if (depth > kMaxCMapDepth) return std::nullopt;
  if (data.size() >= 5 && support::as_chars(data.first(5)) == "bcmap") return read_bcmap(data, resolver, depth, cache);
  return TextParser(data, resolver, depth, cache).run();
}

std::shared_ptr<const CMap> resolve_base(ByteView name, const CMapResolver& resolver, std::uint32_t depth,
                                         UsecmapCache& cache) {
  auto key = std::make_pair(Bytes(name.begin(), name.end()), depth);
  if (auto it = cache.entries.find(key); it != cache.entries.end()) return it->second;
  std::shared_ptr<const CMap> result;
  if (resolver && *resolver && depth <= kMaxCMapDepth) {
    if (auto bytes = (*resolver)(cmap_name_from_bytes(name))) {
      if (auto m = parse_cmap(bytes->view(), resolver, depth, cache)) result = std::make_shared<const CMap>(std::move(*m));
    }
  }
  cache.entries.emplace(std::move(key), result);
  return result;
}

}  // namespace detail

std::optional<CMap> parse_cmap(ByteView data, const CMapResolver& resolver, std::uint32_t depth) {
  detail::UsecmapCache cache;
  return detail::parse_cmap(data, resolver, depth, cache);
}

}  // namespace sarnitex::maldrin_cmap
