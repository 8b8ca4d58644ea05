#include "lib/update/minisign.h"

#include "../support/temp_folder.h"

#include <gtest/gtest.h>

#include <sodium.h>
#include <sys/wait.h>
#include <unistd.h>
#include <ostream>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace mh::update {
namespace {

namespace fs = std::filesystem;

constexpr const char* invalid_encoding = "Invalid encoding in minisign data";
constexpr const char* unsupported = "This signature algorithm is not supported by this implementation";
constexpr const char* failed = "The signature verification failed";
constexpr const char* other_key = "The signature was created with a different key than the one provided";
constexpr const char* bad_base64 = "Invalid Base64 in the update signature";
constexpr const char* not_text =
    "Failed to decode the update signature: it must be the content of a minisign signature file";

// The comment every release signs with: the default of the signatures made here.
constexpr const char* kSignedFor120 = "timestamp:1\tversion:1.2.0";

std::string to_base64(std::string_view bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();  // the terminating NUL
  return out;
}

std::string from_base64(std::string_view text) {
  std::string out(text.size(), '\0');
  std::size_t length = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
    ADD_FAILURE() << "test helper got invalid Base64: " << text;
  out.resize(length);
  return out;
}

// Runs the real minisign command without a shell, so comments with tabs pass through as they are.
int run(const std::vector<std::string>& args) {
  pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    freopen("/dev/null", "r", stdin);
    freopen("/dev/null", "w", stdout);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct KeyPair {
  fs::path secret;
  std::string public_file;  // the two-line public-key file
  std::string public_base64() const { return to_base64(public_file); }
};

// The lines of a minisign file, and the file made from them again.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string join_lines(const std::vector<std::string>& lines, const char* end = "\n") {
  std::string text;
  for (const auto& l : lines) text += l + end;
  return text;
}

class MinisignTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = std::make_unique<mh::test::TempFolder>();
    dir_ = folder_->path();
    key_ = make_key("update");
    other_key_ = make_key("other");
    data_.resize(70000);
    randombytes_buf(data_.data(), data_.size());
    mh::test::write_text(dir_ / "update.bin", std::string(reinterpret_cast<const char*>(data_.data()), data_.size()));
  }
  static void TearDownTestSuite() { folder_.reset(); }

  static KeyPair make_key(const std::string& name) {
    KeyPair key{dir_ / (name + ".key"), {}};
    fs::path pub = dir_ / (name + ".pub");
    // minisign drops leading zeros of the key id in the comment line, which shortens the setting
    // (about one key in sixteen); keep drawing until the key has the release form.
    for (int attempt = 0; attempt < 64; ++attempt) {
      fs::remove(pub);
      fs::remove(key.secret);
      int rc = run({"minisign", "-G", "-W", "-p", pub.string(), "-s", key.secret.string()});
      EXPECT_EQ(rc, 0) << "the minisign command must be installed to make test keys";
      key.public_file = mh::test::read_text(pub);
      if (rc != 0 || to_base64(key.public_file).size() == 152) break;
    }
    return key;
  }

  // Base64 of a signature file for `file`, as a manifest carries it. Legacy mode signs the file
  // itself ("Ed"), the default signs its BLAKE2b-512 hash ("ED"). Signatures name the version
  // they were made for, as every release's must.
  static std::string sign(const KeyPair& key, bool legacy, const std::string& trusted_comment = kSignedFor120,
                          const fs::path& file = dir_ / "update.bin") {
    fs::path sig = dir_ / "out.minisig";
    std::vector<std::string> args{"minisign", "-S", "-s", key.secret.string(), "-m", file.string(), "-x", sig.string()};
    if (legacy) args.push_back("-l");
    args.insert(args.end(), {"-t", trusted_comment});
    EXPECT_EQ(run(args), 0);
    std::string text = mh::test::read_text(sig);
    fs::remove(sig);
    return to_base64(text);
  }

  static std::span<const std::uint8_t> data() { return data_; }

  static std::expected<void, std::string> verify(const std::string& sig_base64,
                                                 std::optional<std::string_view> version = std::nullopt,
                                                 std::span<const std::uint8_t> bytes = data_) {
    return verify_update_signature(key_.public_base64(), sig_base64, bytes, version);
  }

  // Applies `edit` to the decoded bytes of one line of a Base64 signature file.
  static std::string edit_signature_line(const std::string& sig_base64, std::size_t line,
                                         const std::function<void(std::string&)>& edit) {
    auto lines = lines_of(from_base64(sig_base64));
    std::string bytes = from_base64(lines.at(line));
    edit(bytes);
    lines[line] = to_base64(bytes);
    return to_base64(join_lines(lines));
  }

  static std::string edit_signature_text(const std::string& sig_base64,
                                         const std::function<void(std::vector<std::string>&)>& edit) {
    auto lines = lines_of(from_base64(sig_base64));
    edit(lines);
    return to_base64(join_lines(lines));
  }

  static std::string public_key_with_line(const std::string& key_line_bytes) {
    auto lines = lines_of(key_.public_file);
    lines.at(1) = to_base64(key_line_bytes);
    return to_base64(join_lines(lines));
  }

  static inline std::unique_ptr<mh::test::TempFolder> folder_;
  static inline fs::path dir_;
  static inline KeyPair key_, other_key_;
  static inline std::vector<std::uint8_t> data_;
};

std::string error_of(const std::expected<void, std::string>& result) { return result ? "accepted" : result.error(); }

class MinisignModes : public MinisignTest, public testing::WithParamInterface<bool> {};

// If this fails, a genuine release file signed by the release key is refused.
TEST_P(MinisignModes, AcceptsARealSignatureOfTheFile) {
  EXPECT_EQ(error_of(verify(sign(key_, GetParam()))), "accepted");
  EXPECT_EQ(error_of(verify(sign(key_, GetParam()), "1.2.0")), "accepted");
}

// If this fails, a changed download would be installed.
TEST_P(MinisignModes, RefusesAFileWithOneFlippedByte) {
  std::string sig = sign(key_, GetParam());
  for (std::size_t at : {std::size_t{0}, data_.size() / 2, data_.size() - 1}) {
    auto copy = data_;
    copy[at] ^= 0x01;
    EXPECT_EQ(error_of(verify(sig, std::nullopt, copy)), failed) << "byte " << at;
  }
  auto shorter = data().first(data_.size() - 1);
  EXPECT_EQ(error_of(verify(sig, std::nullopt, shorter)), failed);
}

// If this fails, a file signed by someone else's key passes as a release.
TEST_P(MinisignModes, RefusesASignatureByAnotherKey) {
  EXPECT_EQ(error_of(verify(sign(other_key_, GetParam()))), other_key);
}

// If this fails, a signature that merely claims the release key's id is trusted.
TEST_P(MinisignModes, RefusesAnotherKeysSignatureCarryingOurKeyId) {
  std::string our_id = from_base64(lines_of(from_base64(sign(key_, GetParam())))[1]).substr(2, 8);
  std::string forged =
      edit_signature_line(sign(other_key_, GetParam()), 1, [&](std::string& b) { b.replace(2, 8, our_id); });
  EXPECT_EQ(error_of(verify(forged)), failed);
}

// If this fails, an attacker may rewrite the trusted comment (and with it the signed version).
TEST_P(MinisignModes, RefusesAChangedTrustedComment) {
  std::string sig = sign(key_, GetParam(), "timestamp:1\tversion:1.2.0");
  std::string changed =
      edit_signature_text(sig, [](auto& l) { l.at(2) = "trusted comment: timestamp:1\tversion:1.2.1"; });
  EXPECT_EQ(error_of(verify(changed)), failed);
  EXPECT_EQ(error_of(verify(changed, "1.2.1")), failed);  // the version rule only reads a verified comment
}

// If this fails, a forged global signature goes unnoticed.
TEST_P(MinisignModes, RefusesAChangedGlobalSignature) {
  std::string sig = edit_signature_line(sign(key_, GetParam()), 3, [](std::string& b) { b[10] ^= 0x40; });
  EXPECT_EQ(error_of(verify(sig)), failed);
}

INSTANTIATE_TEST_SUITE_P(Modes, MinisignModes, testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Legacy" : "Prehashed"; });

// If this fails, minisign's two signature modes are mixed up: each line says which one it is.
TEST_F(MinisignTest, ModesAreTheOnesTheSignatureLineNames) {
  std::string prehashed = sign(key_, false), legacy = sign(key_, true);
  EXPECT_EQ(from_base64(lines_of(from_base64(prehashed))[1]).substr(0, 2), "ED");
  EXPECT_EQ(from_base64(lines_of(from_base64(legacy))[1]).substr(0, 2), "Ed");
  // Relabelling changes what the signature covers, so the file signature no longer holds.
  EXPECT_EQ(error_of(verify(edit_signature_line(prehashed, 1, [](std::string& b) { b[1] = 'd'; }))), failed);
  EXPECT_EQ(error_of(verify(edit_signature_line(legacy, 1, [](std::string& b) { b[1] = 'D'; }))), failed);
}

// How the parts reach the verification: hashed as they are given, read where they lie by the
// hashing thread, or in place for the first half and then given the other way (as when more bytes
// arrive than were announced).
enum class Feed { Given, InPlace, InPlaceThenGiven };

const char* name_of(Feed feed) {
  return feed == Feed::Given ? "given" : feed == Feed::InPlace ? "in place" : "in place, then given";
}

// The file cut into parts of `part` bytes as a download delivers it (0: one part), verified as it
// arrives.
std::expected<void, std::string> verify_in_parts(std::string_view public_key, std::string_view signature,
                                                 std::span<const std::uint8_t> file,
                                                 std::optional<std::string_view> version, std::size_t part,
                                                 Feed feed = Feed::Given) {
  UpdateVerification verification(public_key, signature);
  for (std::size_t at = 0; at < file.size(); at += part == 0 ? file.size() : part) {
    auto piece = file.subspan(at, std::min(part == 0 ? file.size() : part, file.size() - at));
    if (feed == Feed::InPlace || (feed == Feed::InPlaceThenGiven && at < file.size() / 2))
      verification.add_in_place(piece);
    else
      verification.add(piece);
  }
  return verification.finish(file, version);
}

struct ArrivalCase {
  const char* what;
  bool legacy;
  bool other_key;
  std::optional<std::size_t> flipped_byte;
  std::size_t bytes_cut;  // from the end
  const char* expected;
};

void PrintTo(const ArrivalCase& c, std::ostream* out) { *out << c.what; }

class VerificationAsTheFileArrives : public MinisignTest, public testing::WithParamInterface<ArrivalCase> {};

// If this fails, verifying the file while it downloads accepts or refuses other files than the
// check over the whole file does.
TEST_P(VerificationAsTheFileArrives, AgreesWithTheWholeFileCheck) {
  const auto& c = GetParam();
  const std::string signature = sign(c.other_key ? other_key_ : key_, c.legacy, "timestamp:1\tversion:1.2.0");
  auto file = data_;
  if (c.flipped_byte) file[*c.flipped_byte] ^= 0x01;
  file.resize(file.size() - c.bytes_cut);
  EXPECT_EQ(error_of(verify(signature, "1.2.0", file)), c.expected) << "whole file";
  for (std::size_t part : {std::size_t{1}, std::size_t{7}, std::size_t{16384}, std::size_t{65536}, std::size_t{0}})
    for (Feed feed : {Feed::Given, Feed::InPlace, Feed::InPlaceThenGiven})
      EXPECT_EQ(error_of(verify_in_parts(key_.public_base64(), signature, file, "1.2.0", part, feed)), c.expected)
          << "parts of " << part << " bytes, " << name_of(feed);
}

INSTANTIATE_TEST_SUITE_P(
    Table, VerificationAsTheFileArrives,
    testing::Values(ArrivalCase{"prehashed, the signed file", false, false, std::nullopt, 0, "accepted"},
                    ArrivalCase{"prehashed, another key", false, true, std::nullopt, 0, other_key},
                    ArrivalCase{"prehashed, first byte changed", false, false, 0, 0, failed},
                    ArrivalCase{"prehashed, last byte changed", false, false, 69999, 0, failed},
                    ArrivalCase{"prehashed, one byte short", false, false, std::nullopt, 1, failed},
                    ArrivalCase{"prehashed, half the file", false, false, std::nullopt, 35000, failed},
                    ArrivalCase{"legacy, the signed file", true, false, std::nullopt, 0, "accepted"},
                    ArrivalCase{"legacy, another key", true, true, std::nullopt, 0, other_key},
                    ArrivalCase{"legacy, first byte changed", true, false, 0, 0, failed},
                    ArrivalCase{"legacy, last byte changed", true, false, 69999, 0, failed},
                    ArrivalCase{"legacy, one byte short", true, false, std::nullopt, 1, failed},
                    ArrivalCase{"legacy, half the file", true, false, std::nullopt, 35000, failed}));

// If this fails, a fault of the key or the signature found before the download reads otherwise, or
// the announced version is not checked, when the file is verified as it arrives.
TEST_F(MinisignTest, VerificationAsTheFileArrivesGivesTheWholeFileTexts) {
  const std::string good = sign(key_, false, "version:1.2.0");
  struct Case {
    const char* what;
    std::string key;
    std::string signature;
  } cases[] = {
      {"signature of three lines", key_.public_base64(), edit_signature_text(good, [](auto& l) { l.pop_back(); })},
      {"signature not Base64", key_.public_base64(), "this is not base64!"},
      {"unknown algorithm", key_.public_base64(), edit_signature_line(good, 1, [](std::string& b) { b[1] = 'x'; })},
      {"key not Base64", "not a key", good},
      {"another version announced", key_.public_base64(), good},
  };
  for (const auto& c : cases) {
    const auto version = std::string(c.what) == "another version announced" ? "1.2.1" : "1.2.0";
    const auto whole = error_of(verify_update_signature(c.key, c.signature, data_, version));
    EXPECT_NE(whole, "accepted") << c.what;
    for (Feed feed : {Feed::Given, Feed::InPlace})
      EXPECT_EQ(error_of(verify_in_parts(c.key, c.signature, data_, version, 4096, feed)), whole)
          << c.what << ", " << name_of(feed);
  }
}

// If this fails, a file other than the one whose parts were hashed could pass as verified.
TEST_F(MinisignTest, AFileOfAnotherLengthThanItsPartsDoesNotVerify) {
  UpdateVerification verification(key_.public_base64(), sign(key_, false));
  verification.add(data().first(data_.size() / 2));
  EXPECT_EQ(error_of(verification.finish(data(), std::nullopt)), failed);
  UpdateVerification in_place(key_.public_base64(), sign(key_, false));
  in_place.add_in_place(data().first(data_.size() / 2));
  EXPECT_EQ(error_of(in_place.finish(data(), std::nullopt)), failed);
}

// If this fails, a part given in place is still read after settle returned, so a buffer that then
// moves (or is rewritten) changes what was hashed: the hash must stay the one of the bytes as
// they were.
TEST_F(MinisignTest, PartsGivenInPlaceAreReadBeforeSettleReturns) {
  UpdateVerification verification(key_.public_base64(), sign(key_, false));
  std::vector<std::uint8_t> buffer(data_.begin(), data_.end());
  verification.add_in_place(std::span<const std::uint8_t>(buffer).first(buffer.size() / 2));
  verification.settle();
  std::ranges::fill(std::span(buffer).first(buffer.size() / 2), 0);
  verification.add_in_place(std::span<const std::uint8_t>(data()).subspan(data_.size() / 2));
  EXPECT_EQ(error_of(verification.finish(data(), std::nullopt)), "accepted");
}

// If this fails, the rule checks the file part against the wrong bytes: a prehashed signature
// covers the file's BLAKE2b-512 hash, a legacy one the file itself.
TEST_F(MinisignTest, TheRuleChecksWhatEachFormSigns) {
  FileHash hash;
  hash.add(data());
  const auto file_hash = hash.finish();
  for (bool legacy : {false, true}) {
    auto decoded = decode_update_signature(key_.public_base64(), sign(key_, legacy));
    ASSERT_TRUE(decoded.has_value()) << decoded.error();
    EXPECT_EQ(decoded->prehashed, !legacy);
    const std::span<const std::uint8_t> signed_bytes = legacy ? data() : std::span<const std::uint8_t>(file_hash);
    const std::span<const std::uint8_t> other_bytes = legacy ? std::span<const std::uint8_t>(file_hash) : data();
    EXPECT_EQ(error_of(check_update_signature(*decoded, signed_bytes, std::nullopt)), "accepted") << legacy;
    EXPECT_EQ(error_of(check_update_signature(*decoded, other_bytes, std::nullopt)), failed) << legacy;
  }
}

// If this fails, the hash is not the unkeyed BLAKE2b-512 that minisign signs, or depends on how the
// file is cut.
TEST(FileHash, IsBlake2b512InAnyParts) {
  const std::string expected =
      "ba80a53f981c4d0d6a2797b69f12f6e94c212f14685ac4b74b12bb6fdbffa2d1"
      "7d87c5392aab792dc252d5de4533cc9518d38aa8dbf1925ab92386edd4009923";
  auto hex = [](const Blake2b512& hash) {
    std::string text(hash.size() * 2 + 1, '\0');
    sodium_bin2hex(text.data(), text.size(), hash.data(), hash.size());
    text.pop_back();
    return text;
  };
  const std::uint8_t abc[] = {'a', 'b', 'c'};
  FileHash whole, parts;
  whole.add(abc);
  parts.add(std::span(abc).first(1));
  parts.add({});
  parts.add(std::span(abc).subspan(1));
  EXPECT_EQ(parts.bytes(), 3u);
  EXPECT_EQ(hex(whole.finish()), expected);
  EXPECT_EQ(hex(parts.finish()), expected);
}

// If this fails, an empty update file cannot be verified like any other.
TEST_F(MinisignTest, VerifiesAnEmptyFile) {
  mh::test::write_text(dir_ / "empty.bin", "");
  for (bool legacy : {false, true}) {
    const auto signature = sign(key_, legacy, kSignedFor120, dir_ / "empty.bin");
    EXPECT_EQ(error_of(verify(signature, std::nullopt, {})), "accepted");
    EXPECT_EQ(error_of(verify_in_parts(key_.public_base64(), signature, {}, std::nullopt, 0)), "accepted");
  }
}

struct VersionCase {
  const char* trusted_comment;
  const char* announced;
  const char* expected;  // "accepted", "unversioned", or the signed version the mismatch text must quote
};

// Names the case by its comment (tabs shown as " | ", which test names cannot hold) and version.
void PrintTo(const VersionCase& c, std::ostream* out) {
  std::string comment = c.trusted_comment;
  for (std::size_t at; (at = comment.find('\t')) != std::string::npos;) comment.replace(at, 1, " | ");
  *out << "comment " << comment << " announced " << c.announced;
}

class SignedVersion : public MinisignTest, public testing::WithParamInterface<VersionCase> {};

// If this fails, a manifest may announce one version and deliver a file signed for another.
TEST_P(SignedVersion, FollowsTheVersionFieldOfTheTrustedComment) {
  const auto& c = GetParam();
  auto result = verify(sign(key_, false, c.trusted_comment), c.announced);
  if (std::string(c.expected) == "accepted") {
    EXPECT_EQ(error_of(result), "accepted") << c.trusted_comment;
  } else if (std::string(c.expected) == "unversioned") {
    EXPECT_EQ(error_of(result), mh::update::kUnversionedSignature) << c.trusted_comment;
  } else {
    EXPECT_EQ(error_of(result), std::string("The update was signed for version ") + c.expected +
                                    " but the update endpoint announced version " + c.announced +
                                    ". The endpoint response may have been tampered with to force installing a "
                                    "different release.")
        << c.trusted_comment;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, SignedVersion,
    testing::Values(VersionCase{"timestamp:1\tversion:1.2.0\tfile:app.msi", "1.2.0", "accepted"},
                    VersionCase{"timestamp:1\tversion:1.2.0\tfile:app.msi", "1.2.1", "1.2.0"},
                    VersionCase{"version:v1.2.0", "1.2.0", "accepted"},
                    VersionCase{"version:1.2.0", "vv1.2.0", "accepted"},
                    VersionCase{"version:1.2.0\tversion:9.9.9", "1.2.0", "accepted"},
                    VersionCase{"version:1.2.0\tversion:9.9.9", "9.9.9", "1.2.0"},
                    VersionCase{"version:1.2.0-rc.1", "1.2.0", "1.2.0-rc.1"},
                    VersionCase{"version:1.2.0+build.7", "1.2.0+build.8", "1.2.0+build.7"},
                    VersionCase{"version:nightly-7", "nightly-7", "accepted"},  // neither is a version: same text
                    VersionCase{"version:V1.2.0", "1.2.0", "V1.2.0"},
                    // A signature must name its version: else a gateway could serve any older file
                    // the key signed under the version it announces.
                    VersionCase{"version:", "1.2.0", "unversioned"},
                    VersionCase{"myversion:9.9.9\tfile:x", "1.2.0", "unversioned"},    // not a version field
                    VersionCase{"timestamp:1 version:9.9.9", "1.2.0", "unversioned"},  // fields are tab-separated
                    VersionCase{"timestamp:1\tfile:app.msi", "1.2.0", "unversioned"}));

// If this fails, the version rule stops the tool that verifies without an announced version, or
// that tool passes a signature that every copy refuses.
TEST_F(MinisignTest, WithoutAnAnnouncedVersionTheVersionFieldIsNotCompared) {
  EXPECT_EQ(error_of(verify(sign(key_, false, "version:9.9.9"))), "accepted");
  EXPECT_EQ(error_of(verify(sign(key_, false, "timestamp:1\tfile:app.msi"))), mh::update::kUnversionedSignature);
}

// If this fails, a gateway can bring a copy back to an older release the key once signed, however
// the manifest announces it.
TEST_F(MinisignTest, TheSignedVersionMustBeNewerThanTheRunningCopy) {
  const struct {
    const char* comment;
    std::optional<std::string_view> announced;
    const char* running;
    const char* expected;  // "accepted", "unversioned", "not newer" or "mismatch"
  } rows[] = {
      {"timestamp:1\tversion:1.2.0", "1.2.0", "1.1.3", "accepted"},
      {"timestamp:1\tversion:1.2.0", std::nullopt, "1.1.3", "accepted"},
      {"version:1.1.4-beta", std::nullopt, "1.1.3", "accepted"},
      {"version:v1.2.0", std::nullopt, "1.1.3", "accepted"},
      {"timestamp:1\tversion:1.1.3", std::nullopt, "1.1.3", "not newer"},  // the same release again
      {"timestamp:1\tversion:1.0.0", std::nullopt, "1.1.3", "not newer"},
      {"version:1.1.3-rc.1", std::nullopt, "1.1.3", "not newer"},
      {"version:1.1.3+build.9", std::nullopt, "1.1.3", "not newer"},  // build metadata ranks equal
      {"version:nightly-7", std::nullopt, "1.1.3", "not newer"},      // no version: newer than nothing
      // Older than the copy and unlike the announced version: the rollback is named first.
      {"timestamp:1\tversion:1.0.0", "1.2.0", "1.1.3", "not newer"},
      {"timestamp:1\tversion:1.2.1", "1.2.0", "1.1.3", "mismatch"},
      {"timestamp:1\tfile:moonharbor", "1.2.0", "1.1.3", "unversioned"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.comment) + " running " + row.running);
    const auto result = verify_update_signature(key_.public_base64(), sign(key_, false, row.comment), data(),
                                                row.announced, row.running);
    const std::string expected = row.expected;
    if (expected == "accepted") {
      EXPECT_EQ(error_of(result), "accepted");
    } else if (expected == "unversioned") {
      EXPECT_EQ(error_of(result), mh::update::kUnversionedSignature);
    } else if (expected == "not newer") {
      const std::string comment = row.comment;
      const std::string signed_text = comment.substr(comment.find("version:") + 8);
      EXPECT_EQ(error_of(result), mh::update::not_newer_text(signed_text, row.running));
      EXPECT_EQ(error_of(result), "Bản cập nhật được ký cho phiên bản " + signed_text +
                                      ", không mới hơn phiên bản đang chạy " + row.running +
                                      "; ứng dụng không cài lại bản cũ.");
    } else {
      EXPECT_TRUE(error_of(result).starts_with("The update was signed for version ")) << error_of(result);
    }
  }
}

// If this fails, damaged or foreign signature data is not reported as such.
TEST_F(MinisignTest, MalformedSignaturesGiveTheirTexts) {
  std::string good = sign(key_, false);
  struct Case {
    const char* what;
    std::string signature;
    const char* expected;
  } cases[] = {
      {"three lines", edit_signature_text(good, [](auto& l) { l.pop_back(); }), invalid_encoding},
      {"signature line cut short", edit_signature_line(good, 1, [](std::string& b) { b.pop_back(); }),
       invalid_encoding},
      {"signature line too long", edit_signature_line(good, 1, [](std::string& b) { b += 'x'; }), invalid_encoding},
      {"global signature cut short", edit_signature_line(good, 3, [](std::string& b) { b.resize(63); }),
       invalid_encoding},
      {"signature line not Base64", edit_signature_text(good, [](auto& l) { l[1][5] = '*'; }), invalid_encoding},
      {"no trusted comment prefix", edit_signature_text(good, [](auto& l) { l[2] = "trusted comment:x"; }),
       invalid_encoding},
      {"no untrusted comment", edit_signature_text(good, [](auto& l) { l[0] = "comment: x"; }), invalid_encoding},
      {"file cut in the middle", to_base64(from_base64(good).substr(0, 120)), invalid_encoding},
      {"empty", "", invalid_encoding},
      {"unknown algorithm", edit_signature_line(good, 1, [](std::string& b) { b[0] = 'X'; }), unsupported},
      {"unknown second letter", edit_signature_line(good, 1, [](std::string& b) { b[1] = 'x'; }), unsupported},
      {"not Base64", "this is not base64!", bad_base64},
      {"Base64 cut by one character", good.substr(0, good.size() - 1), bad_base64},
      {"Base64 of non-text", to_base64("untrusted comment: \xff\xfe\n"), not_text},
      {"Base64 of a cut UTF-8 sequence", to_base64(from_base64(good) + "\xc3"), not_text},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(verify(c.signature)), c.expected) << c.what;
}

// If this fails, a signature file saved with Windows line ends is refused.
TEST_F(MinisignTest, AcceptsCarriageReturnLineEnds) {
  auto lines = lines_of(from_base64(sign(key_, false, "version:1.2.0")));
  EXPECT_EQ(error_of(verify(to_base64(join_lines(lines, "\r\n")), "1.2.0")), "accepted");
}

// If this fails, a bad update key setting is not reported, or blamed on the signature.
TEST_F(MinisignTest, MalformedPublicKeysGiveTheirTexts) {
  std::string sig = sign(key_, false);
  std::string key_line = from_base64(lines_of(key_.public_file)[1]);
  ASSERT_EQ(key_line.size(), 42u);
  struct Case {
    const char* what;
    std::string key;
    const char* expected;
  } cases[] = {
      {"key line of 41 bytes", public_key_with_line(key_line.substr(0, 41)), invalid_encoding},
      {"key line of 43 bytes", public_key_with_line(key_line + "x"), invalid_encoding},
      {"no key line", to_base64(lines_of(key_.public_file)[0] + "\n"), invalid_encoding},
      {"not Base64", "not a key", invalid_encoding},
      {"the key line alone", lines_of(key_.public_file)[1], invalid_encoding},
      {"unknown algorithm", public_key_with_line("Xd" + key_line.substr(2)), unsupported},
      // Key errors come first: the signature below is broken too.
      {"bad key and bad signature", public_key_with_line(key_line.substr(0, 41)), invalid_encoding},
  };
  for (const auto& c : cases) {
    std::string signature = std::string(c.what) == "bad key and bad signature" ? "???" : sig;
    EXPECT_EQ(error_of(verify_update_signature(c.key, signature, data(), std::nullopt)), c.expected) << c.what;
  }
  EXPECT_EQ(
      error_of(verify_update_signature(public_key_with_line("ED" + key_line.substr(2)), sig, data(), std::nullopt)),
      "accepted")
      << "the key's algorithm may be written with a capital second letter";
}

// If this fails, the 152-character key setting a build carries is not what the verifier reads.
TEST_F(MinisignTest, PublicKeySettingIsThe152CharacterText) { EXPECT_EQ(key_.public_base64().size(), 152u); }

// If this fails, a release key whose id begins with zeros (minisign then writes a shorter comment
// line) would be refused although its key line is intact.
TEST_F(MinisignTest, TheUntrustedCommentOfTheKeyIsNotRead) {
  auto lines = lines_of(key_.public_file);
  std::string sig = sign(key_, false);
  for (std::string comment : {"untrusted comment: minisign public key 9C5BD605ADE7C2", "untrusted comment:"}) {
    lines.at(0) = comment;
    EXPECT_EQ(error_of(verify_update_signature(to_base64(join_lines(lines)), sig, data(), std::nullopt)), "accepted")
        << comment;
  }
}

}  // namespace
}  // namespace mh::update
