// Downloads page, update manifest and update files, with the file scenarios the updater's tests
// need (no length, slow, stalled, overlong, redirected to plain http).
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "encoding.h"
#include "gateway.h"
#include "pages.h"
#include "replies.h"

namespace mh::gateway {

using httplib::Request;
using httplib::Response;
using nlohmann::json;

namespace {

// The file goes out from the disk as it is sent, so the gateway holds no copy of it however large
// it is (the update benchmark serves a GiB), and the first byte leaves at once.
void stream_file(Response& res, const std::filesystem::path& path, const std::string& type) {
  // The provider given to the response runs after this function has returned, so stream and buffer
  // are held by shared pointers that the lambda copies and that live as long as the answer does.
  auto in = std::make_shared<std::ifstream>(path, std::ios::binary);
  std::error_code error;
  // The overload with an error code does not throw, so a file that has vanished or cannot be
  // measured ends in the 500 below.
  const auto size = std::filesystem::file_size(path, error);
  if (!*in || error) {
    res.status = 500;
    return res.set_content("cannot read " + path.string(), "text/plain");
  }
  auto buffer = std::make_shared<std::vector<char>>(256 * 1024);
  // The size measured here becomes the Content-Length. The server then calls the lambda again and
  // again with the offset reached and the bytes still owed: a 600 KiB file goes out as 256, 256
  // and 88 KiB.
  res.set_content_provider(static_cast<std::size_t>(size), type,
                           [in, buffer](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                             // A read that met the end of the file leaves the stream failed, and
                             // seekg and read do nothing on a failed stream until it is cleared.
                             in->clear();
                             in->seekg(static_cast<std::streamoff>(offset));
                             in->read(buffer->data(), static_cast<std::streamsize>(std::min(length, buffer->size())));
                             const auto got = in->gcount();
                             // A file cut short while it is sent ends the answer short of its length.
                             return got > 0 && sink.write(buffer->data(), static_cast<std::size_t>(got));
                           });
}

}  // namespace

void Gateway::downloads(const Request&, Response& res) {
  const Settings s = current();
  send_html(res, downloads_page(s.release_version, s.release_assets, files_.names()));
}

// The first setting that applies decides: a forced status, then the raw body, then the configured
// JSON, and last a manifest built from the settings.
void Gateway::update_manifest(const Request& req, Response& res) {
  const Settings s = current();
  if (s.manifest_mode == "204") {
    res.status = 204;
    return;
  }
  if (s.manifest_mode == "404") return send_json(res, {{"error", "not found"}}, 404);
  if (s.manifest_mode == "500") return send_json(res, {{"error", "internal error"}}, 500);
  // This body goes out as it is, without being parsed, so it can also be text that is no valid
  // manifest.
  if (s.manifest_body) {
    res.set_header("Cache-Control", "no-store");
    return res.set_content(*s.manifest_body, "application/json");
  }
  // Only a null manifest counts as not configured; an empty object is still sent.
  if (!s.manifest.is_null()) return send_json(res, s.manifest);
  // Nothing configured: no update on offer.
  if (s.update_version.empty()) {
    res.status = 204;
    return;
  }
  send_json(res, build_manifest(s, origin_of(req, scheme_)));
}

void Gateway::update_file(const Request& req, Response& res) {
  const Settings s = current();
  const std::string name = req.matches[1];
  const auto path = files_.find(name);
  // A name that is not known gives 404 in each mode, the redirect included.
  if (s.file_mode == "404" || !path) {
    res.status = 404;
    return res.set_content("no such file", "text/plain");
  }
  if (s.file_mode == "redirect-http") {
    // The scheme is fixed to "http" whatever the request came in on; a configured redirect_url
    // replaces the whole target.
    const std::string target =
        s.redirect_url.empty() ? origin_of(req, "http") + "/downloads/files/" + percent_encode(name) : s.redirect_url;
    return res.set_redirect(target, 302);
  }
  const std::string type = "application/octet-stream";
  if (s.file_mode == "normal") return stream_file(res, *path, type);

  auto data = read_whole_file(*path);
  if (!data) {
    res.status = 500;
    return res.set_content(data.error(), "text/plain");
  }
  // The modes below work on the file in memory, shared with the providers because they outlive
  // this call.
  auto bytes = std::make_shared<const std::string>(std::move(*data));
  const std::size_t size = bytes->size();

  if (s.file_mode == "chunked") {
    // No length is announced here. A file of 150 KiB goes out as 64, 64 and 22 KiB, and the next
    // call, with the offset at the size, ends the body through done().
    res.set_chunked_content_provider(type, [bytes](std::size_t offset, httplib::DataSink& sink) {
      constexpr std::size_t CHUNK = 64 * 1024;
      if (offset < bytes->size()) {
        return sink.write(bytes->data() + offset, std::min(CHUNK, bytes->size() - offset));
      }
      sink.done();
      return true;
    });
  } else if (s.file_mode == "slow") {
    const int fd = connection_of(req);
    // Each call sends one byte after its wait; a wait that returns false ends the answer early.
    res.set_content_provider(size, type,
                             [this, bytes, s, fd](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                               return wait(fd, s.slow_byte_ms) && sink.write(bytes->data() + offset, 1);
                             });
  } else if (s.file_mode == "stall") {
    // At least the last byte is held back, so the answer can't complete by accident: with 1000
    // bytes and a setting of 5000 the stall comes at 999.
    const std::size_t stall_at =
        std::min<std::size_t>(static_cast<std::size_t>(s.stall_after_bytes), size == 0 ? 0 : size - 1);
    const int fd = connection_of(req);
    res.set_content_provider(size, type,
                             [this, bytes, s, stall_at, fd](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                               if (offset < stall_at) return sink.write(bytes->data() + offset, stall_at - offset);
                               wait(fd, s.hold_ms);
                               return false;  // the connection closes short of Content-Length
                             });
  } else if (s.file_mode == "overlong") {
    // The client must not reuse this connection, since the surplus bytes would be read as the
    // start of the next answer.
    res.set_header("Connection", "close");
    res.set_content_provider(size, type, [bytes, s](std::size_t, std::size_t, httplib::DataSink& sink) {
      const std::string extra(static_cast<std::size_t>(s.extra_bytes), '\0');
      // File and surplus go out in one call although only `size` bytes were announced; the offset
      // then lies past the end, so the provider is not called again.
      return sink.write(bytes->data(), bytes->size()) && sink.write(extra.data(), extra.size());
    });
  } else {
    // A mode with no branch of its own gets the whole file with its length.
    res.set_content(*bytes, type);
  }
}

}  // namespace mh::gateway
