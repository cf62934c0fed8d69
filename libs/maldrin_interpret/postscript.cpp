#include "maldrin_interpret/postscript.hpp"

#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>

#include "maldrin_syntax/filter.hpp"
#include "maldrin_syntax/resolve.hpp"
#include "support/numeric.hpp"

namespace sarnitex::maldrin_interpret {

namespace {

struct Keyword {
  std::string_view text;
  PsOpKind kind;
};

constexpr Keyword kKeywords[] = {
    {"abs", PsOpKind::Abs},     {"add", PsOpKind::Add},         {"atan", PsOpKind::Atan},   {"ceiling", PsOpKind::Ceiling},
    {"cos", PsOpKind::Cos},     {"cvi", PsOpKind::Cvi},         {"cvr", PsOpKind::Cvr},     {"div", PsOpKind::Div},
    {"exp", PsOpKind::Exp},     {"floor", PsOpKind::Floor},     {"idiv", PsOpKind::Idiv},   {"ln", PsOpKind::Ln},
    {"log", PsOpKind::Log},     {"mod", PsOpKind::Mod},         {"mul", PsOpKind::Mul},     {"neg", PsOpKind::Neg},
    {"round", PsOpKind::Round}, {"sin", PsOpKind::Sin},         {"sqrt", PsOpKind::Sqrt},   {"sub", PsOpKind::Sub},
    {"truncate", PsOpKind::Truncate},
    {"and", PsOpKind::And},     {"bitshift", PsOpKind::Bitshift}, {"eq", PsOpKind::Eq},     {"false", PsOpKind::False},
    {"ge", PsOpKind::Ge},       {"gt", PsOpKind::Gt},           {"le", PsOpKind::Le},       {"lt", PsOpKind::Lt},
    {"ne", PsOpKind::Ne},       {"not", PsOpKind::Not},         {"or", PsOpKind::Or},       {"true", PsOpKind::True},
    {"xor", PsOpKind::Xor},     {"if", PsOpKind::If},           {"ifelse", PsOpKind::IfElse},
    {"copy", PsOpKind::Copy},   {"dup", PsOpKind::Dup},         {"exch", PsOpKind::Exch},   {"index", PsOpKind::Index},
    {"pop", PsOpKind::Pop},     {"roll", PsOpKind::Roll},
};

std::optional<PsOpKind> keyword_kind(std::string_view word) {
  for (const Keyword& k : kKeywords)
    if (k.text.size() == word.size() && k.text == word) return k.kind;
  return std::nullopt;
}

}  // namespace

std::optional<PsBlock> type4_function_parse(ms::SyntaxReader& reader, std::uint32_t& budget, std::uint32_t depth) {
  if (depth > kPsMaxDepth) return std::nullopt;
  reader.skip_whitespace_and_comments();
  if (reader.eof() || reader.data[reader.pos] != '{') return std::nullopt;
  ++reader.pos;

  PsBlock block;
  // Blocks parsed but not yet claimed by "if" or "ifelse", oldest first.
  std::optional<PsBlock> pending[2];
  std::size_t pending_count = 0;
  auto take_pending_block = [&]() -> std::optional<PsBlock> {
    if (pending_count == 0) return std::nullopt;
    --pending_count;
    std::optional<PsBlock> b = std::move(pending[pending_count]);
    pending[pending_count].reset();
    return b;
  };

  for (;;) {
    reader.skip_whitespace_and_comments();
    if (reader.eof()) return std::nullopt;
    const std::uint8_t b = reader.data[reader.pos];
    if (b == '}') {
      ++reader.pos;
      return block;
    }
    if (budget == 0) return std::nullopt;
    --budget;
    if (b == '{') {
      std::optional<PsBlock> nested = type4_function_parse(reader, budget, depth + 1);
      if (!nested) return std::nullopt;
      if (pending_count == 2) return std::nullopt;
      pending[pending_count++] = std::move(*nested);
      continue;
    }
    if (auto number = reader.scan_number()) {
      PsOp op;
      op.kind = PsOpKind::Number;
      op.integer = number->exact;
      op.int_value = number->integer;
      op.real_value = number->real;
      block.push_back(std::move(op));
      continue;
    }
    const std::uint64_t start = reader.pos;
    while (!reader.eof() && ms::is_regular(reader.data[reader.pos])) ++reader.pos;
    const std::string_view word = support::as_chars(reader.data.subspan(start, reader.pos - start));
    if (word.empty()) return std::nullopt;
    std::optional<PsOpKind> kind = keyword_kind(word);
    if (!kind) return std::nullopt;
    PsOp op;
    op.kind = *kind;
    if (*kind == PsOpKind::If) {
      std::optional<PsBlock> then_block = take_pending_block();
      if (!then_block) return std::nullopt;
      op.then_block = std::move(*then_block);
    } else if (*kind == PsOpKind::IfElse) {
      if (pending_count < 2) return std::nullopt;
      op.else_block = std::move(*take_pending_block());
      op.then_block = std::move(*take_pending_block());
    }
    block.push_back(std::move(op));
  }
}

std::optional<PsBlock> parse_postscript_program(support::ByteView program) {
  ms::SyntaxReader reader(program);
  std::uint32_t budget = kPsBudget;
  return type4_function_parse(reader, budget, 0);
}

std::optional<PostScriptFunction> parse_postscript_function(const ms::SyntaxStream& stream) {
  PostScriptFunction f;
  std::optional<IntervalList> domain = read_interval_list(stream.dict(), "Domain");
  if (!domain) return std::nullopt;
  f.domain_range.domain = std::move(*domain);
  f.domain_range.range = read_interval_list(stream.dict(), "Range");
  auto data = ms::maldrin_stream_decoded_data_with(stream, kPostScriptProgramCap);
  if (!data) return std::nullopt;
  std::optional<PsBlock> program = parse_postscript_program(*data);
  if (!program) return std::nullopt;
  f.program = std::move(*program);
  return f;
}

namespace {

float number_of(const PsValue& v) { return v.is_bool ? (v.boolean ? 1.0f : 0.0f) : v.number; }
std::int32_t int_of(const PsValue& v) {
  return v.is_bool ? (v.boolean ? 1 : 0) : support::saturating_cast<std::int32_t>(v.number);
}
std::uint32_t count_of(const PsValue& v) {
  return v.is_bool ? (v.boolean ? 1u : 0u) : support::saturating_cast<std::uint32_t>(v.number);
}
bool truth_of(const PsValue& v) { return v.is_bool ? v.boolean : v.number != 0.0f; }

PsValue num(float f) { return PsValue{false, false, f}; }
PsValue boolean(bool b) { return PsValue{true, b, 0}; }

class Machine {
 public:
  Machine(PsOperandStack& stack, std::uint32_t& budget) : s_(stack), budget_(budget) {}

  bool run(const PsBlock& block, std::uint32_t depth) {
    if (depth > kPsMaxDepth) return false;
    for (const PsOp& op : block) {
      if (budget_ == 0) return false;
      --budget_;
      if (!step(op, depth)) return false;
    }
    return true;
  }

 private:
  bool pop(PsValue& v) {
    if (s_.count == 0) return false;
    v = s_.values[--s_.count];
    return true;
  }
  bool push(PsValue v) {
    if (s_.count == PsOperandStack::kCapacity) return false;
    s_.values[s_.count++] = v;
    return true;
  }
  template <class F>
  bool unary(F f) {
    PsValue a;
    return pop(a) && push(num(f(number_of(a))));
  }
  template <class F>
  bool binary(F f) {
    PsValue a, b;
    if (!pop(b) || !pop(a)) return false;
    return push(num(f(number_of(a), number_of(b))));
  }
  template <class F>
  bool compare(F f) {
    PsValue a, b;
    if (!pop(b) || !pop(a)) return false;
    return push(boolean(f(number_of(a), number_of(b))));
  }
  // Bitwise on two numbers, logical otherwise.
  template <class Bits, class Logic>
  bool bitwise(Bits bits, Logic logic) {
    PsValue a, b;
    if (!pop(b) || !pop(a)) return false;
    if (!a.is_bool && !b.is_bool) return push(num(static_cast<float>(bits(int_of(a), int_of(b)))));
    return push(boolean(logic(truth_of(a), truth_of(b))));
  }

  bool step(const PsOp& op, std::uint32_t depth) {
    switch (op.kind) {
      case PsOpKind::Number:
        return push(num(op.integer ? static_cast<float>(op.int_value) : support::saturating_float(op.real_value)));
      case PsOpKind::Abs: return unary([](float a) { return std::fabs(a); });
      case PsOpKind::Add: return binary([](float a, float b) { return a + b; });
      case PsOpKind::Atan:
        return binary([](float n, float d) {
          const float angle = std::atan2(n, d) * 57.29578f;
          float r = std::fmod(angle, 360.0f);
          if (r < 0) r += 360.0f;
          return r;
        });
      case PsOpKind::Ceiling: return unary([](float a) { return std::ceil(a); });
      case PsOpKind::Cos: return unary([](float a) { return std::cos(a * 0.017453292f); });
      case PsOpKind::Cvi: return unary([](float a) { return std::trunc(a); });
      case PsOpKind::Cvr: return unary([](float a) { return a; });
      case PsOpKind::Div: return binary([](float a, float b) { return a / b; });
      case PsOpKind::Exp: return binary([](float a, float b) { return std::pow(a, b); });
      case PsOpKind::Floor: return unary([](float a) { return std::floor(a); });
      case PsOpKind::Idiv: {
        PsValue a, b;
        if (!pop(b) || !pop(a)) return false;
        const std::int32_t x = int_of(a), y = int_of(b);
        if (y == 0 || (x == std::numeric_limits<std::int32_t>::min() && y == -1)) return false;
        return push(num(static_cast<float>(x / y)));
      }
      case PsOpKind::Ln: return unary([](float a) { return std::log(a); });
      case PsOpKind::Log: return unary([](float a) { return std::log10(a); });
      case PsOpKind::Mod: return binary([](float a, float b) { return std::fmod(a, b); });
      case PsOpKind::Mul: return binary([](float a, float b) { return a * b; });
      case PsOpKind::Neg: return unary([](float a) { return -a; });
      case PsOpKind::Round: return unary([](float a) { return std::round(a); });
      case PsOpKind::Sin: return unary([](float a) { return std::sin(a * 0.017453292f); });
      case PsOpKind::Sqrt: return unary([](float a) { return std::sqrt(a); });
      case PsOpKind::Sub: return binary([](float a, float b) { return a - b; });
      case PsOpKind::Truncate: return unary([](float a) { return std::trunc(a); });
      case PsOpKind::And:
        return bitwise([](std::int32_t a, std::int32_t b) { return a & b; }, [](bool a, bool b) { return a && b; });
      case PsOpKind::Or:
        return bitwise([](std::int32_t a, std::int32_t b) { return a | b; }, [](bool a, bool b) { return a || b; });
      case PsOpKind::Xor:
        return bitwise([](std::int32_t a, std::int32_t b) { return a ^ b; }, [](bool a, bool b) { return a != b; });
      case PsOpKind::Bitshift: {
        PsValue a, s;
        if (!pop(s) || !pop(a)) return false;
        const auto bits = static_cast<std::uint32_t>(int_of(a));
        const std::int64_t shift = int_of(s);
        std::uint32_t r = 0;
        if (shift >= 0 && shift < 32) r = bits << shift;
        if (shift < 0 && -shift < 32) r = bits >> -shift;
        return push(num(static_cast<float>(static_cast<std::int32_t>(r))));
      }
      case PsOpKind::Eq: return compare([](float a, float b) { return a == b; });
      case PsOpKind::Ne: return compare([](float a, float b) { return a != b; });
      case PsOpKind::Ge: return compare([](float a, float b) { return a >= b; });
      case PsOpKind::Gt: return compare([](float a, float b) { return a > b; });
      case PsOpKind::Le: return compare([](float a, float b) { return a <= b; });
      case PsOpKind::Lt: return compare([](float a, float b) { return a < b; });
      case PsOpKind::False: return push(boolean(false));
      case PsOpKind::True: return push(boolean(true));
      case PsOpKind::Not: {
        PsValue a;
        if (!pop(a)) return false;
        if (a.is_bool) return push(boolean(!a.boolean));
        return push(num(static_cast<float>(~int_of(a))));
      }
      case PsOpKind::If: {
        PsValue c;
        if (!pop(c)) return false;
        return truth_of(c) ? run(op.then_block, depth + 1) : true;
      }
      case PsOpKind::IfElse: {
        PsValue c;
        if (!pop(c)) return false;
        return run(truth_of(c) ? op.then_block : op.else_block, depth + 1);
      }
      case PsOpKind::Copy: {
        PsValue nv;
        if (!pop(nv)) return false;
        const std::uint32_t n = count_of(nv);
        if (n > s_.count) return false;
        const std::size_t from = s_.count - n;
        for (std::size_t i = 0; i < n; ++i)
          if (!push(s_.values[from + i])) return false;
        return true;
      }
      case PsOpKind::Dup: {
        PsValue a;
        return pop(a) && push(a) && push(a);
      }
      case PsOpKind::Exch: {
        PsValue a, b;
        return pop(b) && pop(a) && push(b) && push(a);
      }
      case PsOpKind::Index: {
        PsValue nv;
        if (!pop(nv)) return false;
        const std::uint32_t n = count_of(nv);
        if (s_.count <= n) return false;
        return push(s_.values[s_.count - 1 - n]);
      }
      case PsOpKind::Pop: {
        PsValue a;
        return pop(a);
      }
      case PsOpKind::Roll: {
        PsValue jv, nv;
        if (!pop(jv) || !pop(nv)) return false;
        const std::uint32_t n = count_of(nv);
        const std::int64_t j = int_of(jv);
        if (n == 0) return true;
        if (n > s_.count) return false;
        // Places each value moves toward the top.
        const std::uint64_t up = j >= 0 ? static_cast<std::uint64_t>(j) % n
                                         : (n - static_cast<std::uint64_t>(-j) % n) % n;
        if (up == 0) return true;
        PsValue* group = s_.values.data() + (s_.count - n);
        std::array<PsValue, PsOperandStack::kCapacity> moved;
        for (std::uint32_t i = 0; i < n; ++i) moved[(i + up) % n] = group[i];
        std::memcpy(group, moved.data(), n * sizeof(PsValue));
        return true;
      }
    }
    return false;
  }

  PsOperandStack& s_;
  std::uint32_t& budget_;
};

}  // namespace

bool type4_function_eval(const PsBlock& block, PsOperandStack& stack, std::uint32_t& budget, std::uint32_t depth) {
  Machine machine(stack, budget);
  return machine.run(block, depth);
}

std::optional<FunctionValues> eval_postscript(const PostScriptFunction& f, const FunctionValues& inputs) {
  PsOperandStack stack;
  const IntervalList& domain = f.domain_range.domain;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    if (stack.count == PsOperandStack::kCapacity) return std::nullopt;
    const float x = i < domain.size() ? clamp_to(inputs[i], domain[i]) : inputs[i];
    stack.values[stack.count++] = num(x);
  }
  std::uint32_t budget = kPsBudget;
  if (!type4_function_eval(f.program, stack, budget, 0)) return std::nullopt;
  FunctionValues out;
  for (std::size_t i = 0; i < stack.count; ++i) out.push_back(number_of(stack.values[i]));
  clip_to_range(out, f.domain_range.range);
  return out;
}

}  // namespace sarnitex::maldrin_interpret
