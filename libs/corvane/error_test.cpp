#include "corvane/error.hpp"

#include <gtest/gtest.h>

#include "corvane/test_print.hpp"

#include <set>

namespace sarnitex::corvane {
namespace {

using K = CorvaneError::Kind;

TEST(CorvaneErrorTest, EveryKindHasItsMessage) {
  const std::string tracker(kIssueTrackerAddress);
  const std::vector<std::pair<CorvaneError, std::string>> cases = {
      {CorvaneError::unimplemented("decompression algorithms"),
       "missing feature of corvane: decompression algorithms; please open an issue at " + tracker +
           " to let the developers know of your usecase"},
      {CorvaneError::object_type("Integer", "Real"), "object has wrong type; expected type Integer but found type Real"},
      {CorvaneError::dict_type("Catalog", "Page"), "dictionary has wrong type: expected Catalog, found Page"},
      {K::AlreadyEncrypted, "PDF document is already encrypted"},
      {K::CharacterEncoding, "invalid character encoding"},
      {CorvaneError::decompress({CorvaneDecompressError::Kind::Ascii85, "group value out of range", 0}),
       "couldn't decompress stream"},
      {CorvaneError::parse(CorvaneParseError::InvalidTrailer), "couldn't parse input"},
      {CorvaneError::decryption(CorvaneDecryptionError::Kind::Padding), "decryption error"},
      {CorvaneError::dict_key("Encrypt"), "missing required dictionary key \"Encrypt\""},
      {CorvaneError::invalid_inline_image("no EI"), "invalid inline image: no EI"},
      {CorvaneError::invalid_outline("loop"), "invalid document outline: loop"},
      {CorvaneError::invalid_stream("negative stream length."), "invalid stream: negative stream length."},
      {CorvaneError::invalid_object_stream("x"), "invalid object stream: x"},
      {CorvaneError::invalid_offset(500), "invalid byte offset"},
      {CorvaneError::io({CorvaneIoError::Kind::InvalidData, "bad"}), "IO error"},
      {K::NoOutline, "PDF document does not have an outline"},
      {K::NotEncrypted, "PDF document is not encrypted"},
      {K::InvalidPassword, "invalid password for encrypted PDF"},
      {K::MissingXrefEntry, "missing xref entry"},
      {CorvaneError::object_not_found({12, 3}), "object ID 12 3 not found"},
      {CorvaneError::reference_cycle({7, 0}), "reference cycle with object ID 7 0"},
      {CorvaneError::page_number_not_found(9), "page number not found"},
      {CorvaneError::numeric_too_small(), "numberic type cast failed: number too small to fit in target type"},
      {K::ReferenceLimit, "dereferencing object reached limit, may indicate a reference cycle"},
      {K::RecursionLimit, "object graph traversal reached the nesting-depth limit, may indicate a reference cycle"},
      {K::TextStringDecode, "decoding text string failed"},
      {CorvaneError::xref(CorvaneXrefError::Start), "failed parsing cross reference table"},
      {CorvaneError::indirect_object(0), "invalid indirect object at byte offset 0"},
      {K::ObjectIdMismatch, "found object ID does not match expected object ID"},
      {CorvaneError::syntax("unexpected token"), "syntax error in content stream: unexpected token"},
      {CorvaneError::to_unicode_cmap({CorvaneCMapError::Kind::InvalidCodeRange, {}}), "failed parsing ToUnicode CMap"},
      {CorvaneError::try_from_int(), "converting integer"},
      {CorvaneError::unsupported_security_handler("Adobe.PubSec"), "unsupported security handler"},
      {CorvaneError::invalid_encoding_difference_code(-5), "invalid encoding difference code: -5"},
      {CorvaneError::invalid_encoding_difference_glyph("a1"), "invalid encoding difference glyph name: a1"},
  };
  ASSERT_EQ(cases.size(), CorvaneError::kKindCount);
  std::set<K> kinds;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& [error, message] = cases[i];
    EXPECT_EQ(static_cast<std::size_t>(error.kind()), i) << message;
    EXPECT_EQ(corvane_error_display(error), message);
    kinds.insert(error.kind());
  }
  EXPECT_EQ(kinds.size(), CorvaneError::kKindCount);
}

TEST(CorvaneErrorTest, DiagnosticFormNamesTheDetails) {
  const std::vector<std::pair<CorvaneError, std::string>> cases = {
      {CorvaneError::invalid_offset(500), "InvalidOffset(500)"},
      {CorvaneError::indirect_object(12), "IndirectObject { offset: 12 }"},
      {CorvaneError::memory_limit(100), "Decompress(MemoryLimitExceeded { limit: 100 })"},
      {CorvaneError::decompress({CorvaneDecompressError::Kind::AsciiHex, "invalid hexadecimal character", 0}),
       "Decompress(AsciiHex(\"invalid hexadecimal character\"))"},
      {CorvaneError::parse(CorvaneParseError::InvalidXref), "Parse(InvalidXref)"},
      {CorvaneError::xref(CorvaneXrefError::PrevStart), "Xref(PrevStart)"},
      {CorvaneError::object_type("Stream", "Dictionary"), "ObjectType { expected: \"Stream\", found: \"Dictionary\" }"},
      {CorvaneError::object_not_found({5, 1}), "ObjectNotFound((5, 1))"},
      {CorvaneError::dict_key("a\"b\n"), "DictKey(\"a\\\"b\\n\")"},
      {K::ReferenceLimit, "ReferenceLimit"},
      {CorvaneError::unsupported_security_handler("AB"), "UnsupportedSecurityHandler([65, 66])"},
      {CorvaneError::decryption(CorvaneDecryptionError::string_prep(
           {CorvaneStringPrepError::Kind::ProhibitedCharacter, U'\u0007'})),
       "Decryption(StringPrep(ProhibitedCharacter('\\u{7}')))"},
      {CorvaneError::io({CorvaneIoError::Kind::UnexpectedEof, "failed to fill whole buffer"}),
       "IO(Custom { kind: UnexpectedEof, error: \"failed to fill whole buffer\" })"},
  };
  for (const auto& [error, debug] : cases) EXPECT_EQ(error.debug(), debug);
}

TEST(CorvaneErrorTest, Utf8Descriptions) {
  EXPECT_EQ(corvane_utf8_error_description("1 0 2 5"), "");
  EXPECT_EQ(corvane_utf8_error_description("1 \xFF"), "invalid utf-8 sequence of 1 bytes from index 2");
  EXPECT_EQ(corvane_utf8_error_description("ab\xE2\x82"), "incomplete utf-8 byte sequence from index 2");
  EXPECT_EQ(corvane_utf8_error_description("\xE2\x82x"), "invalid utf-8 sequence of 2 bytes from index 0");
}

}  // namespace
}  // namespace sarnitex::corvane
