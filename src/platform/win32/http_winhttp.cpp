// The WinHTTP client behind platform::HttpClient, with the libcurl client's rules: http and https
// only, redirects followed (at most ten) only onto https, TLS certificates verified against the
// system's store, one time limit over the whole request, the Content-Length rule of
// lib/seams/http_head.h and the body streamed to the handler as it arrives.
//
// Redirects are followed here rather than by WinHTTP, whose policies let an http address redirect
// to another http one; the addresses are read by the update stack's own URL reader.
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <memory>

#include "lib/seams/http.h"
#include "lib/seams/http_head.h"
#include "lib/update/address.h"
#include "moonharbor/build_settings.h"
#include "platform/win32/text.h"

namespace mh::platform {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kMaxRedirects = 10;
constexpr DWORD kChunkSize = 64 * 1024;

struct InternetHandle {
  void operator()(HINTERNET handle) const { WinHttpCloseHandle(handle); }
};
using Handle = std::unique_ptr<void, InternetHandle>;

std::string winhttp_text(DWORD code) {
  switch (code) {
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_INVALID_CA:
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
      return "SSL certificate problem: the server's certificate could not be verified (WinHTTP error " +
             std::to_string(code) + ")";
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
      return "SSL connect error (WinHTTP error " + std::to_string(code) + ")";
    case ERROR_WINHTTP_CANNOT_CONNECT:
      return "Could not connect to the server";
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      return "Could not resolve the server's name";
    case ERROR_WINHTTP_CONNECTION_ERROR:
      return "The connection to the server was reset";
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
      return "The server's response could not be read";
    default:
      break;
  }
  HMODULE module = GetModuleHandleW(L"winhttp.dll");
  wchar_t* buffer = nullptr;
  DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE |
                                    FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                module, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text;
  if (length && buffer) {
    text = win32::narrow(std::wstring_view(buffer, length));
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.'))
      text.pop_back();
  }
  if (buffer) LocalFree(buffer);
  if (text.empty()) text = "WinHTTP error";
  return text + " (" + std::to_string(code) + ")";
}

// One request over WinHTTP's blocking calls; each call may take at most what is left of the
// whole request's time.
class Request {
 public:
  Request(HINTERNET session, const HttpRequest& request, const HttpHeadHandler& on_head,
          const HttpChunkHandler& on_chunk)
      : session_(session),
        request_(request),
        on_head_(on_head),
        on_chunk_(on_chunk),
        started_(Clock::now()),
        deadline_(started_ + request.timeout) {}

  std::expected<HttpHead, std::string> run() {
    std::string url = request_.url;
    for (int redirects = 0;; ++redirects) {
      auto parsed = update::parse_absolute_url(url);
      if (!parsed) return std::unexpected("URL rejected: " + parsed.error());
      if (parsed->scheme != "http" && parsed->scheme != "https")
        return std::unexpected("Protocol \"" + parsed->scheme + "\" not supported");
      auto location = send(*parsed);
      if (!location) return std::unexpected(location.error());
      if (location->empty()) return receive_body();
      if (redirects == kMaxRedirects)
        return std::unexpected("Maximum (" + std::to_string(kMaxRedirects) + ") redirects followed");
      auto next = update::resolve_url(url, *location);
      if (!next) return std::unexpected("Redirect to a bad address: " + next.error());
      if (update::url_scheme(*next).value_or("") != "https")
        return std::unexpected("Redirect refused: only https addresses are followed, not " + *next);
      url = *next;
    }
  }

 private:
  // Sends the request and reads the head. The redirect's Location when the answer is one,
  // otherwise an empty text (the final response's head is then read).
  std::expected<std::string, std::string> send(const update::AbsoluteUrl& url) {
    request_handle_.reset();
    connection_.reset();
    std::string host = url.host;
    if (host.starts_with('[')) host = host.substr(1, host.size() - 2);
    if (auto zone = host.find("%25"); zone != std::string::npos) host.erase(zone + 1, 2);
    bool tls = url.scheme == "https";
    INTERNET_PORT port = url.port.value_or(tls ? INTERNET_DEFAULT_HTTPS_PORT : INTERNET_DEFAULT_HTTP_PORT);
    connection_.reset(WinHttpConnect(session_, win32::widen(host).c_str(), port, 0));
    if (!connection_) return failure();
    request_handle_.reset(WinHttpOpenRequest(connection_.get(), L"GET", win32::widen(url.target).c_str(), nullptr,
                                             WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                             tls ? WINHTTP_FLAG_SECURE : 0));
    if (!request_handle_) return failure();
    DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    WinHttpSetOption(request_handle_.get(), WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof policy);
    // The body is handed on as it is sent: no decompression, no cookies, no credentials.
    DWORD features = WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_AUTHENTICATION | WINHTTP_DISABLE_REDIRECTS;
    WinHttpSetOption(request_handle_.get(), WINHTTP_OPTION_DISABLE_FEATURE, &features, sizeof features);
    for (const auto& [name, value] : request_.headers) {
      auto line = win32::widen(name + ": " + value);
      if (!WinHttpAddRequestHeaders(request_handle_.get(), line.c_str(), static_cast<DWORD>(line.size()),
                                    WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE))
        return failure();
    }
    if (!limit_next_call()) return timed_out();
    if (!WinHttpSendRequest(request_handle_.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0))
      return failure();
    if (!limit_next_call()) return timed_out();
    if (!WinHttpReceiveResponse(request_handle_.get(), nullptr)) return failure();

    DWORD status = 0;
    DWORD size = sizeof status;
    if (!WinHttpQueryHeaders(request_handle_.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
      return failure();
    head_.status = static_cast<long>(status);
    bool redirect = status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
    if (redirect) {
      if (auto location = header(WINHTTP_QUERY_LOCATION); location && !location->empty()) return *location;
    }
    ContentLengthReader length;
    auto headers = header(WINHTTP_QUERY_RAW_HEADERS_CRLF).value_or("");
    for (std::size_t at = 0; at < headers.size();) {
      std::size_t end = std::min(headers.find('\n', at), headers.size());
      length.header_line(std::string_view(headers).substr(at, end - at));
      at = end + 1;
    }
    head_.content_length = length.length();
    return std::string();
  }

  std::expected<HttpHead, std::string> receive_body() {
    try {
      if (!on_head_(head_)) return head_;
    } catch (const std::exception& e) {
      return std::unexpected(std::string(e.what()));
    } catch (...) {
      return std::unexpected(std::string("the response head could not be handled"));
    }
    std::array<std::uint8_t, kChunkSize> buffer;
    for (;;) {
      // Waits for whatever has arrived, so a chunk goes on as soon as it is there.
      if (!limit_next_call()) return timed_out();
      DWORD available = 0;
      if (!WinHttpQueryDataAvailable(request_handle_.get(), &available)) return failure();
      if (available == 0) break;
      DWORD read = 0;
      if (!WinHttpReadData(request_handle_.get(), buffer.data(), std::min(available, kChunkSize), &read))
        return failure();
      if (read == 0) break;
      received_ += read;
      try {
        // The handler may have seen enough: the transfer ends there with the head.
        if (!on_chunk_(std::span<const std::uint8_t>(buffer.data(), read))) return head_;
      } catch (const std::exception& e) {
        return std::unexpected(std::string(e.what()));
      } catch (...) {
        return std::unexpected(std::string("the response body could not be handled"));
      }
    }
    if (head_.content_length && received_ < *head_.content_length)
      return std::unexpected("transfer closed with " + std::to_string(*head_.content_length - received_) +
                             " bytes remaining to read");
    return head_;
  }

  std::optional<std::string> header(DWORD query) {
    DWORD size = 0;
    WinHttpQueryHeaders(request_handle_.get(), query, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &size,
                        WINHTTP_NO_HEADER_INDEX);
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return std::nullopt;
    std::wstring text(size / sizeof(wchar_t), L'\0');
    if (!WinHttpQueryHeaders(request_handle_.get(), query, WINHTTP_HEADER_NAME_BY_INDEX, text.data(), &size,
                             WINHTTP_NO_HEADER_INDEX))
      return std::nullopt;
    text.resize(size / sizeof(wchar_t));
    return win32::narrow(text);
  }

  // Gives the next blocking call what is left of the time; false when nothing is left.
  bool limit_next_call() {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
    if (left <= 0) return false;
    int ms = static_cast<int>(std::min<long long>(left, 0x7FFFFFFF));
    DWORD wait = static_cast<DWORD>(ms);
    WinHttpSetOption(request_handle_.get(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &wait, sizeof wait);
    return WinHttpSetTimeouts(request_handle_.get(), ms, ms, ms, ms) != 0;
  }

  std::unexpected<std::string> timed_out() const {
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started_).count();
    return std::unexpected("Operation timed out after " + std::to_string(elapsed) + " milliseconds with " +
                           std::to_string(received_) + " bytes received");
  }

  std::unexpected<std::string> failure() const {
    DWORD code = GetLastError();
    // Wine may report the socket's own receive time-out (WSAETIMEDOUT) for the limit set by
    // limit_next_call, a moment before the clock here reaches the deadline.
    constexpr DWORD kSocketTimedOut = 10060;
    if (code == ERROR_WINHTTP_TIMEOUT || code == kSocketTimedOut || Clock::now() >= deadline_) return timed_out();
    return std::unexpected(winhttp_text(code));
  }

  HINTERNET session_;
  const HttpRequest& request_;
  const HttpHeadHandler& on_head_;
  const HttpChunkHandler& on_chunk_;
  Clock::time_point started_;
  Clock::time_point deadline_;
  Handle connection_;
  Handle request_handle_;
  HttpHead head_;
  std::uint64_t received_ = 0;
};

class WinHttpClient final : public HttpClient {
 public:
  std::expected<HttpHead, std::string> get(const HttpRequest& request, const HttpHeadHandler& on_head,
                                           const HttpChunkHandler& on_chunk) override {
    // The system's proxy settings where this Windows knows them (8.1 and later), else the
    // configured ones.
    auto agent = win32::widen("Moonharbor/" + std::string(build::kVersion));
    Handle session(WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                               WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session)
      session.reset(WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session)
      return std::unexpected(std::string("the HTTP client could not be started: ") + winhttp_text(GetLastError()));
    return Request(session.get(), request, on_head, on_chunk).run();
  }
};

}  // namespace

HttpClient& system_http_client() {
  static WinHttpClient client;
  return client;
}

}  // namespace mh::platform
