// Saving: the choice between the two ways, incremental updates and full
// rewrites, each checked by reading the output back.
#include "cos/save.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "cos/caches.hpp"
#include "cos/parser.hpp"
#include "cos/security.hpp"
#include "cos/test_util.hpp"
#include "cos/writer.hpp"
#include "support/file_write.hpp"
#include "testsupport/hostile.hpp"

namespace sarnitex::cos {
namespace {

using testing::open_ok;
using testing::open_text;
using testsupport::PdfBuilder;

Object parse(const std::string& text) {
  Lexer lx(support::as_bytes(text));
  auto o = parse_object(lx);
  EXPECT_TRUE(o) << text;
  return o ? std::move(*o) : Object();
}

std::string text_of(const Object& o) {
  Bytes out;
  write_object(o, out);
  return std::string(support::as_chars(out));
}

std::string saved(const Document& d, const SaveOptions& options = {}) {
  auto r = write_objects_and_xref(d, options);
  EXPECT_TRUE(r) << r.error().message();
  return r ? std::string(support::as_chars(*r)) : std::string();
}

std::string rewritten(const Document& d, const SaveOptions& options = {}) {
  auto r = d.save(options);
  EXPECT_TRUE(r) << r.error().message();
  return r ? std::string(support::as_chars(*r)) : std::string();
}

crypt::NewSecurity aes256(const std::string& user) {
  std::array<std::uint8_t, crypt::kSeedSize> bytes;
  bytes.fill(3);
  crypt::NewSecurity s;
  s.seed = crypt::Seed::fixed_for_testing(bytes);
  s.user_password = support::SecretBytes(user);
  s.owner_password = support::SecretBytes("owner");
  s.method = crypt::EncryptionMethod::Aes256;
  s.permissions = -1;
  return s;
}

// The offset the xref of the reopened file gives an object, checked
// against where its header really is.
void expect_object_at_its_offset(const std::string& file, const Document& d, std::uint32_t n) {
  const auto e = d.xref_entry(n);
  ASSERT_TRUE(e && e->is_in_use()) << n;
  EXPECT_EQ(file.compare(static_cast<std::size_t>(e->offset + d.header_offset), std::to_string(n).size() + 6,
                         std::to_string(n) + " 0 obj"),
            0)
      << "object " << n;
}

// ---------------------------------------------------------------- incremental update

TEST(IncrementalUpdate, KeepsTheSourceAndAppendsTheEdits) {
  const std::string source = PdfBuilder::minimal(2).str();
  Document d = open_ok(source);
  ASSERT_TRUE(d.replace_object({3, 0}, parse("<< /Type /Page /Parent 2 0 R /Rotate 90 >>")));
  const std::uint32_t added = d.add_object(Object::string("new"));
  d.delete_object(6, 0);
  SaveOptions options;
  options.mod_date = "D:20240102030405Z";
  options.id_seed = 9;
  const std::string out = saved(d, options);

  ASSERT_EQ(out.compare(0, source.size(), source), 0);
  const std::string update = out.substr(source.size());
  // The edits, the new information dictionary, the section and the trailer.
  const std::size_t xref = source.size() + update.find("xref\n");
  const std::string expected_tail = fmt::format(
      "xref\n3 1\n{:010} 00000 n \n6 3\n0000000000 00001 f \n{:010} 00000 n \n{:010} 00000 n \ntrailer\n"
      "<</Size 9/Root 1 0 R/Info 8 0 R/ID {}/Prev {}>>\nstartxref\n{}\n%%EOF\n",
      source.size(), out.find("7 0 obj"), out.find("8 0 obj"),
      text_of(make_file_id(support::as_bytes(source), 9)), d.xref_sections->back().offset, xref);
  EXPECT_EQ(out.substr(xref), expected_tail);
  EXPECT_EQ(added, 7u);
  EXPECT_EQ(update.find("6 0 obj"), std::string::npos);

  Document back = open_ok(out);
  EXPECT_TRUE(back.warnings->empty());
  EXPECT_EQ(back.object_or_null(3, 0)->as_dictionary()->get_integer("Rotate"), 90);
  EXPECT_EQ(back.object_or_null(7, 0)->as_string()->bytes, "new");
  EXPECT_TRUE(back.object_or_null(6, 0)->is_null());
  EXPECT_EQ(text_of(*back.object_or_null(8, 0)), "<</ModDate (D:20240102030405Z)>>");
  // Saving is repeatable and leaves the caller's document alone.
  EXPECT_EQ(saved(d, options), out);
  EXPECT_FALSE(d.trailer.get("Info"));
  EXPECT_FALSE(d.is_edited(8));
}

TEST(IncrementalUpdate, LineEndOfTheSource) {
  const std::string good = PdfBuilder::minimal(1).str();
  ASSERT_EQ(good.back(), '\n');
  const struct {
    std::string source;
    bool inserted;
  } cases[] = {{good, false}, {good.substr(0, good.size() - 1), true}, {good.substr(0, good.size() - 1) + "\r", false}};
  for (const auto& c : cases) {
    Document d = open_ok(c.source);
    ASSERT_TRUE(d.replace_object({3, 0}, parse("<< /Type /Page /Parent 2 0 R >>")));
    const std::string out = saved(d);
    ASSERT_EQ(out.compare(0, c.source.size(), c.source), 0);
    EXPECT_EQ(out.compare(c.source.size(), 8, c.inserted ? "\n3 0 obj" : "3 0 obj\n"), 0);
    Document back = open_ok(out);
    EXPECT_TRUE(back.warnings->empty()) << back.warnings->front();
    expect_object_at_its_offset(out, back, 3);
  }
}

TEST(IncrementalUpdate, OffsetsRelativeToTheHeader) {
  const std::string junk(50, '#');
  const std::string source = junk + PdfBuilder::minimal(1).str();
  Document d = open_ok(source);
  ASSERT_TRUE(d.xref_sections->back().relative_to_header);
  const std::uint32_t n = d.add_object(Object(5));
  const std::string out = saved(d);
  Document back = open_ok(out);
  EXPECT_EQ(back.object_or_null(n, 0)->as_integer(), 5);
  const auto e = back.xref_entry(n);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->offset, out.find(fmt::format("{} 0 obj", n)) - junk.size());
  EXPECT_NE(out.find(fmt::format("/Prev {}", d.xref_sections->back().offset)), std::string::npos);
}

TEST(IncrementalUpdate, EmptyUpdateSizeAndIdentifiers) {
  PdfBuilder b = PdfBuilder::minimal(1);
  std::string source = b.str();
  source.replace(source.rfind("/Size 5"), 7, "/Size 50 /ID [<01>]");
  Document d = open_ok(source);
  const std::string out = saved(d);
  const std::string update = out.substr(source.size());
  EXPECT_EQ(update.rfind("xref\n0 0\ntrailer\n<</Size 50/ID [<", 0), 0u) << update;
  // /ID was not an array of two: a new one from the source bytes.
  EXPECT_NE(update.find(text_of(make_file_id(support::as_bytes(source), 0))), std::string::npos);
  EXPECT_TRUE(open_ok(out).warnings->empty());

  // A trailer /Size below the next number is raised.
  source = PdfBuilder::minimal(1).str();
  source.replace(source.rfind("/Size 5"), 7, "/Size 2");
  d = open_ok(source);
  d.store_object(20, 0, Object(1));
  EXPECT_NE(saved(d).find("<</Size 21/"), std::string::npos);
}

TEST(IncrementalUpdate, StreamSectionWhenTheNewestIsAStream) {
  PdfBuilder b = PdfBuilder::minimal(1);
  b.object(5, "(five)");
  b.xref_stream(6, "/Root 1 0 R");
  const std::string source = b.str();
  Document d = open_ok(source);
  ASSERT_EQ(d.xref_sections->size(), 2u);
  ASSERT_TRUE(d.xref_sections->back().is_stream);
  ASSERT_TRUE(d.replace_object({5, 0}, Object::string("changed")));
  const std::string out = saved(d);
  const std::string update = out.substr(source.size());
  EXPECT_EQ(update.find("trailer"), std::string::npos);
  EXPECT_NE(update.find("/Type /XRef"), std::string::npos);
  Document back = open_ok(out);
  EXPECT_TRUE(back.warnings->empty()) << back.warnings->front();
  EXPECT_EQ(back.object_or_null(5, 0)->as_string()->bytes, "changed");
  EXPECT_EQ(back.xref_sections->size(), 3u);
  // The stream's own number is the new size; no entry for object 0.
  const std::uint32_t own = d.next_number;
  EXPECT_TRUE(back.xref_entry(own)->is_in_use());
  EXPECT_EQ(back.trailer.get_integer("Size"), own + 1);
}

TEST(IncrementalUpdate, EncryptedDocumentKeepsItsIdentifier) {
  Document plain = open_ok(PdfBuilder::minimal(1).str());
  ASSERT_TRUE(plain.set_encryption(aes256("u")));
  const std::string encrypted = saved(plain);
  Document d = *open_text(encrypted, "u");
  const Object id = *d.trailer.get("ID");
  ASSERT_TRUE(d.replace_object({1, 0}, parse("<< /Type /Catalog /Pages 2 0 R /Lang (secret-lang) >>")));
  const std::string out = saved(d);
  ASSERT_EQ(out.compare(0, encrypted.size(), encrypted), 0);
  EXPECT_EQ(out.find("secret-lang"), std::string::npos);
  Document back = *open_text(out, "u");
  EXPECT_TRUE(back.trailer.get("ID")->eq(id));
  EXPECT_EQ(back.object_or_null(1, 0)->as_dictionary()->get("Lang")->as_string()->bytes, "secret-lang");
}

TEST(IncrementalUpdate, UnreferencedNewObjectsLeftOut) {
  const std::string source = PdfBuilder::minimal(1).str();
  Document d = open_ok(source);
  const std::uint32_t lone = d.add_object(Object::string("lone"));
  const std::uint32_t inner = d.add_object(Object::string("inner"));
  const std::uint32_t outer = d.add_object(parse(fmt::format("<< /Inner {} 0 R >>", inner)));
  ASSERT_TRUE(d.replace_object({3, 0}, parse(fmt::format("<< /Type /Page /Parent 2 0 R /X {} 0 R >>", outer))));
  SaveOptions options;
  options.drop_unreferenced_new_objects = true;
  const std::string out = saved(d, options);
  EXPECT_EQ(out.find("(lone)"), std::string::npos);
  EXPECT_NE(out.find("(inner)"), std::string::npos);
  Document back = open_ok(out);
  EXPECT_TRUE(back.xref_entry(lone)->is_free());
  EXPECT_EQ(back.object_or_null(inner, 0)->as_string()->bytes, "inner");
  EXPECT_NE(saved(d).find("(lone)"), std::string::npos);  // kept without the option
}

TEST(Saving, ChoiceAndRefusals) {
  const std::string source = PdfBuilder::minimal(1).str();
  // A read-only document is refused before anything else.
  auto ro = open_text(source, nullptr, 256ull << 20);
  ASSERT_TRUE(ro);
  ro->remove_encryption();
  EXPECT_EQ(write_objects_and_xref(*ro, {}).error().message(),
            "this document was opened read-only with a decode limit and cannot be saved");
  EXPECT_EQ(ro->save({}).error().kind(), Error::Kind::ReadOnlyDecodeLimit);

  auto is_full = [&](const Document& d) { return saved(d).compare(0, source.size(), source) != 0; };
  Document d = open_ok(source);
  EXPECT_FALSE(is_full(d));
  d.full_rewrite = true;
  EXPECT_TRUE(is_full(d));
  EXPECT_TRUE(is_full(Document::new_empty()));
  Document changed = open_ok(source);
  changed.remove_encryption();
  EXPECT_TRUE(is_full(changed));
  // An object known under two generations can only be written anew.
  PdfBuilder gen;
  gen.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  gen.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  const auto at = gen.object(3, "(three)", 2);
  testsupport::XrefTableOptions gopts;
  gopts.replace[3] = testsupport::XrefEntry::in_use(3, at, 0);
  gen.xref_table("/Root 1 0 R", gopts);
  Document aliased = open_ok(gen.str());
  ASSERT_TRUE(aliased.replace_object({3, 2}, Object::string("3")));
  ASSERT_EQ(aliased.find_edit(3)->kind, Edit::Kind::Aliased);
  EXPECT_EQ(saved(aliased).rfind("%PDF-1.7\n", 0), 0u);
  EXPECT_TRUE(aliased.needs_full_rewrite());
}

// ---------------------------------------------------------------- full rewrite

TEST(FullRewrite, ExactLayoutOfASmallDocument) {
  const std::string out = rewritten(Document::new_empty());
  const std::string objects =
      "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n"
      "1 0 obj\n<</Type /Catalog/Pages 2 0 R>>\nendobj\n"
      "2 0 obj\n<</Type /Pages/Kids []/Count 0>>\nendobj\n";
  const std::string expected =
      objects + "xref\n0 3\n0000000000 65535 f \n0000000015 00000 n \n0000000061 00000 n \ntrailer\n" +
      "<</Root 1 0 R/ID [<CBF29CE484222325A970D7D6F6F46BCC> <CBF29CE484222325A970D7D6F6F46BCC>]/Size 3>>\n" +
      fmt::format("startxref\n{}\n%%EOF\n", objects.size());
  EXPECT_EQ(out, expected);
}

TEST(FullRewrite, OnlyReachableObjectsRenumbered) {
  PdfBuilder b;
  b.object(1, "<< /Type /Catalog /Pages 4 0 R /Missing 77 0 R >>");
  b.object(2, "(unreachable)");
  b.object(4, "<< /Type /Pages /Kids [9 0 R] /Count 1 >>");
  b.object(9, "<< /Type /Page /Parent 4 0 R /Note 12 0 R >>");
  b.object(12, "(note)");
  b.object(15, "(carried)");
  b.xref_table("/Root 1 0 R /SXCustom [15 0 R]");
  Document d = open_ok(b.str());
  EXPECT_EQ(d.reachable_object_numbers().value(), (std::vector<std::uint32_t>{1, 15, 4, 9, 12}));
  const std::string out = rewritten(d);
  EXPECT_EQ(out.find("unreachable"), std::string::npos);
  Document back = open_ok(out);
  EXPECT_TRUE(back.warnings->empty());
  EXPECT_EQ(text_of(*back.object_or_null(1, 0)), "<</Type /Catalog/Pages 3 0 R/Missing null>>");
  EXPECT_EQ(text_of(*back.object_or_null(2, 0)), "(carried)");
  EXPECT_EQ(text_of(*back.object_or_null(4, 0)), "<</Type /Page/Parent 3 0 R/Note 5 0 R>>");
  EXPECT_EQ(text_of(*back.trailer.get("SXCustom")), "[2 0 R]");
  EXPECT_EQ(back.trailer.get_integer("Size"), 6);
}

TEST(FullRewrite, HeaderVersions) {
  const struct {
    const char* header;
    bool object_streams;
    const char* version;
  } cases[] = {{"%PDF-1.4\n", false, "1.4"}, {"%PDF-1.4\n", true, "1.5"}, {"%PDF-1.7\n", true, "1.7"},
               {"%PDF-2.0\n", true, "2.0"},  {"%PDF-1.10\n", false, "1.1"}, {"%PDF-1\n", true, "1.5"}};
  for (const auto& c : cases) {
    PdfBuilder b{std::string(c.header)};
    b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    b.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
    b.xref_table("/Root 1 0 R");
    SaveOptions options;
    options.use_object_streams = c.object_streams;
    EXPECT_EQ(rewritten(open_ok(b.str()), options).substr(0, 9), fmt::format("%PDF-{}\n", c.version).substr(0, 9))
        << c.header;
  }
}

TEST(FullRewrite, ObjectStreamsOfAHundred) {
  PdfBuilder b;
  std::string items;
  for (int i = 3; i <= 250; ++i) items += fmt::format(" {} 0 R", i);
  b.object(1, "<< /Type /Catalog /Pages 2 0 R /Items [" + items + "] >>");
  b.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
  for (int i = 3; i <= 250; ++i) b.object(static_cast<std::uint64_t>(i), fmt::format("<< /Index {} >>", i));
  b.xref_table("/Root 1 0 R");
  SaveOptions options;
  options.use_object_streams = true;
  const std::string out = rewritten(open_ok(b.str()), options);
  Document back = open_ok(out);
  EXPECT_TRUE(back.warnings->empty());
  for (std::uint32_t n = 1; n <= 250; ++n) {
    const auto e = back.xref_entry(n);
    ASSERT_TRUE(e && e->is_compressed()) << n;
    EXPECT_EQ(e->stream, 251 + (n - 1) / 100) << n;
    EXPECT_EQ(e->index(), (n - 1) % 100) << n;
  }
  for (std::uint32_t n : {251u, 252u, 253u, 254u}) EXPECT_TRUE(back.xref_entry(n)->is_in_use()) << n;
  EXPECT_EQ(back.trailer.get_integer("Size"), 255);
  EXPECT_EQ(back.object_or_null(253, 0)->as_stream()->dictionary.get_integer("N"), 50);
  EXPECT_EQ(text_of(*back.object_or_null(250, 0)), "<</Index 250>>");
  EXPECT_TRUE(back.xref_entry(0)->is_free());
}

TEST(FullRewrite, EncryptedWithObjectStreams) {
  PdfBuilder b = PdfBuilder::minimal(1);
  b.object(5, "<< /Title (secret title) >>");
  b.xref_table("/Root 1 0 R /Info 5 0 R");
  Document d = open_ok(b.str());
  ASSERT_TRUE(d.set_encryption(aes256("u")));
  SaveOptions options;
  options.use_object_streams = true;
  const std::string first = rewritten(d, options);
  EXPECT_EQ(first.find("secret title"), std::string::npos);

  Document back = *open_text(first, "u");
  // The catalog and the encryption dictionary stay plain indirect objects.
  const auto root = back.trailer.get_reference("Root");
  const auto encrypt = back.trailer.get_reference("Encrypt");
  ASSERT_TRUE(root && encrypt);
  EXPECT_TRUE(back.xref_entry(root->number)->is_in_use());
  EXPECT_TRUE(back.xref_entry(encrypt->number)->is_in_use());
  EXPECT_NE(first.find(fmt::format("{} 0 obj\n<</Filter /Standard/V 5/R 6", encrypt->number)), std::string::npos);
  EXPECT_EQ(back.object_or_null(back.trailer.get_reference("Info")->number, 0)->as_dictionary()->get("Title")
                ->as_string()->bytes,
            "secret title");

  // Rewriting the encrypted document under its own security works too.
  const std::string second = rewritten(back, options);
  Document again = *open_text(second, "u");
  EXPECT_TRUE(again.trailer.get("ID")->eq(*back.trailer.get("ID")));
  EXPECT_EQ(again.object_or_null(4, 0)->is_null(), false);
}

TEST(FullRewrite, NewIdentifier) {
  SaveOptions options;
  options.id_salt = std::array<std::uint8_t, 16>{1, 2, 3};
  const std::string source = PdfBuilder::minimal(1).str();
  Document plain = open_ok(source);
  plain.full_rewrite = plain.new_identifier = true;
  const std::string a = saved(plain, options);
  EXPECT_EQ(saved(plain, options), a);  // reproducible with a salt
  const Array id = *open_ok(a).trailer.get("ID")->as_array();
  EXPECT_TRUE(id[0].eq(id[1]));
  EXPECT_EQ(id[0].as_string()->bytes.size(), 16u);
  EXPECT_FALSE(id[0].eq((*make_file_id(support::as_bytes(source), 0).as_array())[0]));
  options.id_salt.reset();
  EXPECT_NE(saved(plain, options), a);  // random without

  Document enc = open_ok(PdfBuilder::minimal(1).str());
  ASSERT_TRUE(enc.set_encryption(aes256("u")));
  const Object old_first = (*enc.trailer.get("ID")->as_array())[0];
  enc.new_identifier = true;
  Document back = *open_text(saved(enc, options), "u");
  const Array& eid = *back.trailer.get("ID")->as_array();
  EXPECT_TRUE(eid[0].eq(old_first));
  EXPECT_FALSE(eid[1].eq(old_first));
}


// Objects alternating between two object streams of over 5 MB decoded
// each, all listed in one array: the walk groups its loads by object
// stream, so each stream is decoded once rather than once per object.
TEST(FullRewrite, AlternatingObjectStreamsDecodedOnce) {
  Document d = open_ok(testsupport::hostile::alternating_object_streams());
  Document snap = d.snapshot();
  auto reach = snap.collect_reachable(snap.trailer, false);
  ASSERT_TRUE(reach);
  EXPECT_EQ(reach->walk.size(), 1502u);  // catalog, page tree and 1,500 members
  EXPECT_LE(snap.object_stream_cache->lock()->bulk_decodes, 3u);
  // Numbering still follows the walk: the array's members in order.
  EXPECT_EQ(reach->walk[2].number, 10u);
  EXPECT_EQ(reach->walk[1501].number, 1509u);

  SaveOptions options;
  options.use_object_streams = true;
  Document back = open_ok(rewritten(d, options));
  EXPECT_TRUE(back.warnings->empty());
  EXPECT_EQ(text_of(*back.object_or_null(1502, 0)), "<</N 1509>>");
}

// ---------------------------------------------------------------- output bytes

// The documents whose saved bytes are pinned below: a plain file with
// strings, a Flate stream and an information dictionary; a file whose
// objects sit in an object stream; both edited.
std::vector<std::pair<std::string, Document>> pinned_documents() {
  PdfBuilder plain = PdfBuilder::minimal(3);
  plain.flate_stream(9, "/Type /XObject /Subtype /Form /BBox [0 0 10 10]", std::string(3000, 'q'));
  plain.object(10, "<< /Title (A \\(title\\)) /Producer <FEFF00410042> /Pi 3.25 /Form 9 0 R >>");
  plain.xref_table("/Root 1 0 R /Info 10 0 R");
  PdfBuilder packed;
  packed.object_stream(5, {{1, "<< /Type /Catalog /Pages 2 0 R /Names [(a) 1 (b) 2.5] >>"},
                           {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
                           {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R >>"}});
  packed.stream(4, "", "0 0 m 10 10 l S");
  packed.xref_stream(6, "/Root 1 0 R");
  std::vector<std::pair<std::string, Document>> docs;
  docs.emplace_back("plain", open_ok(plain.str()));
  docs.emplace_back("packed", open_ok(packed.str()));
  for (auto& [name, d] : std::vector<std::pair<std::string, Document>>(docs)) {
    Document edited = d;
    EXPECT_TRUE(edited.replace_object({3, 0}, parse("<< /Type /Page /Parent 2 0 R /Rotate 90 /Contents 4 0 R >>")));
    edited.add_object(Object::string("added"));
    docs.emplace_back(name + " edited", std::move(edited));
  }
  Document encrypted = open_ok(plain.str());
  EXPECT_TRUE(encrypted.set_encryption(aes256("u")));
  docs.emplace_back("plain encrypted", std::move(encrypted));
  Document fresh = open_ok(plain.str());
  fresh.full_rewrite = fresh.new_identifier = true;
  docs.emplace_back("plain new identifier", std::move(fresh));
  return docs;
}

// Every way of saving gives the bytes it gave before saving streamed its
// output: pinned by digest (64-bit FNV-1a of the whole output).
TEST(SavedBytes, PinnedByDigest) {
  SaveOptions options;
  options.mod_date = "D:20240102030405Z";
  options.id_seed = 7;
  options.id_salt = std::array<std::uint8_t, 16>{9, 8, 7};
  const std::map<std::string, std::array<std::uint64_t, 3>> expected = {
      {"plain", {0xa56039c1e60879e5ull, 0xe1f7eb99864ae9c1ull, 0xad226242785ddb10ull}},
      {"packed", {0x99b0ef310e7653f1ull, 0x8180103adf0a5f48ull, 0x9f02096734125aa4ull}},
      {"plain edited", {0x1a9d87064f7144bbull, 0xa900e2ae06ff36aeull, 0x60f947efdc6e724dull}},
      {"packed edited", {0x44d53a220f2ec656ull, 0x86c8577a695bae49ull, 0xd662cdd1c13adff5ull}},
      {"plain encrypted", {0x92e7661f6d297526ull, 0x92e7661f6d297526ull, 0x8b55fd90fd2265acull}},
      {"plain new identifier", {0x44744bd940f0c72dull, 0x44744bd940f0c72dull, 0x5b08515db945e5c0ull}},
  };
  for (const auto& [name, d] : pinned_documents()) {
    SaveOptions packed = options;
    packed.use_object_streams = true;
    const std::array<std::uint64_t, 3> got = {fnv1a64(support::as_bytes(saved(d, options))),
                                              fnv1a64(support::as_bytes(rewritten(d, options))),
                                              fnv1a64(support::as_bytes(rewritten(d, packed)))};
    EXPECT_EQ(got, expected.at(name)) << name;
  }
}


// ---------------------------------------------------------------- the written catalog

// A damaged reference that reaches an object stream of the file: the new
// file must not carry the old container, whose members name objects by
// their old numbers. A reader that rebuilds the new file from its object
// headers would otherwise take those members for the new objects.
TEST(WrittenCatalog, OldObjectStreamsAreNotCarriedOver) {
  PdfBuilder b;
  b.object_stream(5, {{1, "<< /Type /Catalog /Pages 2 0 R /Damaged 5 0 R /Stale 6 0 R >>"},
                      {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
                      {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] >>"}});
  b.xref_stream(6, "/Root 1 0 R");
  Document d = open_ok(b.str());
  EXPECT_EQ(d.reachable_object_numbers().value(), (std::vector<std::uint32_t>{1, 2, 3}));
  SaveOptions options;
  options.use_object_streams = true;
  std::string out = rewritten(d, options);
  EXPECT_EQ(text_of(*open_ok(out).object_or_null(1, 0)), "<</Type /Catalog/Pages 2 0 R/Damaged null/Stale null>>");
  // Rebuilt from its object headers, the new file reads the same.
  out.replace(out.rfind("startxref\n") + 10, 1, "x");
  Document rebuilt = open_ok(out);
  EXPECT_TRUE(rebuilt.xref_sections->empty());
  const SharedObject kid = rebuilt.resolve((*rebuilt.object_or_null(2, 0)->as_dictionary()->get("Kids")->as_array())[0]);
  EXPECT_EQ(kid->as_dictionary()->get_name("Type"), std::optional<std::string_view>("Page"));
}

// What a save reads back before it reports success: the trailer's /Root,
// and the catalog's bytes where the cross-reference data puts them.
TEST(WrittenCatalog, CheckReadsBackTrailerAndCatalog) {
  const std::string catalog = "1 0 obj\n<</Type /Catalog/Pages 2 0 R>>\nendobj\n";
  const std::string table_tail = "<</Root 1 0 R/Size 3>>\nstartxref\n0\n%%EOF\n";
  const struct {
    const char* name;
    std::string file;
    std::uint64_t trailer_at;
    ObjectId root;
    std::string catalog_text;
    bool ok;
  } cases[] = {
      {"as written", catalog + table_tail, catalog.size(), {1, 0}, catalog, true},
      {"another root", catalog + table_tail, catalog.size(), {2, 0}, catalog, false},
      {"other generation", catalog + table_tail, catalog.size(), {1, 1}, catalog, false},
      {"other catalog bytes", catalog + table_tail, catalog.size(), {1, 0},
       "1 0 obj\n<</Type /Pages/Kids []>>\nendobj\n", false},
      {"trailer without /Root", catalog + "<</Size 3>>\n", catalog.size(), {1, 0}, catalog, false},
      {"not a dictionary", catalog + "(Root 1 0 R)", catalog.size(), {1, 0}, catalog, false},
  };
  for (const auto& c : cases) {
    Bytes bytes = support::to_bytes(c.file);
    MemorySink sink(bytes);
    WrittenCatalog written{0, c.catalog_text.size(), std::nullopt, support::to_bytes(c.catalog_text)};
    auto r = check_written_root(sink, c.trailer_at, false, c.root, written);
    EXPECT_EQ(r.has_value(), c.ok) << c.name;
    if (!r) {
      EXPECT_EQ(r.error().message(),
                "syntax error at byte 0: the written trailer's /Root does not lead to the document's catalog; nothing "
                "was written")
          << c.name;
    }
  }
}

// A document whose /Root names no dictionary is refused by every way of
// saving, and a file being written is dropped: the target keeps its bytes.
TEST(WrittenCatalog, NoCatalogRefusedAndTargetKept) {
  const std::string source = PdfBuilder::minimal(1).str();
  for (const char* root : {"", "<< /Type /Catalog >>", "7 0 R", "4 0 R"}) {
    Document d = open_ok(source);
    if (*root == 0) d.trailer.remove("Root");
    else d.trailer.set("Root", parse(root));
    for (bool full : {false, true}) {
      auto r = full ? d.save({}) : write_objects_and_xref(d, {});
      ASSERT_FALSE(r) << root << full;
      EXPECT_EQ(r.error().message(),
                "syntax error at byte 0: the document has no catalog to save: its /Root does not name a dictionary; "
                "nothing was written");
    }
  }
  const auto target = std::filesystem::temp_directory_path() / fmt::format("sarnitex-save-{}.pdf", ::getpid());
  ASSERT_TRUE(support::save_atomically(target, support::as_bytes(std::string_view("old"))));
  {
    Document d = open_ok(source);
    d.trailer.set("Root", parse("4 0 R"));  // a content stream
    auto file = support::AtomicFileWriter::create(target);
    ASSERT_TRUE(file);
    FileSink sink(*file);
    EXPECT_FALSE(d.save({}, sink));
    EXPECT_GT(sink.size(), 0u);  // partly written, never committed
  }
  EXPECT_EQ(std::filesystem::file_size(target), 3u);
  std::filesystem::remove(target);
}

// Saving into a file gives the bytes that saving into memory gives.
TEST(WrittenCatalog, FileOutputEqualsMemoryOutput) {
  const auto target = std::filesystem::temp_directory_path() / fmt::format("sarnitex-save-file-{}.pdf", ::getpid());
  SaveOptions options;
  options.id_salt = std::array<std::uint8_t, 16>{4};
  for (const auto& [name, d] : pinned_documents()) {
    for (bool packed : {false, true}) {
      options.use_object_streams = packed;
      auto file = support::AtomicFileWriter::create(target);
      ASSERT_TRUE(file);
      FileSink sink(*file);
      ASSERT_TRUE(write_objects_and_xref(d, options, sink)) << name;
      ASSERT_TRUE(file->commit());
      std::ifstream in(target, std::ios::binary);
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), saved(d, options)) << name << packed;
    }
  }
  std::filesystem::remove(target);
}

}  // namespace
}  // namespace sarnitex::cos
