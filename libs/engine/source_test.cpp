// Opening source documents and the copy and print tests of a session, over
// files encrypted by qpdf (skipped when qpdf is not installed).
#include "engine/source.hpp"

#include <gtest/gtest.h>

#include "engine/session.hpp"
#include "testsupport/pdf_builder.hpp"
#include "testsupport/process.hpp"

namespace sarnitex::engine {
namespace {

using testsupport::run_process;

std::shared_ptr<const support::Bytes> shared(const std::string& bytes) {
  return std::make_shared<const support::Bytes>(support::to_bytes(bytes));
}

// A one-page file encrypted by qpdf with user password "u" and owner
// password "o"; `options` are qpdf's key length and restrictions.
std::string encrypted(const std::vector<std::string>& options) {
  testsupport::TempDir dir;
  testsupport::write_file(dir.file("in.pdf"), testsupport::PdfBuilder::minimal(1).str());
  std::vector<std::string> argv = {"qpdf", "--allow-weak-crypto", "--encrypt", "u", "o"};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.insert(argv.end(), {"--", dir.file("in.pdf"), dir.file("out.pdf")});
  const auto result = run_process(argv);
  if (result.status != 0) throw std::runtime_error("qpdf failed: " + result.err);
  return testsupport::read_file(dir.file("out.pdf"));
}

struct Fixture {
  const char* what;
  std::vector<std::string> qpdf;
  std::optional<std::string> password;
  const char* source_error;  // null: the source opens
  bool copy;
  bool print;
};

TEST(SourceDocumentTest, PasswordsAndCopyPermissions) {
  if (!testsupport::have_program("qpdf")) GTEST_SKIP() << "qpdf is not installed";
  const std::vector<Fixture> cases = {
      {"R6, no password", {"256"}, std::nullopt, "it is password-protected", false, false},
      {"R6, wrong password", {"256"}, "x", "the password is wrong", false, false},
      {"R6, user password", {"256"}, "u", nullptr, true, true},
      {"R6 --extract=n, user",
       {"256", "--extract=n"},
       "u",
       "its security settings don't allow copying pages",
       false,
       true},
      {"R6 --extract=n, owner", {"256", "--extract=n"}, "o", nullptr, true, true},
      {"R6 --assemble=n, user",
       {"256", "--assemble=n"},
       "u",
       "its security settings don't allow copying pages",
       true,
       true},
      {"R6 --print=none, user", {"256", "--print=none"}, "u", nullptr, true, false},
      {"R6 --print=none, owner", {"256", "--print=none"}, "o", nullptr, true, true},
      {"R4 AES --extract=n, user",
       {"128", "--use-aes=y", "--extract=n"},
       "u",
       "its security settings don't allow copying pages",
       false,
       true},
      {"R3 RC4 --print=none, user", {"128", "--use-aes=n", "--print=none"}, "u", nullptr, true, false},
      // Revision 2 asks for the modify bit instead of assembly.
      {"R2 --modify=n, user", {"40", "--modify=n"}, "u", "its security settings don't allow copying pages", true, true},
      {"R2 --extract=n, user",
       {"40", "--extract=n"},
       "u",
       "its security settings don't allow copying pages",
       false,
       true},
      {"R2 --print=n, user", {"40", "--print=n"}, "u", nullptr, true, false},
  };
  for (const Fixture& c : cases) {
    SCOPED_TRACE(c.what);
    const auto bytes = shared(encrypted(c.qpdf));
    auto source = open_source_document(bytes, c.password);
    if (c.source_error) {
      ASSERT_FALSE(source.has_value());
      EXPECT_EQ(source.error().message(), c.source_error);
      EXPECT_EQ(EngineError::source_unusable("in.pdf", source.error().message()).message(),
                std::string("couldn't use in.pdf: ") + c.source_error);
    } else {
      ASSERT_TRUE(source.has_value()) << source.error().message();
    }

    // The same file as an opened session (when the password opens it).
    auto opened = cos::Document::open(bytes, c.password, cos::Document::kMaxDecodeLimit);
    if (!opened) continue;
    DocumentSession session;
    session.document = std::move(*opened);
    EXPECT_EQ(session_copy_allowed(session), c.copy);
    EXPECT_EQ(session_print_allowed(session), c.print);
    EXPECT_EQ(session.check_copy_permission().has_value(), c.copy);
    if (!c.copy) {
      EXPECT_EQ(session.check_copy_permission().error().message(),
                "the document's security settings don't allow copying text and images; open it with the owner "
                "password to make this change");
    }
  }
}

TEST(SourceDocumentTest, DamagedAndPlainFiles) {
  auto plain = open_source_document(shared(testsupport::PdfBuilder::minimal(2).str()), std::nullopt);
  ASSERT_TRUE(plain.has_value());
  EXPECT_FALSE(plain->security);

  // Whatever the object layer says about bytes that are no PDF is passed on.
  const auto junk = shared("this is not a PDF at all");
  auto refused = open_source_document(junk, std::nullopt);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), SourceOpenError::Kind::ObjectLayer);
  auto direct = cos::Document::open(junk, std::nullopt, cos::Document::kMaxDecodeLimit);
  ASSERT_FALSE(direct.has_value());
  EXPECT_EQ(refused.error().message(), direct.error().message());

  auto empty = open_source_document(shared(""), std::nullopt);
  ASSERT_FALSE(empty.has_value());
  EXPECT_FALSE(empty.error().message().empty());
}

TEST(SessionPermissionTest, ViewOnlySessionsFollowTheEncryptedFlag) {
  for (bool encrypted : {false, true}) {
    DocumentSession session;
    session.encrypted = encrypted;
    EXPECT_EQ(session_copy_allowed(session), !encrypted);
    EXPECT_EQ(session_print_allowed(session), !encrypted);
  }
  // An unencrypted editable document allows both whatever the flag says.
  DocumentSession session;
  session.encrypted = true;
  session.document = *cos::Document::open(shared(testsupport::PdfBuilder::minimal(1).str()), std::nullopt,
                                          cos::Document::kMaxDecodeLimit);
  EXPECT_TRUE(session_copy_allowed(session));
  EXPECT_TRUE(session_print_allowed(session));
}

}  // namespace
}  // namespace sarnitex::engine
