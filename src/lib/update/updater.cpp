#include "lib/update/updater.h"

#include <algorithm>
#include <utility>

#include "lib/runtime/prefault.h"
#include "lib/update/address.h"
#include "lib/update/minisign.h"
#include "lib/update/semver.h"

namespace mh::update {
namespace {

// How far ahead of the download its room is backed: far enough that the writer never waits for a
// page, and no more memory than a lying length can make the client hold beyond the bytes it sent.
constexpr std::size_t kPrefaultLead = 64u << 20;

bool is_success(long status) { return status >= 200 && status <= 299; }

// An unlisted status gives an empty view, which status_with_reason takes as "print the number
// alone". The views point at string literals, so they stay valid after the return.
std::string_view reason_phrase(long status) {
  switch (status) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 102:
      return "Processing";
    case 103:
      return "Early Hints";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 203:
      return "Non-Authoritative Information";
    case 204:
      return "No Content";
    case 205:
      return "Reset Content";
    case 206:
      return "Partial Content";
    case 207:
      return "Multi-Status";
    case 208:
      return "Already Reported";
    case 226:
      return "IM Used";
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 305:
      return "Use Proxy";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 407:
      return "Proxy Authentication Required";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Payload Too Large";
    case 414:
      return "URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 418:
      return "I'm a teapot";
    case 421:
      return "Misdirected Request";
    case 422:
      return "Unprocessable Entity";
    case 423:
      return "Locked";
    case 424:
      return "Failed Dependency";
    case 425:
      return "Too Early";
    case 426:
      return "Upgrade Required";
    case 428:
      return "Precondition Required";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 451:
      return "Unavailable For Legal Reasons";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    case 506:
      return "Variant Also Negotiates";
    case 507:
      return "Insufficient Storage";
    case 508:
      return "Loop Detected";
    case 510:
      return "Not Extended";
    case 511:
      return "Network Authentication Required";
    default:
      return {};
  }
}

// An address from which no scheme can be read counts as not https.
bool uses_https(const std::string& url) {
  auto scheme = url_scheme(url);
  return scheme && *scheme == "https";
}

platform::HttpRequest request(const UpdaterConfig& config, std::string url, std::string accept) {
  return platform::HttpRequest{std::move(url), {{"Accept", std::move(accept)}}, config.timeout};
}

}  // namespace

UpdaterConfig updater_config(const manifest::UpdateSettings& settings, std::string_view current_version) {
  UpdaterConfig config;
  // An empty setting leaves the list empty, so build_updater reports a missing endpoint instead of
  // a request being made to an empty address.
  if (!settings.endpoint.empty()) config.endpoints.push_back(settings.endpoint);
  config.public_key = settings.public_key;
  config.current_version = std::string(current_version);
  return config;
}

std::expected<void, std::string> set_endpoints(UpdaterConfig& config, std::vector<std::string> endpoints) {
  // The whole list is checked before anything is moved, so a refused call leaves the configuration
  // as it was. An empty list passes here and is refused by build_updater.
  if (!std::ranges::all_of(endpoints, uses_https)) return std::unexpected(std::string(kSecureProtocolRequired));
  config.endpoints = std::move(endpoints);
  return {};
}

// The order is a preference: the key for the package type comes first, so its entry wins over the
// general one when a manifest has both.
std::vector<std::string> default_entry_keys(platform::PackageType package_type, std::string_view prefix) {
  const std::string base(prefix);
  if (package_type == platform::PackageType::Nsis) return {base + "-nsis", base};
  if (package_type == platform::PackageType::Msi) return {base + "-msi", base};
  return {base};
}

std::string status_with_reason(long status) {
  auto reason = reason_phrase(status);
  return reason.empty() ? std::to_string(status) : std::to_string(status) + " " + std::string(reason);
}

std::expected<Updater, std::string> build_updater(UpdaterConfig config, platform::HttpClient& http,
                                                  platform::PackageType package_type,
                                                  std::string_view entry_key_prefix) {
  if (!parse_semver(config.current_version))
    return std::unexpected("the application version `" + config.current_version + "` is not a semantic version");
  if (config.endpoints.empty()) return std::unexpected(std::string("no updater endpoint is configured"));
  // A configured key replaces the default list entirely, with no fallback to the bare prefix. The
  // keys must be worked out before the next statement moves config away.
  auto keys = config.entry_key ? std::vector<std::string>{*config.entry_key}
                               : default_entry_keys(package_type, entry_key_prefix);
  // The Updater keeps a pointer to http, so the client has to outlive it.
  return Updater(std::move(config), std::move(keys), http);
}

// Endpoints are tried in order, and only a failed request or a non-2xx status moves on to the
// next. The first 2xx answer is final, even when its manifest is too large or unreadable. If none
// answers so, the error is the last endpoint's.
std::expected<std::optional<UpdateOffer>, std::string> Updater::check() {
  std::string failure = "Could not fetch a valid release JSON from the remote";
  for (const auto& endpoint : config_.endpoints) {
    std::string body;
    bool too_large = false;
    auto manifest_request = request(config_, endpoint, "application/json");
    manifest_request.followed = true;  // the file usually comes from the same server
    auto head = http_->get(
        manifest_request,
        [&](const platform::HttpHead& h) {
          // A missing content length compares as less than the cap, so such an answer passes here
          // and is bounded chunk by chunk below.
          too_large = is_success(h.status) && h.content_length > config_.max_manifest_bytes;
          return is_success(h.status) && !too_large;
        },
        [&](std::span<const std::uint8_t> chunk) {
          // Comparing with the room left cannot wrap, since body never grows past the cap. With a
          // cap of 1048576 and 1048000 bytes held, 576 are left, so a chunk of 600 stops the
          // transfer and none of it is stored.
          too_large = chunk.size() > config_.max_manifest_bytes - body.size();
          if (!too_large) body.append(chunk.begin(), chunk.end());
          return !too_large;
        });
    if (!head) {
      failure = head.error();
      continue;
    }
    if (head->status == 204) return std::nullopt;
    if (!is_success(head->status)) {
      failure = "Could not fetch a valid release JSON from the remote";
      continue;
    }
    if (too_large) return std::unexpected(std::string(kManifestTooLarge));
    auto offer = read_update_manifest(body, config_.current_version, keys_);
    // Only a real offer has an address to check; a parse error or "no newer version" goes through
    // unchanged.
    if (offer && *offer && !uses_https((*offer)->url)) return std::unexpected(std::string(kSecureProtocolRequired));
    return offer;
  }
  return std::unexpected(failure);
}

std::expected<std::vector<std::uint8_t>, std::string> Updater::download(const UpdateOffer& offer,
                                                                        const ChunkHandler& on_chunk,
                                                                        const FinishHandler& on_finish) {
  std::vector<std::uint8_t> file;
  std::optional<std::uint64_t> announced;
  bool too_large = false;
  // The signature is decoded before the first byte, so that a prehashed one is hashed as the
  // bytes arrive and only its Ed25519 checks are left once the last one is in.
  UpdateVerification verification(config_.public_key, offer.signature);
  // While the file fits the room reserved for its announced length, its bytes never move: they
  // are hashed where they lie, on another thread, while the next ones arrive.
  bool in_place = false;
  // The reserved room's pages are backed ahead of the bytes, on a thread of its own.
  std::optional<runtime::PrefaultAhead> prefault;
  auto head = http_->get(
      request(config_, offer.url, "application/octet-stream"),
      [&](const platform::HttpHead& h) {
        announced = h.content_length;
        too_large = is_success(h.status) && announced > config_.max_download_bytes;
        // One allocation for the announced length keeps the whole file in one copy instead of the
        // old and new buffers of a doubling vector. The cap bounds what a lying length can claim
        // before any byte has arrived; the room is only written (and on Linux only backed by
        // memory) as bytes come in.
        if (is_success(h.status) && announced && !too_large) {
          prefault.reset();  // it must not touch a room the reservation may free
          file.reserve(*announced);
          in_place = true;
          prefault.emplace(std::span(file.data(), file.capacity()), kPrefaultLead);
        }
        return is_success(h.status) && !too_large;
      },
      [&](std::span<const std::uint8_t> chunk) {
        too_large = chunk.size() > config_.max_download_bytes - file.size();
        if (too_large) return false;
        if (in_place && chunk.size() > file.capacity() - file.size()) {
          // More than announced: the buffer is about to move, so the hash catches up first and
          // nothing touches the old room any more.
          verification.settle();
          prefault.reset();
          in_place = false;
        }
        const auto at = file.size();
        file.insert(file.end(), chunk.begin(), chunk.end());
        if (prefault) prefault->written_up_to(file.size());
        if (in_place)
          verification.add_in_place(std::span(file).subspan(at));
        else
          verification.add(chunk);
        on_chunk(chunk.size(), announced);
        return true;
      });
  prefault.reset();
  if (!head) return std::unexpected(head.error());
  if (!is_success(head->status))
    return std::unexpected("`Download request failed with status: " + status_with_reason(head->status) + "`");
  if (too_large) return std::unexpected(std::string(kDownloadTooLarge));
  on_finish();
  auto verified = verification.finish(file, offer.version, config_.current_version);
  if (!verified) return std::unexpected(verified.error());
  return file;
}

}  // namespace mh::update
