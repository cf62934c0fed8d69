// pdfprobe's object-layer side: what cos::Document makes of a file.
//   pdfprobe FILE [--password PW]      JSON: version, warnings, objects, trailer, encrypted
//   pdfprobe FILE --object N           object N in PDF syntax
//   pdfprobe FILE --stream N           stream N's decoded bytes
#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "cos/document.hpp"
#include "cos/stream_decode.hpp"
#include "probe.hpp"
#include "support/utf8.hpp"

namespace sarnitex::probe {

namespace {

using cos::Object;

// Objects in PDF syntax, until the object writer takes over.
void write_object(const Object& o, std::string& out);

void write_name(std::string_view bytes, std::string& out) {
  static const char* hex = "0123456789ABCDEF";
  out += '/';
  for (unsigned char c : bytes) {
    const bool plain = c > 0x20 && c < 0x7F && c != '#' && c != '/' && c != '%' && c != '(' && c != ')' &&
                       c != '<' && c != '>' && c != '[' && c != ']' && c != '{' && c != '}';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '#';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
}

void write_string(const cos::String& s, std::string& out) {
  bool printable = !s.hex;
  for (unsigned char c : s.bytes)
    if (c < 0x20 || c > 0x7E) printable = false;
  if (!printable) {
    static const char* hex = "0123456789abcdef";
    out += '<';
    for (unsigned char c : s.bytes) {
      out += hex[c >> 4];
      out += hex[c & 15];
    }
    out += '>';
    return;
  }
  out += '(';
  for (char c : s.bytes) {
    if (c == '(' || c == ')' || c == '\\') out += '\\';
    out += c;
  }
  out += ')';
}

void write_real(double v, std::string& out) {
  if (!std::isfinite(v)) v = 0;
  char buf[400];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  std::string text(buf, ec == std::errc() ? end : buf);
  if (text.find('.') == std::string::npos) text += '.';
  out += text;
}

void write_dictionary(const cos::Dictionary& d, std::string& out) {
  out += "<<";
  for (const auto& e : d.entries()) {
    out += ' ';
    write_name(e.key, out);
    out += ' ';
    write_object(e.value, out);
  }
  out += " >>";
}

void write_object(const Object& o, std::string& out) {
  switch (o.type()) {
    case Object::Type::Null: out += "null"; break;
    case Object::Type::Boolean: out += *o.as_bool() ? "true" : "false"; break;
    case Object::Type::Integer: out += std::to_string(*o.as_integer()); break;
    case Object::Type::Real: write_real(*o.as_real(), out); break;
    case Object::Type::String: write_string(*o.as_string(), out); break;
    case Object::Type::Name: write_name(o.as_name()->bytes, out); break;
    case Object::Type::Array: {
      out += '[';
      bool first = true;
      for (const auto& e : *o.as_array()) {
        if (!first) out += ' ';
        first = false;
        write_object(e, out);
      }
      out += ']';
      break;
    }
    case Object::Type::Dictionary: write_dictionary(*o.as_dictionary(), out); break;
    case Object::Type::Stream: {
      const cos::Stream& s = *o.as_stream();
      write_dictionary(s.dictionary, out);
      out += "\nstream\n";
      out += support::as_chars(s.data());
      out += "\nendstream";
      break;
    }
    case Object::Type::Reference: out += o.as_reference()->to_string(); break;
  }
}

std::string json_string(std::string_view text) {
  const std::string valid = support::utf8_lossy(text);
  std::string out = "\"";
  for (unsigned char c : valid) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

int fail(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  return 1;
}

std::optional<std::uint32_t> number_arg(const std::string& text) {
  std::uint32_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return n;
}

}  // namespace

int probe_cos(const std::vector<std::string>& args) {
  std::ifstream in(args[0], std::ios::binary);
  if (!in) return fail("cannot read " + args[0]);
  auto bytes = std::make_shared<const support::Bytes>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  std::optional<std::string> password;
  if (const std::string* pw = option_value(args, "--password")) password = *pw;

  auto opened = cos::Document::open(bytes, std::move(password), cos::Document::kMaxDecodeLimit);
  if (!opened) return fail(opened.error().message());
  const cos::Document& doc = *opened;

  if (const std::string* which = option_value(args, "--object")) {
    auto n = number_arg(*which);
    if (!n) return fail("bad object number " + *which);
    auto obj = doc.load_object(*n);
    if (!obj) return fail(obj.error().message());
    std::string out;
    write_object(**obj, out);
    out += '\n';
    std::fwrite(out.data(), 1, out.size(), stdout);
    return 0;
  }
  if (const std::string* which = option_value(args, "--stream")) {
    auto n = number_arg(*which);
    if (!n) return fail("bad object number " + *which);
    auto obj = doc.load_object(*n);
    if (!obj) return fail(obj.error().message());
    const cos::Stream* s = (*obj)->as_stream();
    if (!s) return fail("object " + *which + " is not a stream");
    auto data = s->decoded(cos::kMaxDecodeLimit);
    if (!data) return fail(data.error().message());
    std::fwrite(data->data(), 1, data->size(), stdout);
    return 0;
  }

  std::string trailer;
  write_object(Object(doc.trailer), trailer);
  std::string out = "{\"encrypted\":";
  out += doc.security ? "true" : "false";
  out += ",\"objects\":" + std::to_string(doc.xref->object_numbers(doc.source_view()).size());
  out += ",\"trailer\":" + json_string(trailer);
  out += ",\"version\":" + json_string(doc.version);
  out += ",\"warnings\":[";
  bool first = true;
  for (const auto& w : *doc.warnings) {
    if (!first) out += ',';
    first = false;
    out += json_string(w);
  }
  out += "]}\n";
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}

}  // namespace sarnitex::probe
