#pragma once
// The HTTP client the updater fetches its manifest and files with. One narrow seam: a GET that
// streams the body to a handler, so tests drive the update stages without a network.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace mh::platform {

struct HttpRequest {
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  // The whole request, body included, must complete within this time.
  std::chrono::milliseconds timeout{std::chrono::seconds{180}};
  // Another request to the same server follows at once (a file after its manifest): the client may
  // keep the connection open for it. Otherwise the connection ends with the request, so a server
  // never waits on a client that is done with it.
  bool followed = false;
};

struct HttpHead {
  long status = 0;
  // Only a Content-Length whose value is a valid unsigned decimal number; nullopt otherwise.
  std::optional<std::uint64_t> content_length;
};

// Called once with the final response's head (after redirects), before the first chunk. Returning
// false stops the transfer: the body is not wanted.
using HttpHeadHandler = std::function<bool(const HttpHead&)>;
// Called with each part of the body as it arrives. Returning false stops the transfer there (the
// caller has seen enough, for example more than it will hold); get() then ends with the head.
using HttpChunkHandler = std::function<bool(std::span<const std::uint8_t>)>;

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // A GET. Redirects are followed to https addresses only; TLS certificates are always verified.
  // Ends with the head once the whole body arrived (or a handler stopped it); the error is
  // the client's own failure text (transport, TLS, time limit, refused redirect).
  // Handlers run on the calling thread; exceptions must not leave them.
  virtual std::expected<HttpHead, std::string> get(const HttpRequest& request, const HttpHeadHandler& on_head,
                                                   const HttpChunkHandler& on_chunk) = 0;
};

// The libcurl client of this machine; it trusts the system's certificate authorities (and, in a
// test build, the build's extra CA file).
HttpClient& system_http_client();

}  // namespace mh::platform
