// pdfprobe's object-layer side: what cos::Document makes of a file.
//   pdfprobe FILE [--password PW]      JSON: encrypted, objects, owner, permissions, trailer,
//                                      version, warnings
//   pdfprobe FILE --object N           object N in PDF syntax
//   pdfprobe FILE --stream N           stream N's decoded bytes
//   pdfprobe FILE --save OUT           an incremental update stamped with /ModDate; --full
//                                      writes a full rewrite (--object-streams packs objects),
//                                      --encrypt aes256|aes128|rc4-128|rc4-40 --user U --owner O
//                                      a new encryption, --decrypt removes it
#include <charconv>
#include <chrono>
#include <cstdio>
#include <string>

#include "cos/document.hpp"
#include "cos/save.hpp"
#include "cos/stream_decode.hpp"
#include "cos/writer.hpp"
#include "crypt/security.hpp"
#include "probe.hpp"
#include "support/file_write.hpp"
#include "support/utf8.hpp"

namespace sarnitex::probe {

namespace {

using cos::Object;

std::string pdf_text(const Object& o) {
  support::Bytes out;
  cos::write_object(o, out);
  return std::string(support::as_chars(out));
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

std::optional<crypt::EncryptionMethod> method_arg(const std::string& text) {
  if (text == "aes256") return crypt::EncryptionMethod::Aes256;
  if (text == "aes128") return crypt::EncryptionMethod::Aes128;
  if (text == "rc4-128") return crypt::EncryptionMethod::Rc4_128;
  if (text == "rc4-40") return crypt::EncryptionMethod::Rc4_40;
  return std::nullopt;
}

int save(cos::Document doc, const std::vector<std::string>& args, const std::string& target) {
  if (const std::string* method = option_value(args, "--encrypt")) {
    auto m = method_arg(*method);
    if (!m) return fail("unknown encryption method " + *method);
    crypt::NewSecurity settings;
    settings.method = *m;
    settings.permissions = -1;
    if (const std::string* u = option_value(args, "--user")) settings.user_password = support::SecretBytes(*u);
    if (const std::string* o = option_value(args, "--owner")) settings.owner_password = support::SecretBytes(*o);
    if (auto r = doc.set_encryption(settings); !r) return fail(r.error().message());
  } else if (has_flag(args, "--decrypt")) {
    doc.remove_encryption();
  }
  cos::SaveOptions options;
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  options.mod_date = cos::format_pdf_date(std::chrono::duration_cast<std::chrono::seconds>(now).count());
  options.use_object_streams = has_flag(args, "--object-streams");
  // The output goes to a temporary file as it is written; a failed save
  // drops it and leaves the target as it was.
  auto file = support::AtomicFileWriter::create(target);
  if (!file) return fail(file.error());
  cos::FileSink sink(*file);
  auto saved = has_flag(args, "--full") ? doc.save(options, sink) : cos::write_objects_and_xref(doc, options, sink);
  if (!saved) return fail(saved.error().message());
  if (auto w = file->commit(); !w) return fail(w.error());
  return 0;
}

}  // namespace

int probe_cos(const std::string& path, const std::vector<std::string>& args) {
  // The file's bytes, read once into a buffer of their size.
  auto data = support::read_file(path);
  if (!data) return fail("cannot read " + path);
  auto bytes = std::make_shared<const support::Bytes>(std::move(*data));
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
    std::string out = pdf_text(**obj) + '\n';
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
    // An empty result may have no buffer at all.
    if (!data->empty()) std::fwrite(data->data(), 1, data->size(), stdout);
    return 0;
  }

  if (const std::string* target = option_value(args, "--save")) return save(*opened, args, *target);

  const std::string trailer = pdf_text(Object(doc.trailer));
  // Without a security handler every right is granted.
  crypt::Permissions rights{0, -1, true};
  if (doc.security) rights = crypt::effective_permissions(*doc.security);
  std::string out = "{\"encrypted\":";
  out += doc.security ? "true" : "false";
  out += ",\"objects\":" + std::to_string(doc.xref->object_numbers(doc.source_view()).size());
  out += ",\"owner\":";
  out += rights.owner ? "true" : "false";
  out += ",\"permissions\":" + std::to_string(rights.flags);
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
