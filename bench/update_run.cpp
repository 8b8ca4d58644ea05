// Time of one whole portable update run against a running gateway: the real update procedure,
// the real libcurl client over TLS and the real file system (manifest, download, verification,
// swap; the restart stubbed).
//
//   mh-bench-update-run WORK_DIR CA_FILE ORIGIN PUBLIC_KEY_FILE
//
// PUBLIC_KEY_FILE holds the Base64 text the build carries. Prints one JSON object: the run's time,
// when the last byte of the file was in, and when the verified file was first written (the swap's
// first step, so the end of the verification), and the time of each request.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <vector>

#include "platform/posix/http_curl.h"
#include "update_seams.h"

namespace {

using Clock = std::chrono::steady_clock;

// Stamps the end of every request: the run's last request before the swap is the download, so
// its end is the moment the last byte was in.
class StampingHttp final : public mh::platform::HttpClient {
 public:
  explicit StampingHttp(mh::platform::HttpClient& inner) : inner_(inner) {}
  std::optional<Clock::time_point> last_end;
  std::vector<double> seconds;  // of each request

  std::expected<mh::platform::HttpHead, std::string> get(const mh::platform::HttpRequest& request,
                                                         const mh::platform::HttpHeadHandler& on_head,
                                                         const mh::platform::HttpChunkHandler& on_chunk) override {
    const auto start = Clock::now();
    auto head = inner_.get(request, on_head, on_chunk);
    last_end = Clock::now();
    seconds.push_back(std::chrono::duration<double>(*last_end - start).count());
    return head;
  }

 private:
  mh::platform::HttpClient& inner_;
};

// Stamps the first write: the swap writes the file only once it has verified.
class StampingFiles final : public mh::test::FilesWithExecutable {
 public:
  using FilesWithExecutable::FilesWithExecutable;
  std::optional<Clock::time_point> first_write;

  std::expected<void, std::string> write_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                                              const mh::platform::WriteOptions& options) override {
    if (!first_write) first_write = Clock::now();
    return FilesWithExecutable::write_file(path, bytes, options);
  }
};

double seconds_between(Clock::time_point from, std::optional<Clock::time_point> to) {
  return to ? std::chrono::duration<double>(*to - from).count() : -1.0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s WORK_DIR CA_FILE ORIGIN PUBLIC_KEY_FILE\n", argv[0]);
    return 2;
  }
  const std::filesystem::path work = argv[1];
  const std::string origin = argv[3];
  const auto executable = mh::bench::copy_of_this_program(work);
  // The real files; the swap renames the executable aside instead of linking it.
  StampingFiles files(executable, false);
  auto curl = mh::platform::make_curl_http_client({argv[2]});
  StampingHttp http(*curl);
  mh::bench::UpdateRun run(origin, mh::bench::read_trimmed_text(argv[4]), files, http);

  // Nothing is warmed up: like the command-line tools beside it, the run loads the certificate
  // store and opens its connections itself.
  const auto started = Clock::now();
  auto result = run.perform();
  const auto ended = Clock::now();

  std::error_code ignored;
  nlohmann::json report{
      {"ok", result.has_value()},
      {"error", result ? "" : result.error()},
      {"seconds", seconds_between(started, ended)},
      {"lastByteSeconds", seconds_between(started, http.last_end)},
      {"verifiedSeconds", seconds_between(started, files.first_write)},
      {"requestSeconds", http.seconds},
      {"swappedBytes", std::filesystem::file_size(executable, ignored)},
      {"restartStarted", !run.processes.started.empty()},
  };
  std::cout << report.dump() << std::endl;
  return result ? 0 : 1;
}
