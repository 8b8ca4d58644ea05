#pragma once
// Verification of an update file against a minisign signature made with the update key, over the
// whole file at once or over the file as it arrives.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace mh::update {

inline constexpr std::size_t kEd25519PublicKeyBytes = 32;
inline constexpr std::size_t kEd25519SignatureBytes = 64;

using KeyId = std::array<std::uint8_t, 8>;
using Blake2b512 = std::array<std::uint8_t, 64>;

// The update key and a signature made with it, decoded; nothing of the file is needed for this.
struct DecodedSignature {
  KeyId key_id;
  std::array<std::uint8_t, kEd25519PublicKeyBytes> public_key;
  bool prehashed;  // "ED": the signature covers the BLAKE2b-512 hash of the file; "Ed": the file
  std::array<std::uint8_t, kEd25519SignatureBytes> signature;
  std::string trusted_comment;
  std::array<std::uint8_t, kEd25519SignatureBytes> global_signature;
};

// public_key_base64: Base64 of the two-line minisign public-key file (the update setting).
// signature_base64: Base64 of the four-line minisign signature file (a manifest's `signature`).
// Faults of the key come first, then those of the signature, then a signature by another key.
std::expected<DecodedSignature, std::string> decode_update_signature(std::string_view public_key_base64,
                                                                     std::string_view signature_base64);

// What the signed version is held to, once the signature verified. Every signature must name
// the version it was made for (the first "version:" field of the trusted comment): a signature
// without one would let a gateway serve any older file signed by the release key under the
// version it announces.
inline constexpr std::string_view kUnversionedSignature =
    "Chữ ký số của bản cập nhật không ghi phiên bản (không có trường \"version:\" trong trusted "
    "comment), nên bản cập nhật bị từ chối.";
// The text for a signed version that is not newer than the running copy's (a rollback).
std::string not_newer_text(std::string_view signed_version, std::string_view running_version);

// The verification rule. signed_bytes: what the signature's file part covers, the file itself
// ("Ed") or its BLAKE2b-512 hash ("ED"). The trusted comment must name a version, not an empty
// one (else kUnversionedSignature). running_version: the copy's own; when given, the signed
// version must be a semantic version newer than it (else not_newer_text). announced_version: the
// manifest's version; when given, the signed version must name the same release (see
// same_release in semver.h), else its text exactly. The error is the cause text a user sees after
// the update run's prefix.
std::expected<void, std::string> check_update_signature(const DecodedSignature& decoded,
                                                        std::span<const std::uint8_t> signed_bytes,
                                                        std::optional<std::string_view> announced_version,
                                                        std::optional<std::string_view> running_version = std::nullopt);

// The unkeyed BLAKE2b-512 hash that a prehashed signature covers, taken part by part.
class FileHash {
 public:
  FileHash();
  ~FileHash();
  FileHash(FileHash&&) noexcept;
  FileHash& operator=(FileHash&&) noexcept;

  void add(std::span<const std::uint8_t> part);
  // Once, after the last part.
  Blake2b512 finish();
  std::uint64_t bytes() const { return bytes_; }

 private:
  struct State;  // libsodium's, which this header does not need to see
  std::unique_ptr<State> state_;
  std::uint64_t bytes_ = 0;
};

// The whole downloaded file at once; it is read in place, never copied.
std::expected<void, std::string> verify_update_signature(
    std::string_view public_key_base64, std::string_view signature_base64, std::span<const std::uint8_t> data,
    std::optional<std::string_view> announced_version, std::optional<std::string_view> running_version = std::nullopt);

// The same verification over a file that arrives in parts. The key and the signature are decoded
// first, so a prehashed signature has its hash grow with every part and, once the last byte is in,
// only the two Ed25519 checks remain; a legacy signature covers the file itself and is checked over
// the whole file at the end. A fault of the key or the signature is reported by finish, after the
// file, as verify_update_signature reports it, and every result is the one it gives.
class UpdateVerification {
 public:
  UpdateVerification(std::string_view public_key_base64, std::string_view signature_base64);
  ~UpdateVerification();
  // A part given in place is read by another thread; the object stays where it was made.
  UpdateVerification(const UpdateVerification&) = delete;
  UpdateVerification& operator=(const UpdateVerification&) = delete;

  // The next part of the file, hashed before add returns.
  void add(std::span<const std::uint8_t> part);
  // The next part of the file, read where it lies: the bytes must stay there unchanged until
  // settle or finish returns. A prehashed signature's hash takes them on a thread of its own, so
  // the caller goes on receiving while they are hashed (hashed at once if no thread can be had).
  void add_in_place(std::span<const std::uint8_t> part);
  // Returns once every part given so far is hashed; parts given in place may move after it.
  void settle();
  // file: the whole file, every part given to add in order. A file of another length than the
  // parts is not the one that was hashed and does not verify.
  std::expected<void, std::string> finish(std::span<const std::uint8_t> file,
                                          std::optional<std::string_view> announced_version,
                                          std::optional<std::string_view> running_version = std::nullopt);

 private:
  struct Behind;  // the hashing thread and the parts it has still to read

  std::expected<DecodedSignature, std::string> decoded_;
  std::optional<FileHash> hash_;  // prehashed signatures only
  std::unique_ptr<Behind> behind_;
};

}  // namespace mh::update
