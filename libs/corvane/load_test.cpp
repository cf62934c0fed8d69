#include "corvane/load.hpp"

#include <gtest/gtest.h>

#include "corvane/test_print.hpp"

#include <fmt/format.h>
#include <zlib.h>

#include "corvane/reader.hpp"
#include "corvane/resolve.hpp"
#include "support/log.hpp"
#include "testsupport/pdf_builder.hpp"

namespace sarnitex::corvane {
namespace {

using O = CorvaneObject;
using testsupport::PdfBuilder;
using testsupport::XrefEntry;
using testsupport::XrefTableOptions;

constexpr std::string_view kReader = "corvane::reader";

std::expected<CorvaneDocument, CorvaneError> read(const std::string& bytes, unsigned workers = 0) {
  CorvaneReadOptions options;
  options.workers = workers;
  return corvane_read_document(support::as_bytes(bytes), options);
}

void catalog(PdfBuilder& b) {
  b.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  b.object(2, "<< /Type /Pages /Kids [] /Count 0 >>");
}

std::string stream_text(const CorvaneDocument& doc, CorvaneObjectId id) {
  const CorvaneStream* s = doc.objects.at(id).as_stream();
  return s ? std::string(s->content.begin(), s->content.end()) : "<not a stream>";
}

TEST(CorvaneLoadTest, ObjectStreamMembersAndOrdinaryObjects) {
  PdfBuilder b;
  catalog(b);
  b.object_stream(30, {{12, "(from 30)"}, {13, "(13 from 30)"}});
  b.object_stream(40, {{10, "(ten)"}, {11, "(eleven in stream)"}, {12, "(from 40)"}, {13, "(13 from 40)"}});
  b.object(11, "(eleven in file)");
  // The table places 12 in 40 and has no entry for 13.
  XrefTableOptions options;
  options.entries = b.pending_entries();
  std::erase_if(*options.entries, [](const XrefEntry& e) { return e.type == 2 && e.number != 12 && e.number != 10; });
  for (auto& e : *options.entries)
    if (e.number == 12) e = XrefEntry::compressed(12, 40, 2);
  // A classic table cannot list compressed entries: write a stream instead.
  testsupport::XrefStreamOptions xs;
  xs.entries = options.entries;
  xs.fill_size = false;
  b.xref_stream(50, "/Root 1 0 R /Size 41", xs);
  support::ScopedCapture capture;
  auto doc = read(b.str());
  ASSERT_TRUE(doc) << doc.error().debug();
  EXPECT_EQ(doc->objects.at({10, 0}), O::string("ten"));
  EXPECT_EQ(doc->objects.at({11, 0}), O::string("eleven in file"));
  EXPECT_EQ(doc->objects.at({12, 0}), O::string("from 40"));
  EXPECT_EQ(doc->objects.at({13, 0}), O::string("13 from 30"));
  EXPECT_TRUE(doc->objects.contains({30, 0}));
  for (const auto& r : capture.sink().records()) ADD_FAILURE() << r.target << ": " << r.message;
}

TEST(CorvaneLoadTest, BrokenObjectStreamIsRemovedAndOthersExpand) {
  PdfBuilder b;
  catalog(b);
  b.stream(30, "/Type /ObjStm /N 1 /First 500", "5 0 (x)");
  b.object_stream(40, {{6, "(six)"}});
  b.xref_stream(50, "/Root 1 0 R");
  support::ScopedCapture capture;
  auto doc = read(b.str());
  ASSERT_TRUE(doc) << doc.error().debug();
  EXPECT_FALSE(doc->objects.contains({30, 0}));
  EXPECT_EQ(doc->objects.at({6, 0}), O::string("six"));
  const auto records = capture.sink().records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, support::LogLevel::Error);
  EXPECT_EQ(records[0].message, "Object stream load error for (30, 0): InvalidOffset(500)");
}

TEST(CorvaneLoadTest, DeferredLengths) {
  PdfBuilder b;
  catalog(b);
  const std::string data(120, 'd');
  // Object 9 lives only in an object stream the table does not list, so the
  // Length cannot be resolved while 5 is parsed; it is settled afterwards.
  b.object_stream(20, {{9, "120"}});
  b.stream(5, "/Length 9 0 R", data);
  b.stream(6, "/Length 77 0 R", "lost");
  b.stream(7, "/Length 0", "");
  XrefTableOptions options;
  options.entries = b.pending_entries();
  std::erase_if(*options.entries, [](const XrefEntry& e) { return e.type == 2; });
  b.xref_table("/Root 1 0 R", options);
  support::ScopedCapture capture;
  auto doc = read(b.str());
  ASSERT_TRUE(doc) << doc.error().debug();
  EXPECT_EQ(stream_text(*doc, {5, 0}), data);
  EXPECT_EQ(*doc->objects.at({5, 0}).as_stream()->dict.find("Length"), O::integer(120));
  EXPECT_EQ(stream_text(*doc, {6, 0}), "");
  EXPECT_EQ(stream_text(*doc, {7, 0}), "");
  EXPECT_EQ(capture.sink().messages(kReader),
            (std::vector<std::string>{"stream dictionary of '6 0 R' is missing the Length entry"}));
}

TEST(CorvaneLoadTest, InFileEntries) {
  PdfBuilder b;
  catalog(b);
  b.object(3, "(three)");
  b.record(XrefEntry::in_use(7, b.raw("7 0 obj\n(seven, first)\nendobj\n")));
  const std::uint64_t second = b.raw("7 0 obj\n(seven, second)\nendobj\n");
  b.record(XrefEntry::in_use(8, second));
  b.record(XrefEntry::in_use(9, 999999));
  b.xref_table("/Root 1 0 R");
  support::ScopedCapture capture;
  auto doc = read(b.str());
  ASSERT_TRUE(doc) << doc.error().debug();
  // Both 7 and 8 point at objects labelled 7 0: the entry of 8 comes later.
  EXPECT_EQ(doc->objects.at({7, 0}), O::string("seven, second"));
  EXPECT_FALSE(doc->objects.contains({8, 0}));
  const auto records = capture.sink().records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, support::LogLevel::Error);
  EXPECT_EQ(records[0].message, "Object load error at offset 999999: InvalidOffset(999999)");
}

TEST(CorvaneLoadTest, OneWorkerAndManyGiveTheSameMap) {
  PdfBuilder b;
  catalog(b);
  for (int i = 3; i < 400; ++i) {
    if (i % 3 == 0) b.stream(i, fmt::format("/N {}", i), std::string(i, 'x'));
    else b.object(i, fmt::format("<< /K {} /A [{} 0 R (s{})] >>", i, i - 1, i));
  }
  // Three object streams whose members overlap: which stream supplies a
  // number depends on the order of the expansion, not on the workers.
  for (int s = 0; s < 3; ++s) {
    std::vector<std::pair<std::uint64_t, std::string>> members;
    for (int i = 400 + 50 * s; i < 600 + 50 * s; ++i) members.emplace_back(i, fmt::format("[{} ({}) {}]", i, i, s));
    b.object_stream(700 + s, members);
  }
  b.stream(703, "/Type /ObjStm /N 1 /First 4", "1 0 ");
  XrefTableOptions table;
  table.entries = b.pending_entries();
  std::erase_if(*table.entries, [](const XrefEntry& e) { return e.type == 2; });
  b.xref_table("/Root 1 0 R", table);
  auto one = read(b.str(), 1);
  auto many = read(b.str(), 8);
  ASSERT_TRUE(one && many);
  EXPECT_EQ(one->objects.size(), 2u + 397u + 300u + 4u);
  EXPECT_EQ(one->objects.at({420, 0}), O::array({O::integer(420), O::string("420"), O::integer(0)}));
  EXPECT_EQ(one->objects.at({610, 0}), O::array({O::integer(610), O::string("610"), O::integer(1)}));
  EXPECT_EQ(one->objects, many->objects);
}

TEST(CorvaneLoadTest, CompressedLengthsDecodeTheirContainerOnce) {
  // Streams whose Length objects sit in one object stream; the container's
  // zlib header is damaged, so every decode of it logs a warning.
  PdfBuilder b;
  catalog(b);
  const std::string header = "20 0 21 3 22 6 ";
  const std::string objects = "11 22 33";
  std::string packed(compressBound(64), '\0');
  uLongf size = packed.size();
  const std::string plain = header + objects;
  compress2(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(plain.data()), plain.size(), 6);
  packed.resize(size);
  packed[0] = packed[1] = '\0';
  b.stream(30, fmt::format("/Type /ObjStm /N 3 /First {} /Filter /FlateDecode", header.size()), packed);
  for (int i = 0; i < 3; ++i) {
    b.stream(5 + i, fmt::format("/Length {} 0 R", 20 + i), std::string(11 * (i + 1), 'a' + i));
    b.record(XrefEntry::compressed(20 + i, 30, i));
  }
  b.xref_stream(40, "/Root 1 0 R");
  support::ScopedCapture capture;
  auto doc = read(b.str(), 1);
  ASSERT_TRUE(doc) << doc.error().debug();
  EXPECT_EQ(stream_text(*doc, {7, 0}), std::string(33, 'c'));
  EXPECT_EQ(doc->objects.at({21, 0}), O::integer(22));
  // Once for the first Length, once for the expansion of the object stream.
  EXPECT_EQ(capture.sink().messages("corvane::object"),
            (std::vector<std::string>{"corrupt deflate stream", "corrupt deflate stream"}));
}

// ---- Resolution with the cycle check ------------------------------------------------

TEST(CorvaneResolveTest, LengthReferringToItself) {
  PdfBuilder b;
  catalog(b);
  b.stream(5, "/Length 5 0 R", "abc");
  b.xref_table("/Root 1 0 R");
  support::ScopedCapture capture;
  auto doc = read(b.str());
  ASSERT_TRUE(doc);
  const auto messages = capture.sink().messages(kReader);
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages[0], "reference cycle detected resolving object 5 0");
  EXPECT_EQ(stream_text(*doc, {5, 0}), "");
}

TEST(CorvaneResolveTest, DepthLimit) {
  PdfBuilder b;
  catalog(b);
  for (int i = 101; i <= 117; ++i) b.stream(i, fmt::format("/Length {} 0 R", i + 1), "abc");
  b.object(118, "3");
  b.xref_table("/Root 1 0 R");
  support::ScopedCapture capture;
  auto doc = read(b.str());
  ASSERT_TRUE(doc);
  const auto messages = capture.sink().messages(kReader);
  EXPECT_EQ(std::count(messages.begin(), messages.end(), "lookup chain deeper than 16 at object 118 0"), 1);
  EXPECT_EQ(stream_text(*doc, {117, 0}), "abc");
}

// A reader over hand-made bytes and table.
struct Fixture {
  std::string bytes;
  CorvaneReader reader;
  explicit Fixture(std::string b, std::map<std::uint32_t, CorvaneXrefEntry> entries, std::size_t xref_start = 0)
      : bytes(std::move(b)) {
    reader.source = support::as_bytes(bytes);
    reader.document.xref.entries = std::move(entries);
    reader.document.xref_start = xref_start;
    for (const auto& [n, e] : reader.document.xref.entries)
      if (e.kind == CorvaneXrefEntry::Kind::InFile) reader.sorted_offsets.push_back(e.first);
    std::sort(reader.sorted_offsets.begin(), reader.sorted_offsets.end());
  }
};

TEST(CorvaneResolveTest, ResolutionErrors) {
  const std::string objstm = "3 0 obj\n<< /Type /ObjStm /N 1 /First 4 /Length 7 >>\nstream\n4 0 (x)\nendstream\nendobj\n";
  Fixture f("1 0 obj\n42\nendobj\n" + objstm,
            {{1, CorvaneXrefEntry::in_file(0, 0)},
             {3, CorvaneXrefEntry::in_file(18, 0)},
             {4, CorvaneXrefEntry::compressed(3, 0)},
             {5, CorvaneXrefEntry::compressed(4, 0)}});
  const auto resolve = [&](std::uint32_t n, std::uint16_t g) {
    CorvaneResolutionSet fresh;
    return corvane_resolve_with_cycle_check(f.reader, n, g, fresh);
  };
  const CorvaneError missing(CorvaneError::Kind::MissingXrefEntry);
  EXPECT_EQ(resolve(1, 0)->second, O::integer(42));
  EXPECT_EQ(resolve(4, 0)->second, O::string("x"));
  EXPECT_EQ(resolve(4, 1).error(), missing);
  EXPECT_EQ(resolve(1, 2).error(), missing);
  EXPECT_EQ(resolve(9, 0).error(), missing);
  EXPECT_EQ(resolve(5, 0).error(),
            CorvaneError::invalid_object_stream("Object stream container must be an ordinary in-file object"));
  CorvaneResolutionSet other;
  EXPECT_EQ(corvane_resolve_with_cycle_check(f.reader, 3, 0, other)->second.type(), CorvaneObject::Type::Stream);
  // The object resolved first stays in the set: asking again is a cycle.
  EXPECT_EQ(corvane_resolve_with_cycle_check(f.reader, 3, 0, other).error(), CorvaneError::reference_cycle({3, 0}));
  // 16 ids in the set: the next resolution is refused.
  CorvaneResolutionSet full;
  for (std::uint32_t i = 100; i < 116; ++i) full.ids.push_back({i, 0});
  EXPECT_EQ(corvane_resolve_with_cycle_check(f.reader, 1, 0, full).error(), CorvaneError(CorvaneError::Kind::ReferenceLimit));
}

TEST(CorvaneResolveTest, ObjectEndBound) {
  // Objects at 0 and 40, the xref section at 30, a file of 60 bytes.
  Fixture f(std::string(60, ' '), {{1, CorvaneXrefEntry::in_file(0, 0)}, {2, CorvaneXrefEntry::in_file(40, 0)}}, 30);
  EXPECT_EQ(*corvane_object_end_bound(f.reader, 0), 30u);
  EXPECT_EQ(*corvane_object_end_bound(f.reader, 40), 60u);
  EXPECT_EQ(*corvane_object_end_bound(f.reader, 60), 60u);
  EXPECT_EQ(corvane_object_end_bound(f.reader, 61).error(), CorvaneError::invalid_offset(61));
  CorvaneResolutionSet set;
  EXPECT_EQ(corvane_parse_object_at(f.reader, 60, std::nullopt, set, 60).error(), CorvaneError::indirect_object(60));
}

}  // namespace
}  // namespace sarnitex::corvane
