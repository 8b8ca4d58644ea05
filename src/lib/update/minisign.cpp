/*
 * Decodes a minisign public key and signature, each a Base64-wrapped text file, and decides
 * whether an update may be installed. The parsers fill one DecodedSignature, and
 * check_update_signature then applies the whole rule: both Ed25519 checks first, then the version
 * named in the trusted comment. A prehashed signature is checked over the file's BLAKE2b-512 hash,
 * a legacy one over the file's bytes. UpdateVerification builds that hash while parts arrive,
 * either on the caller's thread or on a worker that shares the hash with it. The two take turns:
 * settle joins the worker before the caller touches the hash again, which also keeps the parts in
 * file order.
 */
#include "lib/update/minisign.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <tuple>
#include <vector>

#include "lib/text/utf8.h"
#include "lib/update/semver.h"

namespace mh::update {
namespace {

constexpr std::string_view invalid_encoding = "Invalid encoding in minisign data";
constexpr std::string_view unsupported_algorithm = "This signature algorithm is not supported by this implementation";
// Used only when the outer Base64 of the signature fails; a bad line inside the decoded file gives
// invalid_encoding instead.
constexpr std::string_view invalid_base64 = "Invalid Base64 in the update signature";
constexpr std::string_view not_signature_text =
    "Failed to decode the update signature: it must be the content of a minisign signature file";
constexpr std::string_view verification_failed = "The signature verification failed";
constexpr std::string_view different_key = "The signature was created with a different key than the one provided";

constexpr std::string_view untrusted_prefix = "untrusted comment:";
// The space at the end belongs to the prefix: the signed comment starts right after it, and one
// byte more or less would make the global signature fail.
constexpr std::string_view trusted_prefix = "trusted comment: ";
constexpr std::string_view version_prefix = "version:";

// The header has its own sizes, so that it need not include sodium.h. The libsodium calls below
// take bare pointers to these arrays, so a size that differed would make them read or write past
// the end.
static_assert(kEd25519PublicKeyBytes == crypto_sign_PUBLICKEYBYTES && kEd25519SignatureBytes == crypto_sign_BYTES);
static_assert(std::tuple_size_v<Blake2b512> == crypto_generichash_BYTES_MAX);

constexpr std::size_t algorithm_bytes = 2;
constexpr std::size_t key_id_bytes = 8;
// 2 + 8 + 32 = 42 bytes for the key line; the signature line is 2 + 8 + 64 = 74.
constexpr std::size_t public_key_line_bytes = algorithm_bytes + key_id_bytes + crypto_sign_PUBLICKEYBYTES;
constexpr std::size_t signature_line_bytes = algorithm_bytes + key_id_bytes + crypto_sign_BYTES;

bool sodium_ready() {
  // The static runs sodium_init once, even with several threads calling. It returns 1 when the
  // library was already initialised, so only a negative value is a failure.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// Strict decoding in the standard alphabet with padding; no character is skipped, so even a
// newline at the end is refused. Empty text decodes to no bytes, which the parsers then refuse
// because there are too few lines.
std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
  // Room for every full group of four characters, plus three bytes for an incomplete one: 56
  // characters give 45 bytes of room, of which a key line uses 42.
  std::vector<std::uint8_t> bytes(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  const char* end = nullptr;
  // Given an `end` pointer, sodium_base642bin reports success even when it stops at a foreign
  // character, so the text counts as valid only if `end` reached its last byte.
  if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  bytes.resize(length);
  return bytes;
}

// A line of a minisign file that must decode to exactly `size` bytes.
std::optional<std::vector<std::uint8_t>> decode_line(std::string_view line, std::size_t size) {
  auto bytes = decode_base64(line);
  if (!bytes || bytes->size() != size) return std::nullopt;
  return bytes;
}

// Lines as a minisign file writes them; a CR before the LF is tolerated.
std::vector<std::string_view> split_lines(std::string_view text) {
  // The returned lines are views into `text`, so the decoded file must outlive them. A final LF
  // adds no empty line: "a\nb\n" gives two lines, as does "a\nb".
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// Needs at + N <= in.size() and does not check it. The callers meet this by passing lines from
// decode_line, whose size is exact: the key at offset 10 takes 32 of 42 bytes.
template <std::size_t N>
void copy_into(std::array<std::uint8_t, N>& out, const std::vector<std::uint8_t>& in, std::size_t at) {
  std::copy_n(in.begin() + static_cast<std::ptrdiff_t>(at), N, out.begin());
}

// The key's id and Ed25519 key, into `out`.
std::expected<void, std::string> parse_public_key(std::string_view base64, DecodedSignature& out) {
  // There are two layers of Base64: the outer one wraps the whole key file, and the file's second
  // line is Base64 again.
  auto file = decode_base64(base64);
  if (!file) return std::unexpected(std::string(invalid_encoding));
  std::string_view text(reinterpret_cast<const char*>(file->data()), file->size());
  auto lines = split_lines(text);
  if (lines.size() < 2 || !lines[0].starts_with(untrusted_prefix))
    return std::unexpected(std::string(invalid_encoding));
  auto line = decode_line(lines[1], public_key_line_bytes);
  if (!line) return std::unexpected(std::string(invalid_encoding));
  // Both spellings are accepted for the key; whether the file was prehashed is read from the
  // signature's letters alone.
  if ((*line)[0] != 'E' || ((*line)[1] != 'd' && (*line)[1] != 'D'))
    return std::unexpected(std::string(unsupported_algorithm));
  copy_into(out.key_id, *line, algorithm_bytes);
  copy_into(out.public_key, *line, algorithm_bytes + key_id_bytes);
  return {};
}

// The signature's form, key id, signatures and trusted comment, into `out`; its key id is
// returned, to be compared with the key's.
std::expected<KeyId, std::string> parse_signature(std::string_view base64, DecodedSignature& out) {
  auto file = decode_base64(base64);
  if (!file) return std::unexpected(std::string(invalid_base64));
  std::string_view text(reinterpret_cast<const char*>(file->data()), file->size());
  // The trusted comment can end up in error texts shown to the user, so text that is not UTF-8 is
  // refused before any of it is kept.
  if (!text::is_utf8(text)) return std::unexpected(std::string(not_signature_text));

  auto lines = split_lines(text);
  if (lines.size() < 4 || !lines[0].starts_with(untrusted_prefix))
    return std::unexpected(std::string(invalid_encoding));
  auto signature_line = decode_line(lines[1], signature_line_bytes);
  if (!signature_line || !lines[2].starts_with(trusted_prefix)) return std::unexpected(std::string(invalid_encoding));
  auto global_line = decode_line(lines[3], crypto_sign_BYTES);
  if (!global_line) return std::unexpected(std::string(invalid_encoding));

  const auto& bytes = *signature_line;
  if (bytes[0] != 'E' || (bytes[1] != 'd' && bytes[1] != 'D'))
    return std::unexpected(std::string(unsupported_algorithm));
  // This flag selects what the caller must pass as signed_bytes: the hash when true, the file
  // itself when false.
  out.prehashed = bytes[1] == 'D';
  // Kept apart from out.key_id, which already holds the key's own id; writing it there would make
  // the comparison in decode_update_signature compare an id with itself.
  KeyId key_id;
  copy_into(key_id, bytes, algorithm_bytes);
  copy_into(out.signature, bytes, algorithm_bytes + key_id_bytes);
  // Copied, because the line is a view into `file`, which is gone when this function returns.
  out.trusted_comment = std::string(lines[2].substr(trusted_prefix.size()));
  copy_into(out.global_signature, *global_line, 0);
  return key_id;
}

// The global signature covers the 64 signature bytes followed by the comment without its prefix,
// so a 20-byte comment makes 84 signed bytes. This binds the comment to this one signature: a
// comment taken from another signature file does not verify here.
bool verify_trusted_comment(const DecodedSignature& decoded) {
  std::vector<std::uint8_t> signed_part(decoded.signature.begin(), decoded.signature.end());
  signed_part.insert(signed_part.end(), decoded.trusted_comment.begin(), decoded.trusted_comment.end());
  return crypto_sign_verify_detached(decoded.global_signature.data(), signed_part.data(), signed_part.size(),
                                     decoded.public_key.data()) == 0;
}

// The comment's fields are separated by tabs and the first match wins:
// "timestamp:1\tversion:1.2.0" gives "1.2.0". A bare "version:" gives an empty view rather than
// nullopt, so callers must test for both. The view points into `comment`.
std::optional<std::string_view> signed_version(std::string_view comment) {
  for (std::size_t start = 0; start <= comment.size();) {
    std::size_t end = comment.find('\t', start);
    std::string_view field = comment.substr(start, end == std::string_view::npos ? end : end - start);
    if (field.starts_with(version_prefix)) return field.substr(version_prefix.size());
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return std::nullopt;
}

// When either text is no semantic version, only identical texts match.
bool names_same_version(std::string_view signed_text, std::string_view announced) {
  auto a = parse_semver(signed_text), b = parse_semver(announced);
  if (a && b) return same_release(*a, *b);
  return signed_text == announced;
}

// A signed text that is no semantic version is newer than nothing.
bool is_newer(std::string_view signed_text, std::string_view running) {
  // The comparison is strict, so the running version itself is not newer; a running version that
  // does not parse also gives false.
  auto a = parse_semver(signed_text), b = parse_semver(running);
  return a && b && compare_semver(*a, *b) > 0;
}

}  // namespace

std::string not_newer_text(std::string_view signed_version, std::string_view running_version) {
  return "Bản cập nhật được ký cho phiên bản " + std::string(signed_version) + ", không mới hơn phiên bản đang chạy " +
         std::string(running_version) + "; ứng dụng không cài lại bản cũ.";
}

std::expected<DecodedSignature, std::string> decode_update_signature(std::string_view public_key_base64,
                                                                     std::string_view signature_base64) {
  if (!sodium_ready()) return std::unexpected("libsodium could not be initialised");
  DecodedSignature decoded{};
  // The key is parsed before the signature because the first fault found is the one reported.
  if (auto key = parse_public_key(public_key_base64, decoded); !key) return std::unexpected(key.error());
  auto key_id = parse_signature(signature_base64, decoded);
  if (!key_id) return std::unexpected(key_id.error());
  // The ids only give a clearer message for a wrong key; whether the signature is valid is decided
  // by the Ed25519 check against the public key.
  if (*key_id != decoded.key_id) return std::unexpected(std::string(different_key));
  return decoded;
}

std::expected<void, std::string> check_update_signature(const DecodedSignature& decoded,
                                                        std::span<const std::uint8_t> signed_bytes,
                                                        std::optional<std::string_view> announced_version,
                                                        std::optional<std::string_view> running_version) {
  // Both signatures must hold, and a failure of either gives the same text.
  if (crypto_sign_verify_detached(decoded.signature.data(), signed_bytes.data(), signed_bytes.size(),
                                  decoded.public_key.data()) != 0 ||
      !verify_trusted_comment(decoded))
    return std::unexpected(std::string(verification_failed));

  // The trusted comment is authenticated only now, so only now may it decide anything.
  const auto version = signed_version(decoded.trusted_comment);
  if (!version || version->empty()) return std::unexpected(std::string(kUnversionedSignature));
  // Tested before the announced version: signed 1.2.0 and announced 1.2.0 is still refused while
  // 1.3.0 is running.
  if (running_version && !is_newer(*version, *running_version))
    return std::unexpected(not_newer_text(*version, *running_version));
  if (announced_version && !names_same_version(*version, *announced_version))
    return std::unexpected("The update was signed for version " + std::string(*version) +
                           " but the update endpoint announced version " + std::string(*announced_version) +
                           ". The endpoint response may have been tampered with to force installing a "
                           "different release.");
  return {};
}

struct FileHash::State {
  crypto_generichash_state blake2b;
};

FileHash::FileHash() : state_(std::make_unique<State>()) {
  // Initialising the library picks the fastest BLAKE2b code for this processor.
  (void)sodium_ready();
  crypto_generichash_init(&state_->blake2b, nullptr, 0, crypto_generichash_BYTES_MAX);
}

// Defined here because unique_ptr needs the complete State to destroy it. A moved-from FileHash
// has no state, so it must not be given parts or finished.
FileHash::~FileHash() = default;
FileHash::FileHash(FileHash&&) noexcept = default;
FileHash& FileHash::operator=(FileHash&&) noexcept = default;

void FileHash::add(std::span<const std::uint8_t> part) {
  crypto_generichash_update(&state_->blake2b, part.data(), part.size());
  // The running length lets UpdateVerification::finish compare the parts with the file it is
  // given.
  bytes_ += part.size();
}

Blake2b512 FileHash::finish() {
  Blake2b512 hash;
  crypto_generichash_final(&state_->blake2b, hash.data(), hash.size());
  return hash;
}

std::expected<void, std::string> verify_update_signature(std::string_view public_key_base64,
                                                         std::string_view signature_base64,
                                                         std::span<const std::uint8_t> data,
                                                         std::optional<std::string_view> announced_version,
                                                         std::optional<std::string_view> running_version) {
  auto decoded = decode_update_signature(public_key_base64, signature_base64);
  if (!decoded) return std::unexpected(decoded.error());
  if (!decoded->prehashed) return check_update_signature(*decoded, data, announced_version, running_version);
  FileHash hash;
  hash.add(data);
  // The temporary hash lives until the end of this full expression, so the span made from it is
  // valid for the whole check.
  return check_update_signature(*decoded, hash.finish(), announced_version, running_version);
}

struct UpdateVerification::Behind {
  std::mutex mutex;
  std::condition_variable wake;
  std::vector<std::span<const std::uint8_t>> parts;  // given, not yet taken by the thread
  bool idle = false;                                 // the thread waits for parts
  bool closing = false;                              // no more parts: hash what is left and end
  std::thread thread;

  // The worker's loop. It takes all waiting parts in one swap and hashes them without the lock, so
  // add_in_place is never held up by hashing. It returns only when `parts` is empty, so parts
  // queued before `closing` was set are still hashed.
  void run(FileHash& hash) {
    std::vector<std::span<const std::uint8_t>> taken;
    for (;;) {
      {
        std::unique_lock lock(mutex);
        // Set and cleared under the lock, so add_in_place sees true only while the worker is
        // inside wait. If it sees false, the worker will test `parts` again before it sleeps, and
        // no wake-up is lost.
        idle = true;
        wake.wait(lock, [&] { return !parts.empty() || closing; });
        idle = false;
        if (parts.empty()) return;
        taken.swap(parts);
      }
      for (auto part : taken) hash.add(part);
      taken.clear();
    }
  }
};

UpdateVerification::UpdateVerification(std::string_view public_key_base64, std::string_view signature_base64)
    : decoded_(decode_update_signature(public_key_base64, signature_base64)) {
  // hash_ stays empty after a decoding fault and for a legacy signature; add and add_in_place then
  // do nothing, and finish does the rest.
  if (decoded_ && decoded_->prehashed) hash_.emplace();
}

// The worker refers to hash_ and Behind and must end before they do; destroying a std::thread that
// is still joinable would also terminate the process.
UpdateVerification::~UpdateVerification() { settle(); }

void UpdateVerification::add(std::span<const std::uint8_t> part) {
  if (!hash_) return;
  settle();  // the parts before this one come first
  hash_->add(part);
}

void UpdateVerification::add_in_place(std::span<const std::uint8_t> part) {
  if (!hash_) return;
  if (!behind_) {
    auto behind = std::make_unique<Behind>();
    try {
      // The worker keeps plain references. Moving the unique_ptr below leaves Behind at the same
      // address, and this class cannot be copied or moved, so hash_ stays in place too.
      behind->thread = std::thread([&b = *behind, &hash = *hash_] { b.run(hash); });
    } catch (const std::system_error&) {
      // No worker exists at this point, so hashing here keeps the order; behind_ stays empty and
      // the next part tries again to start a thread.
      hash_->add(part);
      return;
    }
    behind_ = std::move(behind);
  }
  bool wake;
  {
    std::lock_guard lock(behind_->mutex);
    behind_->parts.push_back(part);
    wake = behind_->idle;
  }
  // Waking only a waiting thread keeps a download of many small parts from paying a system call
  // for each one.
  if (wake) behind_->wake.notify_one();
}

// Ends the worker rather than pausing it. The hash state lives on in hash_, so a later
// add_in_place starts a new worker that continues from there.
void UpdateVerification::settle() {
  if (!behind_) return;
  {
    std::lock_guard lock(behind_->mutex);
    // Changed under the lock so that the worker cannot miss it between testing its condition and
    // going to sleep. The lock must be released before join, since the worker needs it to finish.
    behind_->closing = true;
  }
  behind_->wake.notify_one();
  behind_->thread.join();
  behind_.reset();
}

std::expected<void, std::string> UpdateVerification::finish(std::span<const std::uint8_t> file,
                                                            std::optional<std::string_view> announced_version,
                                                            std::optional<std::string_view> running_version) {
  settle();
  if (!decoded_) return std::unexpected(decoded_.error());
  if (!hash_) return check_update_signature(*decoded_, file, announced_version, running_version);
  // Parts totalling 90 bytes against a file of 100 are refused before the hash is finished, as is
  // any non-empty file when no part was added.
  if (hash_->bytes() != file.size()) return std::unexpected(std::string(verification_failed));
  return check_update_signature(*decoded_, hash_->finish(), announced_version, running_version);
}

}  // namespace mh::update
