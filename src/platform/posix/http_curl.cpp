#include "platform/posix/http_curl.h"

#include <curl/curl.h>
#include <dlfcn.h>

#include <mutex>
#include <type_traits>
#include <vector>

#include "moonharbor/build_settings.h"

namespace mh::platform {
namespace {

constexpr long kMaxRedirects = 10;
// Bytes libcurl hands over per body call: large update files arrive in fewer calls (and fewer
// reads of the socket) than with its 16 KiB default.
constexpr long kReceiveBufferBytes = 512L << 10;

// libcurl and what it pulls in (a TLS library, LDAP, SSH...) cost about 20 ms of every start when
// the dynamic linker resolves them before main, for a client that needs HTTP only to update. So
// the library is opened at the first request, and each function used is looked up once.
struct CurlLibrary {
  CURLcode (*global_init)(long flags);
  CURL* (*easy_init)();
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
  CURLcode (*easy_perform)(CURL*);
  void (*easy_reset)(CURL*);
  void (*easy_cleanup)(CURL*);
  const char* (*easy_strerror)(CURLcode);
  curl_slist* (*slist_append)(curl_slist*, const char*);
  void (*slist_free_all)(curl_slist*);
};

constexpr const char* kCurlSoname = "libcurl.so.4";

// The library once loaded and initialised, or why it cannot be.
std::expected<const CurlLibrary*, std::string> curl_library() {
  static std::expected<const CurlLibrary*, std::string> loaded =
      []() -> std::expected<const CurlLibrary*, std::string> {
    void* handle = dlopen(kCurlSoname, RTLD_NOW | RTLD_LOCAL);
    if (!handle) return std::unexpected(std::string("the HTTP library could not be loaded: ") + dlerror());
    static CurlLibrary api;
    std::string missing;
    auto bind = [&](auto& function, const char* name) {
      function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(dlsym(handle, name));
      if (!function && missing.empty()) missing = name;
    };
    bind(api.global_init, "curl_global_init");
    bind(api.easy_init, "curl_easy_init");
    bind(api.easy_setopt, "curl_easy_setopt");
    bind(api.easy_getinfo, "curl_easy_getinfo");
    bind(api.easy_perform, "curl_easy_perform");
    bind(api.easy_reset, "curl_easy_reset");
    bind(api.easy_cleanup, "curl_easy_cleanup");
    bind(api.easy_strerror, "curl_easy_strerror");
    bind(api.slist_append, "curl_slist_append");
    bind(api.slist_free_all, "curl_slist_free_all");
    if (!missing.empty()) return std::unexpected("the HTTP library " + std::string(kCurlSoname) + " lacks " + missing);
    if (api.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
      return std::unexpected(std::string("the HTTP library could not be initialised"));
    return &api;  // the handle stays open for the life of the process
  }();
  return loaded;
}

// What one transfer collects from libcurl's callbacks. Exceptions never leave a callback: the
// callback records the failure and stops the transfer instead.
struct Transfer {
  const CurlLibrary* curl = nullptr;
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
    curl->easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &head.status);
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
  explicit CurlHttpClient(CurlSettings settings) : settings_(std::move(settings)) {}

  ~CurlHttpClient() override {
    // Handles exist only once a request has loaded the library.
    if (!idle_.empty()) {
      const CurlLibrary* curl = *curl_library();
      for (CURL* handle : idle_) curl->easy_cleanup(handle);
    }
  }

  std::expected<HttpHead, std::string> get(const HttpRequest& request, const HttpHeadHandler& on_head,
                                           const HttpChunkHandler& on_chunk) override {
    auto library = curl_library();
    if (!library) return std::unexpected(library.error());
    const CurlLibrary* curl = *library;
    CURL* handle = take_handle(*curl);
    if (!handle) return std::unexpected(std::string("the HTTP client could not be started"));
    curl_slist* headers = nullptr;
    for (const auto& [name, value] : request.headers)
      headers = curl->slist_append(headers, (name + ": " + value).c_str());

    Transfer transfer;
    transfer.curl = curl;
    transfer.handle = handle;
    transfer.on_head = &on_head;
    transfer.on_chunk = &on_chunk;
    char error_text[CURL_ERROR_SIZE] = {};

    curl->easy_setopt(handle, CURLOPT_URL, request.url.c_str());
    curl->easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    curl->easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
    curl->easy_setopt(handle, CURLOPT_USERAGENT, ("Moonharbor/" + std::string(build::kVersion)).c_str());
    // The address comes from a server's manifest: only web requests, and redirects only onto TLS.
    curl->easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl->easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl->easy_setopt(handle, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl->easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl->easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl->easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!settings_.extra_ca_file.empty()) {
      // CAINFO replaces the system bundle; the system's hashed folder keeps its authorities.
      curl->easy_setopt(handle, CURLOPT_CAINFO, settings_.extra_ca_file.c_str());
      curl->easy_setopt(handle, CURLOPT_CAPATH, "/etc/ssl/certs");
    }
    curl->easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
    curl->easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl->easy_setopt(handle, CURLOPT_ERRORBUFFER, error_text);
    curl->easy_setopt(handle, CURLOPT_HEADERFUNCTION, on_header);
    curl->easy_setopt(handle, CURLOPT_HEADERDATA, &transfer);
    curl->easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_body);
    curl->easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
    curl->easy_setopt(handle, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);

    CURLcode code = curl->easy_perform(handle);
    std::expected<HttpHead, std::string> result = transfer.head;
    if (transfer.handler_failure) {
      result = std::unexpected(*transfer.handler_failure);
    } else if (transfer.stopped_by_handler) {
      result = transfer.head;
    } else if (code != CURLE_OK) {
      result = std::unexpected(std::string(error_text[0] ? error_text : curl->easy_strerror(code)));
    } else {
      // A response without a body (204, an empty file) still has a head to report.
      if (!transfer.head_sent) transfer.send_head();
      if (transfer.handler_failure)
        result = std::unexpected(*transfer.handler_failure);
      else
        result = transfer.head;
    }
    curl->slist_free_all(headers);
    curl->easy_setopt(handle, CURLOPT_ERRORBUFFER, nullptr);  // the buffer ends with this call
    if (request.followed && code == CURLE_OK)
      give_back(handle);
    else
      curl->easy_cleanup(handle);
    return result;
  }

 private:
  // A handle kept after a request that another follows holds its open connection, TLS session and
  // loaded certificate store, so the file after a manifest from the same server needs no new
  // handshake. Handles are reset before each use; a request under way holds its own, so
  // concurrent calls never share one.
  CURL* take_handle(const CurlLibrary& curl) {
    {
      std::lock_guard lock(idle_mutex_);
      if (!idle_.empty()) {
        CURL* handle = idle_.back();
        idle_.pop_back();
        curl.easy_reset(handle);
        return handle;
      }
    }
    return curl.easy_init();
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
