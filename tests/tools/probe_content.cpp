// pdfprobe's content side.
//   pdfprobe FILE --rewrite-content OUT  every page's content tokenized and written back as one
//                                        Flate stream, the document saved in full; prints per
//                                        page "page N: X operations, Y skipped, Z repaired inline images"
//   pdfprobe --encode FILTER IN OUT      IN's bytes encoded with one filter
//                                        (flate, lzw, ahx, a85, rl)
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>

#include "content/content.hpp"
#include "cos/document.hpp"
#include "cos/save.hpp"
#include "filters/encode.hpp"
#include "probe.hpp"
#include "support/file_write.hpp"

namespace sarnitex::probe {

namespace {

int fail(const std::string& message) {
  std::fprintf(stderr, "pdfprobe: %s\n", message.c_str());
  return 1;
}

std::optional<support::Bytes> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return support::Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::optional<filters::Filter> filter_arg(const std::string& name) {
  if (name == "flate") return filters::Filter::FlateDecode;
  if (name == "lzw") return filters::Filter::LZWDecode;
  if (name == "ahx") return filters::Filter::ASCIIHexDecode;
  if (name == "a85") return filters::Filter::ASCII85Decode;
  if (name == "rl") return filters::Filter::RunLengthDecode;
  return std::nullopt;
}

}  // namespace

int probe_encode(const std::vector<std::string>& args) {
  if (args.size() != 4) return fail("usage: pdfprobe --encode FILTER IN OUT");
  auto filter = filter_arg(args[1]);
  if (!filter) return fail("unknown filter " + args[1] + " (flate, lzw, ahx, a85, rl)");
  auto input = read_file(args[2]);
  if (!input) return fail("cannot read " + args[2]);
  auto encoded = filters::encode(*filter, filters::DecodeParms{}, *input);
  if (!encoded) return fail(encoded.error().message());
  if (auto w = support::save_atomically(args[3], *encoded); !w) return fail(args[3] + ": " + w.error().text);
  return 0;
}

namespace {

// The page objects in page-tree order (a node met twice is not walked again).
void collect_pages(const cos::Document& doc, const cos::Object& node, std::set<std::uint32_t>& seen,
                   std::vector<cos::ObjectId>& pages, int depth) {
  const auto id = node.as_reference();
  if (!id || depth > 64 || !seen.insert(id->number).second) return;
  const cos::SharedObject object = doc.resolve(node);
  const cos::Dictionary* dict = object->as_dictionary();
  if (!dict) return;
  if (const cos::Object* kids = dict->get("Kids")) {
    const cos::SharedObject list = doc.resolve(*kids);
    if (const cos::Array* a = list->as_array())
      for (const cos::Object& kid : *a) collect_pages(doc, kid, seen, pages, depth + 1);
    return;
  }
  pages.push_back(*id);
}

int rewrite_content(const std::string& path, const std::string& target) {
  auto bytes = read_file(path);
  if (!bytes) return fail("cannot read " + path);
  auto opened = cos::Document::open(std::make_shared<const support::Bytes>(std::move(*bytes)), std::nullopt,
                                    cos::Document::kMaxDecodeLimit);
  if (!opened) return fail(opened.error().message());
  cos::Document& doc = *opened;

  const cos::SharedObject catalog = doc.resolve(doc.trailer.get("Root") ? *doc.trailer.get("Root") : cos::Object());
  const cos::Dictionary* root = catalog->as_dictionary();
  if (!root || !root->get("Pages")) return fail("the document has no page tree");
  std::set<std::uint32_t> seen;
  std::vector<cos::ObjectId> pages;
  collect_pages(doc, *root->get("Pages"), seen, pages, 0);

  std::size_t index = 0;
  for (const cos::ObjectId& id : pages) {
    ++index;
    const cos::SharedObject page = doc.resolve(cos::Object(id));
    const cos::Dictionary* dict = page->as_dictionary();
    if (!dict) continue;
    // The page's streams joined as the content editing core joins them: one
    // space after each stream.
    content::JoinedContent joined;
    if (const cos::Object* contents = dict->get("Contents")) {
      auto budget = cos::DecodeBudget::of(cos::Document::kMaxDecodeLimit);
      for (auto& stream : doc.decode_content_streams(budget, *contents)) {
        if (!stream) return fail("page " + std::to_string(index) + ": " + stream.error().message());
        joined.bytes.insert(joined.bytes.end(), stream->first.begin(), stream->first.end());
        joined.bytes.push_back(' ');
        joined.stream_ends.push_back(joined.bytes.size());
      }
    }
    const content::ParsedContent parsed = content::parse_content(joined.bytes, joined.stream_ends);
    std::printf("page %zu: %zu operations, %llu skipped, %llu repaired inline images\n", index,
                parsed.operations.size(), static_cast<unsigned long long>(parsed.skipped),
                static_cast<unsigned long long>(parsed.repaired_inline_images));
    const support::Bytes written = content::encode_operations(parsed.operations);
    const std::uint32_t stream_number =
        doc.add_object(cos::Object(cos::Stream(cos::Dictionary(), nullptr, 0, 0).set_flate_data(written)));
    cos::Dictionary changed = *dict;
    changed.set("Contents", cos::Object::reference(stream_number, 0));
    if (auto r = doc.replace_object(id, cos::Object(std::move(changed))); !r) return fail(r.error().message());
  }

  auto saved = doc.save(cos::SaveOptions{});
  if (!saved) return fail(saved.error().message());
  if (auto w = support::save_atomically(target, *saved); !w) return fail(target + ": " + w.error().text);
  return 0;
}

}  // namespace

int probe_content(const std::string& path, const std::vector<std::string>& args) {
  const std::string* target = option_value(args, "--rewrite-content");
  if (!target) return fail("usage: pdfprobe FILE --rewrite-content OUT");
  return rewrite_content(path, *target);
}

}  // namespace sarnitex::probe
