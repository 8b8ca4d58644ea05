#include "platform/posix/http_curl.h"

#include <curl/curl.h>

#include <mutex>
#include <vector>

#include "moonharbor/build_settings.h"

namespace mh::platform {
namespace {

constexpr long kMaxRedirects = 10;
// Bytes libcurl hands over per body call: large update files arrive in fewer calls (and fewer
// reads of the socket) than with its 16 KiB default.
constexpr long kReceiveBufferBytes = 512L << 10;

// What one transfer collects from libcurl's callbacks. Exceptions never leave a callback: the
// callback records the failure and stops the transfer instead.
struct Transfer {
  CURL* handle = nullptr;
  const HttpHeadHandler* on_head = nullptr;
  const HttpChunkHandler* on_chunk = nullptr;
  // Content-Length of the header block being read; a redirect's block is replaced by the next.
  ContentLengthReader content_length;
  bool head_sent = false;
  bool stopped_by_handler = false;
  std::optional<std::string> handler_failure;
  HttpHead head;

  void header_line(std::string_view line) { content_length.header_line(line); }

  bool send_head() {
    head_sent = true;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &head.status);
    head.content_length = content_length.length();
    try {
      return (*on_head)(head);
    } catch (const std::exception& e) {
      handler_failure = e.what();
    } catch (...) {
      handler_failure = "the response head could not be handled";
    }
    return false;
  }
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
  static_cast<Transfer*>(user)->header_line(std::string_view(data, size * count));
  return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  if (!transfer.head_sent && !transfer.send_head()) {
    transfer.stopped_by_handler = !transfer.handler_failure;
    return 0;
  }
  try {
    if (!(*transfer.on_chunk)(std::span(reinterpret_cast<const std::uint8_t*>(data), size * count))) {
      transfer.stopped_by_handler = true;
      return 0;
    }
  } catch (const std::exception& e) {
    transfer.handler_failure = e.what();
    return 0;
  } catch (...) {
    transfer.handler_failure = "the response body could not be handled";
    return 0;
  }
  return size * count;
}

class CurlHttpClient final : public HttpClient {
 public:
  explicit CurlHttpClient(CurlSettings settings) : settings_(std::move(settings)) {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  }

  ~CurlHttpClient() override {
    for (CURL* handle : idle_) curl_easy_cleanup(handle);
  }

  std::expected<HttpHead, std::string> get(const HttpRequest& request, const HttpHeadHandler& on_head,
                                           const HttpChunkHandler& on_chunk) override {
    CURL* handle = take_handle();
    if (!handle) return std::unexpected(std::string("the HTTP client could not be started"));
    curl_slist* headers = nullptr;
    for (const auto& [name, value] : request.headers)
      headers = curl_slist_append(headers, (name + ": " + value).c_str());

    Transfer transfer;
    transfer.handle = handle;
    transfer.on_head = &on_head;
    transfer.on_chunk = &on_chunk;
    char error_text[CURL_ERROR_SIZE] = {};

    curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(handle, CURLOPT_USERAGENT, ("Moonharbor/" + std::string(build::kVersion)).c_str());
    // The address comes from a server's manifest: only web requests, and redirects only onto TLS.
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!settings_.extra_ca_file.empty()) {
      // CAINFO replaces the system bundle; the system's hashed folder keeps its authorities.
      curl_easy_setopt(handle, CURLOPT_CAINFO, settings_.extra_ca_file.c_str());
      curl_easy_setopt(handle, CURLOPT_CAPATH, "/etc/ssl/certs");
    }
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);

    CURLcode code = curl_easy_perform(handle);
    std::expected<HttpHead, std::string> result = transfer.head;
    if (transfer.handler_failure) {
      result = std::unexpected(*transfer.handler_failure);
    } else if (transfer.stopped_by_handler) {
      result = transfer.head;
    } else if (code != CURLE_OK) {
      result = std::unexpected(std::string(error_text[0] ? error_text : curl_easy_strerror(code)));
    } else {
      // A response without a body (204, an empty file) still has a head to report.
      if (!transfer.head_sent) transfer.send_head();
      if (transfer.handler_failure)
        result = std::unexpected(*transfer.handler_failure);
      else
        result = transfer.head;
    }
    curl_slist_free_all(headers);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, nullptr);  // the buffer ends with this call
    if (request.followed && code == CURLE_OK)
      give_back(handle);
    else
      curl_easy_cleanup(handle);
    return result;
  }

 private:
  // A handle kept after a request that another follows holds its open connection, TLS session and
  // loaded certificate store, so the file after a manifest from the same server needs no new
  // handshake. Handles are reset before each use; a request under way holds its own, so
  // concurrent calls never share one.
  CURL* take_handle() {
    {
      std::lock_guard lock(idle_mutex_);
      if (!idle_.empty()) {
        CURL* handle = idle_.back();
        idle_.pop_back();
        curl_easy_reset(handle);
        return handle;
      }
    }
    return curl_easy_init();
  }

  void give_back(CURL* handle) {
    std::lock_guard lock(idle_mutex_);
    idle_.push_back(handle);
  }

  CurlSettings settings_;
  std::mutex idle_mutex_;
  std::vector<CURL*> idle_;
};

}  // namespace

std::unique_ptr<HttpClient> make_curl_http_client(CurlSettings settings) {
  return std::make_unique<CurlHttpClient>(std::move(settings));
}

HttpClient& system_http_client() {
  static auto client = make_curl_http_client({std::string(build::kTestCaFile)});
  return *client;
}

}  // namespace mh::platform
