// Update signatures as a manifest delivers them. The first byte picks how the rest is read:
//   0: public-key text, signature text, file, announced version (Base64 texts as given);
//   1: the same with the key and signature files in the clear, Base64-encoded here, so mutations
//      reach the lines inside them;
//   2: trusted comment, file, announced version, signed here with a key made from a fixed seed,
//      so the checks behind a valid signature (the trusted-comment version rule) are reached too.
// Parts are separated by kPartSeparator; a missing announced version means none is given. A
// signature whose comment names no version never passes. Every verification is also made as the
// file arrives, in parts whose size the flags pick, and must give the same result.
#include <sodium.h>

#include <array>
#include <expected>
#include <optional>
#include <string>

#include "fuzz_support.h"
#include "lib/update/minisign.h"
#include "lib/update/semver.h"

namespace {

using mh::update::verify_update_signature;

std::string base64(std::string_view bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();  // the terminating NUL
  return out;
}

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

using Verified = std::expected<void, std::string>;

// The file verified as a download delivers it, in parts of `part` bytes, against the whole-file result.
Verified verify_both_ways(std::string_view key, std::string_view sig, std::string_view file,
                          std::optional<std::string_view> announced, std::size_t part) {
  const auto whole = verify_update_signature(key, sig, bytes_of(file), announced);
  mh::update::UpdateVerification arriving(key, sig);
  for (std::size_t at = 0; at < file.size(); at += part) arriving.add(bytes_of(file.substr(at, part)));
  const auto parted = arriving.finish(bytes_of(file), announced);
  FUZZ_CHECK(parted.has_value() == whole.has_value());
  if (!whole) FUZZ_CHECK(parted.error() == whole.error());
  return whole;
}

struct Signer {
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> public_key;
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret_key;
  std::string key_id = "\x11\x22\x33\x44\x55\x66\x77\x88";

  Signer() {
    FUZZ_CHECK(sodium_init() >= 0);
    std::array<unsigned char, crypto_sign_SEEDBYTES> seed;
    seed.fill(0x5A);
    crypto_sign_seed_keypair(public_key.data(), secret_key.data(), seed.data());
  }

  std::string public_key_base64() const {
    std::string line = "Ed" + key_id + std::string(reinterpret_cast<const char*>(public_key.data()), public_key.size());
    return base64("untrusted comment: minisign public key 8877665544332211\n" + base64(line) + "\n");
  }

  std::string sign(std::string_view bytes) const {
    std::string signature(crypto_sign_BYTES, '\0');
    crypto_sign_detached(reinterpret_cast<unsigned char*>(signature.data()), nullptr,
                         reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), secret_key.data());
    return signature;
  }

  std::string signature_base64(std::string_view file, std::string_view comment, bool prehashed,
                               std::string_view id) const {
    std::string signed_bytes(file);
    if (prehashed) {
      signed_bytes.assign(crypto_generichash_BYTES_MAX, '\0');
      crypto_generichash(reinterpret_cast<unsigned char*>(signed_bytes.data()), signed_bytes.size(),
                         reinterpret_cast<const unsigned char*>(file.data()), file.size(), nullptr, 0);
    }
    const std::string signature = sign(signed_bytes);
    const std::string global = sign(signature + std::string(comment));
    const std::string line = std::string(prehashed ? "ED" : "Ed") + std::string(id) + signature;
    return base64("untrusted comment: signature from minisign secret key\n" + base64(line) +
                  "\ntrusted comment: " + std::string(comment) + "\n" + base64(global) + "\n");
  }
};

const Signer& signer() {
  static const Signer s;
  return s;
}

// The comment texts for which the expected outcome is plain to state here.
bool printable_ascii(std::string_view text) {
  for (char c : text)
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  return true;
}

std::optional<std::string_view> first_version_field(std::string_view comment) {
  for (;;) {
    auto tab = comment.find('\t');
    std::string_view field = comment.substr(0, tab);
    if (field.starts_with("version:")) return field.substr(8);
    if (tab == std::string_view::npos) return std::nullopt;
    comment.remove_prefix(tab + 1);
  }
}

bool names_same_version(std::string_view signed_text, std::string_view announced) {
  auto a = mh::update::parse_semver(signed_text), b = mh::update::parse_semver(announced);
  return a && b ? mh::update::same_release(*a, *b) : signed_text == announced;
}

void signed_here(std::uint8_t flags, std::string_view comment, std::string_view file,
                 std::optional<std::string_view> announced) {
  const Signer& s = signer();
  const bool prehashed = flags & 1;
  const std::size_t part = 1 + (flags >> 1);
  const std::string key = s.public_key_base64();
  const std::string sig = s.signature_base64(file, comment, prehashed, s.key_id);
  const auto result = verify_both_ways(key, sig, file, announced, part);

  if (comment.find('\n') != std::string_view::npos) {
    // The comment's own line break cuts the file into other lines: never a valid signature.
    FUZZ_CHECK(!result);
  } else if (printable_ascii(comment)) {
    const auto version = first_version_field(comment);
    if (!version || version->empty()) {
      FUZZ_CHECK(!result && result.error() == mh::update::kUnversionedSignature);
    } else if (!announced || names_same_version(*version, *announced)) {
      FUZZ_CHECK(result);
    } else {
      FUZZ_CHECK(!result && result.error().starts_with("The update was signed for version "));
    }
  }

  // Whatever the comment, a changed file or a foreign key id never passes.
  if (!file.empty()) {
    std::string changed(file);
    changed[changed.size() / 2] ^= 0x01;
    const auto tampered = verify_both_ways(key, sig, changed, announced, part);
    FUZZ_CHECK(!tampered);
    if (result) FUZZ_CHECK(tampered.error() == "The signature verification failed");
  }
  std::string other_id = s.key_id;
  other_id[0] ^= 0x01;
  const auto foreign =
      verify_both_ways(key, s.signature_base64(file, comment, prehashed, other_id), file, announced, part);
  FUZZ_CHECK(!foreign);
  if (result) FUZZ_CHECK(foreign.error() == "The signature was created with a different key than the one provided");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t mode = data[0] % 3;
  const std::uint8_t flags = data[0] / 3;
  const std::string_view rest = mh::fuzz::as_text(data + 1, size - 1);

  if (mode == 2) {
    const auto parts = mh::fuzz::split_parts(rest, 3);
    const std::string_view file = parts.size() > 1 ? parts[1] : std::string_view{};
    const auto announced = parts.size() > 2 ? std::optional(parts[2]) : std::nullopt;
    signed_here(flags, parts[0], file, announced);
    return 0;
  }

  const auto parts = mh::fuzz::split_parts(rest, 4);
  const std::string_view key = parts[0];
  const std::string_view sig = parts.size() > 1 ? parts[1] : std::string_view{};
  const std::string_view file = parts.size() > 2 ? parts[2] : std::string_view{};
  const auto announced = parts.size() > 3 ? std::optional(parts[3]) : std::nullopt;
  const std::size_t part = 1 + flags;
  const auto result = mode == 1 ? verify_both_ways(base64(key), base64(sig), file, announced, part)
                                : verify_both_ways(key, sig, file, announced, part);
  if (!result) FUZZ_CHECK(!result.error().empty());
  return 0;
}
