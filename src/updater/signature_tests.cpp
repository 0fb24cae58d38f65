// The signature check against keys and signatures made by Debian's minisign.
#include "updater/signature.h"

#include <gtest/gtest.h>

#include "updater/base64.h"
#include "updater/test_support.h"

namespace dornak::updater {
namespace {

using Kind = ErrorKind;
namespace t = testing;

// Signs one scratch archive with two key pairs and passes the results, intact or edited, to
// verify_signature, comparing both the error kind and the exact text. The fixture makes keys and
// archive once for its tests; edits work by decoding a signature file, replacing one line and
// encoding it again. The version rule and the Base64 decoder are then tested directly, without the
// fixture. The span returned here borrows the string, which must outlive it.
std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Dereferences the result unchecked, so the input must be valid Base64.
std::string decoded(const std::string& base64) {
  auto b = base64_decode(base64);
  return {b->begin(), b->end()};
}

// Replaces line `index` (0-based) of a decoded signature file and encodes it again.
std::string with_line(const std::string& sig_base64, int index, const std::string& line) {
  std::string text = decoded(sig_base64);
  std::vector<std::string> lines;
  std::size_t start = 0;
  // Relies on the text ending in a line feed; otherwise end + 1 would wrap to 0 and the scan would
  // start over.
  while (start < text.size()) {
    auto end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  lines[static_cast<std::size_t>(index)] = line;
  std::string out;
  for (auto& l : lines) out += l + "\n";
  return base64_encode(out);
}

std::string signature_line(const std::string& sig_base64) {
  const std::string text = decoded(sig_base64);
  // The wanted line lies between the first and the second line feed, the latter left out.
  const auto start = text.find('\n') + 1;
  return text.substr(start, text.find('\n', start) - start);
}

// The two algorithm bytes of a signature: "ED" prehashed, "Ed" legacy.
std::string algorithm_of(const std::string& sig_base64) {
  // The inner encode and decode cancel out, leaving the first two bytes of the decoded signature
  // line.
  return decoded(base64_encode(decoded(signature_line(sig_base64)).substr(0, 2)));
}

// The statics are shared by the fixture's tests, so a test that needs a changed archive works on a
// copy.
class SignatureCheckTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The directory comes first because the key pairs and the archive file are created under its
    // path.
    dir_ = new t::ScratchDir();
    key_ = new t::KeyPair(t::make_key(dir_->path(), "release"));
    other_ = new t::KeyPair(t::make_key(dir_->path(), "other"));
    // 22 characters of text and three control bytes make 25; the count must change along with the
    // literal.
    archive_ = new std::string("release archive bytes \x01\x02\x03", 25);
    t::write_file(dir_->path() / "archive.tar.gz", *archive_);
  }
  static void TearDownTestSuite() {
    // Released in reverse order of creation, the directory last.
    delete archive_;
    delete other_;
    delete key_;
    delete dir_;
  }

  // Signs the file on disk, while verify checks the bytes in archive_; SetUpTestSuite wrote the
  // one from the other, so they agree.
  static std::string sign(const t::KeyPair& key, const std::string& comment, bool legacy = false) {
    return t::sign(key, dir_->path() / "archive.tar.gz", comment, legacy);
  }

  static Result<void, UpdaterError> verify(const std::string& signature, const std::string& version = "1.4.0",
                                           const std::string& archive = *archive_) {
    // SignatureCheck holds only views, but temporaries in this expression live until the call has
    // returned.
    return verify_signature({signature, version, key_->pubkey_base64(), true}, bytes_of(archive));
  }

  static inline t::ScratchDir* dir_;
  static inline t::KeyPair* key_;
  static inline t::KeyPair* other_;
  static inline std::string* archive_;
};

TEST_F(SignatureCheckTest, AcceptsPrehashedAndLegacySignatures) {
  const std::string comment = "timestamp:1700000000\tfile:Dornak.tar.gz\tversion:1.4.0";
  const auto prehashed = sign(*key_, comment);
  EXPECT_EQ(algorithm_of(prehashed), "ED");
  // The streamed second call runs only when the expectation fails, so reading error() there is
  // valid.
  EXPECT_TRUE(verify(prehashed)) << verify(prehashed).error().text();
  const auto legacy = sign(*key_, comment, true);
  EXPECT_EQ(algorithm_of(legacy), "Ed");
  EXPECT_TRUE(verify(legacy)) << verify(legacy).error().text();
  // The key as the program carries it: the Base64 of the public key file, whose second line is
  // the key itself. The first line names the key's id in hex without leading zeros, so the whole
  // is 152 characters for most keys and a few less for some.
  const std::string file = decoded(key_->pubkey_base64());
  EXPECT_TRUE(file.starts_with("untrusted comment: minisign public key ")) << file;
  const auto second = file.find('\n') + 1;
  // 42 bytes encode to 42 / 3 * 4 = 56 characters without padding, and the file must end right
  // after them and a line feed.
  EXPECT_EQ(file.substr(second), file.substr(second, 56) + "\n") << file;
  EXPECT_EQ(base64_decode(file.substr(second, 56))->size(), 42U);
}

TEST_F(SignatureCheckTest, RefusesWithTheReason) {
  // The "padding left out" case needs an '=' in this encoded text. Whether there is one depends on
  // the file's length modulo 3, so a comment of another length can remove it.
  const auto good = sign(*key_, "timestamp:1\tversion:1.4.0");
  std::string changed = *archive_;
  // Flips the lowest bit of one byte, turning the 'e' at index 3 into 'd'; the length stays the
  // same.
  changed[3] ^= 0x01;
  const std::string sig_line = signature_line(good);
  auto foreign_algorithm = base64_decode(sig_line).value();
  // The 'E' and the length of 74 stay, so the line passes the size check and fails on the
  // algorithm.
  foreign_algorithm[1] = 'X';

  struct Case {
    const char* name;
    std::string signature;
    std::string archive;
    Kind kind;
    std::string text;
  };
  // The cases stop at different stages. Cutting the signature line to 96 characters leaves 72
  // bytes instead of 74. The edited comment still has a valid archive signature and falls to the
  // global one. The space in "not base64!" is byte 32 at offset 3, and a line feed put in after
  // eight characters is byte 10 at offset 8. The bytes FF FE FD encode to the "//79" quoted in the
  // message.
  const std::vector<Case> cases = {
      {"changed byte", good, changed, Kind::BadSignature, "The signature verification failed"},
      {"edited trusted comment", with_line(good, 2, "trusted comment: timestamp:2\tversion:1.4.0"), *archive_,
       Kind::BadSignature, "The signature verification failed"},
      {"other key", sign(*other_, "version:1.4.0"), *archive_, Kind::BadSignature,
       "The signature was created with a different key than the one provided"},
      {"foreign algorithm", with_line(good, 1, base64_encode(foreign_algorithm.data(), foreign_algorithm.size())),
       *archive_, Kind::BadSignature, "This signature algorithm is not supported by this implementation"},
      {"empty", "", *archive_, Kind::BadSignature, "Invalid encoding in minisign data"},
      {"no trusted comment prefix", with_line(good, 2, "comment: version:1.4.0"), *archive_, Kind::BadSignature,
       "Invalid encoding in minisign data"},
      {"short signature line", with_line(good, 1, sig_line.substr(0, 96)), *archive_, Kind::BadSignature,
       "Invalid encoding in minisign data"},
      {"garbled", "not base64!", *archive_, Kind::SignatureEncoding, "Invalid symbol 32, offset 3."},
      {"line break inside", good.substr(0, 8) + "\n" + good.substr(8), *archive_, Kind::SignatureEncoding,
       "Invalid symbol 10, offset 8."},
      {"padding left out", good.substr(0, good.find('=')), *archive_, Kind::SignatureEncoding, "Invalid padding"},
      {"no UTF-8", base64_encode("\xff\xfe\xfd"), *archive_, Kind::SignatureNotText,
       "The signature //79 could not be decoded, please check if it is a valid base64 string. The signature must "
       "be the contents of the `.sig` file generated by the bundler, as a string."},
      {"another version", sign(*key_, "timestamp:1\tversion:1.2.0"), *archive_, Kind::SignedVersionDiffers,
       "The update was signed for version 1.2.0 but the update endpoint announced version 1.4.0. The endpoint "
       "response may have been tampered with to force installing a different release."},
      {"no version", sign(*key_, "timestamp:1\tfile:Dornak.tar.gz"), *archive_, Kind::VersionNotSigned,
       "The update signature does not specify the version it was signed for, which `requireSignedVersion` "
       "requires. Re-sign and re-publish this release, or disable `requireSignedVersion`."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = verify(c.signature, "1.4.0", c.archive);
    // Must be an ASSERT, as error() may be read only on a failed result; it also ends the whole
    // test at the first case wrongly accepted.
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), c.kind);
    EXPECT_EQ(r.error().text(), c.text);
  }
  // A malformed built-in key is refused the same way.
  const auto bad_key = verify_signature({good, "1.4.0", "AAAAA", true}, bytes_of(*archive_));
  ASSERT_FALSE(bad_key);
  EXPECT_EQ(bad_key.error().text(), "Invalid input length: 5");
}

TEST(SignedVersion, FirstVersionFieldDecides) {
  struct Case {
    const char* comment;
    const char* announced;
    bool accepted;
  };
  // Leading v's are ignored once both sides parse, but pre-release and build parts count, so
  // 1.4.0+build.7 is not 1.4.0. The prefix match is case-sensitive, and a later matching field
  // does not rescue an earlier wrong one.
  const Case cases[] = {
      {"timestamp:1\tfile:a.tar.gz\tversion:1.4.0", "1.4.0", true},
      {"version:v1.4.0", "1.4.0", true},
      {"version:vv1.4.0", "1.4.0", true},
      {"version:2.0.0-beta.1+exp.sha.5114f85", "2.0.0-beta.1+exp.sha.5114f85", true},
      {"version:1.4.0+build.7", "1.4.0", false},
      {"version:1.4.0-rc.1", "1.4.0", false},
      {"version:1.4", "1.4.0", false},
      {"version:1.4", "1.4", true},  // neither reads as a version: compared as written
      {"version:v1.4", "1.4", false},
      {"version:1.3.0\tversion:1.4.0", "1.4.0", false},
      {"Version:1.4.0", "1.4.0", false},  // no field names a version: refused as unsigned
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.comment);
    EXPECT_EQ(check_signed_version(c.comment, c.announced, true).has_value(), c.accepted);
  }
  // The table checks only acceptance; this pins the error kind and shows that the message quotes
  // the signed version as written.
  const auto differs = check_signed_version("version:1.4", "1.4.0", true);
  EXPECT_EQ(differs.error().kind(), Kind::SignedVersionDiffers);
  EXPECT_TRUE(
      differs.error().text().starts_with("The update was signed for version 1.4 but the update endpoint "
                                         "announced version 1.4.0."));
  EXPECT_TRUE(check_signed_version("timestamp:1", "1.4.0", false));  // not required: accepted
}

TEST(Base64, DecodesStrictly) {
  EXPECT_EQ(base64_decode("aGVsbG8=").value(), (std::vector<std::uint8_t>{'h', 'e', 'l', 'l', 'o'}));
  EXPECT_EQ(base64_decode("aGVsbA==").value().size(), 4U);
  // Seven symbols carry 42 bits for the 40 bits of "hello", and the two spare bits must be zero:
  // '8' is 0b111100, '9' is 0b111101.
  EXPECT_EQ(base64_decode("aGVsbG9=").error(), "Invalid last symbol 0x39 ('9') at offset 6, decoded as 0b00111101.");
  // Five symbols leave one over after a group of four, too few bits for a byte, hence a length
  // error and not a padding error.
  EXPECT_EQ(base64_decode("aGVsb").error(), "Invalid input length: 5");
  EXPECT_EQ(base64_decode("aGVsbG8").error(), "Invalid padding");
  EXPECT_EQ(base64_decode("aG=sbG8=").error(), "Invalid symbol 61, offset 2.");
  EXPECT_EQ(base64_encode("hello"), "aGVsbG8=");
}

}  // namespace
}  // namespace dornak::updater
